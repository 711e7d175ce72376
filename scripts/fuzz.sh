#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs them.
# Usage:
#   scripts/fuzz.sh build                      build only
#   scripts/fuzz.sh seeds                      rewrite tests/fuzz/corpus from the shared data
#   scripts/fuzz.sh run TARGET SECONDS [JOBS]  fuzz one target (storebytes, storesections, frame)
#   scripts/fuzz.sh all SECONDS                each target in turn (what CI does)
# A run starts from the committed seeds and keeps what it finds in
# build-fuzz/corpus/TARGET; a crash leaves its input in build-fuzz/findings/
# and the run fails. Turn every finding into a regression test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath -m "${KVR_FUZZ_BUILD:-build-fuzz}")
targets=(storebytes storesections frame)

seeds_of() {
  case "$1" in
    storebytes) echo "$root/tests/fuzz/corpus/store" ;;
    storesections) echo "$root/tests/fuzz/corpus/sections" ;;
    frame) echo "$root/tests/fuzz/corpus/frames" ;;
    *) echo "unknown target: $1" >&2; exit 2 ;;
  esac
}
# Longest input per target: a few enrolled samples, a frame and its prefix.
max_len_of() {
  case "$1" in
    frame) echo 26000 ;;
    *) echo 65536 ;;
  esac
}

build_targets() {
  bash scripts/deps.sh fuzz
  cmake -S . -B "$build" -DKVR_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_BUILD_TESTS=OFF -DKVR_BUILD_BENCHMARKS=OFF -DKVR_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$build" -j"${JOBS:-$(nproc)}" --target fuzz_targets kvr_fuzz_seeds
}

run_target() {
  local target=$1 seconds=$2 jobs=${3:-1}
  local seeds corpus findings
  seeds=$(seeds_of "$target")
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  local logs="$build/logs/$target"
  rm -rf "$logs"
  mkdir -p "$logs"
  echo "=== fuzz $target for ${seconds}s, $jobs job(s) ==="
  # With several jobs libFuzzer writes one fuzz-N.log per job into the
  # working directory: that is the logs folder.
  (cd "$logs" && "$build/tests/fuzz/fuzz_$target" "$corpus" "$seeds" \
    -max_total_time="$seconds" -max_len="$(max_len_of "$target")" -rss_limit_mb=4096 -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$findings/" -jobs="$jobs" -workers="$jobs" \
    >"$logs/fuzz.out" 2>&1) || { cat "$logs"/fuzz*; echo "fuzz $target: a finding, kept in $findings" >&2; exit 1; }
  local runs
  runs=$(cat "$logs"/fuzz-*.log 2>/dev/null | awk '/^stat::number_of_executed_units:/ {n += $2} END {print n + 0}')
  echo "fuzz $target: ${runs:-0} executions in ${seconds}s"
}

case "${1:-}" in
  build) build_targets ;;
  seeds)
    build_targets
    rm -rf "$root/tests/fuzz/corpus"
    "$build/tests/fuzz/kvr_fuzz_seeds" "$root/tests/fuzz/corpus"
    ;;
  run) [ $# -ge 3 ] || { echo "usage: $0 run TARGET SECONDS [JOBS]" >&2; exit 2; }
    build_targets
    run_target "$2" "$3" "${4:-1}" ;;
  all) [ $# -ge 2 ] || { echo "usage: $0 all SECONDS" >&2; exit 2; }
    build_targets
    for t in "${targets[@]}"; do run_target "$t" "$2"; done ;;
  *) sed -n '2,10p' "$0" >&2; exit 2 ;;
esac
