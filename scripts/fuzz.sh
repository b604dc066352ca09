#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs each target for a fixed time.
# Any crash, leak, time-out or sanitizer report fails the script; the input that caused
# it is kept in build-fuzz/artifacts/<target>/.
#
#   scripts/fuzz.sh [seconds per target] [target ...]     (default: 300 s, every target)
#
# Each target starts from its seeds (fuzz/corpus/<target>), the inputs of earlier
# findings (tests/fixtures/fuzz-regressions/<target>) and what earlier runs found
# (build-fuzz/corpus/<target>, which grows from run to run).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
shift || true
build=build-fuzz
all=(mtr_report ipinfo_service1 ipinfo_service2 ipinfo_service3 networkdb_reply networkdb_cache
     report_reply report_form report_text crowd_reply version_file command_line console_markup tidy_names)
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=("${all[@]}")

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMTRK_FUZZ=ON -DMTRK_WERROR=OFF -DMTRK_BUILD_UI=OFF -DMTRK_BUILD_SERVER=OFF -DMTRK_BUILD_TESTS=OFF -DMTRK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")

dictionary() {
  case "$1" in
    mtr_report | ipinfo_* | networkdb_* | crowd_reply) echo fuzz/json.dict ;;
    console_markup) echo fuzz/markup.dict ;;
    *) [[ -f "fuzz/$1.dict" ]] && echo "fuzz/$1.dict" ;;
  esac
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
summary=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  log="$build/logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  inputs=("$corpus" "fuzz/corpus/$t")
  [[ -d "tests/fixtures/fuzz-regressions/$t" ]] && inputs+=("tests/fixtures/fuzz-regressions/$t")
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384
           -print_final_stats=1 -artifact_prefix="$artifacts/")
  dict="$(dictionary "$t" || true)"
  [[ -n "$dict" ]] && options+=(-dict="$dict")
  echo "== $t: $seconds s"
  start=$(date +%s)
  if "$build/fuzz/fuzz_$t" "${options[@]}" "${inputs[@]}" >"$log" 2>&1; then
    result=ok
  else
    result="FAILED (see $log and $artifacts/)"
    status=1
    tail -n 40 "$log"
  fi
  took=$(($(date +%s) - start))
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  # Keep only the inputs that add coverage, so the next run starts from a lean corpus.
  rm -rf "$corpus.merged" && mkdir -p "$corpus.merged"
  if "$build/fuzz/fuzz_$t" -merge=1 -timeout=10 -rss_limit_mb=2048 "$corpus.merged" "$corpus" \
    >"$log.merge" 2>&1; then
    rm -rf "$corpus" && mv "$corpus.merged" "$corpus"
  else
    rm -rf "$corpus.merged"
  fi
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(du -sb "$corpus" | cut -f1)
  summary+=("$(printf '%-16s %12s runs %5s s  corpus %5s files %9s bytes  %s' "$t" "$runs" "$took" "$files" "$bytes" "$result")")
done
printf '%s\n' "${summary[@]}"
exit $status
