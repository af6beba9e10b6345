#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building, running and testing Morven need.
# Safe to run again: packages already present are left as they are.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins libqt6svg6 libgl1-mesa-dev
  fonts-noto-core fonts-noto-mono fonts-dejavu-core
  libyaml-cpp-dev libfmt-dev libcli11-dev libusb-1.0-0-dev nlohmann-json3-dev libqcustomplot-dev qt6-svg-dev
  libssl-dev libgsasl-dev openssl libavahi-client-dev
  avahi-daemon dbus-daemon nftables iproute2
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pyvisa python3-pyvisa-py python3-pytest
  xvfb xauth valgrind
  appstream desktop-file-utils lintian file man-db
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
