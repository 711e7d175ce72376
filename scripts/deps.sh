#!/usr/bin/env bash
# Installs what the build needs on Debian when run as root; otherwise names
# the missing packages and stops.
set -euo pipefail
# With "fuzz": also clang and its libFuzzer and sanitizer run times, for
# scripts/fuzz.sh and the ThreadSanitizer build. With "bench": also OpenCV,
# which only the benchmark timing OpenCV SIFT beside ours uses (a large
# install that the tests do not need). The Python package and its tests
# (pybind11, numpy, pytest) are part of every build. With "python": also what
# `pip install --no-build-isolation ./python` into a venv needs; "deb": the
# Debian packaging tools; "docs": Doxygen; "abi": abidw and abidiff.
packages=(g++ cmake make pkg-config binutils libssl-dev libnanoflann-dev libstb-dev libgtest-dev libbenchmark-dev libcairo2-dev python3
          python3-dev python3-numpy python3-pytest pybind11-dev)
case "${1:-}" in
  python) packages+=(python3-venv python3-pip python3-setuptools) ;;
  deb) packages+=(dpkg-dev debhelper dh-python fakeroot lintian) ;;
  docs) packages+=(doxygen) ;;
  abi) packages+=(abigail-tools) ;;
esac
if [ "${1:-}" = bench ]; then
  packages+=(libopencv-dev)
fi
if [ "${1:-}" = fuzz ]; then
  packages+=(clang llvm)
  # Debian ships libFuzzer and compiler-rt apart from clang since clang 14.
  clang_major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
  packages+=("libclang-rt-${clang_major:-14}-dev")
fi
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
