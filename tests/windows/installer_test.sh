#!/usr/bin/env bash
# The Windows installer under wine64: a silent install for the current user, a reinstall
# that keeps the user's data\, download\ and mtr\, an install into a folder given with /D=
# (a Cyrillic path), an update into the folder named by MTRKORVANE_UPDATE_DIR, and the
# uninstaller, which removes the program's files and leaves the user's.
# Usage: installer_test.sh <setup.exe>     (prints "ok"/"FAIL" per check; exit 1 on a failure)
set -uo pipefail
setup="$(readlink -f "$1")"
WINE=/usr/lib/wine/wine64
tmp="$(mktemp -d)"
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '/usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$tmp"' EXIT
failed=0
check() {
  local what="$1"; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failed=1; fi
}
"$WINE" wineboot -i >/dev/null 2>&1
users="$(ls -d "$WINEPREFIX"/drive_c/users/*/ | grep -v Public | head -1)"
app="$users/AppData/Local/Programs/mtrkorvane"
menu="$users/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"

"$WINE" "$setup" /S; /usr/lib/wine/wineserver -w
check "installed into %LOCALAPPDATA%\\Programs\\mtrkorvane" test -f "$app/mtrkorvane.exe"
check "the tracer beside it" test -f "$app/mtrkorvane-trace.exe"
check "an uninstaller" test -f "$app/uninstall.exe"
check "a Start-menu entry" test -f "$menu/Travenox of KØrvane.lnk"
check "an entry in the user's uninstall list" grep -q 'Uninstall\\\\mtrkorvane' "$WINEPREFIX/user.reg"

mkdir -p "$app/data" "$app/download" "$app/mtr"
echo "история" > "$app/data/keep.txt"
echo "x" > "$app/download/old-setup.exe"
echo "mtr" > "$app/mtr/mtr.exe"
echo "цели" > "$app/targets.txt"
echo "stale" > "$app/mtrkorvane.exe"
"$WINE" "$setup" /S; /usr/lib/wine/wineserver -w
check "reinstall replaces the program" cmp -s "$app/mtrkorvane.exe" "$(dirname "$setup")/stage/mtrkorvane.exe"
check "reinstall keeps data\\" grep -q "история" "$app/data/keep.txt"
check "reinstall keeps download\\ and mtr\\" test -f "$app/download/old-setup.exe" -a -f "$app/mtr/mtr.exe"
check "reinstall keeps the user's own files" test -f "$app/targets.txt"

"$WINE" "$setup" /S '/D=C:\Программы\Трассировка'; /usr/lib/wine/wineserver -w
check "/D= installs into the folder given" test -f "$WINEPREFIX/drive_c/Программы/Трассировка/mtrkorvane.exe"

mkdir -p "$tmp/prefix/drive_c/update"
echo "история" > "$tmp/prefix/drive_c/update/keep.txt"
MTRKORVANE_UPDATE_DIR='C:\update' "$WINE" "$setup"; /usr/lib/wine/wineserver -k 2>/dev/null
check "an update installs into the running copy's folder, silently" test -f "$tmp/prefix/drive_c/update/mtrkorvane.exe"
check "an update keeps what is there" test -f "$tmp/prefix/drive_c/update/keep.txt"

"$WINE" "$app/uninstall.exe" /S; /usr/lib/wine/wineserver -w
# The uninstaller copies itself away and runs from there; give it a moment.
for _ in $(seq 1 50); do [ -f "$app/mtrkorvane.exe" ] || break; sleep 0.2; done
check "uninstall removes the program" test ! -e "$app/mtrkorvane.exe" -a ! -e "$app/mtrkorvane-trace.exe" -a ! -e "$app/uninstall.exe"
check "uninstall removes the Start-menu entry" test ! -e "$menu/Travenox of KØrvane.lnk"
check "uninstall leaves the user's data" grep -q "история" "$app/data/keep.txt"
exit "$failed"
