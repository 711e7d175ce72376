#!/usr/bin/env python3
"""Two-fold check of the rule that turns the tuning attempts' best scores into per-attempt thresholds.

The attempts of each source are split in two halves: real impostor attempts
against the tuning stores by store (every other store), synthetic ones by
synthetic finger (odd and even). Each half is fitted the way
calibrate_consensus.py fits the whole (the top 1 in 200, from which the tail
starts), each candidate rule turns the fit into thresholds, and the other
half's attempts are counted at or above the threshold for their own number
of comparisons, at per-attempt targets 1e-3, 1e-4 (level 0), 2e-5 (level 1)
and 5e-6 (level 2). A rule that holds its levels sees about N x target of
the other half's N attempts, or fewer. The rules:
  E  the exponential tail with its fitted mean excess (what the library uses);
  B  the exponential tail with the one-sided 95 % upper bound of the mean
     excess;
  A  the generalised Pareto tail where a likelihood-ratio test rejects the
     exponential at 5 %, the exponential otherwise;
  G  the generalised Pareto tail always.
Only tuning data belongs here: real scores from stores of fvc2000-db1,
fvc2000-db2 and fcj2020-tune with tuning touches, synthetic ones of seed 22.

Usage: tail_folds.py --real MODEL=SCORES.csv ... --synthetic MODEL=SCORES.csv ...
  SCORES  `kvr eval --store-fingers 5 --attempt-scores` score files; real ones may hold held-back stores
          and touches too, which are left out
"""
import argparse
import collections
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import calibrate_consensus as cal  # noqa: E402

TARGETS = [1e-3, 1e-4, 2e-5, 5e-6]


def halves(paths, synthetic):
    """The two halves of the (best score, comparisons) impostor attempts against the tuning stores."""
    out = ([], [])
    for path in paths:
        for r in cal.rows_of(path):
            if not (r["kind"] == "impostor" and r["store"] in cal.TAIL_SETS and r["score"]
                    and int(r["comparisons"]) > 0):
                continue
            if synthetic:
                if r["set"] != cal.SYNTH_SET:
                    continue
                half = int(r["probe"].split("_")[1]) % 2
            else:
                if r["set"] not in cal.TAIL_SETS:
                    continue
                half = r["store_index"] % 2
            out[half].append((float(r["score"]), int(r["comparisons"])))
    return out


def gpd(excess):
    """The maximum-likelihood generalised Pareto (shape, scale) over a grid of 0.005, and its log-likelihood
    gain over the exponential (twice it: the likelihood ratio)."""
    def best_sigma(shape):
        lo, hi = 1e-3, 10.0
        for _ in range(100):
            a, b = lo + (hi - lo) / 3, hi - (hi - lo) / 3
            lo, hi = (lo, b) if cal.pareto_nll(excess, shape, a) < cal.pareto_nll(excess, shape, b) else (a, hi)
        return (lo + hi) / 2
    nll, shape = min((cal.pareto_nll(excess, k / 200, best_sigma(k / 200)), k / 200) for k in range(-60, 121))
    exponential = cal.pareto_nll(excess, 0.0, sum(excess) / len(excess))
    return shape, best_sigma(shape), 2 * (exponential - nll)


def rules(attempts):
    s = cal.summary(attempts)
    start, share, _, _ = cal.fit_tail(s)
    bound = cal.fit_tail(s, bound=True)[2]
    excess = [m - start for m, _ in s["top"] if m >= start]
    mean = sum(excess) / len(excess)
    shape, sigma, ratio = gpd(excess)

    def exponential(scale):
        return lambda n, r: start + scale * math.log(n * share / r)

    def pareto(n, r):
        q = n * share / r
        return start + (sigma * math.log(q) if abs(shape) < 1e-9 else sigma / shape * (q ** shape - 1))
    return {"E": exponential(mean), "B": exponential(bound), "A": pareto if ratio > 3.84 else exponential(mean),
            "G": pareto}, shape, ratio


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--real", action="append", default=[])
    p.add_argument("--synthetic", action="append", default=[])
    a = p.parse_args()
    sources = collections.defaultdict(list)
    for kind, items in (("real", a.real), ("synthetic", a.synthetic)):
        for item in items:
            model, path = item.split("=", 1)
            sources[(model, kind)].append(path)
    total = collections.defaultdict(lambda: [0, 0.0])
    for (model, kind), paths in sorted(sources.items()):
        parts = halves(paths, kind == "synthetic")
        for f in (0, 1):
            fitted, shape, ratio = rules(parts[f])
            test = parts[1 - f]
            line = f"{model} {kind:9s} fit on half {f} ({len(parts[f])}; shape {shape:+.3f}, ratio {ratio:.2f}), " \
                   f"{len(test)} counted:"
            for name, threshold in fitted.items():
                seen = [sum(1 for m, n in test if m >= threshold(n, r)) for r in TARGETS]
                for r, c in zip(TARGETS, seen):
                    total[(name, kind, r)][0] += c
                    total[(name, kind, r)][1] += len(test) * r
                line += f"  {name} {'/'.join(map(str, seen))}"
            print(line + f"  (promised {'/'.join(f'{len(test) * r:.1f}' for r in TARGETS)})")
    print("seen against promised, every model and both halves:")
    for name in "EBAG":
        print(f"  {name}: " + "; ".join(
            f"{kind} " + " ".join(f"{total[(name, kind, r)][0]}/{total[(name, kind, r)][1]:.1f}" for r in TARGETS)
            for kind in ("real", "synthetic") if total[(name, kind, TARGETS[0])][1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
