#!/usr/bin/env bash
# Checks the exported interface of libkvr.so against the committed baseline
# cmake/kvr.abi (made with abidw): fails on a change abidiff calls
# incompatible (a function removed, a changed parameter or record type) and
# reports compatible ones (added functions) without failing.
# Usage: scripts/abi.sh check [LIBRARY]   compare LIBRARY with the baseline
#        scripts/abi.sh update [LIBRARY]  write the baseline from LIBRARY
# LIBRARY must carry debug information (types); without one, build-abi is
# configured with RelWithDebInfo and libkvr.so built there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh abi
mode=${1:-check}
library=${2:-}
if [ -z "$library" ]; then
  cmake -S . -B build-abi -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_BUILD_TESTS=OFF -DKVR_BUILD_BENCHMARKS=OFF \
    -DKVR_BUILD_TOOLS=OFF -DKVR_BUILD_PYTHON=OFF >/dev/null
  cmake --build build-abi -j"${JOBS:-$(nproc)}" --target kvr
  library=build-abi/libkvr.so
fi
baseline=cmake/kvr.abi
current=$(mktemp)
trap 'rm -f "$current"' EXIT
# Only what include/ declares is the interface; paths are left out so that
# builds in different folders give the same description.
abidw --headers-dir include --no-corpus-path --no-comp-dir-path --short-locs "$library" >"$current"
case "$mode" in
  update)
    cp "$current" "$baseline"
    echo "baseline written: $baseline"
    ;;
  check)
    status=0
    abidiff --headers-dir2 include "$baseline" "$current" || status=$?
    # abidiff's exit status is a bit field: 1 error, 2 usage, 4 a change,
    # 8 an incompatible change.
    if (( status & 3 )); then echo "abidiff could not compare (status $status)" >&2; exit 1; fi
    if (( status & 8 )); then
      echo "libkvr.so changed its interface incompatibly against $baseline; see docs/install.md, ABI" >&2
      exit 1
    fi
    if (( status & 4 )); then echo "compatible changes to the interface (listed above)"; else echo "interface unchanged"; fi
    ;;
  *) echo "usage: scripts/abi.sh check|update [LIBRARY]" >&2; exit 2 ;;
esac
