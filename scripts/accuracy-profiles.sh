#!/usr/bin/env bash
# Measures both matching profiles on the shared fingerprint frames and draws
# their DET curves on one figure: the pairs protocol at security level 1 of
# each profile (and levels 0 and 2 of profile 1), then enrol-verify per model
# with the matchable probes of the coverage lists counted apart.
# Usage: scripts/accuracy-profiles.sh [DATA] [OUT_DIR]   (defaults: ../shared/data, docs)
# DATA is the folder holding frames/ and coverage/. JOBS sets the worker threads (default 6).
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:-../shared/data}
out=${2:-docs}
jobs=${JOBS:-6}
[ -f "$data/frames/manifest.csv" ] || { echo "no frames/manifest.csv in $data" >&2; exit 2; }
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target kvr_tool >/dev/null
mkdir -p "$out"
kvr=./build/tools/kvr
# fvc2000-db1 and fvc2000-db2 hold the same fingers under the same numbers.
same=(--same-fingers fvc2000-db1,fvc2000-db2)
# The three ten-finger sets; fcj2020's figures are in the per-attempt runs
# (docs/evaluation.md).
sets=(--set fvc2000-db1 --set fvc2000-db2 --set fvc2002-db2)
{
  "$kvr" eval "$data/frames" --protocol pairs --profile 0,1 --security-level 1 -j "$jobs" "${same[@]}" "${sets[@]}" --quiet \
    --plot "$out/det-profiles.png"
  "$kvr" eval "$data/frames" --protocol pairs --profile 1 --security-level 0,2 -j "$jobs" "${same[@]}" "${sets[@]}" --quiet
} | tee "$out/accuracy-profiles-pairs.txt"
for m in "vq20c 88x88" "vq40c 160x160" "vq60c 96x176"; do
  set -- $m
  "$kvr" eval "$data/frames" --model "$1" --profile 0,1 --security-level 0,1 -j "$jobs" "${sets[@]}" --quiet \
    --coverage "$data/coverage/enrol-1-4-$2.txt"
done | tee "$out/accuracy-profiles-enrol-verify.txt"
