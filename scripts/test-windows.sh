#!/usr/bin/env bash
# Builds the Windows program (scripts/build-windows.sh) and tests it under wine64:
#   - the core's tests and the Windows side of platform/ (core_win_tests, platform_win_tests),
#     in a network namespace of their own, so that the adapters' addresses are known;
#   - our tracer against real routers in namespaces, beside Linux mtr on the same network
#     (the native trace_tests' WinTracerNetns cases, which start the tracer under wine).
# The window's part needs the Qt cache; without it (it takes hours to build the first time)
# the Qt-free part runs and the script says loudly what it left out. MTRK_WIN_BUILD_QT=1
# builds Qt when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
export MTRK_WIN_CACHE="${MTRK_WIN_CACHE:-/var/cache/mtrkorvane-win}"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

qt_cached() { ls "$MTRK_WIN_CACHE"/qtcharts-*/.done >/dev/null 2>&1; }
build_args=()
if ! qt_cached && [ "${MTRK_WIN_BUILD_QT:-0}" != 1 ]; then
  echo "test-windows: NOT RUN: the window's tests, installer and e2e: no Qt in $MTRK_WIN_CACHE" >&2
  echo "test-windows: (MTRK_WIN_BUILD_QT=1 builds it, hours on a shared machine)" >&2
  build_args=(--no-ui)
fi
bash scripts/build-windows.sh "${build_args[@]}"
win="$root/build-win"

failed=0
step() {
  echo "== $1"
  shift
  if "$@"; then echo "   passed"; else echo "   FAILED"; failed=1; fi
}

# Wine in a namespace made here: one veth link with a known address, nothing else.
ns="mtrkw-$$"
cleanup() {
  [ -n "${prefix:-}" ] && WINEPREFIX="$prefix" "$WINESERVER" -k 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  ip netns del "$ns-peer" 2>/dev/null || true
  [ -n "${tmp:-}" ] && rm -rf "$tmp"
}
trap cleanup EXIT
tmp="$(mktemp -d)"
prefix="$tmp/prefix"
if [ "$(id -u)" -ne 0 ] || ! ip netns add "$ns" 2>/dev/null; then
  echo "test-windows: NOT RUN: wine tests need root for their network namespace" >&2
  exit 1
fi
ip netns add "$ns-peer"
ip link add "${ns}a" type veth peer name "${ns}b"
ip link set "${ns}a" netns "$ns"
ip link set "${ns}b" netns "$ns-peer"
ip -n "$ns" addr add 10.251.0.2/24 dev "${ns}a"
ip -n "$ns" link set "${ns}a" up
ip -n "$ns" link set lo up
ip -n "$ns" route add default via 10.251.0.1
ip -n "$ns-peer" addr add 10.251.0.1/24 dev "${ns}b"
ip -n "$ns-peer" link set "${ns}b" up

inns() { ip netns exec "$ns" env WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$@"; }
inns "$WINE" wineboot -i >/dev/null 2>&1 || true
step "core tests under wine" inns "$WINE" "$win/tests/core_win_tests.exe"
step "platform tests under wine" inns env MTRK_EXPECT_LOCAL_IP=10.251.0.2 "$WINE" "$win/tests/platform_win_tests.exe"
WINEPREFIX="$prefix" "$WINESERVER" -k 2>/dev/null || true

# The tracer beside Linux mtr: a native test program that makes its own namespaces.
cmake -S "$root" -B "$root/build" -G Ninja -DMTRK_WERROR=ON >/dev/null
cmake --build "$root/build" --target trace_tests
step "tracer under wine against real routers" env MTRK_WIN_TRACER="$win/src/tracer/mtrkorvane-trace.exe" \
  "$root/build/tests/trace_tests" --gtest_filter='WinTracerNetnsTest.*'

# The installer: the real one, or without Qt one whose payload is the tracer standing in
# for the window program (the installer's own behaviour does not depend on its payload).
if [ "${#build_args[@]}" -eq 0 ]; then
  setup="$(ls "$win"/mtrkorvane-*-setup.exe | head -1)"
else
  echo "test-windows: the installer is tested with a stand-in payload (no window program)" >&2
  rm -rf "$win/stand-in" && mkdir -p "$win/stand-in/stage"
  cp "$win/src/tracer/mtrkorvane-trace.exe" "$win/stand-in/stage/"
  cp "$win/src/tracer/mtrkorvane-trace.exe" "$win/stand-in/stage/mtrkorvane.exe"
  printf 'Delete "$INSTDIR\\mtrkorvane.exe"\nDelete "$INSTDIR\\mtrkorvane-trace.exe"\n' > "$win/stand-in/files.nsh"
  setup="$win/stand-in/mtrkorvane-0-setup.exe"
  makensis -V2 -DVERSION=0 -DSTAGE="$win/stand-in/stage" -DFILES_NSH="$win/stand-in/files.nsh" \
    -DOUTFILE="$setup" "$root/packaging/windows/installer.nsi"
fi
step "installer under wine" bash "$root/tests/windows/installer_test.sh" "$setup"

if [ "${#build_args[@]}" -gt 0 ]; then
  echo "test-windows: the window's tests were NOT RUN (no Qt for Windows in the cache)" >&2
fi
exit "$failed"
