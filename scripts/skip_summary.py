#!/usr/bin/env python3
"""Summarises the tests that CTest skipped, with the reason each one gave.

Usage: skip_summary.py RESULTS.xml DATA_DIR
RESULTS.xml is CTest's --output-junit file; DATA_DIR the folder of real
fingerprint images the tests look for (empty or missing: they were skipped).
"""
import collections
import os
import re
import sys
import xml.etree.ElementTree as ElementTree


def skip_reason(output):
    """The message a GoogleTest skip printed, or a note that there was none."""
    lines = (output or "").splitlines()
    for i, line in enumerate(lines):
        if re.search(r":\d+: Skipped$", line):
            reason = []
            for follow in lines[i + 1:]:
                if follow.startswith("[  SKIPPED ]"):
                    break
                reason.append(follow.strip())
            return " ".join(r for r in reason if r) or "no reason given"
    return "not run (no reason in its output)"


def main():
    results, data_dir = sys.argv[1], sys.argv[2]
    if not os.path.exists(results):
        print("test.sh: no test results at %s" % results)
        return
    cases = ElementTree.parse(results).getroot().iter("testcase")
    total = 0
    reasons = collections.Counter()
    for case in cases:
        total += 1
        if case.get("status") in ("notrun", "skipped") or case.find("skipped") is not None:
            out = case.find("system-out")
            reasons[skip_reason(out.text if out is not None else "")] += 1
    skipped = sum(reasons.values())
    print()
    if skipped == 0:
        print("==== all %d tests ran ====" % total)
    else:
        print("==== %d of %d tests skipped ====" % (skipped, total))
        for reason, count in reasons.most_common():
            print("  %4d  %s" % (count, reason))
    if not os.path.isdir(data_dir):
        bar = "!" * 78
        print()
        print(bar)
        print("!! The fingerprint data folder was not found at")
        print("!!     %s" % data_dir)
        print("!! so every test that needs real images was skipped (under CI=true they fail).")
        print("!! The folder is not part of the repository; docs/install.md, section \"Test data\",")
        print("!! says where to get it. Place it there, or point KVR_DATA_DIR at it:")
        print("!!     KVR_DATA_DIR=/path/to/data scripts/test.sh")
        print(bar)


if __name__ == "__main__":
    main()
