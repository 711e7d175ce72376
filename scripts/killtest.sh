#!/usr/bin/env bash
# The kill test at full length: 1,000 SIGKILLs per backup policy (0, 1, 3)
# into writers of a file store; prints kills, fingers saved and lost.
# Usage: scripts/killtest.sh [kills per policy] [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-1000}
build=${2:-build}
bash scripts/deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target test_kill
KVR_KILLS=$kills KVR_KILL_SECONDS=$((kills * 2)) "$build/tests/test_kill"
