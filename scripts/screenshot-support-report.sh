#!/usr/bin/env bash
# Makes the support report of a sample history (a day with a bad evening) as the
# "История" page does, opens its HTML in headless Chromium and saves a screenshot of
# it; once as it is and once with "Скрыть адреса моей сети" ticked.
#   scripts/screenshot-support-report.sh [build folder] [output folder]
# Chromium runs in a network namespace of its own with nothing but a loopback that is
# down, so the page could not load anything from outside even if it tried. Needs root
# (unshare) and Debian's chromium.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
out="${2:-$here/build/screenshots}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for variant in plain hidden; do
  mkdir -p "$work/$variant"
  flags=()
  [ "$variant" = hidden ] && flags=(--hide)
  "$build/bench/historysample" "$work/$variant" 1 \
    --report "$out/support-report-$variant.html" "${flags[@]}"
  profile="$(mktemp -d -p "$work")"
  unshare -n /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic \
    --no-first-run --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --hide-scrollbars --window-size=1100,2400 \
    --screenshot="$out/support-report-$variant.png" \
    "file://$out/support-report-$variant.html" 2>"$work/chromium-$variant.log" ||
    { cat "$work/chromium-$variant.log" >&2; exit 1; }
done
echo "screenshots in $out"
ls "$out"
