#!/usr/bin/env python3
"""How the coverage of an enrolled finger relates to the acceptance of its next
touches: the data behind the default of KVR_SetEnrolReadyCoverage.

For each finger of the tuning sets (fvc2000-db1, fvc2000-db2, fcj2020 fingers
1-50) touches of impressions 1-4 are enrolled one by one (first one frame of
each impression, then the other frames of each), and after each enrolment the
frames (k = 0) of the later impressions are verified against the store with
adaptive updates off. Prints the acceptance per coverage band with 95 % Wilson
bounds, the counts behind it, for each model.

Usage: scripts/ready_coverage.py BUILD_DIR [MODEL...] (models: 88x88 160x160 96x176)
Settings: matching profile 1, security level 1 (the product settings).
"""
import ctypes
import csv
import math
import os
import sys
from collections import defaultdict

MODELS = {"88x88": b"vq20c", "160x160": b"vq40c", "96x176": b"vq60c"}
BANDS = [0, 100, 150, 200, 250, 300, 400, 500, 600, 800, 1000]


class Store(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_uint32), ("path", ctypes.c_char_p), ("buffer", ctypes.c_void_p),
                ("usedSize", ctypes.c_int32), ("capacity", ctypes.c_int32)]


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    return data[pos + 1:]


def wilson(k, n, z=1.96):
    if n == 0:
        return (0.0, 0.0)
    p = k / n
    d = 1 + z * z / n
    c = (p + z * z / (2 * n)) / d
    h = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / d
    return (c - h, c + h)


def tuning(row):
    return row["db"] in ("fvc2000-db1", "fvc2000-db2") or (row["db"] == "fcj2020" and int(row["finger"]) <= 50)


def run(lib, data, model):
    frames = defaultdict(dict)
    with open(os.path.join(data, "frames", "manifest.csv")) as f:
        for row in csv.DictReader(f):
            if row["model"] == model and tuning(row):
                frames[(row["db"], int(row["finger"]))][(int(row["impression"]), int(row["k"]))] = \
                    os.path.join(data, "frames", model, row["file"])
    ctx = lib.KVR_ContextInit(MODELS[model])
    lib.KVR_SetMatchingProfile(ctx, 1)
    lib.KVR_SetSecurityLevel(ctx, 1)
    lib.KVR_SetAdaptiveMode(ctx, 0, 0)
    capacity = 30600000 + 8000000
    buf = ctypes.create_string_buffer(capacity)
    accepted, probed = defaultdict(int), defaultdict(int)
    by_touch = defaultdict(lambda: [0, 0, 0])  # touches enrolled -> accepted, probed, summed coverage
    for (db, finger), shots in sorted(frames.items()):
        order = [(i, k) for k in range(3) for i in range(1, 5) if (i, k) in shots]
        probes = [read_pgm(shots[(i, 0)]) for i in range(5, 9) if (i, 0) in shots]
        store = Store(1, None, ctypes.cast(buf, ctypes.c_void_p), 0, capacity)
        for t, touch in enumerate(order, 1):
            pixels = read_pgm(shots[touch])
            coverage = lib.KVR_Enrol(ctx, pixels, len(pixels), 1, None, ctypes.byref(store))
            if coverage < 0:
                continue
            band = max(b for b in BANDS if coverage >= b)
            by_touch[t][2] += coverage * len(probes)
            for p in probes:
                r = lib.KVR_Verify(ctx, p, len(p), ctypes.byref(store))
                probed[band] += 1
                accepted[band] += 1 if r >= 0 else 0
                by_touch[t][1] += 1
                by_touch[t][0] += 1 if r >= 0 else 0
    lib.KVR_ContextDeinit(ctx)
    print(f"model {model}: acceptance of the later impressions by the coverage of the enrolled finger")
    for b in BANDS:
        n, k = probed[b], accepted[b]
        lo, hi = wilson(k, n)
        print(f"  coverage >= {b:4d} %: {k:5d} / {n:5d} accepted = {100 * k / max(n, 1):5.1f} %"
              f"  (95 % {100 * lo:5.1f} - {100 * hi:5.1f})")
    print(f"model {model}: the same by the number of touches enrolled")
    for t in sorted(by_touch):
        k, n, c = by_touch[t]
        lo, hi = wilson(k, n)
        print(f"  {t:2d} touches, mean coverage {c / max(n, 1):6.0f} %: {k:5d} / {n:5d} accepted = "
              f"{100 * k / max(n, 1):5.1f} %  (95 % {100 * lo:5.1f} - {100 * hi:5.1f})")
    sys.stdout.flush()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    lib = ctypes.CDLL(os.path.join(build, "libkvr.so"))
    lib.KVR_ContextInit.restype = ctypes.c_void_p
    lib.KVR_ContextInit.argtypes = [ctypes.c_char_p]
    for name in ("KVR_SetMatchingProfile", "KVR_SetSecurityLevel"):
        getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_int32]
    lib.KVR_SetAdaptiveMode.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32]
    lib.KVR_Enrol.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p,
                              ctypes.c_void_p]
    lib.KVR_Verify.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_void_p]
    lib.KVR_ContextDeinit.argtypes = [ctypes.c_void_p]
    data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data")
    data = os.environ.get("KVR_DATA_DIR", data)
    for model in sys.argv[2:] or list(MODELS):
        run(lib, data, model)


if __name__ == "__main__":
    main()
