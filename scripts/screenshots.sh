#!/usr/bin/env bash
# Screenshots of the real program under Xvfb, at the default window size (850 x 600)
# and at the minimum size (700 x 600):
#
#   01-idle            the window after start-up, console page
#   02-options         the options page
#   03-targets         the trace-objects page
#   04-help            the help box ("Справка" button)
#   05-question        the send-report question after "Старт"
#   06-run-problem     the console after a run with a problem hop, red indicator on
#
# With MTRK_SCREENSHOT_SCENE=crowd only 06-run-problem is made, of another run: one
# target whose problem hop has a public address (11.0.2.2; nothing is sent there, the
# namespace has no route out), so the report goes to the stand-in report server, which
# takes it ("email:1", "telegram:1") and answers the question about other players of the
# same network with two players and that hop.
#
# Files: <out>/<number>-<state>-<size>.png, size "default" or "minimum".
#
#   scripts/screenshots.sh [out-dir]        (default: build/screenshots)
#
# Environment: MTRK_BUILD_DIR, the build folder holding bin/mtrkorvane (default: build).
# Needs xvfb-run, xdotool, ImageMagick's import, python3 and the fonts of
# scripts/install-deps.sh.
#
# Nothing leaves the machine: the program runs in a network namespace of its own
# (unshare) that has a loopback and an unconnected pair of interfaces only; a small server on that
# loopback plays the update server, the report server, the address services and the
# public sites, and a stand-in "mtr" beside the program prints a prepared report with a
# problem hop.
# Where no namespace can be made, everything points at 127.0.0.1 only and the report's
# hops are 127.0.0.1.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

# ---------------------------------------------------------------------------
# Inside Xvfb: one session of the program per window size.
# ---------------------------------------------------------------------------
session() {
  local work=$1 out=$2
  local app=$work/app
  for size in default minimum; do
    local width=850
    [ "$size" = minimum ] && width=700
    # No result file and no marker of the other size's report: every session sends.
    rm -f "$app"/data/MTR-Result-*.txt "$app"/data/*.md5
    sed -e "s/^FormMain_Width=.*/FormMain_Width=$width/" "$work/conf.template" >"$app/data/mtrkorvane.conf"
    (cd "$app" && exec env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
      DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" LANG=C.UTF-8 ./mtrkorvane \
      >"$work/program-$size.log" 2>&1) &
    local pid=$!
    local status=0
    shoot_states "$work" "$out" "$size" "$width" || status=$?
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ "$status" -eq 0 ] || return "$status"
  done
}

# The window lies at (0, 0) without decorations (Xvfb runs no window manager).
click() {
  xdotool mousemove "$1" "$2"
  sleep 0.2
  xdotool click "${3:-1}"
  sleep 0.6
}

# Keys go to the window under the pointer (no window manager gives focus).
key_over() {
  xdotool mousemove "$1" "$2"
  sleep 0.2
  xdotool key "$3"
  sleep 0.6
}

window_id() { xdotool search --name "$1" 2>/dev/null | head -n 1; }

wait_window() {
  local name=$1 id=""
  for _ in $(seq 1 100); do
    id=$(window_id "$name")
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "screenshots: no window \"$name\"" >&2; return 1; }
  sleep 0.8
  echo "$id"
}

# Saves the part of the screen that the main window covers, widened to take in the
# box whose window id is given.
save() {
  local file=$1 width=$2 box=${3:-}
  local x0=0 y0=0 x1=$width y1=600
  if [ -n "$box" ]; then
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(xdotool getwindowgeometry --shell "$box")"
    [ "$X" -lt "$x0" ] && x0=$X
    [ "$Y" -lt "$y0" ] && y0=$Y
    [ $((X + WIDTH)) -gt "$x1" ] && x1=$((X + WIDTH))
    [ $((Y + HEIGHT)) -gt "$y1" ] && y1=$((Y + HEIGHT))
  fi
  # The pointer out of the way: no hovered button, no tool tip.
  xdotool mousemove 1270 790
  sleep 0.3
  import -window root -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" +repage "$file"
  echo "  $file"
}

