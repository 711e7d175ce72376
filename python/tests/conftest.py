"""Fixtures of the Python package's tests: the repository's sample frames
(160 x 160, always present), the shared fingerprint data when at hand, and
the kvr tool for comparisons with the C interface."""

import os
import pathlib

import pytest

import kvr

SOURCE = pathlib.Path(os.environ.get("KVR_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SAMPLES = SOURCE / "samples"


def _data_dir():
    named = os.environ.get("KVR_DATA_DIR")
    if named and os.path.isdir(named):
        return pathlib.Path(named)
    return SOURCE.parent / "shared" / "data"


def require(condition, what):
    """Skips without `what`; under CI (CI=true) a missing piece fails."""
    if condition:
        return
    if os.environ.get("CI") == "true":
        pytest.fail("%s missing" % what)
    pytest.skip("%s not found" % what)


def package_environment():
    """The environment of a child interpreter that imports this kvr."""
    env = dict(os.environ)
    env["PYTHONPATH"] = str(pathlib.Path(kvr.__file__).resolve().parents[1])
    return env


@pytest.fixture(scope="session")
def sample():
    """A sample frame by finger, impression and frame number."""
    cache = {}

    def load(finger, impression, k=0):
        key = (finger, impression, k)
        if key not in cache:
            cache[key] = kvr.read_image(SAMPLES / ("fvc2002-db2_%d_%d_%d.png" % key))
        return cache[key]

    return load


@pytest.fixture(scope="session")
def enrol_plan(sample):
    """The demo's enrolment: two frames of impressions 1-4 of fingers 101-103."""
    return [(finger, sample(finger, i, k)) for finger in (101, 102, 103) for i in (1, 2, 3, 4) for k in (0, 1)]


@pytest.fixture(scope="session")
def data_frames():
    folder = _data_dir() / "frames"
    require(folder.is_dir(), "the fingerprint data folder (%s)" % folder)
    return folder


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("KVR_TOOL", "")
    require(path and os.access(path, os.X_OK), "the kvr tool (KVR_TOOL)")
    return path


@pytest.fixture
def ctx():
    with kvr.Context("vq40c") as context:
        yield context
