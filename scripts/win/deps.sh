#!/usr/bin/env bash
# Builds the libraries of the Windows program from Debian's own source packages with mingw-w64,
# once, into a cache keyed by their versions:
#   $MTRK_WIN_CACHE/<name>-<debian version>-r<recipe>/   one install prefix per library
# The cache sits outside the source tree (default /var/cache/mtrkorvane-win) so that it outlives
# build folders and worktrees. Usage: deps.sh [name...]   (no names: every library missing)
# Prints nothing but progress; scripts source "$MTRK_WIN_CACHE/env.sh" afterwards.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
CACHE="${MTRK_WIN_CACHE:-/var/cache/mtrkorvane-win}"
JOBS="${MTRK_WIN_JOBS:-$(nproc)}"
TRIPLE=x86_64-w64-mingw32
mkdir -p "$CACHE/src" "$CACHE/build" "$CACHE/logs"

# The toolchain file is copied into the cache: Qt's installed package remembers its path.
install -m 644 "$root/cmake/mingw-w64-x86_64.cmake" "$CACHE/toolchain.cmake"
TOOLCHAIN="$CACHE/toolchain.cmake"

# Debian's source lists, kept in the cache's own apt folder so that the machine's apt setup
# stays untouched.
APT="$CACHE/apt"
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$APT/sources.list.d"
  -o "Dir::State::Lists=$APT/lists" -o "Dir::Cache=$APT/cache")
apt_ready=""
apt_prepare() {
  [ -n "$apt_ready" ] && return 0
  mkdir -p "$APT/sources.list.d" "$APT/lists/partial" "$APT/cache/archives/partial"
  local uris
  uris="$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)"
  [ -n "$uris" ] || uris="http://deb.debian.org/debian"
  cat > "$APT/sources.list.d/debian-src.sources" <<EOF
Types: deb-src
URIs: $uris
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: ${uris%/debian}/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  # Stale lists are refreshed once a day; without network the lists at hand serve.
  if [ -z "$(find "$APT/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null | head -1)" ]; then
    apt-get "${apt_opts[@]}" update >"$CACHE/logs/apt-update.log" 2>&1 ||
      echo "deps: apt-get update failed, using the lists at hand" >&2
  fi
  apt_ready=1
}

# The source version of a package: the one chosen before (kept in $CACHE/src/<pkg>.version),
# else the newest the lists offer that the mirror really serves (a security update may be
# listed before its files arrive), unpacked into $CACHE/src/<pkg>-<version>/ with Debian's
# patches applied.
source_version() {
  local pkg="$1" chosen="$CACHE/src/$1.version" v
  if [ -f "$chosen" ]; then cat "$chosen"; return 0; fi
  apt_prepare
  for v in $(apt-cache "${apt_opts[@]}" showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' |
      sort -u | sort -r -V); do
    if fetch_source "$pkg" "$v"; then echo "$v" > "$chosen"; echo "$v"; return 0; fi
  done
  echo "deps: no source of $pkg could be fetched" >&2
  return 1
}

fetch_source() {
  local pkg="$1" ver="$2" dir="$CACHE/src/$1-$2"
  [ -f "$dir/.unpacked" ] && return 0
  local tmp="$CACHE/src/.fetch-$pkg"
  rm -rf "$tmp" "$dir"; mkdir -p "$tmp"
  if ! (cd "$tmp" && apt-get "${apt_opts[@]}" source "$pkg=$ver") >"$CACHE/logs/fetch-$pkg.log" 2>&1; then
    rm -rf "$tmp"
    return 1
  fi
  local unpacked
  unpacked="$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -1)"
  [ -n "$unpacked" ] || { rm -rf "$tmp"; return 1; }
  mv "$unpacked" "$dir"
  rm -rf "$tmp"
  touch "$dir/.unpacked"
}

# Recipe numbers: raised when a recipe changes, so that a changed recipe rebuilds.
declare -A recipe=([qtbase]=1 [qtcharts]=1 [curl]=1 [sqlite]=1 [libzip]=1 [openssl]=2 [json]=1 [gtest]=1)
declare -A package=([qtbase]=qt6-base [qtcharts]=qt6-charts [curl]=curl [sqlite]=sqlite3
  [libzip]=libzip [openssl]=openssl [json]=nlohmann-json3 [gtest]=googletest)
