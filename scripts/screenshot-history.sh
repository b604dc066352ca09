#!/usr/bin/env bash
# Screenshots of the "История" page over a sample day of history with a bad evening.
#   scripts/screenshot-history.sh [build folder] [output folder]
# The program runs from a temporary folder under Xvfb, inside a network namespace of
# its own that holds only loopback and a veth pair whose far end leads nowhere (a
# default route, so it believes it is on line); every outside service is pointed at a
# closed loopback port. Needs root
# (unshare), xvfb-run, xdotool and ImageMagick. Without a window manager the window is
# never the active one, so the chart's hover text (shown only to an active window's
# pointer) does not appear in these pictures; the widget tests cover it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
out="${2:-$here/build/screenshots}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cp "$build/bin/mtrkorvane" "$work/"
mkdir -p "$work/data"
"$build/bench/historysample" "$work/data" 1
nowhere="http://127.0.0.1:9"
cat > "$work/data/mtrkorvane.conf" <<CONF
[Services]
UpdateInfoURL=$nowhere/ver.txt
IPInfoService1URL=$nowhere/json
IPInfoService2URL=$nowhere/json
IPInfoService3URL=$nowhere/json
NetworkDbURL=$nowhere/api
PublicSites=$nowhere
DefaultReportURL=https://127.0.0.1:9
CONF

cat > "$work/inner.sh" <<'INNER'
set -euo pipefail
work="$1"; out="$2"
"$work/mtrkorvane" --target 127.0.0.1 >"$work/program.log" 2>&1 &
program=$!
win="$(xdotool search --sync --onlyvisible --name 'Travenox')"
sleep 2
xdotool windowmove "$win" 0 0 windowsize "$win" 1000 720
sleep 1
shot() { sleep 1.5; import -window root -crop 1000x720+0+0 "$out/$1.png"; }
# The pages are switched with Ctrl+Tab from the console, as a user may.
xdotool windowfocus --sync "$win" || true
xdotool key --window "$win" ctrl+Tab
shot options
xdotool key --window "$win" ctrl+Tab ctrl+Tab
shot history-24h
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
INNER

unshare -n bash -c '
  set -e
  ip link set lo up
  ip link add v0 type veth peer name v1
  ip link set v0 up && ip link set v1 up
  ip addr add 10.200.0.1/24 dev v0 && ip route add default via 10.200.0.2
  xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash "$1/inner.sh" "$1" "$2"
' bash "$work" "$out"
echo "screenshots in $out"
ls "$out"
