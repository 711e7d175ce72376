#!/usr/bin/env bash
# Installs what the build needs on Debian when run as root; otherwise names
# the missing packages and stops.
set -euo pipefail
# libopencv-dev only serves the benchmark that times OpenCV SIFT beside ours.
packages=(g++ cmake make pkg-config binutils libssl-dev libnanoflann-dev libstb-dev libgtest-dev libbenchmark-dev libcairo2-dev python3
          libopencv-dev)
missing=()
if command -v dpkg-query >/dev/null 2>&1; then
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
fi
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "missing packages: ${missing[*]}" >&2
  echo "install them first, for example: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
