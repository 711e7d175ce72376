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

Verification compares a touch with every kept sample of a store and accepts
the best finger when its score reaches the attempt's threshold, so what must
hold the level's rate is the best score of the attempt over all its
comparisons. The script therefore fits the tail of those per-attempt maxima:
`kvr eval` enrols stores of 5 fingers (--store-fingers 5, --attempt-scores) of
the tuning sets fvc2000-db1, fvc2000-db2 and the first half of fcj2020's
fingers (fcj2020-tune, fingers 1-50; the other half and fvc2002-db2 are kept
back), and every frame of a tuning finger that a store does not hold is one
impostor attempt against it. Verification's adaptive updates are off in this
run (--verify-updates off), so that the stores, and with them the fit, do not
depend on the thresholds being fitted. Of the N attempts, attempt i made n_i
comparisons and its best score was M_i. The tail is modelled as
P(M_i >= t) = n_i * share * exp(-(t - from) / scale) for t >= from (the chance
grows with the comparisons made, as for a store of more fingers):
  from   the best score of the attempt at the top 1 in 200, rounded down to
         0.01 (the tail grows heavier further out: fitted from the top 1 in
         20 or 50 its mean excess comes out smaller and the levels too low);
  scale  the mean excess over `from` of the attempts reaching it, rounded up
         to 0.01 (the maximum-likelihood fit of an exponential tail);
  share  the attempts reaching `from` divided by the sum of n_i over all
         attempts (three significant digits): the chance per comparison.
Whether the exponential suits the excesses is checked, not assumed: the
script prints the maximum-likelihood shape of a generalised Pareto tail (of
which the exponential is shape 0) and its likelihood ratio against the
exponential; and the one-sided 95 % upper confidence bound of the scale
(for k excesses of mean m, k m / scale is Gamma(k, 1)) with the table row it
would give. Neither is used: scripts/calibration/tail_folds.py compares the
rules on halves of the tuning attempts, and docs/evaluation.md says why the
fitted scale stays.
Real impostor touches are few (some 20,000 attempts on the tuning stores per
model) and come from four sensors, so the same tail is also fitted, the same
way, on synthetic impostor touches (scripts/synth_impostors.sh, seed 22)
against the same tuning stores: the stores of fvc2000-db1, fvc2000-db2 and
fcj2020-tune, never a kept-back set's. Where the two disagree the synthetic
touches have shown a tail the real ones were too few to show, or the other
way round, so each level takes the higher of the two thresholds:
the attempt threshold for n comparisons at a level of target rate r is
max over both tails of from + scale * ln(n * share / r), never below the
level's per-comparison one. The synthetic attempts are read from an extract
of their score files (--synthetic, made with --extract-synthetic from
`kvr eval --attempt-scores` runs): for each model the number of attempts
with each count of comparisons and the best scores of the top 1 in 100,
all the fit needs. Synthetic prints are never used to tune genuine
acceptance.

Usage: calibrate_consensus.py KVR FRAMES [--model vq20c ...] [-j N] [--synthetic FILE] [--check SOURCE]
       calibrate_consensus.py --extract-synthetic MODEL SCORES.csv[.gz]... --out FILE
       calibrate_consensus.py --check-synthetic SOURCE --synthetic FILE
  KVR     the kvr tool; FRAMES the frames folder with manifest.csv
  --synthetic the extract of synthetic attempts (scripts/calibration/synthetic-attempts.json);
          without it only the real tail is fitted and the synthetic one printed as absent
  --extract-synthetic adds (or replaces) MODEL's synthetic attempts against the tuning stores
          in FILE, from the score files of runs with a synthetic impostor set
  --check-synthetic recomputes every model's synthetic tail from FILE alone (no frames, no runs)
          and compares it with the table in SOURCE
  --check compare with the table in SOURCE (src/matching/consensus/ConsensusThresholds.cpp)
          and exit 1 when they differ; without the frames exit 77 (a skipped
          test), or 1 under CI=true