# Presses a key over the middle of the box (its default button answers Return).
answer_box() {
  local X Y WIDTH HEIGHT WINDOW SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")"
  key_over $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) "$2"
}

shoot_states() {
  local work=$1 out=$2 size=$3 width=$4
  local y=46 # middle of the toolbar: 8-pixel border, 76-pixel buttons
  wait_window "Travenox" >/dev/null || return 1
  # Let the update check at first show finish.
  sleep 1.5
  local box
  if [ "$scene" != crowd ]; then
    save "$out/01-idle-$size.png" "$width"

    click 123 "$y" # "Опции": border 8, "Старт" 76, separator
    save "$out/02-options-$size.png" "$width"
    click 199 "$y" # "Цель"
    save "$out/03-targets-$size.png" "$width"

    click $((width - 46)) "$y" # "Справка" at the right end
    box=$(wait_window "СПРАВКА") || return 1
    save "$out/04-help-$size.png" "$width" "$box"
    answer_box "$box" Return
  fi

  click 46 "$y" # "Старт"
  box=$(wait_window "Требуется подтверждение") || return 1
  [ "$scene" = crowd ] || save "$out/05-question-$size.png" "$width" "$box"
  answer_box "$box" Return # "Да": the report goes to the loopback server

  # The run ends with its result file.
  for _ in $(seq 1 300); do
    compgen -G "$work/app/data/MTR-Result-*.txt" >/dev/null && break
    sleep 0.1
  done
  compgen -G "$work/app/data/MTR-Result-*.txt" >/dev/null || {
    echo "screenshots: the run did not end; see $work/program-$size.log" >&2
    return 1
  }
  sleep 1
  if [ "$scene" = crowd ]; then
    # One notch of the wheel up, so that the send outcome above the crowd lines shows.
    xdotool mousemove 300 300
    sleep 0.2
    xdotool click 4
    sleep 0.4
  fi
  save "$out/06-run-problem-$size.png" "$width"
}

# ---------------------------------------------------------------------------
# Inside the network namespace: the loopback services, then Xvfb.
# ---------------------------------------------------------------------------
inside() {
  local work=$1 out=$2
  if [ "${3:-}" = isolated ]; then
    ip link set lo up
    # The program's Internet check wants a connected interface with a default route:
    # one end of a pair of virtual interfaces whose other end is in this namespace too
    # and answers nobody, so what is sent there goes nowhere. Name lookups go to a
    # resolver on the loopback that is not there, so they fail at once.
    ip link add mtrk0 type veth peer name mtrk1
    ip addr add 192.168.1.100/24 dev mtrk0
    ip link set mtrk1 up
    ip link set mtrk0 up
    ip route add default via 192.168.1.1 dev mtrk0
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$work/resolv.conf"
    mount --bind "$work/resolv.conf" /etc/resolv.conf
  fi
  python3 "$work/services.py" "$work/port" >"$work/services.log" 2>&1 &
  local services=$!
  for _ in $(seq 1 100); do
    [ -s "$work/port" ] && break
    sleep 0.05
  done
  [ -s "$work/port" ] || { echo "screenshots: the loopback services did not start" >&2; return 1; }
  local port
  port=$(cat "$work/port")
  sed -i -e "s/@PORT@/$port/g" "$work/conf.template"
  local status=0
  xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96 -nolisten tcp -noreset" "$0" --session "$work" "$out" || status=$?
  kill "$services" 2>/dev/null || true
  return $status
}

