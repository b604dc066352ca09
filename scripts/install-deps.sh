#!/usr/bin/env bash
# Installs what building, running and testing the program needs on Debian 12.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libfontconfig-dev qt6-charts-dev libqt6opengl6-dev qt6-translations-l10n
  libsqlite3-dev
  clang libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  nlohmann-json3-dev libzip-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  mtr-tiny iproute2 nftables dnsmasq-base procps python3
  makeself xvfb xauth xdotool imagemagick chromium
  fonts-dejavu-core fonts-noto-color-emoji
  libtomlplusplus-dev libcli11-dev python3-aiosmtpd wrk
  libsodium-dev python3-selenium chromium-driver
  libpq-dev postgresql haproxy
  libboost1.81-dev
)
source "$(dirname "${BASH_SOURCE[0]}")/apt-missing.sh"
apt_install_missing "${packages[@]}"

# A Russian locale, so that tests can show numbers keep their point under it.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  if ! dpkg-query -W -f='${Status}' locales 2>/dev/null | grep -q "install ok installed"; then
    [ "$(id -u)" -eq 0 ] && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends locales
  fi
  if [ "$(id -u)" -eq 0 ] && [ -f /etc/locale.gen ]; then
    sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
  fi
fi
