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
The merge threshold of enrolment is level 2's. These per-comparison levels
serve enrolment, which compares one touch with one earlier touch.

Verification compares a touch with every kept sample of a store, so its
threshold per comparison must rise with the number of comparisons. For it the
script fits the impostor score tail on a wider draw of the tuning data:
--impostors 300000 pairs (seed 1) over fvc2000-db1, fvc2000-db2 and the first
half of fcj2020's fingers (fcj2020-tune, fingers 1-50; the other half and
fvc2002-db2 are kept back). `from` is the score of the comparison at the top
1 in 1,000 rounded down to 0.01, `share` the fraction of impostor comparisons
at or above it, and `scale` their mean excess over it rounded up to 0.01 (the
maximum-likelihood fit of an exponential tail). A single comparison is then
taken to pass t >= from with probability share * exp(-(t - from) / scale).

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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attempt_frames  # noqa: E402

MODELS = {"vq20c": (88, 88), "vq40c": (160, 160), "vq60c": (96, 176)}
TARGETS = [1e-4, 2e-5, 5e-6]
SETS = ["fvc2000-db1", "fvc2000-db2"]
STEP = 0.05
TAIL_SETS = ["fvc2000-db1", "fvc2000-db2", "fcj2020-tune"]
TAIL_DRAW = 300000
TAIL_QUANTILE = 1e-3


def scores_of(kvr, frames, model, jobs, sets=SETS, draw=None):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "scores.csv")
        cmd = [kvr, "eval", frames, "--protocol", "pairs", "--profile", "1", "--model", model, "--quiet",
               "-j", str(jobs), "--scores", path, "--same-fingers", ",".join(SETS)]
        if draw:
            cmd += ["--impostors", str(draw), "--seed", "1"]
        for s in sets:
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


def fit_tail(impostor):
    """The exponential tail above the top TAIL_QUANTILE: (from, share, scale)."""
    ranked = sorted(impostor, reverse=True)
    n = len(ranked)
    start = math.floor(ranked[int(n * TAIL_QUANTILE)] * 100 + 1e-9) / 100
    tail = [x for x in ranked if x >= start]
    share = float(f"{len(tail) / n:.3g}")
    scale = math.ceil(sum(x - start for x in tail) / len(tail) * 100 - 1e-9) / 100
    return round(start, 2), share, round(scale, 2), len(tail)


def attempt_threshold(levels, tail, level, comparisons):
    start, share, scale = tail
    fitted = start + scale * math.log(comparisons * share / TARGETS[level])
    return max(levels[level]["threshold"], fitted)


def table_in(source):
    text = open(source).read()
    table = {}
    num = r"([\d.]+(?:e-?\d+)?)"
    for row in re.findall(r"\{(\d+),\s*(\d+),\s*\{\{" + num + r"f,\s*" + num + r"f,\s*" + num + r"f\},\s*" + num +
                          r"f,\s*\{" + num + r"f,\s*" + num + r",\s*" + num + r"f\}\}\}", text):
        table[(int(row[0]), int(row[1]))] = [float(x) for x in row[2:]]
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
    tmp = tempfile.TemporaryDirectory()
    split = os.path.join(tmp.name, "frames")
    attempt_frames.layout(a.frames, split)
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
        _, tail_impostor = scores_of(a.kvr, split, model, a.j, TAIL_SETS, TAIL_DRAW)
        start, share, scale, count = fit_tail(tail_impostor)
        tail = (start, share, scale)
        observed = sum(1 for x in tail_impostor if x >= start + 2 * scale)
        print(f"  tail over {len(tail_impostor)} impostor comparisons of {', '.join(TAIL_SETS)}: {count} at or above "
              f"{start:.2f} (share {share:.3g}), mean excess {scale:.2f}; {observed} reach from + 2 scale, "
              f"the fit expects {len(tail_impostor) * share * math.exp(-2):.1f}")
        for level in range(3):
            per = [f"{attempt_threshold(levels, tail, level, n):.2f}" for n in (12, 60, 120)]
            print(f"  level {level}: attempt thresholds at 12 / 60 / 120 comparisons: {' / '.join(per)}")
        computed = [r["threshold"] for r in levels] + [levels[2]["threshold"], start, share, scale]
        print("  table row: {%d, %d, {{%.2ff, %.2ff, %.2ff}, %.2ff, {%.2ff, %.3g, %.2ff}}}," % (w, h, *computed))
        if a.check:
            have = stored.get((w, h))
            if have is None or not all(math.isclose(x, y, rel_tol=1e-6, abs_tol=1e-9) for x, y in zip(have, computed)):
                print(f"  MISMATCH: the source holds {have}", file=sys.stderr)
                mismatch = True
    tmp.cleanup()
    return 1 if mismatch else 0


if __name__ == "__main__":
    sys.exit(main())