# ---------------------------------------------------------------------------
# The program's folder, the stand-in mtr, the services and the configuration.
# ---------------------------------------------------------------------------
prepare() {
  local work=$1 exe=$2 isolated=$3
  local app=$work/app
  mkdir -p "$app/data" "$app/mtr" "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  cp "$exe" "$app/mtrkorvane"
  local number
  number=$(sed -n 's/^MTRK_BUILD_NUMBER:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -n "$number" ] || { echo "screenshots: no build number in $build/CMakeCache.txt" >&2; return 1; }
  printf '0.1.0.%s\n' "$number" >"$work/version"

  # A hop table with loss at the fourth hop (6.7 % against the 1..4 % criterion) and at
  # the last, which marks that row with the return arrow and the chequered flag.
  local hops=("192.168.1.1" "10.20.0.1" "100.64.12.1" "198.51.100.17" "198.51.100.90"
    "203.0.113.5" "203.0.113.200")
  local losses=(0.0 0.0 0.0 6.7 0.0 0.0 5.0)
  if [ "$scene" = crowd ]; then
    # Public addresses beyond the provider, loss from the fourth hop to the target.
    hops=("192.168.1.1" "10.20.0.1" "100.64.12.1" "11.0.2.2" "11.0.3.1" "11.0.4.5" "11.0.4.200")
    losses=(0.0 0.0 0.0 6.7 6.7 6.7 6.7)
    printf '%s\n' "${hops[6]}" >"$app/targets.txt"
  fi
  if [ "$isolated" != yes ]; then
    hops=(127.0.0.1 127.0.0.1 127.0.0.1 127.0.0.1 127.0.0.1 127.0.0.1 127.0.0.1)
    printf '127.0.0.1\n' >"$app/targets.txt"
  fi
  {
    printf '{"report":{"mtr":{"src":"client","dst":"%s","tos":0,"tests":30,"psize":"64","bitpattern":"0x00"},"hubs":[' "${hops[6]}"
    for i in "${!hops[@]}"; do
      [ "$i" -gt 0 ] && printf ','
      printf '{"count":%d,"host":"%s","Loss%%":%s,"Snt":30,"Last":%d.4,"Avg":%d.1,"Best":%d.9,"Wrst":%d.7,"StDev":0.6}' \
        $((i + 1)) "${hops[$i]}" "${losses[$i]}" $((i * 3 + 1)) $((i * 3 + 1)) $((i * 3)) $((i * 3 + 4))
    done
    printf ']}}\n'
  } >"$work/report.json"
  printf '#!/bin/sh\nexec cat %q\n' "$work/report.json" >"$app/mtr/mtr"
  chmod 755 "$app/mtr/mtr"

  cat >"$work/conf.template" <<'EOF'
[State]
FormMain_Left=0
FormMain_Top=0
FormMain_Width=850
FormMain_Height=600
MaxSnt=30
NetworkQualityCriteria=0
SendReport=1
CheckPubHosts=1

[Services]
DefaultReportURL=http://127.0.0.1:@PORT@
UpdateInfoURL=http://127.0.0.1:@PORT@/soft/mtrkorvane/ver.txt
IPInfoService1URL=http://127.0.0.1:@PORT@/json
IPInfoService2URL=http://127.0.0.1:@PORT@/ipinfo2
IPInfoService3URL=http://127.0.0.1:@PORT@/ipinfo3
NetworkDbURL=http://127.0.0.1:@PORT@/api/ip-info
PublicSites=http://127.0.0.1:@PORT@/site1,http://127.0.0.1:@PORT@/site2
EOF

  cat >"$work/services.py" <<'EOF'
# The outside services, on a free loopback port written to the file named by argv[1].
import datetime, http.server, json, os, sys, urllib.parse

# The version of the program shot, so that the update check finds it up to date.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "version")) as f:
    VERSION = f.read().strip()
IPINFO = {"ip": "203.0.113.7", "ip_decimal": 3405803783, "country": "Russia",
          "country_iso": "RU", "country_eu": False, "region_name": "Moscow",
          "region_code": "MOW", "zip_code": "101000", "city": "Moscow",
          "latitude": 55.7522, "longitude": 37.6156, "time_zone": "Europe/Moscow",
          "asn": "AS64500", "asn_org": "Example Home ISP", "hostname": "client.isp.example"}
NETWORKS = [("203.0.113.", "203.0.113.0/24", "203.0.113.0", "203.0.113.255", "ORG-HOME", "Example Home ISP"),
            ("198.51.100.", "198.51.100.0/24", "198.51.100.0", "198.51.100.255", "ORG-TRANSIT", "Example Transit"),
            ("", "0.0.0.0/0", "0.0.0.0", "255.255.255.255", "ORG-OTHER", "Elsewhere")]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def reply(self, status, body, ctype="text/plain; charset=utf-8"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("latin-1") if length else ""
        path = urllib.parse.urlsplit(self.path).path
        if path == "/soft/mtrkorvane/ver.txt":
            self.reply(200, "version: %s\r\n" % VERSION)
        elif path == "/json":
            self.reply(200, json.dumps(IPINFO), "application/json")
        elif path == "/api/ip-info":
            ip = (urllib.parse.parse_qs(body).get("ip") or [""])[0]
            for prefix, cidr, first, last, org_id, name in NETWORKS:
                if ip.startswith(prefix):
                    self.reply(200, json.dumps({"ip": ip, "network": {"cidr": cidr, "first_ip": first, "last_ip": last},
                                                "organisation": {"id": org_id, "name": name}}), "application/json")
                    return
        elif path == "/v1/crowd":
            # Two other players of the same network, the first of them 40 minutes ago.
            opened = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=40)
            self.reply(200, json.dumps({"players": 2, "opened_at": opened.strftime("%Y-%m-%dT%H:%M:%SZ"),
                                        "hop": "11.0.2.2"}), "application/json")
        elif self.command == "POST":
            self.reply(200, "email:1\r\ntelegram:1")
        elif path.startswith("/site"):
            self.reply(200, "<html>public site</html>", "text/html")
        else:
            self.reply(500, "unavailable")
    do_GET = do_HEAD = do_POST = handle_any

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def server_bind(self):
        # No name lookup of the address: there is no resolver in the namespace.
        import socketserver
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

server = Server(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
EOF
}

scene=${MTRK_SCREENSHOT_SCENE:-window}

case "${1:-}" in
  --session)
    session "$2" "$3"
    exit
    ;;
  --inside)
    inside "$2" "$3" "${4:-}"
    exit
    ;;
