#!/usr/bin/env bash
# Screenshots of the support team's pages: the incident list, an incident and a report.
#   scripts/dashboard-screenshots.sh [output folder]    (default build/screenshots/dashboard)
# Runs the built server (MTRK_BUILD, default build/) on free loopback ports with a fresh
# data folder, fills it with report_tool (a generated day plus reports posted with the
# desktop program's own code) and photographs the pages in headless Chromium.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${MTRK_BUILD:-$here/build}" && pwd)"
out="${1:-$here/build/screenshots/dashboard}"
mkdir -p "$out"
for need in "$build/bin/mtrkorvane-server" "$build/tests/report_tool"; do
  [ -x "$need" ] || { echo "missing $need: build mtrkorvane-server and report_tool first" >&2; exit 1; }
done
/usr/bin/python3 "$here/tests/server/dashboard_shots.py" "$build/bin/mtrkorvane-server" \
  "$build/tests/report_tool" "$(cd "$out" && pwd)"
