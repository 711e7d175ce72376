#!/usr/bin/env python3
"""scripts/attempt_levels.py on a small attempt-scores file of 96x176: every
level counted from one run's scores at the thresholds of a small table of
known tails, rows credited to the store whose enrolment rows precede them
(tuned and held back apart), a genuine touch given to another finger counted
as a false match and not as accepted, an attempt's threshold the higher of the
two tails', the accepts the fitted tails expect, and the listing of one
level's accepted impostor attempts with how strong each is under each tail."""
import math
import os
import re
import subprocess
import sys
import tempfile

HEADER = "protocol,configuration,set,probe,reference,kind,decision,score,micros,threshold,comparisons,finger\n"
CONFIG = "enrol-verify,vq60c profile 1 level 1"

# A table of the library's form. At 60 comparisons the synthetic tail
# (3.6 + 0.4 ln(60 * 2e-4 / target)) decides: 5.52 (level 0), 6.16 (level 1),
# 6.71 (level 2), so 6.5 passes levels 0 and 1, 5.8 level 0 only, 5.0 none,
# 7.0 all three. At 6,000 the real tail (2.3 + 0.6 ln(6000 * 1e-4 / target))
# decides with 7.52 at level 0, which 7.45 misses though it passes the
# synthetic tail's 7.36.
TABLE = """constexpr GeometryLevels kCalibrated[] = {
    {96, 176, {{3.00f, 3.50f, 4.00f}, 4.00f, {{2.30f, 0.0001, 0.60f}, {3.60f, 0.0002, 0.40f}}}},
};
"""
ROWS = [
    ("fcj2020-tune", "a.pgm", "finger 1", "enrol", "", "", ""),
    ("fcj2020-tune", "b.pgm", "finger 1", "genuine", "30.0", "60", "1"),    # accepted at every level
    ("fcj2020-tune", "c.pgm", "finger 2", "genuine", "6.5", "60", "3"),     # wrong finger at levels 0 and 1
    ("fcj2020-tune", "d.pgm", "finger 9", "impostor", "6.5", "60", "1"),
    ("fcj2020-tune", "e.pgm", "finger 9", "impostor", "5.0", "60", "1"),
    ("fcj2020-tune", "f.pgm", "finger 9", "impostor", "", "0", ""),         # no keypoints: no comparison
    ("fcj2020-held", "g.pgm", "finger 60", "enrol", "", "", ""),
    ("fcj2020-held", "h.pgm", "finger 60", "enrol", "", "", ""),
    ("fcj2020-tune", "i.pgm", "finger 9", "impostor", "7.0", "60", "60"),   # a tuning touch, a held-back store
    ("fcj2020-tune", "j.pgm", "finger 9", "impostor", "5.8", "60", "60"),
    ("fcj2020-tune", "k.pgm", "finger 9", "impostor", "7.45", "6000", "60"),  # refused: the real tail decides
]


def line_of(text, level, group):
    block = text.split(f"level {level}:")[1].split("level ")[0]
    for line in block.splitlines():
        if line.strip().startswith(group + " "):
            return line
    raise AssertionError(f"no line for {group} at level {level} in:\n{text}")


def main():
    script = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        scores = os.path.join(scratch, "scores.csv")
        source = os.path.join(scratch, "ConsensusThresholds.cpp")
        with open(source, "w") as out:
            out.write(TABLE)
        with open(scores, "w") as out:
            out.write(HEADER)
            for s, probe, ref, kind, score, n, finger in ROWS:
                out.write(f"{CONFIG},{s},{probe},{ref},{kind},,{score},1,,{n},{finger}\n")
        text = subprocess.run([sys.executable, script, scores, "--source", source, "--tail", "synthetic"],
                              capture_output=True, text=True, check=True).stdout
        listed = subprocess.run([sys.executable, script, scores, "--source", source, "--accepted", "1"],
                                capture_output=True, text=True, check=True).stdout
    failures = []
    # (level, group): impostor attempts accepted, false matches per attempt, wrong fingers, genuine refused
    expected = {
        (0, "tuned"): (1, 2, 1, 1), (0, "held"): (2, 2, 0, None), (0, "all"): (3, 4, 1, 1),
        (1, "tuned"): (1, 2, 1, 1), (1, "held"): (1, 1, 0, None), (1, "all"): (2, 3, 1, 1),
        (2, "tuned"): (0, 0, 0, 1), (2, "held"): (1, 1, 0, None), (2, "all"): (1, 1, 0, 1),
    }
    for (level, group), (accepted, fm, wrong, refused) in expected.items():
        line = line_of(text, level, group)
        impostors = 3 if group in ("tuned", "held") else 6
        if accepted == 0:
            ok = f"accepted 0 of {impostors}" in line
        else:
            ok = f"accepted {accepted} of {impostors} =" in line
        ok = ok and f"false matches per attempt {fm} of " in line and f"({wrong} wrong finger)" in line
        ok = ok and (f"{impostors - 1} of them compared" in line) == (group != "held")
        if refused is not None:
            ok = ok and f"FNMR {refused} of 2 =" in line
        if not ok:
            failures.append(f"level {level} {group}: want {accepted} accepted, {fm} false matches, {wrong} wrong, "
                            f"{refused} refused; got\n{line}")
    # At 60 comparisons the synthetic tail's quantile is the threshold, so each
    # tuned impostor attempt that made comparisons adds the level's target to
    # what it expects, and half that to what the real tail expects.
    for level, target in enumerate((1e-4, 2e-5, 5e-6)):
        line = line_of(text, level, "tuned")
        got = re.search(r"the real fit expects ([\d.e-]+), the synthetic ([\d.e-]+)", line)
        real, synthetic = float(got.group(1)), float(got.group(2))
        want_real = 2 * 60 * 1e-4 * math.exp(-(3.6 + 0.4 * math.log(60 * 2e-4 / target) - 2.3) / 0.6)
        if abs(synthetic - 2 * target) > 0.02 * 2 * target or abs(real - want_real) > 0.02 * want_real:
            failures.append(f"level {level}: the fits expect {real} and {synthetic}, want {want_real:.3g} and "
                            f"{2 * target:.2g}")
    # Level 1 accepts the impostor attempts d and i (not the genuine c, not k
    # with its 6,000 comparisons), strongest first. A tail's expectation sums
    # over the impostor attempts that made comparisons (d, e, i, j, k), not
    # over the genuine ones or f.
    entries = listed.split("strongest first:")[1].strip().splitlines()
    if [e.split(" as ")[0].split()[-1] for e in entries] != ["i.pgm", "d.pgm"]:
        failures.append(f"level 1 lists {entries}, want i.pgm then d.pgm")
    else:
        for entry, score in zip(entries, (7.0, 6.5)):
            for name, start, share, scale in (("real", 2.3, 1e-4, 0.6), ("synthetic", 3.6, 2e-4, 0.4)):
                per = min(1.0, 60 * share * math.exp(-(score - start) / scale))
                mean = sum(min(1.0, n * share * math.exp(-(score - start) / scale)) for n in (60, 60, 60, 60, 6000))
                got = re.search(name + r" tail: one attempt reaches it with chance ([\d.e+-]+), the run's 5 expected "
                                r"([\d.e+-]+) times", entry)
                if not got or abs(float(got.group(1)) - per) > 0.01 * per or abs(float(got.group(2)) - mean) > 0.01 * mean:
                    failures.append(f"{name} tail at {score}: want {per:.3g} and {mean:.3g}; got\n{entry}")
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
