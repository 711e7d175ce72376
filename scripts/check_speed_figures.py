#!/usr/bin/env python3
"""Checks the documented speed of profile 1 against itself, the header and,
when given, a benchmark's output.

    check_speed_figures.py docs/evaluation.md include/kvr.h [bench_profiles.json]

The page's table of ten impostor touches gives profile 0 / profile 1 in ms
and their factor; the line after it gives the single impostor touch and the
range of its factors; kvr.h states the range of the factor in words. The
check fails when a factor is not the quotient of its own figures, when a
stated range does not cover the figures, or, with the JSON output of
`bench_profiles --benchmark_filter=BM_VerifyImpostor --benchmark_repetitions=N
--benchmark_out=FILE`, when a figure is more than 15 % (a factor more than
0.15) away from the medians of that run. Timings depend on the machine and
its load, so the benchmark check belongs to whoever reruns the benchmark on
the machine the figures were measured on.
"""
import json
import re
import sys

MODELS = {"88×88": 0, "160×160": 1, "96×176": 2}
TOLERANCE = 0.15


def fail(problems):
    for p in problems:
        print("speed figures: " + p, file=sys.stderr)
    sys.exit(1 if problems else 0)


def readme_figures(text):
    """The ten-impostor table {(model, level): (p0, p1, factor)} and the
    single-touch pairs [(model, level, p0, p1)] with their stated range."""
    table = {}
    row = re.compile(r"^\| (\S+) \| ([\d.]+) / ([\d.]+) ms, ([\d.]+)× \([^)]*\) \| ([\d.]+) / ([\d.]+) ms, ([\d.]+)× \([^)]*\) \|$")
    for line in text.splitlines():
        m = row.match(line)
        if m and m.group(1) in MODELS:
            model = MODELS[m.group(1)]
            table[(model, 0)] = tuple(float(m.group(i)) for i in (2, 3, 4))
            table[(model, 1)] = tuple(float(m.group(i)) for i in (5, 6, 7))
    single = []
    m = re.search(r"The single impostor touch the benchmark has always used costs (.*?): ([\d.]+)-([\d.]+) times",
                  text, re.S)
    stated = None
    if m:
        stated = (float(m.group(2)), float(m.group(3)))
        body = " ".join(m.group(1).split())
        for part in re.finditer(r"([\d.]+) / ([\d.]+), ([\d.]+) / ([\d.]+) ms at (\S+?)(?: \(levels 0 and 1\))?(?:,| and|$)",
                                body):
            model = MODELS.get(part.group(5))
            if model is None:
                continue
            single.append((model, 0, float(part.group(1)), float(part.group(2))))
            single.append((model, 1, float(part.group(3)), float(part.group(4))))
    return table, single, stated


def header_range(text):
    m = re.search(r"costs about\s+\*?\s*([\d.]+) to ([\d.]+) times as much as under profile 0", text)
    return (float(m.group(1)), float(m.group(2))) if m else None


def bench_medians(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    medians = {}
    for b in doc.get("benchmarks", []):
        m = re.match(r"(BM_VerifyImpostors?)/(\d)/(\d)/(\d)_median$", b.get("name", ""))
        if m:
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
            medians[(m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4)))] = b["cpu_time"] * scale
    return medians


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    readme = open(sys.argv[1], encoding="utf-8").read()
    header = open(sys.argv[2], encoding="utf-8").read()
    table, single, stated = readme_figures(readme)
    problems = []
    if len(table) != 6:
        problems.append("the page's table of ten impostor touches has %d of its 6 cells" % len(table))
    if len(single) != 6 or stated is None:
        problems.append("the page's line on the single impostor touch was not found whole")
    for (model, level), (p0, p1, factor) in sorted(table.items()):
        if abs(p1 / p0 - factor) > 0.011:
            problems.append("model %d level %d: %.4g / %.4g ms is %.2f×, not %.2f×" % (model, level, p0, p1, p1 / p0,
                                                                                      factor))
    if stated and single:
        factors = [p1 / p0 for _, _, p0, p1 in single]
        if round(min(factors), 2) < stated[0] - 0.005 or round(max(factors), 2) > stated[1] + 0.005:
            problems.append("single touch: factors %.2f-%.2f, the page says %.2f-%.2f" %
                            (min(factors), max(factors), stated[0], stated[1]))
    claimed = header_range(header)
    if claimed is None:
        problems.append("kvr.h states no range for profile 1's cost")
    elif table:
        factors = [f for _, _, f in table.values()]
        if round(min(factors), 1) < claimed[0] or round(max(factors), 1) > claimed[1]:
            problems.append("kvr.h says %.1f to %.1f times, the page's table %.2f-%.2f" %
                            (claimed[0], claimed[1], min(factors), max(factors)))
    if len(sys.argv) == 4:
        medians = bench_medians(sys.argv[3])
        checks = [("BM_VerifyImpostors", m, l, p0, p1) for (m, l), (p0, p1, _) in table.items()]
        checks += [("BM_VerifyImpostor", m, l, p0, p1) for m, l, p0, p1 in single]
        for name, model, level, p0, p1 in checks:
            got0, got1 = medians.get((name, model, 0, level)), medians.get((name, model, 1, level))
            if got0 is None or got1 is None:
                problems.append("%s model %d level %d: not in the benchmark output" % (name, model, level))
                continue
            for documented, measured, profile in ((p0, got0, 0), (p1, got1, 1)):
                if abs(measured / documented - 1) > TOLERANCE:
                    problems.append("%s model %d profile %d level %d: documented %.4g ms, measured %.4g ms" %
                                    (name, model, profile, level, documented, measured))
            if abs(got1 / got0 - p1 / p0) > TOLERANCE:
                problems.append("%s model %d level %d: documented factor %.2f, measured %.2f" %
                                (name, model, level, p1 / p0, got1 / got0))
    fail(problems)
    return 0


if __name__ == "__main__":
    sys.exit(main())
