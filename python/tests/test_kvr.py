"""The Python package against the library: every call, errors raised with
their codes, refused input, memory stores, and results equal to the C
interface's (through the kvr tool) on the same frames."""

import json
import subprocess
import threading

import numpy as np
import pytest

import kvr

FINGERS = (101, 102, 103)
# Probes of the demo: impressions 5-8 of the enrolled fingers, 5-6 of two others.
GENUINE = [(f, i) for f in FINGERS for i in (5, 6, 7, 8)]
IMPOSTORS = [(f, i) for f in (109, 110) for i in (5, 6)]


def enrol_all(ctx, store, plan):
    return [ctx.enrol(frame, finger, store).coverage for finger, frame in plan]


# ---- frames ------------------------------------------------------------------

BAD_FRAMES = [
    (np.zeros((160, 160), np.float32), TypeError, "uint8"),
    (np.zeros((160, 160), np.int8), TypeError, "uint8"),
    (np.zeros((160, 160), np.uint16), TypeError, "uint8"),
    (np.zeros((160, 161), np.uint8), ValueError, r"\(160, 160\)"),
    (np.zeros((88, 88), np.uint8), ValueError, r"\(160, 160\)"),
    (np.zeros(160 * 160, np.uint8), ValueError, r"\(160, 160\)"),
    (np.zeros((160, 160, 1), np.uint8), ValueError, r"\(160, 160\)"),
    (np.zeros((0, 0), np.uint8), ValueError, r"\(160, 160\)"),
    (bytes(160 * 160), TypeError, "numpy.uint8 array"),
    ([[0] * 160] * 160, TypeError, "numpy.uint8 array"),
    (None, TypeError, "numpy.uint8 array"),
]


@pytest.mark.parametrize("frame, error, message", BAD_FRAMES)
def test_bad_frames_are_refused_by_every_frame_call(ctx, frame, error, message):
    store = kvr.MemoryStore()
    good = np.zeros((160, 160), np.uint8)
    calls = [
        lambda: ctx.quality(frame),
        lambda: ctx.features(frame),
        lambda: ctx.enrol(frame, 1, store),
        lambda: ctx.verify(frame, store),
        lambda: ctx.verify_finger(frame, 1, store),
        lambda: ctx.match(frame, good),
        lambda: ctx.match(good, frame),
    ]
    for call in calls:
        with pytest.raises(error, match=message):
            call()
    assert store.used_size == 0 and not any(store.buffer[:4096])


def test_model_shapes_follow_width_and_height():
    assert kvr.frame_shape("vq20c") == (88, 88)
    assert kvr.frame_shape("VQ40C") == (160, 160)
    assert kvr.frame_shape("vq60c") == (176, 96)  # 96 wide, 176 high
    with kvr.Context("vq60c") as ctx:
        with pytest.raises(ValueError, match=r"\(176, 96\)"):
            ctx.quality(np.zeros((96, 176), np.uint8))
    for bad in ("vq99", ""):
        with pytest.raises(ValueError, match="unknown sensor model"):
            kvr.Context(bad)
    with pytest.raises(TypeError):
        kvr.Context(None)


def test_non_contiguous_frames_are_copied_and_give_the_same_results(ctx, sample):
    frame = sample(101, 1)
    wide = np.zeros((160, 320), np.uint8)
    wide[:, ::2] = frame  # every other column: a strided view
    views = [wide[:, ::2], np.asfortranarray(frame), frame.T.copy().T, frame[::-1][::-1]]
    expected_quality = ctx.quality(frame)
    expected = ctx.features(frame)
    for view in views:
        assert not view.flags.c_contiguous or view is views[-1]
        assert ctx.quality(view) == expected_quality
        got = ctx.features(view)
        np.testing.assert_array_equal(got.positions, expected.positions)
        np.testing.assert_array_equal(got.descriptors, expected.descriptors)