"""
import argparse
import csv
import gzip
import json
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
TAIL_STORE = 5
TAIL_QUANTILE = 0.005
SYNTH_SET = "synth"  # the set name of the synthetic frames in the score files
TOP_SHARE = 0.01  # the share of the best attempt scores the synthetic extract keeps (twice the tail's)
SCALE_CONFIDENCE = 0.95  # the one-sided confidence of the tail's scale bound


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


def attempt_maxima(kvr, frames, model, jobs):
    """(best score, comparisons) of every impostor attempt against the tuning stores."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "attempts.csv")
        cmd = [kvr, "eval", frames, "--profile", "1", "--model", model, "--quiet", "-j", str(jobs),
               "--store-fingers", str(TAIL_STORE), "--attempt-scores", "--verify-updates", "off", "--scores", path,
               "--same-fingers", ",".join(SETS)]
        for s in TAIL_SETS:
            cmd += ["--set", s]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        attempts = []
        with open(path, newline="") as f:
            for row in csv.DictReader(f):
                if row["kind"] == "impostor" and row["score"] and int(row["comparisons"]) > 0:
                    attempts.append((float(row["score"]), int(row["comparisons"])))
    return attempts


def summary(attempts):
    """What the tail fit needs of (best score, comparisons) attempts: their number, how many made each
    count of comparisons, and the best scores (with their comparisons) of the top TOP_SHARE."""
    ranked = sorted(attempts, key=lambda a: (-a[0], a[1]))
    counts = {}
    for _, n in attempts:
        counts[n] = counts.get(n, 0) + 1
    keep = max(1, math.ceil(len(ranked) * TOP_SHARE))
    return {"attempts": len(ranked), "comparisons": counts, "top": [list(a) for a in ranked[:keep]]}


def gamma_quantile(k, p):
    """The p quantile of Gamma(k, 1) for a whole k: the x with 1 - sum_{j<k} e^-x x^j / j! = p."""
    def cdf(x):
        term, total = math.exp(-x), 0.0
        for j in range(k):
            total += term
            term *= x / (j + 1)
        return 1 - total
    lo, hi = 0.0, 2.0 * k + 20
    for _ in range(200):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if cdf(mid) < p else (lo, mid)
    return (lo + hi) / 2


def scale_bound(excess):
    """The one-sided SCALE_CONFIDENCE upper bound of an exponential tail's scale from its excesses."""
    k = len(excess)
    return sum(excess) / gamma_quantile(k, 1 - SCALE_CONFIDENCE)


def fit_tail(s, bound=False):
    """The exponential tail of the per-attempt maxima: (from, share, scale, attempts reaching from); with
    `bound` the scale is its one-sided SCALE_CONFIDENCE upper bound instead of the fitted mean excess."""
    ranked = [m for m, _ in s["top"]]
    start = math.floor(ranked[int(s["attempts"] * TAIL_QUANTILE)] * 100 + 1e-9) / 100
    tail = [m for m in ranked if m >= start]
    if len(tail) == len(ranked) < s["attempts"]:
        sys.exit("the kept best scores do not reach below the tail's lower end")
    comparisons = sum(n * c for n, c in s["comparisons"].items())
    share = float(f"{len(tail) / comparisons:.3g}")
    excess = [m - start for m in tail]
    scale = math.ceil((scale_bound(excess) if bound else sum(excess) / len(excess)) * 100 - 1e-9) / 100
    return round(start, 2), share, round(scale, 2), len(tail)


def pareto_nll(excess, shape, sigma):
    """The negative log-likelihood of a generalised Pareto tail (shape 0: the exponential)."""
    if sigma <= 0:
        return math.inf
    total = 0.0
    for x in excess:
        if abs(shape) < 1e-9:
            total += math.log(sigma) + x / sigma
            continue
        z = 1 + shape * x / sigma
        if z <= 0:
            return math.inf
        total += math.log(sigma) + (1 / shape + 1) * math.log(z)
    return total


def shape_check(s, start):
    """Whether the excesses over `from` ask for a heavier (or lighter) tail than the exponential: the
    maximum-likelihood shape of a generalised Pareto tail over a grid of 0.005, and twice the gain in
    log-likelihood over the exponential (above 3.84 the exponential is rejected at 5 %)."""
    excess = [m - start for m, _ in s["top"] if m >= start]

    def best_sigma(shape):
        lo, hi = 1e-3, 10.0
        for _ in range(100):
            a, b = lo + (hi - lo) / 3, hi - (hi - lo) / 3
            if pareto_nll(excess, shape, a) < pareto_nll(excess, shape, b):
                hi = b
            else:
                lo = a
        return (lo + hi) / 2

    exponential = pareto_nll(excess, 0.0, sum(excess) / len(excess))
    fits = [(pareto_nll(excess, k / 200, best_sigma(k / 200)), k / 200) for k in range(-60, 121)]
    nll, shape = min(fits)
    return shape, 2 * (exponential - nll)


