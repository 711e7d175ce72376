#!/usr/bin/env bash
# Measures the library's accuracy on the shared fingerprint frames and draws
# the DET figure of docs/evaluation.md: the pairs protocol at security levels 0, 1
# and 2 for the three sensor models, then the enrol-verify protocol, over all
# genuine probes and over the matchable ones.
# Usage: scripts/accuracy.sh [DATA] [OUT_DIR]   (defaults: ../shared/data/frames, docs)
# JOBS sets the number of worker threads (default 6).
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:-../shared/data/frames}
out=${2:-docs}
jobs=${JOBS:-6}
[ -f "$data/manifest.csv" ] || { echo "no manifest.csv in $data" >&2; exit 2; }
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target kvr_tool >/dev/null
mkdir -p "$out"
# fvc2000-db1 and fvc2000-db2 hold the same fingers under the same numbers.
same=(--same-fingers fvc2000-db1,fvc2000-db2)
./build/tools/kvr eval "$data" --protocol pairs --security-level 0,1,2 -j "$jobs" "${same[@]}" \
  --plot "$out/det-pairs.png" --hist "$out/scores-pairs.png" | tee "$out/accuracy-pairs.txt"
./build/tools/kvr eval "$data" --security-level 0,1,2 -j "$jobs" --plot "$out/points-enrol-verify.png" \
  | tee "$out/accuracy-enrol-verify.txt"
# The FNMR over the genuine probes that lie mostly on the enrolled area, per
# model, from the coverage lists beside the frames.
coverage="$data/../coverage"
if [ -d "$coverage" ]; then
  for size in 88x88 160x160 96x176; do
    ./build/tools/kvr eval "$data" --model "$size" --security-level 0,1,2 -j "$jobs" --quiet \
      --coverage "$coverage/enrol-1-4-$size.txt"
  done | tee "$out/accuracy-matchable.txt"
fi
