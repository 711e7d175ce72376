#!/usr/bin/env python3
"""scripts/skip_summary.py on a small CTest JUnit report: the count, the
reasons the skipped tests gave, and the loud note only when the data folder
is missing."""
import os
import subprocess
import sys
import tempfile

REPORT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="0" skipped="3">
  <testcase name="A.Runs" status="run"><system-out>[  PASSED  ] 1 test.</system-out></testcase>
  <testcase name="B.NeedsData" status="notrun"><skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>[ RUN      ] B.NeedsData
/src/tests/b.cpp:12: Skipped
fingerprint data folder ../shared/data not found; skipped
[  SKIPPED ] B.NeedsData (0 ms)</system-out></testcase>
  <testcase name="C.NeedsData" status="notrun"><skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>/src/tests/c.cpp:40: Skipped
fingerprint data folder ../shared/data not found; skipped
[  SKIPPED ] C.NeedsData (0 ms)</system-out></testcase>
  <testcase name="D.Disabled" status="notrun"><skipped message="Disabled"/></testcase>
</testsuite>
"""


def run(script, report, data_dir):
    return subprocess.run([sys.executable, script, report, data_dir], capture_output=True, text=True,
                          check=True).stdout


def main():
    script = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "results.xml")
        with open(report, "w") as out:
            out.write(REPORT)
        missing = run(script, report, os.path.join(scratch, "no-data"))
        present = run(script, report, scratch)
    failures = []
    for text in (missing, present):
        for expected in ("3 of 4 tests skipped", "2  fingerprint data folder ../shared/data not found; skipped",
                         "1  not run (no reason in its output)"):
            if expected not in text:
                failures.append("missing %r in:\n%s" % (expected, text))
    if "KVR_DATA_DIR" not in missing or "no-data" not in missing:
        failures.append("no loud note for the missing data folder:\n" + missing)
    if "KVR_DATA_DIR" in present:
        failures.append("a note about missing data although the folder exists:\n" + present)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
