#!/bin/sh
# Redraws the toolbar images and the program icon into this folder.
# Needs g++ and Qt 6 (qt6-base-dev); the result is committed with the sources.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O1 -fPIC -Wall -Wextra -o "$work/make_icons" "$here/make_icons.cpp" \
  $(pkg-config --cflags --libs Qt6Gui)
"$work/make_icons" "$here"