esac

out=${1:-$root/build/screenshots}
scene=${MTRK_SCREENSHOT_SCENE:-window}
case "$scene" in
  window | crowd) ;;
  *) echo "screenshots: unknown MTRK_SCREENSHOT_SCENE \"$scene\" (window or crowd)" >&2; exit 1 ;;
esac
export MTRK_SCREENSHOT_SCENE=$scene
build=${MTRK_BUILD_DIR:-$root/build}
exe=$build/bin/mtrkorvane
[ -x "$exe" ] || { echo "screenshots: $exe is not built (cmake --build $build --target mtrkorvane)" >&2; exit 1; }
for tool in xvfb-run xdotool import python3; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mtrk-screenshots.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Network and mount namespaces of our own: as root directly, else in a user namespace.
isolate=()
if [ "$(id -u)" -eq 0 ] && unshare -nm true 2>/dev/null; then
  isolate=(unshare -nm)
elif unshare -rnm true 2>/dev/null; then
  isolate=(unshare -rnm)
fi
if [ ${#isolate[@]} -gt 0 ]; then
  prepare "$work" "$exe" yes
  "${isolate[@]}" "$0" --inside "$work" "$out" isolated
else
  # The crowd scene's public hops may be named only inside a namespace of our own.
  [ "$scene" != crowd ] || { echo "screenshots: the crowd scene needs a network namespace (root or unshare -r)" >&2; exit 1; }
  echo "screenshots: no network namespace available; the run traces 127.0.0.1 only" >&2
  prepare "$work" "$exe" no
  "$0" --inside "$work" "$out"
fi
echo "screenshots: done, in $out"
