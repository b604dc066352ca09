#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every
# test; then a second build with AddressSanitizer and UndefinedBehaviorSanitizer runs
# the core and widget tests; last, every reader of outside input is fuzzed for a short
# fixed time. Tests that need root (network namespaces) skip loudly without it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

# GCC 12 gives false maybe-uninitialized warnings under the sanitizers (std::regex),
# so this build keeps warnings as warnings; the main build below treats them as errors.
# The store's cases on a throwaway PostgreSQL cluster (label postgres) run here too:
# about 45 seconds on two cores, most of it the clusters' start and stop.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMTRK_WERROR=OFF -DMTRK_SANITIZE=ON -DMTRK_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L '^(base|app|console|platform|net|trace|history|server|postgres|ui)$'

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMTRK_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# Fuzzing: clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer drives
# every reader of outside input for 20 seconds (about four minutes in all), in build-fuzz/.
# A crash, leak, time-out or sanitizer report fails the run. scripts/fuzz.sh runs longer.
bash scripts/fuzz.sh 20
