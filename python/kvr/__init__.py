"""Fingerprint recognition for small-area sensors, from Python.

A thin layer over the library's C interface (kvr.h): a :class:`Context` for one
sensor model with the settings as properties, file and memory stores, and the
calls a host or an evaluation needs::

    import kvr
    with kvr.Context("vq20c") as ctx:
        store = kvr.MemoryStore()
        progress = ctx.enrol(frame, 1, store)   # EnrolResult: coverage, ready, ...
        result = ctx.verify(probe, store)       # VerifyResult: outcome, finger, score, ...
        if result.accepted:
            print("finger", result.finger, "margin", result.margin)
        elif result.outcome == kvr.Outcome.POOR_TOUCH:
            print("touch again")

Frames are 2-D ``numpy.uint8`` arrays of the model's shape (height, width):
(88, 88) for vq20c, (160, 160) for vq40c, (176, 96) for vq60c. A frame of
another dtype raises TypeError, of another shape ValueError; a frame whose rows
do not lie one after another in memory (a slice, a transposed view) is copied
first. A library error code is raised as :class:`Error`, which carries the code
and its name; a touch that fails the touch checks is an outcome of
verification and raises :class:`PoorTouch` (an :class:`Error`) from enrolment.
"""

import enum
import os
import threading
from dataclasses import dataclass
from typing import List, NamedTuple, Optional

import numpy as np

from . import _kvr

__all__ = [
    "Context", "Error", "PoorTouch", "FileStore", "MemoryStore", "Features", "Match",
    "Outcome", "TouchChecks", "VerifyResult", "EnrolResult", "DEFAULT_READY_COVERAGE",
    "frame_shape", "read_image", "error_name", "ERROR_CODES", "MEMORY_CHUNK_SIZE",
    "MAX_WORKERS", "__version__",
]

__version__ = _kvr.version()

#: Free bytes a memory store must offer before an enrolment (30,600,000).
MEMORY_CHUNK_SIZE = _kvr.MEMORY_CHUNK_SIZE
#: The largest worker count :attr:`Context.workers` takes.
MAX_WORKERS = _kvr.MAX_WORKERS
#: The coverage (per cent of one frame) from which enrolment reports a finger
#: ready unless :attr:`Context.ready_coverage` says otherwise.
DEFAULT_READY_COVERAGE = _kvr.DEFAULT_READY_COVERAGE
#: Every error code of the library by name, e.g. ``ERROR_CODES["KVR_ERR_NO_MATCH"]``.
ERROR_CODES = dict(_kvr.ERROR_CODES)
globals().update({name[len("KVR_"):]: code for name, code in ERROR_CODES.items()})
__all__ += [name[len("KVR_"):] for name in ERROR_CODES]

_INT32_MIN, _INT32_MAX = -(2 ** 31), 2 ** 31 - 1


class Error(Exception):
    """A library error code: ``code`` (negative), ``name`` ("KVR_ERR_..."), and
    its meaning as the message. ``result`` is the call's result record
    (:class:`VerifyResult` or :class:`EnrolResult`) where the library filled
    one before it failed, else None."""

    def __init__(self, code: int, result=None):
        self.code = code
        self.name = _kvr.error_name(code)
        self.result = result
        super().__init__("%s (%d): %s" % (self.name, code, _kvr.error_meaning(code)))


class PoorTouch(Error):
    """KVR_ERR_POOR_TOUCH from enrolment: the frame failed the touch checks
    (no finger, too little of it, or no ridges) and nothing was stored; ask
    for another touch. ``result.touch`` holds the measures."""


def _error(code: int, result=None) -> Error:
    return PoorTouch(code, result) if code == ERROR_CODES["KVR_ERR_POOR_TOUCH"] else Error(code, result)


def error_name(code: int) -> str:
    """The name of a library error code, e.g. "KVR_ERR_NO_MATCH"."""
    return _kvr.error_name(_int32(code, "code"))


