#!/usr/bin/env bash
# Runs every benchmark against a build folder and prints one line per figure.
#   bench/run_all.sh build
# The whole-run and start-up benches need root (network namespaces); without it they
# say they were skipped.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
py=/usr/bin/python3
status=0

for bench in consolebench traceworkerbench downloadheadbench historybench; do
  if [[ -x "$build/bench/$bench" ]]; then
    QT_QPA_PLATFORM=offscreen "$build/bench/$bench" || status=1
  else
    echo "$bench: skipped (not built in $build)"
  fi
done

if [[ -x "$build/bin/mtrkorvane" ]]; then
  "$py" "$here/run_overhead.py" "$build/bin/mtrkorvane" || status=1
else
  echo "overhead: skipped ($build/bin/mtrkorvane not built)"
fi
"$py" "$here/run_startup.py" "$build" || status=1
# The report server against its floor (about 3 minutes; --minutes 10 for the long run).
bash "$here/server_bench.sh" "$build" || status=1
exit $status
