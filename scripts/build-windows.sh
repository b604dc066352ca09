#!/usr/bin/env bash
# Builds the program for 64-bit Windows on this Debian machine and leaves
#   build-win/mtrkorvane-<version>-setup.exe
# The libraries come from Debian's source packages, built once into the cache
# $MTRK_WIN_CACHE (default /var/cache/mtrkorvane-win) by scripts/win/deps.sh; the first run
# builds Qt (hours on a shared machine), later runs take minutes.
#   --no-ui   the Qt-free part only: the core, the tracer and their tests (no Qt needed)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
ui=ON
for a in "$@"; do
  case "$a" in
    --no-ui) ui=OFF ;;
    *) echo "usage: $0 [--no-ui]" >&2; exit 2 ;;
  esac
done

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev mingw-w64-tools nsis wine64 xvfb xauth
  cmake ninja-build pkg-config ccache dpkg-dev tcl qt6-base-dev-tools qt6-base-dev qt6-translations-l10n
  qt6-charts-dev)
source "$root/scripts/apt-missing.sh"
apt_install_missing "${packages[@]}"

export MTRK_WIN_CACHE="${MTRK_WIN_CACHE:-/var/cache/mtrkorvane-win}"
libs=(openssl curl sqlite libzip json gtest)
[ "$ui" = ON ] && libs+=(qtbase qtcharts)
bash scripts/win/deps.sh "${libs[@]}"
# shellcheck disable=SC1091
source "$MTRK_WIN_CACHE/env.sh"

out="$root/build-win"
prefixes="${MTRK_WIN_PREFIXES//:/;}"
pc=""
for p in ${MTRK_WIN_PREFIXES//:/ }; do pc="${pc:+$pc:}$p/lib/pkgconfig"; done
export PKG_CONFIG_LIBDIR="$pc" PKG_CONFIG_SYSROOT_DIR=/
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
# -O2 as on Linux: GCC 12 warns falsely at -O3 about string concatenation (-Wrestrict).
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$MTRK_WIN_TOOLCHAIN" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefixes" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DMTRK_WERROR=ON -DMTRK_BUILD_UI="$ui" -DMTRK_BUILD_TESTS=ON >/dev/null
cmake --build "$out" --parallel "${MTRK_WIN_JOBS:-$(nproc)}"

if [ "$ui" = ON ]; then
  bash scripts/win/stage.sh "$out"
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")"
  makensis -V2 -DVERSION="$version" -DSTAGE="$out/stage" -DFILES_NSH="$out/files.nsh" \
    -DOUTFILE="$out/mtrkorvane-$version-setup.exe" \
    "$root/packaging/windows/installer.nsi"
  echo "build-windows: $out/mtrkorvane-$version-setup.exe"
else
  echo "build-windows: core, tracer and tests in $out (no window: --no-ui)"
fi
