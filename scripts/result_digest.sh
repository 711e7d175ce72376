#!/usr/bin/env bash
# Writes the result digest of every real frame and pair (keypoint records,
# pair scores, enrolment coverage and stored content, verdicts) and, given a
# digest written by another build, tells whether the two agree.
# Usage: scripts/result_digest.sh [build-dir] [out-file] [reference-file]
# KVR_PROFILE=1 digests the accurate matching profile (default 0);
# KVR_TARGET=arm64 or armhf cross-builds for ARM and runs under qemu;
# KVR_DIGEST_SCOPE=ci digests the test subset only.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-$build/result_digest.txt}
reference=${3:-}
cross=()
run=()
case "${KVR_TARGET:-}" in
  "" | native) ;;
  arm64) cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake"); run=(qemu-aarch64) ;;
  armhf) cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake"); run=(qemu-arm) ;;
  *) echo "KVR_TARGET must be arm64 or armhf (or unset for this machine)" >&2; exit 2 ;;
esac
args=(--profile "${KVR_PROFILE:-0}")
if [ "${KVR_DIGEST_SCOPE:-}" = ci ]; then args+=(--ci); fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release ${cross[@]+"${cross[@]}"} >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target result_digest >/dev/null
${run[@]+"${run[@]}"} "$build/tests/result_digest" "${args[@]}" "$out"
echo "$(wc -l <"$out") lines in $out"
if [ -n "$reference" ]; then
  if cmp -s "$out" "$reference"; then
    echo "identical to $reference"
  else
    echo "differs from $reference:" >&2
    diff "$reference" "$out" | head -20 >&2
    exit 1
  fi
fi
