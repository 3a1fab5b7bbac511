#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when one is missing.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config qtbase5-dev libboost-dev libboost-filesystem-dev
          libboost-system-dev libboost-thread-dev libboost-test-dev liblog4cplus-dev
          libsocketcan-dev libmsgsl-dev libgtest-dev libgmock-dev libbenchmark-dev
          libudunits2-dev clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
