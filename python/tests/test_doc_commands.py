"""The commands shown in the topic pages under docs/ run as written.

Every `build/tools/kvr ...` line of a page's sh blocks runs in a scratch
folder where the names the pages use stand for real files (frame.png, a.png,
... are sample frames, DATA a folder of them, print1.png a whole impression);
it must end with 0 or 1 (1 is a negative answer such as "no match"). The
Python page's example runs as it stands. Commands over the whole data folder
(minutes of evaluation) run only with KVR_DOC_LONG=1; the install commands are
what the InstallAndConsume test and scripts/deb.sh run."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import SAMPLES, SOURCE, _data_dir, package_environment

DOCS = SOURCE / "docs"
LONG = os.environ.get("KVR_DOC_LONG") == "1"


def sh_lines(page):
    text = (DOCS / page).read_text(encoding="utf-8")
    lines = []
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        lines += [line for line in block.replace("\\\n", " ").splitlines() if line.startswith("build/tools/kvr ")]
    return lines


def scratch(tmp_path):
    """The files the pages' commands name."""
    sample = lambda f, i, k=0: SAMPLES / ("fvc2002-db2_%d_%d_%d.png" % (f, i, k))
    for name, source in {"frame.png": sample(101, 1), "a.png": sample(101, 1), "b.png": sample(101, 2),
                         "c.png": sample(101, 3), "probe.png": sample(101, 5)}.items():
        shutil.copy(source, tmp_path / name)
    data = tmp_path / "DATA"
    data.mkdir()
    for path in SAMPLES.glob("fvc2002-db2_*.png"):
        finger, impression, k = path.stem.split("_")[1:]
        shutil.copy(path, data / ("%s_%s_%s.png" % (finger, impression, k)))
    prints = _data_dir() / "prints" / "fvc2002-db2"
    if prints.is_dir():
        shutil.copy(prints / "101_1.png", tmp_path / "print1.png")
        shutil.copy(prints / "101_2.png", tmp_path / "print2.png")
    return tmp_path


@pytest.mark.parametrize("page", ["tool.md", "evaluation.md"])
def test_the_pages_kvr_commands_run(page, tool, tmp_path):
    lines = sh_lines(page)
    assert lines, "no kvr commands found in docs/%s" % page
    folder = scratch(tmp_path)
    # A store for the commands that read one before any page line makes it.
    subprocess.run([tool, "enrol", "--store", "my.tpl", "--finger", "1", "a.png", "b.png"], cwd=folder,
                   check=True, capture_output=True)
    ran, left = 0, []
    for line in lines:
        command = line.replace("build/tools/kvr", tool, 1)
        # The attempt sets under build-attempts/ are made by the scripts the
        # page names first, from the whole data folder: long runs too.
        if "build-attempts" in command:
            left.append(line)
            continue
        if "../shared/data" in command:
            if not LONG:
                left.append(line)
                continue
            command = command.replace("../shared/data", str(_data_dir()))
        if ("print1.png" in command) and not (folder / "print1.png").exists():
            left.append(line)
            continue
        done = subprocess.run(["bash", "-c", command], cwd=folder, capture_output=True, text=True, timeout=600)
        assert done.returncode in (0, 1), "%s\n%s%s" % (line, done.stdout[-2000:], done.stderr[-2000:])
        ran += 1
    assert ran >= len(lines) - len(left) and ran > 0
    if page == "tool.md":
        assert (folder / "my.tpl").exists()
    else:
        for picture in ("keypoints.png", "match.png", "quality.png", "area.png"):
            assert (folder / picture).stat().st_size > 0, picture


def test_the_python_pages_example_runs(tmp_path):
    text = (DOCS / "python.md").read_text(encoding="utf-8")
    example = re.findall(r"```python\n(.*?)```", text, re.S)[0]
    example = example.replace('"samples/', '"%s/' % SAMPLES)
    done = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, capture_output=True, text=True,
                          env=package_environment())
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == "101"
    assert (tmp_path / "fingers-memory.tpl").stat().st_size > 0
