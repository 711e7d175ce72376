#!/usr/bin/env python3
"""Cuts 88x88 frames out of the middle of larger frames laid out like the shared ones.

The shared 88x88 frames are cut from larger captures; this does the same with synthetic frames of a larger
model (scripts/synth_impostors.sh), one cut at the centre of each, so that one run of synthetic fingers gives
impostor touches for 88x88 as well. Writes OUT/88x88/<same file name> and OUT/manifest.csv.

Usage: cut_frames.py FRAMES MODEL OUT   (MODEL: the larger model's folder, e.g. 160x160)
"""
import csv
import os
import sys

SIZE = 88


def cut(data):
    """The centre SIZE x SIZE pixels of a binary 8-bit PGM."""
    head = data[:64].split(maxsplit=4)
    if head[0] != b"P5" or head[3] != b"255":
        raise ValueError("not an 8-bit binary PGM")
    w, h = int(head[1]), int(head[2])
    if w < SIZE or h < SIZE:
        raise ValueError(f"{w}x{h} is smaller than {SIZE}x{SIZE}")
    pixels = data[len(data) - w * h:]  # the pixels end the file
    x0, y0 = (w - SIZE) // 2, (h - SIZE) // 2
    rows = (pixels[(y0 + y) * w + x0:(y0 + y) * w + x0 + SIZE] for y in range(SIZE))
    return b"P5\n%d %d\n255\n" % (SIZE, SIZE) + b"".join(rows)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    src, model, out = sys.argv[1:4]
    os.makedirs(os.path.join(out, f"{SIZE}x{SIZE}"), exist_ok=True)
    rows = []
    with open(os.path.join(src, "manifest.csv"), newline="") as f:
        for r in csv.DictReader(f):
            if r["model"] != model:
                continue
            with open(os.path.join(src, model, r["file"]), "rb") as image:
                data = cut(image.read())
            with open(os.path.join(out, f"{SIZE}x{SIZE}", r["file"]), "wb") as image:
                image.write(data)
            rows.append(dict(r, model=f"{SIZE}x{SIZE}"))
    with open(os.path.join(out, "manifest.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=["model", "file", "db", "finger", "impression", "k"])
        w.writeheader()
        w.writerows(rows)
    print(f"{len(rows)} cuts in {out}")


if __name__ == "__main__":
    main()
