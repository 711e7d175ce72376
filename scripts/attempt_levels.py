#!/usr/bin/env python3
"""Counts of profile 1's verification attempts at every security level, from one run.

`kvr eval --store-fingers N --attempt-scores --scores FILE` writes, for each
verification attempt, the best score over every comparison it made, the
number of comparisons and the finger with that score. An attempt at level L
accepts when that score reaches the level's threshold for that many
comparisons, so one run gives the false matches of every level; this script
reads the thresholds from the library's table (ConsensusThresholds.cpp) and
counts, per store set, tuned and held-back sets and in all, for each level:
  impostor attempts accepted (with their Wilson 95 % interval, and the
  rule-of-three bound when none is seen; how many of them got as far as a
  comparison when some touches were refused before it), false matches per attempt (those
  and the genuine attempts given to another finger, over all attempts),
  genuine attempts refused or given to another finger (a wrong finger also
  counts as a false match), and with --coverage the matchable ones refused.
It also gives the impostor attempts each fitted tail (the one fitted on real
impostor touches and the one fitted on synthetic ones) expects to be accepted
(the sum over the attempts of n * share * exp(-(t - from) / scale) at each
one's threshold t) and the Poisson chance of seeing at least as many as were
seen under the tail of the attempts' kind (--tail, real by default): a count
far beyond the fit's shows a tail heavier than the fitted one, a count near it
only the luck of the draw. With --accepted L it lists the impostor attempts
that level L accepts, each with how strong it is under each fitted tail: the
chance that one attempt of that many comparisons scores at least as high, and
how many of the run's impostor attempts the tail expects to score at least as
high (the sum of that chance over every attempt that made a comparison).
The run's own level is what `kvr eval` printed; the other levels differ from
a run at that level only where an accepted genuine touch would have been
merged into the store (verification's adaptive update), which this script
cannot replay.

Usage: attempt_levels.py SCORES.csv[.gz] [--source ConsensusThresholds.cpp] [--coverage FILE]
       [--matchable 0.3] [--held SET,...] [--accepted LEVEL]
"""
import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calibrate_consensus as cal  # noqa: E402

SIZES = {"vq20c": (88, 88), "vq40c": (160, 160), "vq60c": (96, 176)}


def wilson(k, n, z=1.959964):
    if n == 0:
        return 0.0, 1.0
    p = k / n
    d = 1 + z * z / n
    c = (p + z * z / (2 * n)) / d
    h = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / d
    return max(0.0, c - h), min(1.0, c + h)


def tails_of(row):
    return [(row[4], row[5], row[6]), (row[7], row[8], row[9])]


def expected(row, level, comparisons, which):
    """The chance fitted tail `which` (0 real, 1 synthetic) gives an impostor attempt of this many
    comparisons to pass the level."""
    start, share, scale = tails_of(row)[which]
    if share <= 0 or scale <= 0:
        return 0.0
    t = threshold(row, level, comparisons)
    return min(1.0, comparisons * share * math.exp(-(t - start) / scale))


def reaching(row, score, comparisons, which):
    """The chance fitted tail `which` gives an impostor attempt of this many comparisons to score at least
    `score` (below the tail's start the tail says no more than its share)."""
    start, share, scale = tails_of(row)[which]
    if share <= 0 or scale <= 0 or comparisons <= 0:
        return 0.0
    return min(1.0, comparisons * share * math.exp(-max(0.0, score - start) / scale))


def at_least(k, mean):
    """The Poisson chance of k or more when mean are expected."""
    term, below = math.exp(-mean), 0.0
    for i in range(k):
        below += term
        term *= mean / (i + 1)
    return max(0.0, 1.0 - below)


def threshold(row, level, comparisons):
    levels = [{"threshold": row[i]} for i in range(3)]
    return cal.attempt_threshold(levels, tails_of(row), level, comparisons)