def test_the_compiled_layer_refuses_what_the_python_layer_would_copy():
    # Called directly, the module must still never hand the library a short
    # or strided buffer.
    raw = kvr._kvr.Context("vq20c")
    with pytest.raises(ValueError):
        raw.quality(np.zeros((88, 176), np.uint8)[:, ::2])
    with pytest.raises(TypeError):
        raw.quality(np.zeros((88, 88), np.float64))
    with pytest.raises(ValueError):
        raw.quality(np.zeros((87, 88), np.uint8))
    with pytest.raises(ValueError):
        kvr._kvr.StoreView(None, bytearray(10), 11)
    with pytest.raises(TypeError):
        kvr._kvr.StoreView(None, None, 0)
    with pytest.raises(BufferError):
        kvr._kvr.StoreView(None, b"read-only bytes", 0)
    raw.close()


# ---- contexts and settings ----------------------------------------------------

def test_settings_read_back_and_refused_values_raise_with_code(ctx):
    defaults = dict(security_level=0, profile=0, adaptive_enrolment=True, adaptive_verification=True,
                    backup_policy=3, workers=1, ready_coverage=kvr.DEFAULT_READY_COVERAGE)
    assert {k: getattr(ctx, k) for k in defaults} == defaults
    ctx.security_level = 2
    ctx.profile = 1
    ctx.adaptive_enrolment = False
    ctx.adaptive_verification = False
    ctx.backup_policy = 1
    ctx.workers = 4
    ctx.ready_coverage = 400
    assert (ctx.security_level, ctx.profile, ctx.adaptive_enrolment, ctx.adaptive_verification,
            ctx.backup_policy, ctx.workers, ctx.ready_coverage) == (2, 1, False, False, 1, 4, 400)
    for name, value in [("security_level", 3), ("security_level", -1), ("profile", 2),
                        ("workers", 0), ("workers", kvr.MAX_WORKERS + 1),
                        ("ready_coverage", 0), ("ready_coverage", 10001)]:
        before = getattr(ctx, name)
        with pytest.raises(kvr.Error) as refused:
            setattr(ctx, name, value)
        assert refused.value.code == kvr.ERR_INVALID_PARAMETER == -60016
        assert refused.value.name == "KVR_ERR_INVALID_PARAMETER"
        assert getattr(ctx, name) == before
    for name, value, error in [("security_level", 2 ** 31, ValueError), ("workers", "2", TypeError),
                               ("profile", 1.0, TypeError), ("backup_policy", None, TypeError)]:
        with pytest.raises(error):
            setattr(ctx, name, value)


def test_a_closed_context_raises_on_every_call(sample):
    with kvr.Context("vq40c") as ctx:
        assert not ctx.closed
    assert ctx.closed
    ctx.close()  # a second close does nothing
    frame = sample(101, 1)
    store = kvr.MemoryStore()
    calls = [
        lambda: ctx.quality(frame), lambda: ctx.features(frame), lambda: ctx.match(frame, frame),
        lambda: ctx.enrol(frame, 1, store), lambda: ctx.verify(frame, store), lambda: ctx.list(store),
        lambda: ctx.is_enrolled(1, store), lambda: ctx.delete(1, store), lambda: ctx.verify_finger(frame, 1, store),
        lambda: setattr(ctx, "security_level", 1), lambda: setattr(ctx, "workers", 2),
        lambda: setattr(ctx, "ready_coverage", 100),
        lambda: ctx.set_store_key(bytes(32)),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="closed"):
            call()
    with pytest.raises(ValueError):
        with ctx:
            pass


def test_store_arguments_that_are_not_stores_raise(ctx, sample):
    frame = sample(101, 1)
    for store in (None, "fingers.tpl", bytearray(100), 0):
        for call in (lambda: ctx.enrol(frame, 1, store), lambda: ctx.verify(frame, store),
                     lambda: ctx.verify_finger(frame, 1, store), lambda: ctx.list(store), lambda: ctx.is_enrolled(1, store), lambda: ctx.delete(1, store)):
            with pytest.raises(TypeError, match="kvr.FileStore or a kvr.MemoryStore"):
                call()
    for finger, error in [(2 ** 31, ValueError), (1.5, TypeError), ("1", TypeError), (True, TypeError)]:
        with pytest.raises(error):
            ctx.enrol(frame, finger, kvr.MemoryStore())


