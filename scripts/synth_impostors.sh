#!/bin/bash
# Synthetic impostor touches for the per-attempt false-match checks of profile 1.
# Makes FINGERS synthetic fingers of IMPRESSIONS impressions for each of MODELS with a fixed seed, in
# runs of CHUNK fingers, and lays every run made so far out like the shared frames
# (OUT/frames/<model>/synth_<finger>_<impression>_0.pgm, manifest.csv),
# so that `kvr eval --set OUT/frames:synth` offers them as impostor attempts against stores of real
# fingers. Synthetic prints serve only to count false matches, never to tune genuine acceptance.
# Needs numpy and scipy (Debian python3-scipy). Reproducible: same seed, same numpy/scipy, same frames.
# usage: scripts/synth_impostors.sh [OUT] (default build-attempts, beside the build);
#        env MODELS, FINGERS, IMPRESSIONS, SEED, JOBS, CHUNK
# The frames behind the README's figures:
#   MODELS=88x88 FINGERS=1600 IMPRESSIONS=8 CHUNK=400 scripts/synth_impostors.sh
#   MODELS="160x160 96x176" FINGERS=600 IMPRESSIONS=20 CHUNK=300 scripts/synth_impostors.sh
set -euo pipefail
OUT=${1:-build-attempts}
FINGERS=${FINGERS:-1600}
IMPRESSIONS=${IMPRESSIONS:-8}
SEED=${SEED:-22}
JOBS=${JOBS:-4}
MODELS=${MODELS:-88x88 160x160 96x176}
CHUNK=${CHUNK:-400}
SYNTH=${SYNTH:-$(cd "$(dirname "$0")/.." && pwd)/../shared/tools/synth}
mkdir -p "$OUT/runs"
jobs_list=()
for model in $MODELS; do
  for ((first = 1; first <= FINGERS; first += CHUNK)); do
    n=$(( FINGERS - first + 1 < CHUNK ? FINGERS - first + 1 : CHUNK ))
    jobs_list+=("$model $first $n")
  done
done
printf '%s\n' "${jobs_list[@]}" | xargs -P "$JOBS" -L 1 bash -c '
  model=$0 first=$1 n=$2 dir='"$OUT"'/runs/${model}_${first}
  [ -f "$dir/manifest.csv" ] && exit 0
  /usr/bin/python3 '"$SYNTH"'/synth.py --out "$dir.tmp" --fingers "$n" --first-finger "$first" \
    --impressions '"$IMPRESSIONS"' --model "$model" --seed '"$SEED"' > "$dir.log" 2>&1
  mv "$dir.tmp" "$dir"'
# Lay every finished run out in a fixed order (model, then first finger), so that the manifest is the
# same however the runs were made.
rm -rf "$OUT/frames"
for model in 88x88 160x160 96x176; do
  for run in $(ls -d "$OUT/runs/${model}_"* 2>/dev/null | grep -E '_[0-9]+$' | sort -t_ -k2 -n); do
    /usr/bin/python3 "$SYNTH/to_frames.py" "$run" "$OUT/frames" --set synth > /dev/null
  done
done
echo "synthetic frames in $OUT/frames"