order=(openssl curl sqlite libzip json gtest qtbase qtcharts)

prefix_of() {
  # The installed prefix that matches this library's current source version and recipe.
  local name="$1" ver
  ver="$(source_version "${package[$name]}")"
  echo "$CACHE/$name-$ver-r${recipe[$name]}"
}

cmake_cross() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
}

build_openssl() {
  local src="$1" out="$2" b="$CACHE/build/openssl-min"
  # A configured folder left by an interrupted run is resumed.
  if [ ! -f "$b/configdata.pm" ]; then rm -rf "$b"; cp -a "$src" "$b"; fi
  # libcrypto alone, static and small: the program needs MD5, SHA-256, base64 and Ed25519
  # signatures; TLS is Windows' own (Schannel, through libcurl).
  (cd "$b" && { [ -f configdata.pm ] || ./Configure mingw64 no-shared no-module no-engine no-dso no-tests no-legacy \
      no-ui-console no-ssl no-tls no-dtls no-comp no-ct no-ocsp no-srp no-ts no-cms \
      no-aria no-bf no-blake2 no-camellia no-cast no-des no-dh no-dsa no-ec2m no-gost no-idea no-md4 \
      no-mdc2 no-ocb no-rc2 no-rc4 no-rmd160 no-scrypt no-seed no-siphash no-sm2 no-sm3 no-sm4 \
      no-whirlpool no-cmac no-siv no-async --prefix="$out" --libdir=lib \
      CC=$TRIPLE-gcc-posix AR=$TRIPLE-gcc-ar-posix RANLIB=$TRIPLE-gcc-ranlib-posix RC=$TRIPLE-windres; } &&
    make -j"$JOBS" build_generated && make -j"$JOBS" libcrypto.a &&
    mkdir -p "$out/lib" "$out/include" && cp libcrypto.a "$out/lib/" && cp -r include/openssl "$out/include/")
}

build_curl() {
  local src="$1" out="$2" b="$CACHE/build/curl"
  rm -rf "$b"
  # Schannel: Windows' own TLS and certificate store. HTTP(S) is all the program speaks.
  cmake_cross -S "$src" -B "$b" -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
    -DENABLE_MANUAL=OFF
  cmake --build "$b" && cmake --install "$b"
}

build_sqlite() {
  local src="$1" out="$2" b="$CACHE/build/sqlite"
  rm -rf "$b"; mkdir -p "$b" "$out/include" "$out/lib/pkgconfig"
  # The amalgamation is made by the host's tools from Debian's source tree, then compiled for Windows.
  if [ -f "$src/sqlite3.c" ]; then cp "$src/sqlite3.c" "$src/sqlite3.h" "$b/"; else
    (cd "$b" && "$src/configure" >/dev/null && make sqlite3.c >/dev/null)
  fi
  (cd "$b" && $TRIPLE-gcc-posix -O2 -c sqlite3.c -o sqlite3.o -DSQLITE_THREADSAFE=1 \
      -DSQLITE_ENABLE_FTS5=0 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 &&
    rm -f libsqlite3.a && $TRIPLE-gcc-ar-posix rcs libsqlite3.a sqlite3.o)
  cp "$b/sqlite3.h" "$out/include/"; cp "$b/libsqlite3.a" "$out/lib/"
  [ -f "$b/sqlite3ext.h" ] && cp "$b/sqlite3ext.h" "$out/include/"
  local v
  v="$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$b/sqlite3.h")"
  cat > "$out/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$out
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SQLite
Description: SQL database engine
Version: $v
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
}

build_libzip() {
  local src="$1" out="$2" b="$CACHE/build/libzip"
  rm -rf "$b"
  # Deflate through mingw's zlib; no encryption, no other compressors.
  cmake_cross -S "$src" -B "$b" -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  cmake --build "$b" && cmake --install "$b"
}

build_json() {
  local src="$1" out="$2" b="$CACHE/build/json"
  rm -rf "$b"
  cmake_cross -S "$src" -B "$b" -DCMAKE_INSTALL_PREFIX="$out" -DJSON_BuildTests=OFF -DJSON_Install=ON
  cmake --install "$b"
}

