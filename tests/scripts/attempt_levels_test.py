#!/usr/bin/env python3
"""scripts/attempt_levels.py on a small attempt-scores file of 96x176: every
level counted from one run's scores at the thresholds of the library's table,
rows credited to the store whose enrolment rows precede them (tuned and held
back apart), a genuine touch given to another finger counted as a false match
and not as accepted, and the accepts the fitted tail expects."""
import os
import re
import subprocess
import sys
import tempfile

HEADER = "protocol,configuration,set,probe,reference,kind,decision,score,micros,threshold,comparisons,finger\n"
CONFIG = "enrol-verify,vq60c profile 1 level 1"

# At 60 comparisons the table's 96x176 thresholds are about 5.60 (level 0),
# 6.23 (level 1) and 6.80 (level 2): 6.5 passes levels 0 and 1, 5.8 level 0
# only, 5.0 none, 7.0 all three.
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
        with open(scores, "w") as out:
            out.write(HEADER)
            for s, probe, ref, kind, score, n, finger in ROWS:
                out.write(f"{CONFIG},{s},{probe},{ref},{kind},,{score},1,,{n},{finger}\n")
        text = subprocess.run([sys.executable, script, scores], capture_output=True, text=True, check=True).stdout
    failures = []
    # (level, group): impostor attempts accepted, false matches per attempt, wrong fingers, genuine refused
    expected = {
        (0, "tuned"): (1, 2, 1, 1), (0, "held"): (2, 2, 0, None), (0, "all"): (3, 4, 1, 1),
        (1, "tuned"): (1, 2, 1, 1), (1, "held"): (1, 1, 0, None), (1, "all"): (2, 3, 1, 1),
        (2, "tuned"): (0, 0, 0, 1), (2, "held"): (1, 1, 0, None), (2, "all"): (1, 1, 0, 1),
    }
    for (level, group), (accepted, fm, wrong, refused) in expected.items():
        line = line_of(text, level, group)
        impostors = 3 if group == "tuned" else 2 if group == "held" else 5
        if accepted == 0:
            ok = f"accepted 0 of {impostors}" in line
        else:
            ok = f"accepted {accepted} of {impostors} =" in line
        ok = ok and f"false matches per attempt {fm} of " in line and f"({wrong} wrong finger)" in line
        if refused is not None:
            ok = ok and f"FNMR {refused} of 2 =" in line
        if not ok:
            failures.append(f"level {level} {group}: want {accepted} accepted, {fm} false matches, {wrong} wrong, "
                            f"{refused} refused; got\n{line}")
    # At 60 comparisons the fitted threshold is the level's quantile, so each
    # impostor attempt that made comparisons adds the level's target.
    for level, target in enumerate((1e-4, 2e-5, 5e-6)):
        got = float(re.search(r"the fit expects ([\d.e-]+)", line_of(text, level, "all")).group(1))
        if abs(got - 4 * target) > 0.01 * 4 * target:
            failures.append(f"level {level}: the fit expects {got}, want {4 * target:.2g}")
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