def _checked(code: int) -> int:
    if code < 0:
        raise _error(code)
    return code


def _int32(value, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError("%s must be an integer, not %s" % (what, type(value).__name__))
    value = int(value)
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise ValueError("%s must lie between %d and %d" % (what, _INT32_MIN, _INT32_MAX))
    return value


_shapes = {}


def frame_shape(model: str) -> tuple:
    """The frame shape (height, width) of a sensor model, e.g. (176, 96) for vq60c."""
    key = str(model).lower()
    if key not in _shapes:
        probe = _kvr.Context(key)
        _shapes[key] = (probe.height, probe.width)
        probe.close()
    return _shapes[key]


def read_image(path) -> np.ndarray:
    """An image file (PNG, JPEG, BMP, GIF, binary PGM or PPM) as a 2-D
    ``numpy.uint8`` array of grey levels, decoded as the ``kvr`` tool decodes
    it. Raises OSError with the reason when the file cannot be read."""
    ok, error, width, height, pixels = _kvr.read_image(os.fsencode(path))
    if not ok:
        raise OSError(error)
    return np.frombuffer(pixels, dtype=np.uint8).reshape(height, width).copy()


class FileStore:
    """Templates in a file (with its backup PATH.bak beside it), created by the
    first enrolment."""

    def __init__(self, path):
        self.path = os.fspath(path)

    def _view(self):
        return _kvr.StoreView(os.fsencode(self.path), None, 0)

    def _lock(self):
        return _NO_LOCK

    def _stored(self, used_size: int):
        pass

    def __repr__(self):
        return "FileStore(%r)" % (self.path,)


class MemoryStore:
    """Templates in a ``bytearray``: the stored template is ``buffer[:used_size]``
    (also :attr:`data`), which the caller may save and hand back later.

    ``MemoryStore()`` starts empty; ``MemoryStore(data)`` holds stored bytes.
    Without ``capacity`` the buffer grows before each enrolment to offer the
    :data:`MEMORY_CHUNK_SIZE` free bytes that an enrolment needs. With
    ``capacity`` (and for :meth:`on`, which uses a caller's bytearray in place)
    the buffer keeps its length, as a host's fixed buffer would: an enrolment
    with less room raises KVR_ERR_NO_MEMORY, and the updates of verification
    need 7,650,000 free bytes (none with them switched off). Calls on one
    memory store take turns.
    """

    def __init__(self, data=b"", capacity: Optional[int] = None):
        data = bytes(data)
        grows = capacity is None
        if grows:
            capacity = len(data) + MEMORY_CHUNK_SIZE
        capacity = _int32(capacity, "capacity")
        if capacity < len(data):
            raise ValueError("capacity %d is below the %d stored bytes" % (capacity, len(data)))
        buffer = bytearray(capacity)
        buffer[: len(data)] = data
        self._init(buffer, len(data), grows)

    @classmethod
    def on(cls, buffer: bytearray, used_size: int = 0) -> "MemoryStore":
        """A store kept in the caller's ``buffer``, whose first ``used_size``
        bytes are the stored template."""
        if not isinstance(buffer, bytearray):
            raise TypeError("a memory store's buffer is a bytearray, not %s" % type(buffer).__name__)
        used_size = _int32(used_size, "used_size")
        if not 0 <= used_size <= len(buffer) or len(buffer) > _INT32_MAX:
            raise ValueError("used_size must lie between 0 and the buffer's length (at most %d)" % _INT32_MAX)
        store = cls.__new__(cls)
        store._init(buffer, used_size, False)
        return store

    @classmethod
    def load(cls, path, capacity: Optional[int] = None) -> "MemoryStore":
        """A memory store holding the bytes of a file that :meth:`save` wrote."""
        with open(path, "rb") as f:
            return cls(f.read(), capacity)

    def _init(self, buffer: bytearray, used_size: int, grows: bool):
        self._buffer = buffer
        self._used = used_size
        self._grows = grows
        self._calls = threading.Lock()

    def _room_for_enrolment(self):
        missing = self._used + MEMORY_CHUNK_SIZE - len(self._buffer)
        if self._grows and missing > 0 and len(self._buffer) + missing <= _INT32_MAX:
            self._buffer.extend(bytes(missing))

    @property
    def buffer(self) -> bytearray:
        return self._buffer

    @property
    def used_size(self) -> int:
        """Bytes of the buffer in use; 0 while nothing is stored."""
        return self._used

    @property
    def capacity(self) -> int:
        return len(self._buffer)

    @property
    def data(self) -> bytes:
        """A copy of the stored template."""
        return bytes(self._buffer[: self._used])

    def save(self, path):
        """Writes the stored template to a file (replacing it whole)."""
        path = os.fspath(path)
        temporary = "%s.tmp-%d" % (os.fsdecode(path), os.getpid())
        with open(temporary, "wb") as f:
            f.write(self._buffer[: self._used])
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)

    def _view(self):
        return _kvr.StoreView(None, self._buffer, self._used)

    def _lock(self):
        return self._calls

    def _stored(self, used_size: int):
        self._used = used_size

    def __repr__(self):
        return "MemoryStore(used_size=%d, capacity=%d)" % (self._used, len(self._buffer))


