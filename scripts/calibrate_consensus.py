#!/usr/bin/env python3
"""Recomputes the decision thresholds of matching profile 1 from impostor scores.

For each sensor model this runs `kvr eval --protocol pairs --profile 1` on the
two tuning sets (fvc2000-db1 and fvc2000-db2, whose same finger numbers are the
same fingers and so never count as impostors), reads every impostor score and
sets each security level's threshold so that at most floor(N x target) of the N
impostor comparisons reach it: level 0 at a false match rate of 1 in 10,000,
level 1 at 1 in 50,000, level 2 at 1 in 200,000. The threshold is the smallest
multiple of 0.05 above the highest impostor score that must be refused. A level
whose target allows no false match at all on this data is only bounded by it:
the script says so, with the bound the data gives (three in N, 95 %).
The merge threshold of enrolment is level 2's.

Usage: calibrate_consensus.py KVR FRAMES [--model vq20c ...] [-j N] [--check SOURCE]
  KVR     the kvr tool; FRAMES the frames folder with manifest.csv
  --check compare with the table in SOURCE (src/matching/consensus/ConsensusThresholds.cpp)
          and exit 1 when they differ; without the frames exit 77 (a skipped
          test), or 1 under CI=true
"""
import argparse
import csv
import math
import os
import re
import subprocess
import sys
import tempfile

MODELS = {"vq20c": (88, 88), "vq40c": (160, 160), "vq60c": (96, 176)}
TARGETS = [1e-4, 2e-5, 5e-6]
SETS = ["fvc2000-db1", "fvc2000-db2"]
STEP = 0.05


def scores_of(kvr, frames, model, jobs):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "scores.csv")
        cmd = [kvr, "eval", frames, "--protocol", "pairs", "--profile", "1", "--model", model, "--quiet",
               "-j", str(jobs), "--scores", path, "--same-fingers", ",".join(SETS)]
        for s in SETS:
            cmd += ["--set", s]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        genuine, impostor = [], []
        with open(path, newline="") as f:
            for row in csv.DictReader(f):
                (genuine if row["kind"] == "genuine" else impostor).append(float(row["score"]))
    return genuine, impostor


def above(score):
    """The smallest multiple of STEP strictly above score."""
    t = math.floor(score / STEP + 1e-9) * STEP + STEP
    return round(t, 2)


def calibrate(genuine, impostor):
    ranked = sorted(impostor, reverse=True)
    n = len(ranked)
    levels = []
    for target in TARGETS:
        allowed = int(math.floor(n * target))
        refused_from = ranked[allowed] if allowed < n else 0.0
        threshold = above(refused_from)
        accepted = sum(1 for s in ranked if s >= threshold)
        fnmr = sum(1 for s in genuine if s < threshold) / max(len(genuine), 1)
        levels.append({"target": target, "allowed": allowed, "threshold": threshold, "accepted": accepted,
                       "fnmr": fnmr, "bounded": allowed == 0})
    return n, levels


def table_in(source):
    text = open(source).read()
    table = {}
    for w, h, a, b, c, m in re.findall(
            r"\{(\d+),\s*(\d+),\s*\{\{([\d.]+)f,\s*([\d.]+)f,\s*([\d.]+)f\},\s*([\d.]+)f\}\}", text):
        table[(int(w), int(h))] = [float(a), float(b), float(c), float(m)]
    return table


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("kvr")
    p.add_argument("frames")
    p.add_argument("--model", action="append", choices=sorted(MODELS))
    p.add_argument("-j", type=int, default=os.cpu_count() or 1)
    p.add_argument("--check")
    a = p.parse_args()
    if a.check and not os.path.exists(os.path.join(a.frames, "manifest.csv")):
        print(f"no fingerprint frames at {a.frames}: nothing to calibrate", file=sys.stderr)
        return 1 if os.environ.get("CI") == "true" else 77
    stored = table_in(a.check) if a.check else {}
    mismatch = False
    for model in a.model or sorted(MODELS):
        genuine, impostor = scores_of(a.kvr, a.frames, model, a.j)
        n, levels = calibrate(genuine, impostor)
        w, h = MODELS[model]
        print(f"{model} ({w}x{h}): {n} impostor and {len(genuine)} genuine comparisons, "
              f"highest impostor score {max(impostor):.3f}")
        for level, r in enumerate(levels):
            note = (f"no false match allowed on this data: bounded by it at {3 / n:.1e} (three in {n}, 95 %)"
                    if r["bounded"] else f"{r['allowed']} false matches allowed")
            print(f"  level {level}: FMR target {r['target']:.0e}, {note}; threshold {r['threshold']:.2f} "
                  f"accepts {r['accepted']} impostor comparisons, pairs FNMR {r['fnmr']:.3f}")
        computed = [r["threshold"] for r in levels] + [levels[2]["threshold"]]
        print("  table row: {%d, %d, {{%.2ff, %.2ff, %.2ff}, %.2ff}}," % (w, h, *computed))
        if a.check:
            have = stored.get((w, h))
            if have is None or any(abs(x - y) > 1e-6 for x, y in zip(have, computed)):
                print(f"  MISMATCH: the source holds {have}", file=sys.stderr)
                mismatch = True
    return 1 if mismatch else 0


if __name__ == "__main__":
    sys.exit(main())
