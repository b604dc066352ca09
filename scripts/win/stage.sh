#!/usr/bin/env bash
# Gathers the installed folder of the Windows program from a build folder:
#   <build>/stage/   mtrkorvane.exe, mtrkorvane-trace.exe, every DLL they need (found by
#                    walking their imports through the cache's prefixes and mingw's runtime),
#                    platforms\qwindows.dll, styles\, translations\qtbase_ru.qm
#   <build>/files.nsh   the uninstaller's list of exactly those files
# Usage: stage.sh <build folder>
set -euo pipefail
build="$1"
stage="$build/stage"
# shellcheck disable=SC1091
source "${MTRK_WIN_CACHE:-/var/cache/mtrkorvane-win}/env.sh"
rm -rf "$stage"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations"
cp "$build/src/ui/mtrkorvane.exe" "$build/src/tracer/mtrkorvane-trace.exe" "$stage/"
cp "$MTRK_WIN_QT/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$MTRK_WIN_QT"/plugins/styles/*.dll "$stage/styles/" 2>/dev/null || true
# Qt's own texts in Russian: the very .qm files the Linux program loads.
cp /usr/share/qt6/translations/qtbase_ru.qm "$stage/translations/"

search=()
for p in ${MTRK_WIN_PREFIXES//:/ }; do search+=("$p/bin" "$p/lib"); done
search+=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin)
find_dll() {
  local d
  for d in "${search[@]}"; do
    [ -f "$d/$1" ] && { echo "$d/$1"; return 0; }
  done
  return 1
}
# Imports that Windows itself provides are not found in these folders and stay out.
queue=("$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll)
declare -A seen=()
while [ ${#queue[@]} -gt 0 ]; do
  f="${queue[0]}"; queue=("${queue[@]:1}")
  [ -f "$f" ] || continue
  while read -r dll; do
    [ -n "$dll" ] && [ -z "${seen[$dll]:-}" ] || continue
    seen[$dll]=1
    if src="$(find_dll "$dll")"; then
      cp "$src" "$stage/"
      queue+=("$stage/$dll")
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
done
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll 2>/dev/null || true

# The uninstaller deletes these files and the folders they are in, nothing else.
{
  (cd "$stage" && find . -type f | sed 's|^\./||' | sort) | while read -r f; do
    printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"
  done
  (cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r) | while read -r d; do
    printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"
  done
} > "$build/files.nsh"
