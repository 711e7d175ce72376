#!/usr/bin/env python3
"""The tail-rule tools of scripts/calibrate_consensus.py and scripts/calibration/tail_folds.py: the upper
confidence bound of an exponential tail's scale against chi-square table values, and the halves that the
two-fold check fits and counts, which must hold tuning attempts only (no held-back store, no held-back touch,
no attempt refused before a comparison), split by store for real touches and by synthetic finger."""
import math
import os
import sys
import tempfile

root = sys.argv[1]
sys.path.insert(0, os.path.join(root, "scripts"))
sys.path.insert(0, os.path.join(root, "scripts", "calibration"))
import calibrate_consensus as cal  # noqa: E402
import tail_folds  # noqa: E402

failures = []

# Gamma(k, 1)'s 5 % quantile is half the chi-square one of 2k degrees of freedom (tables: 0.1026 for 2,
# 122.692 for 150, 168.279 for 200), so k excesses of mean 1 bound the scale at k / that quantile.
for k, chi2 in ((1, 0.102587), (75, 122.692), (100, 168.279)):
    q = cal.gamma_quantile(k, 0.05)
    if not math.isclose(q, chi2 / 2, rel_tol=1e-4):
        failures.append(f"Gamma({k}) 5 % quantile {q}, the table gives {chi2 / 2}")
    bound = cal.scale_bound([1.0] * k)
    if not math.isclose(bound, k / (chi2 / 2), rel_tol=1e-4):
        failures.append(f"scale bound of {k} unit excesses {bound}, expected {k / (chi2 / 2)}")
# The bound lies above the fitted scale and closes in on it as the excesses grow in number.
if not cal.scale_bound([0.4] * 300) < cal.scale_bound([0.4] * 75) or not cal.scale_bound([0.4] * 300) > 0.4:
    failures.append("the scale bound does not shrink towards the mean with more excesses")

HEADER = "protocol,configuration,set,probe,reference,kind,decision,score,micros,threshold,comparisons,finger\n"
CONFIG = "enrol-verify,vq60c profile 1 level 1"
# Stores in file order: 0 fvc2000-db1 and 1 fcj2020-tune (tuning), 2 fcj2020-held (held back).
ROWS = [
    ("fvc2000-db1", "fvc2000-db1_101_1_0.pgm", "enrol", "", ""),
    ("fvc2000-db2", "fvc2000-db2_107_1_0.pgm", "impostor", "3.0", "40"),   # real, half 0
    ("fvc2002-db2", "fvc2002-db2_101_1_0.pgm", "impostor", "9.0", "40"),   # a held-back touch: left out
    ("synth", "synth_3_1_0.pgm", "impostor", "4.0", "40"),                 # synthetic, finger 3: half 1
    ("synth", "synth_8_2_0.pgm", "impostor", "", "0"),                     # no comparison: left out
    ("fcj2020-tune", "fcj2020_1_1_0.pgm", "enrol", "", ""),
    ("fcj2020-tune", "fcj2020_1_1_1.pgm", "enrol", "", ""),
    ("fcj2020-tune", "fcj2020_9_1_0.pgm", "impostor", "2.5", "50"),        # real, half 1
    ("fvc2000-db1", "fvc2000-db1_104_3_0.pgm", "impostor", "2.0", "50"),   # real, half 1
    ("fcj2020-tune", "fcj2020_1_5_0.pgm", "genuine", "30.0", "50"),        # genuine: left out
    ("synth", "synth_4_1_0.pgm", "impostor", "5.0", "50"),                 # synthetic, finger 4: half 0
    ("fcj2020-held", "fcj2020_51_1_0.pgm", "enrol", "", ""),
    ("fcj2020-tune", "fcj2020_9_2_0.pgm", "impostor", "8.0", "60"),        # a held-back store: left out
    ("synth", "synth_5_1_0.pgm", "impostor", "8.0", "60"),                 # a held-back store: left out
]
with tempfile.TemporaryDirectory() as scratch:
    path = os.path.join(scratch, "scores.csv")
    with open(path, "w") as out:
        out.write(HEADER)
        for s, probe, kind, score, n in ROWS:
            out.write(f"{CONFIG},{s},{probe},finger 1,{kind},,{score},1,,{n},1\n")
    got = {"real": tail_folds.halves([path], False), "synthetic": tail_folds.halves([path], True)}
want = {"real": ([(3.0, 40)], [(2.5, 50), (2.0, 50)]), "synthetic": ([(5.0, 50)], [(4.0, 40)])}
for kind in want:
    if tuple(got[kind]) != want[kind]:
        failures.append(f"{kind} halves {got[kind]}, expected {want[kind]}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
