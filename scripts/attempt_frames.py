#!/usr/bin/env python3
"""Lays out one frames folder for the per-attempt checks of profile 1.

Links the shared frames and, when given, the synthetic impostor frames of
scripts/synth_impostors.sh into OUT/<model>/ with one manifest.csv, and splits
fcj2020 into two sets by finger: fcj2020-tune (fingers 1-50), used for tuning,
and fcj2020-held (fingers 51-100), kept back from it. File names stay as they
are, so coverage lists still apply.

Usage: attempt_frames.py SHARED_FRAMES OUT [--synth SYNTH_FRAMES]
"""
import argparse
import csv
import os

SPLIT = 50  # fcj2020 fingers up to this one are tuned on


def layout(shared, out, synth=None):
    """Writes the links and the manifest; returns the number of frames."""
    rows = []
    for folder in [shared] + ([synth] if synth else []):
        with open(os.path.join(folder, "manifest.csv"), newline="") as f:
            for r in csv.DictReader(f):
                if r["db"] == "fcj2020":
                    r["db"] = "fcj2020-tune" if int(r["finger"]) <= SPLIT else "fcj2020-held"
                rows.append((folder, r))
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "manifest.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["model", "file", "db", "finger", "impression", "k"])
        for folder, r in rows:
            target = os.path.join(out, r["model"], r["file"])
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if not os.path.lexists(target):
                os.symlink(os.path.abspath(os.path.join(folder, r["model"], r["file"])), target)
            w.writerow([r["model"], r["file"], r["db"], r["finger"], r["impression"], r["k"]])
    return len(rows)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("shared")
    p.add_argument("out")
    p.add_argument("--synth")
    a = p.parse_args()
    print(layout(a.shared, a.out, a.synth), "frames in", a.out)


if __name__ == "__main__":
    main()
