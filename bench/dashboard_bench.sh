#!/usr/bin/env bash
# The support pages over a large store, on loopback only:
#   bench/dashboard_bench.sh [build] [--data DIR] [--reports N] [--runs R]
#   bench/dashboard_bench.sh [build] --database postgresql://... [--runs R]
# 1. report_tool dataset writes N reports (default 1,000,000; 1,000 incidents, 20,000
#    players, 30 days) into a SQLite data folder, kept for the next run (default
#    build/bench-data/dashboard-N; reused when it already holds N reports). With
#    --database the server runs on that PostgreSQL database as it stands (fill it first,
#    e.g. with bench/cluster_bench.sh --pg-dir DIR; a bench user is added to it);
# 2. the generated times end hours before the run, so that no incident would be open: every
#    100th incident is given a last report within the last five minutes (open, on "Узлы"
#    and the caller's search) and every 10th within the last day (on "Провайдеры");
# 3. the real server starts on free ports over it, a user signs in, and each question is
#    asked R times (default 9) after one warm-up: GET /api/incidents unfiltered and with
#    each filter, the incident list page, one incident, and the search by a player's
#    address and by his network, the caller search, the failing hops, the providers and
#    an incident's export. Prints the median and the maximum in milliseconds.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build"
reports=1000000
runs=9
data=""
database=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --data) data="$2"; shift 2 ;;
    --database) database="$2"; shift 2 ;;
    --reports) reports="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) build="$1"; shift ;;
  esac
done
build="$(cd "$build" && pwd)"
server="$build/bin/mtrkorvane-server"
tool="$build/tests/report_tool"
for p in "$server" "$tool"; do
  [[ -x "$p" ]] || { echo "dashboard bench: skipped ($p not built)"; exit 0; }
done
if [[ -n "$database" ]]; then
  store=(--database "$database")
else
  data="${data:-$build/bench-data/dashboard-$reports}"
  mkdir -p "$data"
  have=0
  if [[ -f "$data/reports.sqlite" ]]; then
    have="$(/usr/bin/python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from reports").fetchone()[0])' "$data/reports.sqlite" 2>/dev/null || echo 0)"
  fi
  if [[ "$have" != "$reports" ]]; then
    rm -rf "$data" && mkdir -p "$data"
    echo "writing $reports reports into $data"
    "$tool" dataset --data "$data" --reports "$reports" --incidents 1000 --players 20000 --days 30
  else
    echo "reusing $data ($have reports)"
  fi
  du -sh "$data" | sed 's/^/store size: /'
  store=(--data "$data")
fi

now="$(date +%s)"
freshen="UPDATE incidents SET last_seen = $now - (id / 100) % 300 WHERE id % 100 = 0;
UPDATE incidents SET last_seen = $now - 1800 - (id / 10) % 84000 WHERE id % 10 = 0 AND id % 100 <> 0;"
if [[ -n "$database" ]]; then
  psql -X -q -v ON_ERROR_STOP=1 -d "$database" -c "$freshen" -c "ANALYZE incidents"
else
  /usr/bin/python3 -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.executescript(sys.argv[2] + "ANALYZE;"); c.close()' \
    "$data/reports.sqlite" "$freshen"
fi

work="$(mktemp -d)"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$server" remove-user bench "${store[@]}" >/dev/null 2>&1 || true
echo "bench-password-1" | "$server" add-user bench "${store[@]}" >/dev/null
"$server" --listen 127.0.0.1:0 --support-listen 127.0.0.1:0 "${store[@]}" >"$work/log" 2>&1 &
pid=$!
for _ in $(seq 200); do
  grep -q "support pages on" "$work/log" && break
  sleep 0.05
done
port="$(grep -o 'support pages on 127.0.0.1:[0-9]*' "$work/log" | sed 's/.*://')"
[[ -n "$port" ]] || { cat "$work/log"; exit 1; }

/usr/bin/python3 - "$port" "$runs" <<'PY'
import http.client, json, re, statistics, sys, time, urllib.parse

port, runs = int(sys.argv[1]), int(sys.argv[2])

def request(method, path, cookie="", body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    headers = {"Cookie": cookie} if cookie else {}
    if body is not None:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    conn.request(method, path, body=body, headers=headers)
    reply = conn.getresponse()
    data = reply.read()
    conn.close()
    return reply, data

reply, page = request("GET", "/login")
login = re.search(r"mtrk_login=([0-9a-f]+)", reply.getheader("Set-Cookie")).group(1)
reply, _ = request("POST", "/login", "mtrk_login=" + login, urllib.parse.urlencode(
    {"csrf": login, "name": "bench", "password": "bench-password-1"}))
session = re.search(r"mtrk_session=([0-9a-f]+)", ",".join(
    v for k, v in reply.getheaders() if k.lower() == "set-cookie")).group(1)
cookie = "mtrk_session=" + session

first = json.loads(request("GET", "/api/incidents?limit=1", cookie)[1])["incidents"][0]
mid = first["id"] // 2
incident = json.loads(request("GET", "/api/incidents/%d" % mid, cookie)[1])
player = json.loads(request("GET", "/api/reports?incident=%d&limit=1" % mid, cookie)[1])["reports"][0]
address = player["remote_addr"]
block = incident["source_network"]
hop = incident["hop_network"]
opened = incident["opened_at"][:16]
questions = [
    ("incidents, unfiltered", "/api/incidents"),
    ("incidents, target", "/api/incidents?target=" + urllib.parse.quote(incident["target"])),
    ("incidents, players' network", "/api/incidents?network=" + urllib.parse.quote(block)),
    ("incidents, hop network", "/api/incidents?network=" + urllib.parse.quote(hop)),
    ("incidents, player's address", "/api/incidents?address=" + urllib.parse.quote(address)),
    ("incidents, time range", "/api/incidents?from=%s&to=%s" % (opened, opened[:11] + "23:59")),
    ("incidents, all filters", "/api/incidents?" + urllib.parse.urlencode(
        {"target": incident["target"], "network": block, "address": address})),
    ("incident list page", "/"),
    ("one incident (JSON)", "/api/incidents/%d" % mid),
    ("one incident page", "/incidents/%d" % mid),
    ("search, address", "/api/reports?q=" + urllib.parse.quote(address)),
    ("search, network /16", "/api/reports?q=" + urllib.parse.quote(block)),
    ("search page, address", "/search?q=" + urllib.parse.quote(address)),
    ("caller search, never reported", "/search?q=" + urllib.parse.quote(
        block.split("/")[0].rsplit(".", 1)[0] + ".254")),
    ("hops page", "/hops"),
    ("hops (JSON)", "/api/hops"),
    ("providers page", "/providers"),
    ("export page", "/incidents/%d/export" % mid),
]
print("%-30s %9s %9s %8s" % ("question", "median ms", "max ms", "rows"))
for name, path in questions:
    request("GET", path, cookie)  # warm-up
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        reply, body = request("GET", path, cookie)
        times.append((time.perf_counter() - start) * 1000)
        assert reply.status == 200, (path, reply.status)
    rows = ""
    if path.startswith("/api/incidents?") or path == "/api/incidents":
        rows = len(json.loads(body)["incidents"])
    elif path.startswith("/api/reports"):
        rows = len(json.loads(body)["reports"])
    print("%-30s %9.1f %9.1f %8s" % (name, statistics.median(times), max(times), rows))
PY