def expected_above(s, tail, t):
    """The attempts the fitted tail expects at or above t >= from."""
    start, share, scale = tail
    return sum(c * min(1.0, n * share * math.exp(-(t - start) / scale)) for n, c in s["comparisons"].items())


def attempt_threshold(levels, tails, level, comparisons):
    """The least accepted best score of an attempt of `comparisons` comparisons: the higher of the tails'
    quantiles at the level's target (a tail of share 0 is absent), never below the per-comparison level."""
    t = levels[level]["threshold"]
    for start, share, scale in tails:
        if share > 0 and scale > 0:
            t = max(t, start + scale * math.log(comparisons * share / TARGETS[level]))
    return t


def table_in(source):
    """The table rows of SOURCE: {(width, height): [accept 0, 1, 2, merge, from, share, scale (real),
    from, share, scale (synthetic)]}."""
    text = open(source).read()
    table = {}
    num = r"([\d.]+(?:e-?\d+)?)"
    tail = r"\{" + num + r"f,\s*" + num + r",\s*" + num + r"f\}"
    for row in re.findall(r"\{(\d+),\s*(\d+),\s*\{\{" + num + r"f,\s*" + num + r"f,\s*" + num + r"f\},\s*" + num +
                          r"f,\s*\{" + tail + r",\s*" + tail + r"\}\}\}", text):
        table[(int(row[0]), int(row[1]))] = [float(x) for x in row[2:]]
    return table


def rows_of(path):
    """The verification rows of a `kvr eval` enrol-verify score file, each with the set of the store it was
    made against ("store") and that store's place in the file ("store_index", from 0): a store's rows
    follow its enrolment rows, which name its set."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", newline="") as f:
        store, index, last_enrol = None, -1, False
        for r in csv.DictReader(f):
            if r["kind"] == "enrol":
                if not last_enrol:
                    store, index = r["set"], index + 1  # a store's enrolment rows open its rows
                last_enrol = True
                continue
            last_enrol = False
            r["store"], r["store_index"] = store, index
            yield r


def tuning_attempts(paths):
    """(best score, comparisons) of the synthetic impostor attempts against the tuning stores in
    `kvr eval --attempt-scores` score files, and the model they are of. Attempts that made no comparison
    (a touch refused before it) are left out, as in the real fit."""
    attempts, model = [], None
    for path in paths:
        for r in rows_of(path):
            if model is None:
                model = r["configuration"].split()[0]
            if r["configuration"].split()[0] != model:
                sys.exit(f"{path}: attempts of {model} and of another model")
            if (r["kind"] == "impostor" and r["store"] in TAIL_SETS and r["set"] == SYNTH_SET and r["score"]
                    and int(r["comparisons"]) > 0):
                attempts.append((float(r["score"]), int(r["comparisons"])))
    return model, attempts


def load_synthetic(path):
    data = json.load(open(path))
    for s in data.values():
        s["comparisons"] = {int(n): c for n, c in s["comparisons"].items()}
        s["top"] = [(m, n) for m, n in s["top"]]
    return data


def extract(model, paths, out):
    got, attempts = tuning_attempts(paths)
    if got != model:
        sys.exit(f"the score files hold attempts of {got}, not {model}")
    data = json.load(open(out)) if os.path.exists(out) else {}
    data[model] = summary(attempts)
    data[model]["from"] = [os.path.basename(p) for p in paths]
    with open(out, "w") as f:
        json.dump(data, f, indent=None, separators=(",", ":"), sort_keys=True)
        f.write("\n")
    print(f"{model}: {len(attempts)} synthetic attempts against the tuning stores, {len(data[model]['top'])} kept")
    return 0


def check_synthetic(source, path):
    """Every model's synthetic tail recomputed from the extract and compared with the table in SOURCE."""
    stored, synthetic, mismatch = table_in(source), load_synthetic(path), False
    for model, (w, h) in sorted(MODELS.items()):
        have = stored.get((w, h))
        if model not in synthetic or have is None:
            print(f"{model}: no synthetic attempts in {path} or no row in {source}", file=sys.stderr)
            mismatch = True
            continue
        start, share, scale, count = fit_tail(synthetic[model])
        ok = all(math.isclose(x, y, rel_tol=1e-6, abs_tol=1e-9) for x, y in zip(have[7:], (start, share, scale)))
        print(f"{model}: synthetic tail from {synthetic[model]['attempts']} attempts: {start:.2f}, {share:.3g}, "
              f"{scale:.2f} ({count} reach from){'' if ok else f'; MISMATCH: the source holds {have[7:]}'}")
        mismatch |= not ok
    return 1 if mismatch else 0


