#!/usr/bin/env bash
# Makes the support report of a sample history (a day with a bad evening) as the
# "История" page does, opens its HTML in headless Chromium and saves a screenshot of
# it whole, down to the end of its last table ("Путь за период"); once as it is and once
# with "Скрыть адреса моей сети" ticked.
#   scripts/screenshot-support-report.sh [build folder] [output folder]
# Chromium runs in a network namespace of its own with nothing but a loopback that is
# down, so the page could not load anything from outside even if it tried. Needs root
# (unshare), Debian's chromium and ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
out="${2:-$here/build/screenshots}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tall=8000

for variant in plain hidden; do
  mkdir -p "$work/$variant"
  flags=()
  [ "$variant" = hidden ] && flags=(--hide)
  "$build/bench/historysample" "$work/$variant" 1 \
    --report "$out/support-report-$variant.html" "${flags[@]}"
  profile="$(mktemp -d -p "$work")"
  # Chromium shoots its window only: a window taller than any report, then the empty
  # page below the report cut off (with a margin as wide as the page's own).
  unshare -n /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic \
    --no-first-run --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --hide-scrollbars --window-size=1100,$tall \
    --screenshot="$work/$variant.png" \
    "file://$out/support-report-$variant.html" 2>"$work/chromium-$variant.log" ||
    { cat "$work/chromium-$variant.log" >&2; exit 1; }
  # The box of what is not page background: "WxH+X+Y".
  box="$(convert "$work/$variant.png" -trim -format '%wx%h%O' info:)"
  [[ "$box" =~ ^[0-9]+x([0-9]+)\+[0-9]+\+([0-9]+)$ ]] ||
    { echo "support report $variant: an empty page" >&2; exit 1; }
  bottom=$((BASH_REMATCH[1] + BASH_REMATCH[2]))
  if [ "$bottom" -ge "$tall" ]; then
    echo "support report $variant: longer than $tall pixels; its end is not in the picture" >&2
    exit 1
  fi
  convert "$work/$variant.png" -crop "1100x$((bottom + 16))+0+0" +repage \
    "$out/support-report-$variant.png"
done
echo "screenshots in $out"
ls "$out"