class _NoLock:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


_NO_LOCK = _NoLock()


def _store(store):
    if not isinstance(store, (FileStore, MemoryStore)):
        raise TypeError("a store is a kvr.FileStore or a kvr.MemoryStore, not %s" % type(store).__name__)
    return store


class Features(NamedTuple):
    """The keypoints of a touch: ``positions`` (n x 2, int32: x, y),
    ``counts`` (observations averaged into each position), ``status`` and
    ``descriptors`` (n x 144, uint8)."""

    positions: np.ndarray
    counts: np.ndarray
    status: np.ndarray
    descriptors: np.ndarray

    def __len__(self):
        return len(self.positions)


class Match(NamedTuple):
    """One template touch against one probe touch: the score, the least score
    accepted at the context's level, and the decision (score >= threshold);
    candidate descriptor pairs, the accepted group's size, and the keypoints of
    both touches."""

    score: float
    threshold: float
    accepted: bool
    candidate_pairs: int
    group_total: int
    template_keypoints: int
    probe_keypoints: int


class Outcome(enum.IntEnum):
    """What a verification or enrolment made of a touch."""

    ACCEPTED = 1      #: the touch matched ``finger``
    NO_MATCH = 2      #: the touch was compared and matched no finger
    POOR_TOUCH = 3    #: the touch failed the touch checks; nothing was compared
    NO_KEYPOINTS = 4  #: the touch passed the checks but gave no keypoints
    ENROLLED = 5      #: enrolment stored the touch


@dataclass(frozen=True)
class TouchChecks:
    """The touch checks made before matching: whether the touch passed, the
    share of the frame's blocks that show a finger (per cent), the median
    grey-level deviation of those blocks, and the share of blocks that show
    ridge periods (per cent)."""

    passed: bool
    foreground_percent: int
    ridge_contrast: int
    ridge_percent: int

    @classmethod
    def _of(cls, fields: dict) -> "TouchChecks":
        return cls(fields["touch_passed"], fields["foreground_percent"], fields["ridge_contrast"],
                   fields["ridge_percent"])