def rate(k, n):
    low, high = wilson(k, n)
    if n == 0:
        return "none"
    if k == 0:
        return f"0 of {n:,} (at most {3 / n:.1e}, rule of three; Wilson {high:.1e})"
    return f"{k} of {n:,} = {k / n:.1e} [{low:.1e}, {high:.1e}]"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("scores")
    p.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src",
                                                     "matching", "consensus", "ConsensusThresholds.cpp"))
    p.add_argument("--coverage")
    p.add_argument("--matchable", type=float, default=0.3)
    p.add_argument("--held", default="fvc2002-db2,fcj2020-held")
    p.add_argument("--tail", choices=["real", "synthetic"], default="real",
                   help="the fitted tail the chance of the count is taken under")
    p.add_argument("--accepted", type=int, choices=[0, 1, 2],
                   help="list the impostor attempts this level accepts, with their chance under each tail")
    a = p.parse_args()
    table = cal.table_in(a.source)
    held = set(s for s in a.held.split(",") if s)
    coverage = {}
    if a.coverage:
        for line in open(a.coverage):
            parts = line.split()
            if len(parts) == 2:
                coverage[parts[0]] = float(parts[1])
    counts = {}  # (store set, level) -> dict
    model = None
    compared = []  # comparisons of every impostor attempt that made any
    accepted = []  # the impostor attempts --accepted lists
    for r in cal.rows_of(a.scores):
        if not r.get("comparisons"):
            sys.exit("attempt_levels.py: the scores file has no comparisons column (run kvr eval with --attempt-scores)")
        if model is None:
            model = r["configuration"].split()[0]
            geometry = SIZES.get(model)
            if geometry not in table:
                sys.exit(f"attempt_levels.py: no thresholds for {model} in {a.source}")
            row = table[geometry]
        n = int(r["comparisons"])
        score = float(r["score"]) if r["score"] else 0.0
        finger = r["finger"]
        reference = r["reference"].split()[-1]
        if r["kind"] == "impostor" and n > 0:
            compared.append(n)
            if a.accepted is not None and score > 0 and score >= threshold(row, a.accepted, n):
                accepted.append((r["store"], r["probe"], finger, score, n))
        for level in range(3):
            passed = n > 0 and score > 0 and score >= threshold(row, level, n)
            for key in ((r["store"], level), ("all", level), ("held" if r["store"] in held else "tuned", level)):
                c = counts.setdefault(key, {"imp": 0, "fm": 0, "gen": 0, "acc": 0, "wrong": 0, "mt": 0, "macc": 0,
                                           "exp": 0.0, "exp2": 0.0, "cmp": 0})
                if r["kind"] == "impostor":
                    c["imp"] += 1
                    c["cmp"] += n > 0
                    c["fm"] += passed
                    c["exp"] += expected(row, level, n, 0) if n > 0 else 0.0
                    c["exp2"] += expected(row, level, n, 1) if n > 0 else 0.0
                else:
                    c["gen"] += 1
                    right = passed and finger == reference
                    c["acc"] += right
                    c["wrong"] += passed and not right
                    if coverage.get(r["probe"], -1) >= a.matchable:
                        c["mt"] += 1
                        c["macc"] += right
    if model is None:
        sys.exit("attempt_levels.py: no verification attempts in " + a.scores)
    sets = sorted({s for s, _ in counts if s not in ("all", "held", "tuned")})
    print(f"{model}: thresholds of {a.source}; held back: {', '.join(sorted(held))}")
    for level in range(3):
        print(f"level {level}:")
        for s in sets + ["tuned", "held", "all"]:
            c = counts.get((s, level))
            if not c:
                continue
            fm = c["fm"] + c["wrong"]
            attempts = c["imp"] + c["gen"]
            line = (f"  {s:14s} impostor attempts accepted {rate(c['fm'], c['imp'])}")
            if c["imp"]:
                if c["cmp"] < c["imp"]:
                    line += f", {c['cmp']:,} of them compared (the others refused before any comparison)"
                mean = c["exp"] if a.tail == "real" else c["exp2"]
                line += (f" (the real fit expects {c['exp']:.3g}, the synthetic {c['exp2']:.3g}; chance of {c['fm']} "
                         f"or more under the {a.tail} {at_least(c['fm'], mean):.2f})")
            line += f"; false matches per attempt {fm} of {attempts:,} ({c['wrong']} wrong finger)"
            if c["gen"]:
                line += f"; FNMR {c['gen'] - c['acc']} of {c['gen']} = {100 * (c['gen'] - c['acc']) / c['gen']:.1f} %"
            if c["mt"]:
                line += f", matchable {c['mt'] - c['macc']} of {c['mt']} = {100 * (c['mt'] - c['macc']) / c['mt']:.1f} %"
            print(line)
    if a.accepted is not None:
        print(f"impostor attempts accepted at level {a.accepted}, strongest first:")
        for store, probe, finger, score, n in sorted(accepted, key=lambda x: -x[3]):
            line = (f"  store {store} probe {probe} as finger {finger}: score {score:.6g} over {n} comparisons "
                    f"(threshold {threshold(row, a.accepted, n):.4g})")
            for which, name in ((0, "real"), (1, "synthetic")):
                per = reaching(row, score, n, which)
                mean = sum(reaching(row, score, m, which) for m in compared)
                line += (f"; {name} tail: one attempt reaches it with chance {per:.3g}, the run's "
                         f"{len(compared):,} expected {mean:.3g} times")
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
