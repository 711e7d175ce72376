#!/usr/bin/env bash
# Builds the library and its tool, then runs the demo on the bundled samples.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target kvr_tool
./build/tools/kvr info
