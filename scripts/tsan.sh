#!/usr/bin/env bash
# ThreadSanitizer build (build-tsan) of the worker's and the window's tests, then runs
# them: the trace worker and the window exchange data across two threads, and every
# such exchange must be synchronised. Any report fails the run.
#
#   scripts/tsan.sh            build and run the trace and ui tests
#   scripts/tsan.sh -R Worker  pass further arguments to ctest
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMTRK_WERROR=OFF \
  -DMTRK_TSAN=ON -DMTRK_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target trace_tests ui_tests
# Qt's own libraries are not built with the sanitizer: what happens inside them alone
# is left out (scripts/tsan.supp); every race touching our code is still reported.
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=0 exitcode=66 second_deadlock_stack=1 \
suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
# The sanitizer's shadow memory needs the classic address layout on newer kernels.
run=()
if command -v setarch >/dev/null; then run=(setarch "$(uname -m)" -R); fi
"${run[@]}" ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L '^(trace|ui)$' "$@"