# ---- library errors ----------------------------------------------------------

def test_library_errors_are_raised_with_their_code_and_leave_the_store(ctx, sample, tmp_path):
    frame = sample(101, 1)
    empty = kvr.MemoryStore()
    with pytest.raises(kvr.Error) as e:
        ctx.verify(frame, empty)
    assert (e.value.code, e.value.name) == (kvr.ERR_NO_TEMPLATE, "KVR_ERR_NO_TEMPLATE")
    assert "KVR_ERR_NO_TEMPLATE (-60000)" in str(e.value)
    with pytest.raises(kvr.Error) as e:
        ctx.enrol(frame, -5, empty)
    assert e.value.code == kvr.ERR_INVALID_PARAMETER
    with pytest.raises(kvr.PoorTouch) as e:
        ctx.enrol(np.zeros((160, 160), np.uint8), 1, empty)  # no finger: ask for another touch
    assert (e.value.code, e.value.name) == (kvr.ERR_POOR_TOUCH, "KVR_ERR_POOR_TOUCH")
    assert e.value.result.outcome == kvr.Outcome.POOR_TOUCH and not e.value.result.touch.passed
    assert empty.used_size == 0
    with pytest.raises(kvr.Error) as e:
        ctx.enrol(frame, 1, kvr.FileStore(""))
    assert e.value.code == kvr.ERR_INVALID_PARAMETER
    with pytest.raises(kvr.Error) as e:
        ctx.enrol(frame, 1, kvr.FileStore(tmp_path))  # a directory
    assert e.value.code == kvr.ERR_WRITE

    store = kvr.MemoryStore()
    ctx.enrol(frame, 1, store)
    before = store.data
    with pytest.raises(kvr.Error) as e:
        ctx.delete(2, store)
    assert e.value.code == kvr.ERR_FINGER_NOT_FOUND
    # A fixed buffer without room for an enrolment: refused, bytes untouched.
    tight = kvr.MemoryStore(before, capacity=len(before) + 1000)
    with pytest.raises(kvr.Error) as e:
        ctx.enrol(sample(101, 2), 1, tight)
    assert e.value.code == kvr.ERR_NO_MEMORY
    assert tight.data == before and tight.capacity == len(before) + 1000
    assert store.data == before

    assert kvr.error_name(-60006) == "KVR_ERR_NO_MATCH"
    assert kvr.ERROR_CODES["KVR_ERR_EMPTY_SAMPLE"] == -60021


