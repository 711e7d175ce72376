#!/usr/bin/env bash
# Writes the result digest of every real frame and pair (keypoint records,
# pair scores, enrolment coverage and stored content, verdicts) and, given a
# digest written by another build, tells whether the two agree.
# Usage: scripts/result_digest.sh [build-dir] [out-file] [reference-file]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-$build/result_digest.txt}
reference=${3:-}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target result_digest >/dev/null
"$build/tests/result_digest" "$out"
echo "$(wc -l <"$out") lines in $out"
if [ -n "$reference" ]; then
  if cmp -s "$out" "$reference"; then
    echo "identical to $reference"
  else
    echo "differs from $reference:" >&2
    diff "$reference" "$out" | head -20 >&2
    exit 1
  fi
fi