def describe(label, s, tail, count):
    start, share, scale = tail
    mean_n = sum(n * c for n, c in s["comparisons"].items()) / max(s["attempts"], 1)
    print(f"  {label} tail over {s['attempts']} impostor attempts against stores of {TAIL_STORE} fingers of "
          f"{', '.join(TAIL_SETS)} ({mean_n:.1f} comparisons each on average): {count} reach {start:.2f}, "
          f"share per comparison {share:.3g}, mean excess {scale:.2f} (its {SCALE_CONFIDENCE:.0%} upper bound "
          f"{fit_tail(s, bound=True)[2]:.2f})")
    for k in (1, 2, 3):
        t = start + k * scale
        seen = sum(1 for m, _ in s["top"] if m >= t)
        print(f"    at from + {k} scale ({t:.2f}): {seen} attempts, the fit expects "
              f"{expected_above(s, tail, t):.1f}")
    shape, gain = shape_check(s, start)
    print(f"    generalised Pareto shape of the excesses {shape:.3f}: likelihood ratio against the "
          f"exponential {gain:.2f} ({'rejects' if gain > 3.84 else 'does not reject'} it at 5 %)")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    if "--check-synthetic" in sys.argv:
        e = argparse.ArgumentParser(description="check the synthetic tails")
        e.add_argument("--check-synthetic", dest="source", required=True)
        e.add_argument("--synthetic", required=True)
        x = e.parse_args()
        return check_synthetic(x.source, x.synthetic)
    if "--extract-synthetic" in sys.argv:
        e = argparse.ArgumentParser(description="extract synthetic attempts")
        e.add_argument("--extract-synthetic", dest="model", choices=sorted(MODELS), required=True)
        e.add_argument("scores", nargs="+")
        e.add_argument("--out", required=True)
        x = e.parse_args()
        return extract(x.model, x.scores, x.out)
    p.add_argument("kvr")
    p.add_argument("frames")
    p.add_argument("--model", action="append", choices=sorted(MODELS))
    p.add_argument("-j", type=int, default=os.cpu_count() or 1)
    p.add_argument("--synthetic")
    p.add_argument("--check")
    a = p.parse_args()
    synthetic = load_synthetic(a.synthetic) if a.synthetic else {}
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
        real = summary(attempt_maxima(a.kvr, split, model, a.j))
        start, share, scale, count = fit_tail(real)
        tails = [(start, share, scale)]
        describe("real", real, tails[0], count)
        synth = synthetic.get(model)
        if synth:
            start, share, scale, count = fit_tail(synth)
            tails.append((start, share, scale))
            describe("synthetic", synth, tails[1], count)
        else:
            tails.append((0.0, 0.0, 0.0))
            print("  synthetic tail: no synthetic attempts given (--synthetic)")
        for level in range(3):
            per = [f"{attempt_threshold(levels, tails, level, n):.2f}" for n in (12, 60, 120)]
            which = ["real", "synthetic"][max(range(2), key=lambda k: attempt_threshold(levels, tails[k:k + 1], level, 60))]
            print(f"  level {level}: attempt thresholds at 12 / 60 / 120 comparisons: {' / '.join(per)} "
                  f"(at 60 the {which} tail decides)")
        bounded = [fit_tail(real, bound=True)[:3], fit_tail(synth, bound=True)[:3] if synth else tails[1]]
        print("  with both scales at their upper bounds, level 1 at 12 / 60 / 120 comparisons: " +
              " / ".join(f"{attempt_threshold(levels, bounded, 1, n):.2f}" for n in (12, 60, 120)))
        computed = [r["threshold"] for r in levels] + [levels[2]["threshold"], *tails[0], *tails[1]]
        print("  table row: {%d, %d, {{%.2ff, %.2ff, %.2ff}, %.2ff, {{%.2ff, %.3g, %.2ff}, {%.2ff, %.3g, %.2ff}}}},"
              % (w, h, *computed))
        if a.check:
            have = stored.get((w, h))
            if have is None or not all(math.isclose(x, y, rel_tol=1e-6, abs_tol=1e-9) for x, y in zip(have, computed)):
                print(f"  MISMATCH: the source holds {have}", file=sys.stderr)
                mismatch = True
    tmp.cleanup()
    return 1 if mismatch else 0


if __name__ == "__main__":
    sys.exit(main())