def test_a_damaged_memory_store_is_refused_and_kept(ctx, sample):
    store = kvr.MemoryStore()
    ctx.enrol(sample(101, 1), 1, store)
    damaged = bytearray(store.data)
    damaged[len(damaged) // 2] ^= 0xFF
    bad = kvr.MemoryStore(damaged)
    for call in (lambda: ctx.verify(sample(101, 2), bad), lambda: ctx.list(bad), lambda: ctx.delete(1, bad)):
        with pytest.raises(kvr.Error) as e:
            call()
        assert e.value.code in (kvr.ERR_BAD_TEMPLATE, kvr.ERR_EMPTY_SAMPLE)
    assert bad.data == bytes(damaged)


# ---- result records -------------------------------------------------------------

def test_verify_reports_scores_margins_and_touch_checks(ctx, enrol_plan, sample):
    store = kvr.MemoryStore()
    enrol_all(ctx, store, enrol_plan)
    ctx.adaptive_verification = False
    for (f, i), result in zip(GENUINE + IMPOSTORS, [ctx.verify(sample(f, i), store) for f, i in GENUINE + IMPOSTORS]):
        assert result.touch.passed and result.touch.foreground_percent >= 50
        assert result.fingers_compared == len(FINGERS) and result.samples_compared >= len(FINGERS)
        assert result.other_score is not None and result.threshold > 0
        if result.accepted:
            assert (result.finger, result.matched, result.code) == (f, f, f) and result.margin >= 0
            assert bool(result)
        else:
            assert result.outcome == kvr.Outcome.NO_MATCH and result.matched is None and result.margin < 0
            assert result.code == kvr.ERR_NO_MATCH and not result
    accepted = [ctx.verify(sample(f, i), store).accepted for f, i in GENUINE]
    assert sum(accepted) >= len(GENUINE) // 2


BAD_TOUCHES = [
    ("blank white", np.full((160, 160), 255, np.uint8)),
    ("black", np.zeros((160, 160), np.uint8)),
    ("noise", np.random.default_rng(3).integers(0, 256, (160, 160), dtype=np.uint8)),
    ("stripes, 9 px", (128 + 100 * np.sin(2 * np.pi * np.add.outer(np.arange(160) * 0.48,
                                                                 np.arange(160) * 0.88) / 9)).astype(np.uint8)),
]


@pytest.mark.parametrize("name, frame", BAD_TOUCHES)
def test_poor_touches_are_an_outcome_of_verify_and_an_error_of_enrol(ctx, sample, name, frame):
    store = kvr.MemoryStore()
    ctx.enrol(sample(101, 1), 101, store)  # adaptive verification stays on: nothing may change
    before = store.data
    for result in (ctx.verify(frame, store), ctx.verify_finger(frame, 101, store)):
        assert result.outcome == kvr.Outcome.POOR_TOUCH and result.code == kvr.ERR_POOR_TOUCH, name
        assert not result.touch.passed and result.matched is None and result.fingers_compared == 0
    with pytest.raises(kvr.PoorTouch) as e:
        ctx.enrol(frame, 101, store)
    assert isinstance(e.value, kvr.Error) and e.value.code == kvr.ERR_POOR_TOUCH
    assert not e.value.result.touch.passed
    with pytest.raises(kvr.PoorTouch):
        ctx.enrol(frame, 102, store)
    assert store.data == before and ctx.list(store) == [101]


def test_verify_finger_compares_the_claimed_finger_only(ctx, enrol_plan, sample):
    store = kvr.MemoryStore()
    enrol_all(ctx, store, enrol_plan)
    ctx.adaptive_verification = False
    probe = next(sample(f, i) for f, i in GENUINE if f == 101 and ctx.verify(sample(f, i), store).matched == 101)
    claimed = ctx.verify_finger(probe, 101, store)
    assert claimed.accepted and claimed.finger == 101 and claimed.fingers_compared == 1
    assert claimed.other_score is None
    other = ctx.verify_finger(probe, 102, store)  # the touch is 101's: no match for 102
    assert other.outcome == kvr.Outcome.NO_MATCH and other.matched is None and other.finger == 102
    before = store.data
    for finger, code in [(104, kvr.ERR_FINGER_NOT_FOUND), (-1, kvr.ERR_INVALID_PARAMETER)]:
        with pytest.raises(kvr.Error) as e:
            ctx.verify_finger(probe, finger, store)
        assert (e.value.code, e.value.name) == (code, kvr.error_name(code)) and e.value.result is None
    assert kvr.ERR_FINGER_NOT_FOUND == -60005
    with pytest.raises(kvr.Error) as e:
        ctx.verify_finger(probe, 101, kvr.MemoryStore())
    assert e.value.code == kvr.ERR_NO_TEMPLATE
    for finger, error in [(2 ** 31, ValueError), (None, TypeError), (1.0, TypeError)]:
        with pytest.raises(error):
            ctx.verify_finger(probe, finger, store)
    assert store.data == before


def test_enrolment_reports_progress_near_duplicates_and_ready(ctx, sample):
    store = kvr.MemoryStore()
    ctx.ready_coverage = 150
    first = ctx.enrol(sample(101, 1), 101, store)
    assert first.outcome == kvr.Outcome.ENROLLED and first.touch.passed
    assert first.added_percent == first.coverage > 0 and not first.merged and not first.near_duplicate
    assert first.ready_coverage == 150 and first.ready == (first.coverage >= 150)
    again = ctx.enrol(sample(101, 1), 101, store)  # the same frame adds nothing
    assert again.near_duplicate and again.added_percent < 3 and again.coverage >= first.coverage - 3
    results = [ctx.enrol(sample(101, i, k), 101, store) for i in (2, 3, 4) for k in (0, 1)]
    coverages = [first.coverage, again.coverage] + [r.coverage for r in results]
    for previous, result in zip(coverages[1:], results):
        assert result.added_percent == result.coverage - previous
        assert result.ready == (result.coverage >= 150)
    assert results[-1].ready and any(r.merged for r in results)
    ctx.ready_coverage = 10000  # the same finger is no longer ready by this setting
    assert not ctx.enrol(sample(101, 5), 101, store).ready


# ---- stores -------------------------------------------------------------------

def test_memory_store_round_trip_through_a_file(ctx, enrol_plan, sample, tmp_path):
    store = kvr.MemoryStore()
    enrol_all(ctx, store, enrol_plan)
    assert ctx.list(store) == list(FINGERS)
    assert ctx.is_enrolled(102, store) and not ctx.is_enrolled(104, store)
    saved = tmp_path / "memory.tpl"
    store.save(saved)
    assert saved.read_bytes() == store.data and len(store.data) == store.used_size > 0

    ctx.adaptive_verification = False
    again = kvr.MemoryStore.load(saved)
    answers = [ctx.verify(sample(f, i), again) for f, i in GENUINE + IMPOSTORS]
    assert again.data == store.data  # no updates: the store is unchanged
    assert any(a.matched == f for a, (f, _) in zip(answers, GENUINE))
    assert all(a.matched is None for a in answers[len(GENUINE):])

    # The same bytes serve as a file store, and in a caller's own bytearray.
    as_file = kvr.FileStore(saved)
    assert [ctx.verify(sample(f, i), as_file) for f, i in GENUINE + IMPOSTORS] == answers
    buffer = bytearray(store.data) + bytearray(100)
    in_place = kvr.MemoryStore.on(buffer, store.used_size)
    ctx.delete(101, in_place)
    assert ctx.list(in_place) == [102, 103]
    assert in_place.buffer is buffer and bytes(buffer[: in_place.used_size]) == in_place.data
    assert ctx.list(kvr.MemoryStore()) == []


def test_memory_and_file_stores_hold_the_same_template(ctx, enrol_plan, sample, tmp_path):
    # Stores carry random finger identifiers and seeds, so equal stores have
    # equal sizes and answers rather than equal bytes.
    memory, file = kvr.MemoryStore(), kvr.FileStore(tmp_path / "a" / "fingers.tpl")
    coverages = enrol_all(ctx, memory, enrol_plan)
    assert enrol_all(ctx, file, enrol_plan) == coverages
    assert coverages[1] > coverages[0] > 0
    assert len((tmp_path / "a" / "fingers.tpl").read_bytes()) == memory.used_size
    ctx.adaptive_verification = False
    probes = [sample(f, i) for f, i in GENUINE + IMPOSTORS]
    assert [ctx.verify(p, file).matched for p in probes] == [ctx.verify(p, memory).matched for p in probes]


def test_memory_store_arguments_are_checked():
    with pytest.raises(TypeError):
        kvr.MemoryStore.on(b"bytes are read-only")
    with pytest.raises(ValueError):
        kvr.MemoryStore.on(bytearray(10), 11)
    with pytest.raises(ValueError):
        kvr.MemoryStore(b"12345", capacity=4)
    with pytest.raises(ValueError):
        kvr.MemoryStore(capacity=2 ** 31)


def test_authenticated_stores_need_their_key(sample):
    key = bytes(range(32))
    frame = sample(101, 1)
    with kvr.Context("vq40c") as owner, kvr.Context("vq40c") as stranger:
        owner.store_key = key
        assert owner.has_store_key
        with pytest.raises(AttributeError):
            owner.store_key
        store = kvr.MemoryStore()
        owner.enrol(frame, 1, store)
        assert owner.list(store) == [1]
        with pytest.raises(kvr.Error) as e:
            stranger.list(store)
        assert e.value.code == kvr.ERR_BAD_TEMPLATE
        stranger.set_store_key(bytearray(32))  # another key
        with pytest.raises(kvr.Error) as e:
            stranger.verify(frame, store)
        assert e.value.code == kvr.ERR_BAD_TEMPLATE
        for bad, error in [(bytes(31), ValueError), (bytes(33), ValueError), ("k" * 32, TypeError)]:
            with pytest.raises(error):
                owner.set_store_key(bad)
        assert owner.list(store) == [1]  # a refused key keeps the one in force
        owner.store_key = None
        assert not owner.has_store_key
        with pytest.raises(kvr.Error):
            owner.list(store)


# ---- evaluation calls ------------------------------------------------------

def test_features_and_match(ctx, sample):
    f = ctx.features(sample(101, 1))
    assert len(f) > 20
    assert f.positions.shape == (len(f), 2) and f.positions.dtype == np.int32
    assert f.descriptors.shape == (len(f), 144) and f.descriptors.dtype == np.uint8
    assert f.counts.shape == f.status.shape == (len(f),)
    assert ((f.positions >= 0) & (f.positions < 160)).all()
    assert len(ctx.features(np.zeros((160, 160), np.uint8))) == 0

    same = ctx.match(sample(101, 1), sample(101, 1))
    assert same.accepted and same.score >= same.threshold
    assert same.template_keypoints == same.probe_keypoints == len(f)
    other = ctx.match(sample(101, 1), sample(110, 5))
    assert not other.accepted and other.score < other.threshold
    ctx.security_level = 2
    assert ctx.match(sample(101, 1), sample(101, 1)).threshold > same.threshold
    ctx.profile = 1
    consensus = ctx.match(sample(101, 1), sample(101, 1))
    assert consensus.accepted and consensus.score > 1  # the accurate profile's scale


def test_one_context_shared_by_threads_gives_the_single_thread_answers(ctx, sample):
    frames = [sample(f, i) for f, i in GENUINE]
    expected = [ctx.quality(frame) for frame in frames]
    results = [None] * 4

    def work(slot):
        results[slot] = [ctx.quality(frame) for frame in frames]

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 4


def test_read_image_reports_why_it_cannot(tmp_path):
    (tmp_path / "empty.png").write_bytes(b"")
    (tmp_path / "text.png").write_text("not an image")
    for name in ("missing.png", "empty.png", "text.png", "."):
        with pytest.raises(OSError):
            kvr.read_image(tmp_path / name)


# ---- the same answers as the C interface, through the tool -----------------

def run_tool(tool, *args):
    done = subprocess.run([tool, *map(str, args), "--json"], capture_output=True, text=True)
    assert done.returncode in (0, 1), done.stderr
    return json.loads(done.stdout)


TOOL_OUTCOMES = {"accepted": kvr.Outcome.ACCEPTED, "no match": kvr.Outcome.NO_MATCH,
                 "no keypoints": kvr.Outcome.NO_KEYPOINTS, "poor touch": kvr.Outcome.POOR_TOUCH}


def assert_same_results(report, ours):
    """The tool's `verify --json` touches against our result records, field by field."""
    theirs = report["touches"]
    assert len(theirs) == len(ours)
    for t, r in zip(theirs, ours):
        assert (TOOL_OUTCOMES[t["outcome"]], t["finger"]) == (r.outcome, r.matched), t["image"]
        touch = t["touch"]
        assert (touch["passed"], touch["foregroundPercent"], touch["ridgeContrast"], touch["ridgePercent"]) == (
            r.touch.passed, r.touch.foreground_percent, r.touch.ridge_contrast, r.touch.ridge_percent)
        if r.outcome in (kvr.Outcome.ACCEPTED, kvr.Outcome.NO_MATCH):
            assert t["scoredFinger"] == r.finger
            assert t["score"] == pytest.approx(r.score, rel=1e-6, abs=1e-6)
            assert t["threshold"] == pytest.approx(r.threshold, rel=1e-6, abs=1e-6)
            assert t["margin"] == pytest.approx(r.margin, rel=1e-5, abs=1e-5)
            assert (t["otherScore"] is None) == (r.other_score is None)
            assert (t["fingersCompared"], t["samplesCompared"]) == (r.fingers_compared, r.samples_compared)


def test_results_equal_the_tools_on_the_samples(ctx, tool, sample, enrol_plan, tmp_path):
    from conftest import SAMPLES
    path = lambda f, i, k=0: SAMPLES / ("fvc2002-db2_%d_%d_%d.png" % (f, i, k))
    frames = [path(f, i) for f, i in GENUINE + IMPOSTORS]

    report = run_tool(tool, "quality", *frames)
    assert [img["quality"] for img in report["images"]] == [ctx.quality(kvr.read_image(p)) for p in frames]

    report = run_tool(tool, "features", path(101, 5))
    ours = ctx.features(sample(101, 5))
    theirs = report["images"][0]["keypoints"]
    assert [[k["x"], k["y"]] for k in theirs] == ours.positions.tolist()
    assert [k["descriptor"] for k in theirs] == [bytes(d).hex() for d in ours.descriptors]

    store_path = tmp_path / "tool.tpl"
    tool_coverage = []
    for finger in FINGERS:
        touches = [path(finger, i, k) for i in (1, 2, 3, 4) for k in (0, 1)]
        report = run_tool(tool, "enrol", "--store", store_path, "--finger", finger, *touches)
        tool_coverage += [t["coverage"] for t in report["touches"]]
    store = kvr.MemoryStore()
    assert enrol_all(ctx, store, enrol_plan) == tool_coverage
    assert len(store_path.read_bytes()) == store.used_size

    report = run_tool(tool, "verify", "--store", store_path, "--adaptive", "0", *frames)
    ctx.adaptive_verification = False
    assert_same_results(report, [ctx.verify(kvr.read_image(p), store) for p in frames])
    report = run_tool(tool, "verify", "--store", store_path, "--adaptive", "0", "--finger", 102, *frames)
    assert_same_results(report, [ctx.verify_finger(kvr.read_image(p), 102, store) for p in frames])


@pytest.mark.parametrize("model", ["vq20c", "vq60c"])
def test_results_equal_the_tools_on_the_shared_frames(tool, data_frames, model, tmp_path):
    size = {"vq20c": "88x88", "vq60c": "96x176"}[model]
    folder = data_frames / size
    touches = sorted(p for i in (1, 2, 3, 4) for p in folder.glob("fvc2000-db1_101_%d_*.pgm" % i))
    probes = sorted(p for f in (101, 102) for i in (5, 6, 7, 8) for p in folder.glob("fvc2000-db1_%d_%d_*.pgm" % (f, i)))
    assert len(touches) >= 4 and len(probes) >= 8
    with kvr.Context(model) as ctx:
        ctx.adaptive_verification = False
        store = kvr.MemoryStore()
        ours = [ctx.enrol(kvr.read_image(p), 101, store).coverage for p in touches]
        store_path = tmp_path / "tool.tpl"
        report = run_tool(tool, "enrol", "--store", store_path, "--finger", 101, *touches)
        assert [t["coverage"] for t in report["touches"]] == ours
        assert len(store_path.read_bytes()) == store.used_size
        report = run_tool(tool, "verify", "--store", store_path, "--adaptive", "0", *probes)
        assert_same_results(report, [ctx.verify(kvr.read_image(p), store) for p in probes])
        report = run_tool(tool, "verify", "--store", store_path, "--adaptive", "0", "--finger", 101, *probes)
        assert_same_results(report, [ctx.verify_finger(kvr.read_image(p), 101, store) for p in probes])
        report = run_tool(tool, "quality", *probes)
        assert [i["quality"] for i in report["images"]] == [ctx.quality(kvr.read_image(p)) for p in probes]


def test_the_example_enrols_verifies_and_counts(tmp_path):
    from conftest import SOURCE, SAMPLES, package_environment
    import sys
    done = subprocess.run([sys.executable, str(SOURCE / "python" / "examples" / "enrol_verify.py"), str(SAMPLES),
                           "--hist", str(tmp_path / "scores.png")], capture_output=True, text=True,
                          env=package_environment())
    assert done.returncode == 0, done.stderr
    assert "vq40c, 3 fingers enrolled, 16 probes:" in done.stdout
    assert "impostor accepted" not in done.stdout
    assert "genuine accepted" in done.stdout
