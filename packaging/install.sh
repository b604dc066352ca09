#!/bin/sh
# Installs mtrkorvane, or updates the copy that started it.
#
# Run by hand, it installs for the current user into a folder the user can write, so
# that the program's data/ and download/ folders beside it work, writes a desktop
# entry and says where it installed. Run again over an older install it replaces the
# program's own files and leaves everything else in the folder as it is.
#
# Started by the program's update check, it finds the folder of the running copy in
# MTRKORVANE_UPDATE_DIR, replaces the program's own files there, keeps everything the
# user has there (data/, download/, mtr/, targets.txt, sendreportto.txt, any other
# file), leaves the desktop entry alone and starts the updated program.
#
# The program's own files are the files this installer carries. They are replaced
# all at once or not at all: first written in full into a hidden folder beside the old
# ones, then renamed into place, the program itself last. An installer stopped before
# that last rename (killed, disk full) leaves the old program in place, whole, and it
# starts as before; the hidden folder is cleared by the next run. A folder that cannot
# be written is reported and nothing in it changes.
#
#   MTRKORVANE_UPDATE_DIR   folder of the copy to update (set by the program)
#   MTRKORVANE_INSTALL_DIR  folder to install into by hand (default: $HOME/.local/opt/mtrkorvane)
#   XDG_DATA_HOME           where applications/ lies (default: $HOME/.local/share)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
# The self-extractor runs us inside its temporary folder; a relative target counts
# from where the installer was started.
started_in=${USER_PWD:-$PWD}
update_dir=${MTRKORVANE_UPDATE_DIR:-}
# Not handed on to the program started at the end.
unset MTRKORVANE_UPDATE_DIR

if [ -n "$update_dir" ]; then
  mode=update
  dest=$update_dir
elif [ -n "${MTRKORVANE_INSTALL_DIR:-}" ]; then
  mode=install
  dest=$MTRKORVANE_INSTALL_DIR
elif [ -n "${HOME:-}" ]; then
  mode=install
  dest=$HOME/.local/opt/mtrkorvane
else
  echo "Не задана папка установки: нет ни MTRKORVANE_INSTALL_DIR, ни HOME" >&2
  exit 1
fi
case $dest in
  /*) ;;
  *) dest=$started_in/$dest ;;
esac
while [ "${dest%/}" != "$dest" ] && [ "$dest" != / ]; do
  dest=${dest%/}
done

stage=$dest/.mtrkorvane-update
phase=checking
switched=

# Starts the program of the folder with no arguments, apart from this installer: in
# its own session, so that it outlives us, with the user's folder as its working one.
start_program() {
  cd "$started_in" 2>/dev/null || cd "$dest" 2>/dev/null || cd /
  if command -v setsid >/dev/null 2>&1; then
    setsid -f "$dest/mtrkorvane" </dev/null
  else
    ("$dest/mtrkorvane" </dev/null &)
  fi
}

# Puts back the old files of a switch that failed halfway, newest first.
undo_switch() {
  for rel in $switched; do
    if [ -e "$stage/old/$rel" ]; then
      mv -f -T "$stage/old/$rel" "$dest/$rel" || return 1
    else
      rm -f "$dest/$rel" || return 1
    fi
  done
}

fail() {
  echo "$1" >&2
  if [ "$phase" = switching ] && ! undo_switch; then
    echo "Не все прежние файлы удалось вернуть; они сохранены в $stage/old" >&2
  else
    if [ "$phase" != checking ]; then
      rm -rf "$stage" 2>/dev/null || true
    fi
    if [ -f "$dest/mtrkorvane" ]; then
      echo "Программа в папке $dest не изменена" >&2
    fi
  fi
  # Started by the program, which has ended for the update: it comes back as it was.
  if [ "$mode" = update ] && [ -x "$dest/mtrkorvane" ]; then
    start_program || true
  fi
  exit 1
}

# The program's own files: everything this installer carries but its own script and
# the desktop entry template, the program itself last. IFS splits on line breaks only.
nl='
'
IFS=$nl
cd "$here"
[ -f mtrkorvane ] || fail "В установщике нет программы mtrkorvane"
files=$(find . -type f ! -path ./install.sh ! -path ./mtrkorvane.desktop.in ! -path ./mtrkorvane |
  sed 's:^\./::' | LC_ALL=C sort)
files="$files${files:+$nl}mtrkorvane"

if [ "$mode" = update ]; then
  # Only a folder that holds the program is updated, never one named by mistake.
  [ -d "$dest" ] || fail "Обновление невозможно: нет папки $dest"
  [ -f "$dest/mtrkorvane" ] || fail "Обновление невозможно: в папке $dest нет программы mtrkorvane"
else
  mkdir -p "$dest" 2>/dev/null || fail "Не удалось создать папку $dest"
fi

# Stage: the new files, whole, beside the old ones (the same file system, so that the
# renames below are atomic). What an interrupted run left is cleared first.
rm -rf "$stage" 2>/dev/null || true
mkdir "$stage" 2>/dev/null || fail "Нет доступа на запись в папку $dest"
phase=staging
for rel in $files; do
  case $rel in
    */*) mkdir -p "$stage/new/${rel%/*}" || fail "Не удалось записать новые файлы в папку $dest" ;;
    *) mkdir -p "$stage/new" || fail "Не удалось записать новые файлы в папку $dest" ;;
  esac
  mode_bits=644
  [ "$rel" = mtrkorvane ] && mode_bits=755
  { cp "$here/$rel" "$stage/new/$rel" && chmod "$mode_bits" "$stage/new/$rel" &&
    sync -- "$stage/new/$rel"; } 2>/dev/null ||
    fail "Не удалось записать новые файлы в папку $dest (нет места на диске?)"
done

# Switch. The old files are kept as hard links until the program itself is in place,
# so that a failed rename can put everything back.
phase=switching
for rel in $files; do
  parent=.
  case $rel in */*) parent=${rel%/*} ;; esac
  if [ -e "$dest/$rel" ] || [ -L "$dest/$rel" ]; then
    mkdir -p "$stage/old/$parent" &&
      { ln "$dest/$rel" "$stage/old/$rel" 2>/dev/null || cp -p "$dest/$rel" "$stage/old/$rel"; } ||
      fail "Не удалось сохранить прежний файл $dest/$rel"
  fi
  if [ "$parent" != . ]; then
    mkdir -p "$dest/$parent" 2>/dev/null || fail "Не удалось заменить файлы программы в папке $dest"
  fi
  mv -f -T "$stage/new/$rel" "$dest/$rel" 2>/dev/null ||
    fail "Не удалось заменить файлы программы в папке $dest"
  switched="$rel${switched:+$nl}$switched"
done
phase=done
rm -rf "$stage" 2>/dev/null || true

if [ "$mode" = update ]; then
  echo "mtrkorvane обновлён в $dest"
  start_program
  exit 0
fi

mkdir -p "$dest/data" "$dest/download"

if [ -n "${XDG_DATA_HOME:-}" ]; then
  apps=$XDG_DATA_HOME/applications
elif [ -n "${HOME:-}" ]; then
  apps=$HOME/.local/share/applications
else
  apps=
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
