#!/usr/bin/env bash
# Builds the library with its tests and runs them all, then says how many
# tests were skipped and why (loudly when the fingerprint data is missing).
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
# JOBS=N sets the parallel build and test jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${1:-build}
shift || true
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j"$jobs"
results="$(cd "$build" && pwd)/test-results.xml"
rm -f "$results"
# The tests read the data from KVR_DATA_DIR when it names a folder, else from
# ../shared/data beside the checkout.
data_dir="$(cd .. && pwd)/shared/data"
if [ -n "${KVR_DATA_DIR:-}" ] && [ -d "$KVR_DATA_DIR" ]; then data_dir=$KVR_DATA_DIR; fi
status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" --output-junit "$results" || status=$?
python3 scripts/skip_summary.py "$results" "$data_dir"
exit "$status"
