#!/usr/bin/env bash
# Builds the library and its tools, then runs the demo on the bundled samples:
# enrols three fingers touch by touch into a fresh file store, verifies further
# touches of enrolled and of never-enrolled fingers, and prints a summary.
# JOBS=N sets the parallel build jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}" --target kvr_tool kvr_demo
./build/tools/kvr_demo samples build/demo-store.tpl
