#!/usr/bin/env bash
# Installs the Debian packages mmhook needs to build, run and test.
# Run as root (or through sudo) on Debian 12; packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake pkgconf
  qt6-base-dev qt6-serialport-dev libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  desktop-file-utils
  clang libclang-rt-14-dev clang-format
  gpsd gpsd-clients
  nlohmann-json3-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Installing ${missing[*]} needs root; run: sudo $0" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
