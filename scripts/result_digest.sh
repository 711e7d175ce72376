#!/usr/bin/env bash
# Writes the result digest of every real frame and pair (keypoint records,
# pair scores, enrolment coverage and stored content, verdicts) and, given a
# digest written by another build, tells whether the two agree.
# Usage: scripts/result_digest.sh [build-dir] [out-file] [reference-file]
# KVR_PROFILE=1 digests the accurate matching profile (default 0);
# KVR_TARGET=arm64 or armhf cross-builds for ARM and runs under qemu;
# KVR_DIGEST_SCOPE=ci digests the test subset only, KVR_DIGEST_SCOPE=fcj2020
# the fcj2020 set (a digest of its own, one piece per person), KVR_DIGEST_MODEL=M (e.g.
# 88x88) the frames of that folder only. KVR_DIGEST_JOBS=N writes
# the digest's pieces (one frame folder and set each) in N processes at a time
# and joins them in order: the same bytes as one process writes.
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
case "${KVR_DIGEST_SCOPE:-}" in
  "" | all) ;;
  ci) args+=(--ci) ;;
  fcj2020) args+=(--fcj2020) ;;
  *) echo "KVR_DIGEST_SCOPE must be ci or fcj2020 (or unset for the whole FVC digest)" >&2; exit 2 ;;
esac
if [ -n "${KVR_DIGEST_MODEL:-}" ]; then args+=(--model "$KVR_DIGEST_MODEL"); fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release ${cross[@]+"${cross[@]}"} >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target result_digest >/dev/null
digest=(${run[@]+"${run[@]}"} "$build/tests/result_digest" "${args[@]}")
jobs=${KVR_DIGEST_JOBS:-1}
if [ "$jobs" -le 1 ]; then
  "${digest[@]}" "$out"
else
  pieces=$(mktemp -d)
  trap 'rm -rf "$pieces"' EXIT
  mapfile -t scope < <("${digest[@]}" --list)
  pids=()
  for piece in "${scope[@]}"; do
    read -r model set group <<<"$piece"
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    "${digest[@]}" --model "$model" --set "$set" ${group:+--group "$group"} "$pieces/$(printf %03d "${#pids[@]}")" &
    pids+=($!)
  done
  # A piece that failed fails the whole digest.
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  if [ "$failed" -ne 0 ]; then
    echo "result_digest: a piece of the digest failed" >&2
    exit 1
  fi
  cat "$pieces"/* >"$out"
fi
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