@dataclass(frozen=True)
class VerifyResult:
    """The result of :meth:`Context.verify` and :meth:`Context.verify_finger`.

    ``outcome`` is an :class:`Outcome`; ``finger`` the accepted finger, or
    else the best-scoring one (-1 when nothing was compared). ``score`` is
    that finger's best score, ``threshold`` the least score accepted at the
    context's profile and level, ``other_score`` the best score among the
    other compared fingers (None when there were none); then the fingers and
    samples compared and the :class:`TouchChecks`. ``code`` is what the C
    call returned: the finger, or KVR_ERR_NO_MATCH or KVR_ERR_POOR_TOUCH."""

    outcome: Outcome
    finger: int
    score: float
    threshold: float
    other_score: Optional[float]
    fingers_compared: int
    samples_compared: int
    touch: TouchChecks
    code: int

    @property
    def accepted(self) -> bool:
        return self.outcome == Outcome.ACCEPTED

    @property
    def matched(self) -> Optional[int]:
        """The accepted finger, or None: what ``verify`` returned before it
        returned this record."""
        return self.finger if self.accepted else None

    @property
    def margin(self) -> float:
        """score - threshold: how clearly the touch was accepted (>= 0) or not."""
        return self.score - self.threshold

    def __bool__(self):
        return self.accepted

    @classmethod
    def _of(cls, code: int, fields: dict) -> "VerifyResult":
        other = fields["other_score"]
        return cls(Outcome(fields["outcome"]), fields["finger"], fields["score"], fields["threshold"],
                   None if other < 0 else other, fields["fingers_compared"], fields["samples_compared"],
                   TouchChecks._of(fields), code)


@dataclass(frozen=True)
class EnrolResult:
    """The progress of a finger's enrolment after one touch (from
    :meth:`Context.enrol`): the area its samples cover (per cent of one frame,
    what ``enrol`` returned before it returned this record), the points this
    touch added (negative when a replacing enrolment stored less), whether it
    was merged into earlier samples, whether it was a near-duplicate (added
    under 3 points to a finger that had samples), ``ready`` once the coverage
    reaches ``ready_coverage``, and the :class:`TouchChecks`."""

    outcome: Outcome
    coverage: int
    added_percent: int
    merged: bool
    near_duplicate: bool
    ready: bool
    ready_coverage: int
    touch: TouchChecks

    @classmethod
    def _of(cls, fields: dict) -> "EnrolResult":
        return cls(Outcome(fields["outcome"]), fields["coverage"], fields["added_percent"], fields["merged"],
                   fields["near_duplicate"], fields["ready"], fields["ready_coverage"], TouchChecks._of(fields))


_VERIFY_OUTCOMES = (Outcome.ACCEPTED, Outcome.NO_MATCH, Outcome.POOR_TOUCH, Outcome.NO_KEYPOINTS)


