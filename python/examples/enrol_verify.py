#!/usr/bin/env python3
"""Enrols and verifies a folder of frames with the kvr package, and draws a
histogram of the comparison scores when matplotlib is installed.

Frames are image files named ..._FINGER_IMPRESSION.png or
..._FINGER_IMPRESSION_K.png (the samples/ folder of the repository, the
frames of the shared data). Every finger with frames of impressions 1 to
--enrol-impressions is enrolled from them into a fresh memory store; every
frame of a later impression is then verified: a touch of an enrolled finger is
a genuine attempt, any other an impostor attempt. For the histogram each probe
is also compared one to one with every enrolled frame, and its best score per
finger is kept.

    python3 enrol_verify.py samples --hist scores.png
"""

import argparse
import collections
import os
import re
import sys

import kvr

NAME = re.compile(r"(?:^|_)(\d+)_(\d+)(?:_(\d+))?\.(?:png|pgm|bmp|jpe?g|gif|ppm)$", re.IGNORECASE)


def frames_of(folder):
    """(finger, impression, path) of every frame file in the folder, sorted."""
    found = []
    for name in sorted(os.listdir(folder)):
        m = NAME.search(name)
        if m:
            found.append((int(m.group(1)), int(m.group(2)), os.path.join(folder, name)))
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--model", help="sensor model (default: from the first frame's size)")
    parser.add_argument("--enrol-impressions", type=int, default=4, metavar="N")
    parser.add_argument("--security-level", type=int, default=0)
    parser.add_argument("--profile", type=int, default=0)
    parser.add_argument("--hist", metavar="FILE", help="score histogram (PNG, SVG, PDF), needs matplotlib")
    args = parser.parse_args(argv)

    frames = frames_of(args.folder)
    if not frames:
        parser.error("no frames named ..._FINGER_IMPRESSION[_K].png in %s" % args.folder)
    images = {path: kvr.read_image(path) for _, _, path in frames}
    model = args.model
    if model is None:
        shape = images[frames[0][2]].shape
        model = next((m for m in ("vq20c", "vq40c", "vq60c") if kvr.frame_shape(m) == shape), None)
        if model is None:
            parser.error("a %dx%d image is not a frame of any model" % (shape[1], shape[0]))

    enrolled = collections.defaultdict(list)
    probes = []
    for finger, impression, path in frames:
        if impression <= args.enrol_impressions:
            enrolled[finger].append(path)
        else:
            probes.append((finger, path))

    counts = collections.Counter()
    genuine_scores, impostor_scores = [], []
    with kvr.Context(model) as ctx:
        ctx.security_level = args.security_level
        ctx.profile = args.profile
        ctx.adaptive_verification = False  # every probe meets the store as enrolled
        store = kvr.MemoryStore()
        for finger, paths in sorted(enrolled.items()):
            coverage = 0
            for path in paths:
                try:
                    coverage = ctx.enrol(images[path], finger, store).coverage
                except kvr.PoorTouch:
                    counts["poor touches"] += 1
                    continue
                except kvr.Error as e:
                    if e.code != kvr.ERR_NO_DATA:
                        raise
                    counts["touches without keypoints"] += 1
                    continue
            print("finger %d: %d touches, coverage %d %%" % (finger, len(paths), coverage))
        for finger, path in probes:
            result = ctx.verify(images[path], store)
            if result.outcome == kvr.Outcome.POOR_TOUCH:
                counts["poor touches"] += 1
            answer = result.matched
            genuine = finger in enrolled
            if genuine:
                counts["genuine accepted" if answer == finger else
                       "genuine refused" if answer is None else "genuine given to another finger"] += 1
            else:
                counts["impostor accepted" if answer is not None else "impostor refused"] += 1
            for other, paths in enrolled.items():
                best = max(ctx.match(images[p], images[path]).score for p in paths)
                (genuine_scores if other == finger else impostor_scores).append(best)

    print("%s, %d fingers enrolled, %d probes:" % (model, len(enrolled), len(probes)))
    for key in sorted(counts):
        print("  %s: %d" % (key, counts[key]))

    if args.hist:
        try:
            import matplotlib
            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
        except ImportError:
            print("matplotlib is not installed: no histogram drawn", file=sys.stderr)
            return 0
        fig, ax = plt.subplots(figsize=(6, 4))
        ax.hist([genuine_scores, impostor_scores], bins=30, label=["genuine", "impostor"])
        ax.set_xlabel("best score of a probe against a finger's enrolled frames")
        ax.set_ylabel("comparisons")
        ax.legend()
        fig.tight_layout()
        fig.savefig(args.hist)
        print("histogram written to %s" % args.hist)
    return 0


if __name__ == "__main__":
    sys.exit(main())