build_gtest() {
  local src="$1" out="$2" b="$CACHE/build/gtest"
  rm -rf "$b"
  cmake_cross -S "$src" -B "$b" -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON
  cmake --build "$b" && cmake --install "$b"
}

qt_common=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS=ON)

build_qtbase() {
  local src="$1" out="$2" b="$CACHE/build/qtbase"
  # Over an hour of work: a build folder left by an interrupted run is resumed, not redone.
  [ -f "$b/build.ninja" ] || rm -rf "$b"
  # Debian's repack drops the wintab headers (tablet events off); the Windows plugin needs
  # OpenGL on (opengl32.dll comes with Windows). The window needs Core, Gui, Widgets and,
  # for its tests, Test; Qt's own copies of zlib, libpng, freetype, harfbuzz and pcre2 serve.
  cmake_cross -S "$src" -B "$b" -DCMAKE_INSTALL_PREFIX="$out" "${qt_common[@]}" \
    -DFEATURE_tabletevent=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_jpeg=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_openssl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_sql_sqlite=OFF
  cmake --build "$b" --parallel "$JOBS" && cmake --install "$b"
}

build_qtcharts() {
  local src="$1" out="$2" b="$CACHE/build/qtcharts" qt
  qt="$(prefix_of qtbase)"
  [ -f "$b/build.ninja" ] || rm -rf "$b"
  cmake_cross -S "$src" -B "$b" -DCMAKE_INSTALL_PREFIX="$out" "${qt_common[@]}" \
    -DCMAKE_PREFIX_PATH="$qt" -DCMAKE_FIND_ROOT_PATH="$qt"
  cmake --build "$b" --parallel "$JOBS" && cmake --install "$b"
}

build() {
  local name="$1" pkg="${package[$1]}" ver out src
  ver="$(source_version "$pkg")"
  out="$CACHE/$name-$ver-r${recipe[$name]}"
  if [ -f "$out/.done" ]; then echo "deps: $name $ver cached"; return 0; fi
  src="$CACHE/src/$pkg-$ver"
  echo "deps: building $name $ver (log: $CACHE/logs/$name.log)"
  local t0=$SECONDS
  rm -rf "$out"
  if ! ( export CCACHE_BASEDIR="$CACHE"; "build_$name" "$src" "$out" ) >"$CACHE/logs/$name.log" 2>&1; then
    echo "deps: $name failed; the end of $CACHE/logs/$name.log:" >&2
    tail -30 "$CACHE/logs/$name.log" >&2
    return 1
  fi
  echo "$pkg $ver recipe ${recipe[$name]} built in $((SECONDS - t0)) s" > "$out/.done"
  echo "deps: $name done in $((SECONDS - t0)) s"
}

write_env() {
  # Libraries whose source was never chosen (not asked for yet) are left out.
  local prefixes=() n
  for n in "${order[@]}"; do
    [ -f "$CACHE/src/${package[$n]}.version" ] && prefixes+=("$(prefix_of "$n")")
  done
  local joined qt="" charts=""
  joined="$(IFS=:; echo "${prefixes[*]}")"
  [ -f "$CACHE/src/qt6-base.version" ] && qt="$(prefix_of qtbase)"
  [ -f "$CACHE/src/qt6-charts.version" ] && charts="$(prefix_of qtcharts)"
  cat > "$CACHE/env.sh" <<EOF
# Written by scripts/win/deps.sh: where the Windows libraries are.
export MTRK_WIN_CACHE="$CACHE"
export MTRK_WIN_TOOLCHAIN="$TOOLCHAIN"
export MTRK_WIN_PREFIXES="$joined"
export MTRK_WIN_QT="$qt"
export MTRK_WIN_QTCHARTS="$charts"
EOF
}

names=("$@")
[ ${#names[@]} -gt 0 ] || names=("${order[@]}")
for n in "${names[@]}"; do
  [ -n "${package[$n]:-}" ] || { echo "deps: unknown library $n" >&2; exit 2; }
  build "$n"
done
write_env
