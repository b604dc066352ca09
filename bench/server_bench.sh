#!/usr/bin/env bash
# The report server's benchmark, on loopback only, bounded in time and count:
#   bench/server_bench.sh [build] [--minutes N] [--throughput-only]
# 1. accepted reports per second (wrk, 30 s) against the floor: the same HTTP layer
#    answering a constant 200 (bench/ServerFloor.cpp), measured in the same run; then the
#    same with 300 slow clients from 30 addresses beside it (bench/server/trickle.py: a
#    request head never finished, one byte every 3 s), stored reports and p99 of both;
#    --throughput-only stops after this;
# 2. latency percentiles at a fixed rate (wrk with a per-connection delay);
# 3. memory (VmHWM, VmRSS) of the server over a steady run of N minutes (default 1;
#    10 for the long run);
# 4. notices written for a flood of 10,000 reports from 1,000 players of one incident.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build"
minutes=1
throughput_only=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --throughput-only) throughput_only=1; shift ;;
    *) build="$1"; shift ;;
  esac
done
build="$(cd "$build" && pwd)"
server="$build/bin/mtrkorvane-server"
floor="$build/bench/serverfloor"
tool="$build/tests/report_tool"
for p in "$server" "$floor" "$tool"; do
  [[ -x "$p" ]] || { echo "server bench: skipped ($p not built)"; exit 0; }
done
command -v wrk >/dev/null || { echo "server bench: skipped (wrk missing)"; exit 0; }
py=/usr/bin/python3
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do
    "$py" -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),1)" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "port $1 never opened" >&2; return 1
}
memory() { grep -E '^(VmHWM|VmRSS)' "/proc/$1/status" | tr -s ' \t' ' ' | tr '\n' ' '; }

# A typical report, composed by the desktop program's own code.
"$tool" compose > "$work/body"
export BODY_FILE="$work/body"
echo "server bench: report body $(wc -c < "$work/body") bytes (encoded form)"

# 1. Throughput: the floor, then the server, same wrk settings.
fport=$(free_port)
"$floor" "$fport" & pids+=($!)
wait_port "$fport"
echo "== floor (the HTTP layer, constant 200), wrk -t2 -c32 -d30s"
wrk -t2 -c32 -d30s -s "$here/server/post.lua" "http://127.0.0.1:$fport/report" | grep -E "Requests/sec|Latency|Non-2xx|requests in|Socket errors"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'

sport=$(free_port)
"$server" --listen "127.0.0.1:$sport" --support-listen 127.0.0.1:0 --data "$work/data" --trusted-proxy 127.0.0.1 \
  --rate-per-minute 1000000 2> "$work/server.log" & spid=$!; pids+=($spid)
wait_port "$sport"
stored() {
  "$py" - "$work/data" <<'PYEOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1] + "/reports.sqlite")
print(db.execute("SELECT count(*) FROM reports").fetchone()[0])
PYEOF
}
echo "== report server (SQLite WAL, synchronous=FULL, group commit), wrk -t2 -c32 -d30s"
wrk -t2 -c32 -d30s --latency -s "$here/server/post.lua" "http://127.0.0.1:$sport/report" | grep -E "Requests/sec|Latency|99%|Non-2xx|requests in|Socket errors"
echo "memory after the throughput run: $(memory $spid)"
before_trickle=$(stored)
echo "stored reports: $before_trickle ($((before_trickle / 30))/s)"

echo "== the same beside 300 slow clients from 30 addresses (127.0.0.2-31), one head byte every 3 s"
"$py" "$here/server/trickle.py" "$sport" 36 --addresses 30 --per-address 10 --every 3 & tpid=$!; pids+=($tpid)
sleep 4
wrk -t2 -c32 -d30s --latency -s "$here/server/post.lua" "http://127.0.0.1:$sport/report" | grep -E "Requests/sec|Latency|99%|Non-2xx|requests in|Socket errors"
wait $tpid || true
after_trickle=$(stored)
echo "stored reports beside the slow clients: $((after_trickle - before_trickle)) ($(((after_trickle - before_trickle) / 30))/s)"
echo "memory after the slow-client run: $(memory $spid)"
if [[ $throughput_only == 1 ]]; then exit 0; fi

# 2. Latency at a fixed rate: 20 connections, each one request per 40 ms: 500 a second.
echo "== fixed rate: about 500 reports/s (wrk -t2 -c20, 40 ms between requests per connection), 30 s"
RATE_DELAY_MS=40 wrk -t2 -c20 -d30s --latency -s "$here/server/post.lua" "http://127.0.0.1:$sport/report" \
  | grep -E "Requests/sec|50%|75%|90%|99%|Non-2xx|requests in"

# 3. Memory over a steady run at the same rate.
echo "== steady run of $minutes minute(s) at about 500 reports/s"
RATE_DELAY_MS=40 wrk -t2 -c20 -d"${minutes}m" -s "$here/server/post.lua" "http://127.0.0.1:$sport/report" \
  | grep -E "Requests/sec|requests in|Non-2xx" &
wpid=$!
for _ in $(seq $((minutes * 2))); do sleep 30; echo "  $(date -u +%H:%M:%S) $(memory $spid)"; done
wait $wpid
echo "memory after the steady run: $(memory $spid)"
ls -l "$work/data" | awk 'NR>1 {print "  " $5 " bytes " $9}'
kill $spid; wait $spid 2>/dev/null || true

# 4. The flood: both channels configured but unreachable (notices stay in the outbox,
#    which is what is counted).
fdata="$work/flood"
echo "0:bench-token" > "$work/token"; chmod 600 "$work/token"
closed=$(free_port)
fport=$(free_port)
"$server" --listen "127.0.0.1:$fport" --support-listen 127.0.0.1:0 --data "$fdata" --trusted-proxy 127.0.0.1 \
  --smtp-url "smtp://127.0.0.1:$closed" --smtp-from bot@example.test --smtp-to support@example.test \
  --telegram-api "http://127.0.0.1:$closed" --telegram-token-file "$work/token" --telegram-chat 1 \
  2> "$work/flood.log" & fpid=$!; pids+=($fpid)
wait_port "$fport"
echo "== flood: 10,000 reports from 1,000 players of one incident"
"$py" "$here/server/flood.py" "$fport" "$work/body" "$fdata" 10000 1000
kill $fpid; wait $fpid 2>/dev/null || true
