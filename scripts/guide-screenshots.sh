#!/usr/bin/env bash
# Remakes the pictures of the players' guide (docs/images) from the real program:
# the window's states, a run whose report the server took and that other players share,
# the "История" page and the support report, each made by its own
# screenshot script, then copied under the names the guide uses.
#
#   scripts/guide-screenshots.sh [build folder]      (default: build)
#
# Needs root (the scripts run the program in network namespaces of their own) and the
# tools of scripts/install-deps.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
images="$here/docs/images"
shots="$(mktemp -d)"
trap 'rm -rf "$shots"' EXIT

MTRK_BUILD_DIR="$build" bash "$here/scripts/screenshots.sh" "$shots/window"
MTRK_BUILD_DIR="$build" MTRK_SCREENSHOT_SCENE=crowd bash "$here/scripts/screenshots.sh" "$shots/crowd"
bash "$here/scripts/screenshot-history.sh" "$build" "$shots/history"
bash "$here/scripts/screenshot-support-report.sh" "$build" "$shots/report"

mkdir -p "$images"
put() { cp "$1" "$images/$2"; }
put "$shots/window/01-idle-default.png" idle.png
put "$shots/window/02-options-default.png" options.png
put "$shots/window/03-targets-default.png" targets.png
put "$shots/window/04-help-default.png" help.png
put "$shots/window/05-question-default.png" question.png
put "$shots/window/06-run-problem-default.png" run-problem.png
put "$shots/crowd/06-run-problem-default.png" crowd.png
put "$shots/history/history-24h.png" history.png
# The whole report page, down to its last table.
put "$shots/report/support-report-plain.png" support-report.png
ls -l "$images"
