#!/usr/bin/env bash
# Instructions per call of the main operations on 64-bit ARM under qemu,
# the NEON kernels against the portable loops (times under an emulator mean
# nothing; instruction counts do). Builds bench_counted for arm64 twice (the
# second with -DKVR_PORTABLE_KERNELS=ON), counts each operation with a qemu
# plugin (bench/qemu/insn_count.c) at N = 0 and N calls, and prints
# (count(N) - count(0)) / N for both builds.
# Usage: scripts/count_instructions.sh [build-dir-prefix] [N]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh arm
prefix=${1:-build-arm64-count}
calls=${2:-20}
jobs=${JOBS:-$(nproc)}
toolchain="$PWD/cmake/aarch64-linux-gnu.cmake"
for kind in neon portable; do
  portable=OFF
  [ "$kind" = portable ] && portable=ON
  cmake -S . -B "$prefix-$kind" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DKVR_PORTABLE_KERNELS=$portable -DKVR_BUILD_TESTS=OFF -DKVR_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$prefix-$kind" -j"$jobs" --target bench_counted >/dev/null
done
plugin="$PWD/$prefix-neon/insn_count.so"
cc -shared -fPIC -O2 -Wall -Wextra -o "$plugin" bench/qemu/insn_count.c
count() {
  qemu-aarch64 -plugin "$plugin" -d plugin "$1" "$2" "$3" 2>&1 >/dev/null |
    sed -n 's/^instructions //p'
}
printf '%-10s %16s %16s %8s\n' operation portable neon ratio
for op in verify0 verify1 smooth contrast distances nearest table; do
  per=()
  for kind in portable neon; do
    program="$prefix-$kind/bench/bench_counted"
    base=$(count "$program" "$op" 0)
    total=$(count "$program" "$op" "$calls")
    per+=($(( (total - base) / calls )))
  done
  ratio=$(awk -v p="${per[0]}" -v n="${per[1]}" 'BEGIN { printf "%.2f", (n > 0 ? p / n : 0) }')
  printf '%-10s %16s %16s %8s\n' "$op" "${per[0]}" "${per[1]}" "$ratio"
done
