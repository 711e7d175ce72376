#!/usr/bin/env bash
# Builds the library with its tests and runs them all, then says how many
# tests were skipped and why (loudly when the fingerprint data is missing).
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
# JOBS=N sets the parallel build and test jobs (default: the number of cores).
# KVR_TARGET=arm64 or armhf cross-builds for 64- or 32-bit ARM and runs the
# tests under qemu. KVR_TESTS=REGEX runs only the tests it matches,
# KVR_SKIP_TESTS=REGEX all but those. KVR_BUILD_TARGETS="T1 T2 ..." builds only
# those targets (tests of programs left unbuilt must then be left out);
# KVR_BUILD_ONLY=1 stops after the build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
jobs=${JOBS:-$(nproc)}
# CMake keeps the compilers of an existing build folder and ignores a new
# toolchain file, so a folder made for another target would build and test
# this machine's code while the run claims ARM (or the reverse).
if [ -f "$build/CMakeCache.txt" ]; then
  archiver=$(sed -n 's/^CMAKE_AR:[A-Z]*=//p' "$build/CMakeCache.txt")  # the archiver names the toolchain
  case "$archiver" in
    *aarch64-linux-gnu*) had=arm64 ;;
    *arm-linux-gnueabihf*) had=armhf ;;
    *) had=native ;;
  esac
  want=${KVR_TARGET:-native}
  if [ "$had" != "$want" ]; then
    echo "$build holds a build for $had ($archiver), not $want: use another folder" >&2
    exit 2
  fi
fi
cross=()
case "${KVR_TARGET:-}" in
  "" | native) bash scripts/deps.sh ;;
  arm64) bash scripts/deps.sh arm; cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake") ;;
  armhf) bash scripts/deps.sh arm; cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake") ;;
  *) echo "KVR_TARGET must be arm64 or armhf (or unset for this machine)" >&2; exit 2 ;;
esac
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release ${cross[@]+"${cross[@]}"} "$@" >/dev/null
if [ -n "${KVR_BUILD_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$build" -j"$jobs" --target ${KVR_BUILD_TARGETS}
else
  cmake --build "$build" -j"$jobs"
fi
if [ "${KVR_BUILD_ONLY:-}" = 1 ]; then exit 0; fi
results="$(cd "$build" && pwd)/test-results.xml"
rm -f "$results"
# The tests read the data from KVR_DATA_DIR when it names a folder, else from
# ../shared/data beside the checkout.
data_dir="$(cd .. && pwd)/shared/data"
if [ -n "${KVR_DATA_DIR:-}" ] && [ -d "$KVR_DATA_DIR" ]; then data_dir=$KVR_DATA_DIR; fi
status=0
select=()
if [ -n "${KVR_TESTS:-}" ]; then select=(-R "$KVR_TESTS"); fi
if [ -n "${KVR_SKIP_TESTS:-}" ]; then select+=(-E "$KVR_SKIP_TESTS"); fi
ctest --test-dir "$build" --output-on-failure -j"$jobs" --output-junit "$results" ${select[@]+"${select[@]}"} || status=$?
python3 scripts/skip_summary.py "$results" "$data_dir"
exit "$status"