class Context:
    """A context for one sensor model ("vq20c", "vq40c" or "vq60c", any letter
    case). Settings are properties and apply from the next call; ``close()``
    (or leaving a ``with`` block) releases it, after which every call raises
    ValueError. One context may be shared by threads: their calls take turns.
    """

    def __init__(self, model: str):
        if not isinstance(model, str):
            raise TypeError("a model name is a string, not %s" % type(model).__name__)
        self._c = _kvr.Context(model)
        self._shape = (self._c.height, self._c.width)
        self._security_level = 0
        self._profile = 0
        self._adaptive = {"enrolment": True, "verification": True}
        self._backup_policy = 3
        self._workers = 1
        self._has_key = False
        self._ready_coverage = DEFAULT_READY_COVERAGE

    # ---- life cycle
    def close(self):
        """Releases the context; calling it again does nothing."""
        self._c.close()

    @property
    def closed(self) -> bool:
        return self._c.closed

    def __enter__(self):
        if self.closed:
            raise ValueError("the context is closed")
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return "Context(%r%s)" % (self.model, ", closed" if self.closed else "")

    @property
    def model(self) -> str:
        return self._c.model

    @property
    def shape(self) -> tuple:
        """The frame shape (height, width) of the context's model."""
        return self._shape

    # ---- settings
    @property
    def security_level(self) -> int:
        """0 (default, the most accepting), 1 or 2 (the strictest)."""
        return self._security_level

    @security_level.setter
    def security_level(self, level: int):
        level = _int32(level, "security_level")
        _checked(self._c.set_security_level(level))
        self._security_level = level

    @property
    def profile(self) -> int:
        """Matching profile: 0 (default) the original matcher, 1 the accurate one."""
        return self._profile

    @profile.setter
    def profile(self, profile: int):
        profile = _int32(profile, "profile")
        _checked(self._c.set_matching_profile(profile))
        self._profile = profile

    @property
    def adaptive_enrolment(self) -> bool:
        """Enrolment merges a touch into the overlapping samples of its finger
        (default True); False: each enrolment replaces the finger's samples."""
        return self._adaptive["enrolment"]

    @adaptive_enrolment.setter
    def adaptive_enrolment(self, enable: bool):
        _checked(self._c.set_adaptive_mode(1, 1 if enable else 0))
        self._adaptive["enrolment"] = bool(enable)

    @property
    def adaptive_verification(self) -> bool:
        """Verification merges a matching touch into its sample and saves the
        store (default True); switch it off for read-only or tight stores."""
        return self._adaptive["verification"]

    @adaptive_verification.setter
    def adaptive_verification(self, enable: bool):
        _checked(self._c.set_adaptive_mode(0, 1 if enable else 0))
        self._adaptive["verification"] = bool(enable)

    @property
    def backup_policy(self) -> int:
        """How file stores use PATH.bak (default 3): bit 0 reads and restores
        from it, bit 1 saves through it."""
        return self._backup_policy

    @backup_policy.setter
    def backup_policy(self, policy: int):
        policy = _int32(policy, "backup_policy")
        _checked(self._c.set_backup_policy(policy))
        self._backup_policy = policy

    @property
    def workers(self) -> int:
        """Threads of a verification, 1 (default) to MAX_WORKERS."""
        return self._workers

    @workers.setter
    def workers(self, workers: int):
        workers = _int32(workers, "workers")
        _checked(self._c.set_worker_count(workers))
        self._workers = workers

    @property
    def ready_coverage(self) -> int:
        """The coverage (per cent of one frame, 1 to 10000) from which
        :class:`EnrolResult` reports a finger ready; default
        DEFAULT_READY_COVERAGE (about four touches)."""
        return self._ready_coverage

    @ready_coverage.setter
    def ready_coverage(self, percent: int):
        percent = _int32(percent, "ready_coverage")
        _checked(self._c.set_enrol_ready_coverage(percent))
        self._ready_coverage = percent

    @property
    def store_key(self):
        raise AttributeError("the store key is not kept outside the library; see has_store_key")

    @store_key.setter
    def store_key(self, key):
        self.set_store_key(key)

    def set_store_key(self, key, accept_old_stores: bool = False):
        """Authenticated stores under the host's 32-byte key (bytes-like), or
        None to remove it. With ``accept_old_stores`` stores written without a
        key are read and rewritten authenticated at their next save; without
        it they are refused."""
        if key is not None:
            key = memoryview(key).cast("B")
            if key.nbytes != 32:
                raise ValueError("a store key is 32 bytes, not %d" % key.nbytes)
        _checked(self._c.set_store_key(key, 1 if accept_old_stores else 0))
        self._has_key = key is not None

    @property
    def has_store_key(self) -> bool:
        return self._has_key

    # ---- frames
    def _frame(self, frame) -> np.ndarray:
        if not isinstance(frame, np.ndarray):
            raise TypeError("a frame is a numpy.uint8 array of shape %s, not %s" % (self._shape, type(frame).__name__))
        if frame.dtype != np.uint8:
            raise TypeError("a frame is a numpy.uint8 array, not %s" % frame.dtype)
        if frame.shape != self._shape:
            raise ValueError("a %s frame has shape %s (height, width), not %s" % (self.model, self._shape, frame.shape))
        return np.ascontiguousarray(frame)

    def quality(self, frame) -> int:
        """Quality of one frame, 0 to 99."""
        return _checked(self._c.quality(self._frame(frame)))

    def features(self, frame) -> Features:
        """The keypoints that enrolment and verification find in the frame."""
        code, arrays = self._c.features(self._frame(frame))
        _checked(code)
        return Features(*arrays)

    def match(self, template_frame, probe_frame) -> Match:
        """Compares two touches one to one as verification would at the
        context's security level and profile, for evaluation."""
        code, result = self._c.match(self._frame(template_frame), self._frame(probe_frame))
        _checked(code)
        return Match(**result)

    # ---- stores
    def enrol(self, frame, finger: int, store) -> EnrolResult:
        """Adds a touch to a finger (0 to 2147483647) and saves the store;
        returns the finger's :class:`EnrolResult` (its ``coverage`` is the area
        the samples cover, in per cent of one frame). The touch is checked
        first under either profile: a touch that shows no finger raises
        :class:`PoorTouch` and stores nothing; KVR_ERR_NO_DATA (no keypoints)
        also asks for another touch."""
        frame = self._frame(frame)
        finger = _int32(finger, "finger")
        store = _store(store)
        with store._lock():
            if isinstance(store, MemoryStore):
                store._room_for_enrolment()
            code, fields, used = self._c.enrol_with_result(frame, finger, store._view())
            store._stored(used)
        result = EnrolResult._of(fields) if fields and fields["outcome"] > 0 else None
        if code < 0:
            raise _error(code, result)
        return result

    def verify(self, frame, store) -> VerifyResult:
        """Compares a touch with every finger of the store and returns the
        :class:`VerifyResult`: ``accepted`` and ``finger`` (``matched`` is the
        finger or None), the score, threshold and margin, and the touch
        checks. A touch that fails them gives ``Outcome.POOR_TOUCH`` (ask for
        another touch) and changes nothing; errors of the store or the
        library raise :class:`Error`. The decision and the adaptive update
        are those of KVR_Verify with the same settings."""
        return self._verify(frame, store, None)

    def verify_finger(self, frame, finger: int, store) -> VerifyResult:
        """Verifies a claimed finger: the touch is compared with that finger's
        samples only (result as for :meth:`verify`); its false match rate is
        that of one finger. A finger the store does not hold raises
        :class:`Error` KVR_ERR_FINGER_NOT_FOUND."""
        return self._verify(frame, store, _int32(finger, "finger"))

    def _verify(self, frame, store, finger: Optional[int]) -> VerifyResult:
        frame = self._frame(frame)
        store = _store(store)
        with store._lock():
            code, fields, used = self._c.verify_with_result(frame, store._view(), finger)
            store._stored(used)
        outcome = fields.get("outcome", 0) if fields else 0
        result = VerifyResult._of(code, fields) if outcome > 0 else None
        if result is None or result.outcome not in _VERIFY_OUTCOMES:
            raise _error(code if code < 0 else ERROR_CODES["KVR_ERR_INVALID_PARAMETER"], result)
        return result

    def is_enrolled(self, finger: int, store) -> bool:
        """Whether the store holds the finger (a missing or unreadable store
        holds none)."""
        finger = _int32(finger, "finger")
        store = _store(store)
        with store._lock():
            return bool(_checked(self._c.is_enrolled(finger, store._view())))

    def list(self, store) -> List[int]:
        """The identifiers of the stored fingers, in stored order; an empty list
        while nothing is stored."""
        store = _store(store)
        with store._lock():
            count = self._c.template_count(store._view())
            if count == ERROR_CODES["KVR_ERR_NO_TEMPLATE"]:
                return []
            if _checked(count) == 0:
                return []
            code, ids = self._c.finger_list(store._view(), count)
        _checked(code)
        return list(ids)

    def delete(self, finger: int, store):
        """Removes a finger from the store and saves it."""
        finger = _int32(finger, "finger")
        store = _store(store)
        with store._lock():
            code, used = self._c.delete(finger, store._view())
            store._stored(used)
        _checked(code)
