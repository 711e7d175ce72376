#!/usr/bin/env bash
# Instructions per call of bench_speed cases under callgrind, for an earlier
# build and this one (times on a loaded machine move by 20 % and more;
# instruction counts do not). A verification case counts its last call, one
# made with the store's template kept in the context as in the timed loop;
# an enrolment case counts every touch of one iteration, given per touch.
# Both builds need bench_speed (scripts/speed_compare.sh builds it).
# Usage: scripts/speed_counts.sh BASE_BUILD BUILD CASE...
#   CASE  a bench_speed name such as BM_Verify/0/1/5/0 or BM_EnrolTouch/1
# JOBS=N cases counted at once (default 4), CORES=LIST their cores (default 2-14).
# ALIGNED=S,F: the second build's calls take profile 1 verification's aligned
# shortcut (KVR_BENCH_ALIGNED of bench_speed); BASE_BUILD may then be BUILD.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:?usage: speed_counts.sh BASE_BUILD BUILD CASE...}
build=${2:?usage: speed_counts.sh BASE_BUILD BUILD CASE...}
shift 2
jobs=${JOBS:-4}
cores=${CORES:-2-14}
data="$(cd .. && pwd)/shared/data"
if [ -n "${KVR_DATA_DIR:-}" ] && [ -d "$KVR_DATA_DIR" ]; then data=$KVR_DATA_DIR; fi
work=$(mktemp -d)
count() {  # side case
  local program="$base/bench/bench_speed" call=KVR_Verify dir="$work/$1-${2//\//_}" aligned=""
  [ "$1" = new ] && program="$build/bench/bench_speed" && aligned=${ALIGNED:-}
  case "$2" in BM_EnrolTouch*) call=KVR_Enrol ;; esac
  mkdir -p "$dir"
  KVR_BENCH_ALIGNED="$aligned" KVR_DATA_DIR="$data" taskset -c "$cores" valgrind --tool=callgrind --toggle-collect="$call" \
    --dump-after="$call" --callgrind-out-file="$dir/cg" "$program" --benchmark_filter="^$2\$" \
    --benchmark_min_time=0 >/dev/null 2>&1
}
export -f count
export base build work data cores ALIGNED
for c in "$@"; do for side in base new; do echo "$side $c"; done; done |
  xargs -P "$jobs" -L 1 bash -c 'count "$0" "$1"'
printf '%-22s %16s %16s %7s\n' case before after factor
for c in "$@"; do
  per=()
  for side in base new; do
    dir="$work/$side-${c//\//_}"
    # One dump per call; the totals line of each holds its instructions.
    mapfile -t calls < <(for f in "$dir"/cg.*; do sed -n 's/^totals: *//p; s/^summary: *//p' "$f" | head -1; done)
    case "$c" in
      BM_EnrolTouch*) per+=($(printf '%s\n' "${calls[@]}" | awk '{ s += $1; n++ } END { printf "%d", n ? s / n : 0 }')) ;;
      *) per+=($(ls -v "$dir"/cg.* | tail -1 | xargs sed -n 's/^totals: *//p; s/^summary: *//p' | head -1)) ;;
    esac
  done
  printf '%-22s %16s %16s %6sx\n' "$c" "${per[0]}" "${per[1]}" \
    "$(awk -v a="${per[0]}" -v b="${per[1]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done
rm -rf "$work"
