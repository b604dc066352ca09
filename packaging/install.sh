#!/bin/sh
# Installs mtrkorvane for the current user into a folder the user can write, so that
# the program's data/ and download/ folders beside it work. Run again over an older
# install it replaces the program, its icon and its desktop entry, and leaves data/,
# download/ and mtr/ as they are.
#
#   MTRKORVANE_INSTALL_DIR  target folder (default: $HOME/.local/opt/mtrkorvane)
#   XDG_DATA_HOME           where applications/ lies (default: $HOME/.local/share)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
# The self-extractor runs us inside its temporary folder; a relative target counts
# from where the installer was started.
started_in=${USER_PWD:-$PWD}

if [ -n "${MTRKORVANE_INSTALL_DIR:-}" ]; then
  dest=$MTRKORVANE_INSTALL_DIR
elif [ -n "${HOME:-}" ]; then
  dest=$HOME/.local/opt/mtrkorvane
else
  echo "Не задана папка установки: нет ни MTRKORVANE_INSTALL_DIR, ни HOME" >&2
  exit 1
fi
case $dest in
  /*) ;;
  *) dest=$started_in/$dest ;;
esac

if [ -n "${XDG_DATA_HOME:-}" ]; then
  apps=$XDG_DATA_HOME/applications
elif [ -n "${HOME:-}" ]; then
  apps=$HOME/.local/share/applications
else
  apps=
fi

# Each file is written under a temporary name and renamed into place: a running older
# program is replaced safely, and a failure never leaves half a file behind.
put() {
  tmp="$2.new.$$"
  cp "$1" "$tmp" && chmod "$3" "$tmp" && mv -f "$tmp" "$2" || { rm -f "$tmp"; return 1; }
}

mkdir -p "$dest" "$dest/data" "$dest/download"
put "$here/mtrkorvane" "$dest/mtrkorvane" 755
put "$here/mtrkorvane.png" "$dest/mtrkorvane.png" 644
if [ -f "$here/translations/qtbase_ru.qm" ]; then
  mkdir -p "$dest/translations"
  put "$here/translations/qtbase_ru.qm" "$dest/translations/qtbase_ru.qm" 644
fi

if [ -n "$apps" ]; then
  # Desktop entry values: a backslash is written doubled; inside the quoted Exec
  # argument '"', '`', '$' and '\' take a further backslash, and '%' is doubled.
  exec_value=$(printf '%s' "$dest/mtrkorvane" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')
  icon_value=$(printf '%s' "$dest/mtrkorvane.png" | sed -e 's/\\/\\\\/g')
  mkdir -p "$apps"
  entry=$apps/mtrkorvane.desktop
  tmp="$entry.new.$$"
  while IFS= read -r line; do
    case $line in
      Exec=*) printf 'Exec="%s"\n' "$exec_value" ;;
      Icon=*) printf 'Icon=%s\n' "$icon_value" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done < "$here/mtrkorvane.desktop.in" > "$tmp"
  chmod 644 "$tmp"
  mv -f "$tmp" "$entry"
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$apps" >/dev/null 2>&1 || true
  fi
fi

echo "mtrkorvane установлен в $dest"
