#!/usr/bin/env bash
# Runs bench_speed of an earlier tree and of this one side by side on one
# core, in alternating rounds, and prints the median of each case per build
# with their ratio. The earlier tree gets this tree's bench/bench_speed.cpp
# (it uses only kvr.h), so both programs measure the very same cases.
# Usage: scripts/speed_compare.sh BASE_SOURCE [BASE_BUILD [BUILD]]
#   BASE_SOURCE  a checkout or `git archive` of the earlier commit
#   BASE_BUILD   its build folder (default: BASE_SOURCE/../obj), made if absent
#   BUILD        this tree's build folder (default: build)
# ROUNDS=N rounds (default 3), CORE=N the pinned core (default 2),
# FILTER=REGEX a benchmark filter, MIN_TIME=S seconds per case (default 0.3),
# JOBS=N build jobs (default 4), OUT=DIR keeps the JSON results there.
set -euo pipefail
cd "$(dirname "$0")/.."
base_src=$(cd "${1:?usage: speed_compare.sh BASE_SOURCE [BASE_BUILD [BUILD]]}" && pwd)
base_build=${2:-$base_src/../obj}
build=${3:-build}
rounds=${ROUNDS:-3}
core=${CORE:-2}
filter=${FILTER:-.}
min_time=${MIN_TIME:-0.3}
jobs=${JOBS:-4}
out=${OUT:-$(mktemp -d)}
mkdir -p "$out"

cp bench/bench_speed.cpp "$base_src/bench/bench_speed.cpp"
cmake -S "$base_src" -B "$base_build" -DCMAKE_BUILD_TYPE=Release >/dev/null 2>&1
cmake --build "$base_build" -j"$jobs" --target bench_speed >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null 2>&1
cmake --build "$build" -j"$jobs" --target bench_speed >/dev/null

# The benchmarks find the data beside this checkout.
data="$(cd .. && pwd)/shared/data"
if [ -n "${KVR_DATA_DIR:-}" ] && [ -d "$KVR_DATA_DIR" ]; then data=$KVR_DATA_DIR; fi
for round in $(seq 1 "$rounds"); do
  for side in base new; do
    program="$build/bench/bench_speed"
    [ "$side" = base ] && program="$base_build/bench/bench_speed"
    KVR_DATA_DIR="$data" taskset -c "$core" "$program" --benchmark_filter="$filter" \
      --benchmark_min_time="$min_time" --benchmark_format=json >"$out/$side-$round.json" 2>/dev/null
  done
done
python3 - "$out" <<'EOF'
import json, statistics, sys, glob, os
folder = sys.argv[1]
def load(side):
    runs = {}
    for path in sorted(glob.glob(os.path.join(folder, side + "-*.json"))):
        for b in json.load(open(path))["benchmarks"]:
            value = b.get("touch_ms", b["cpu_time"]) if b["name"].startswith("BM_EnrolTouch") else b["cpu_time"]
            runs.setdefault(b["name"], []).append((value, b.get("label", "")))
    return runs
base, new = load("base"), load("new")
print(f"{'case':<46} {'before ms':>10} {'after ms':>10} {'factor':>7}")
for name in new:
    if name not in base:
        continue
    b = statistics.median(v for v, _ in base[name])
    n = statistics.median(v for v, _ in new[name])
    label = new[name][0][1] or name
    print(f"{label:<46} {b:>10.3f} {n:>10.3f} {b / n if n else 0:>6.2f}x")
EOF
echo "JSON results in $out"
