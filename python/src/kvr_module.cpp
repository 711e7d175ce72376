// The compiled part of the Python package: a thin layer over the C interface
// of kvr.h (contexts, settings, frames, stores) plus the two evaluation calls
// that the tool's `kvr eval` uses, touch features and one-to-one comparison.
// kvr/__init__.py builds the Python API on it; this layer only converts
// arguments and results and keeps every call safe for any Python input:
// buffers are checked for type, shape and layout before a pointer is handed
// on, memory stores lend their buffer for the call only (a bytearray cannot be
// resized while it is lent), and a context is locked for each call, so two
// Python threads sharing one context take turns instead of racing.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "ErrorText.h"
#include "ImageFile.h"
#include "api/ApiSupport.h"
#include "features/FeatureSet.h"
#include "kvr.h"
#include "matching/PairComparison.h"
#include "sensor/SensorContext.h"

namespace py = pybind11;

namespace {

// A frame lent by Python: a C-contiguous 2-D buffer of bytes of the model's
// shape. The Python layer copies non-contiguous arrays first; anything that
// still does not fit is refused here, so no pointer ever reaches the library
// with fewer bytes behind it than the size it is given.
class FrameView {
public:
    FrameView(const py::buffer& frame, int32_t width, int32_t height) : info_(frame.request()) {
        if (info_.itemsize != 1 || info_.format != "B")
            throw py::type_error("a frame holds 8-bit unsigned pixels (numpy.uint8)");
        if (info_.ndim != 2 || info_.shape[0] != height || info_.shape[1] != width)
            throw py::value_error("a frame of this model has shape (" + std::to_string(height) + ", " +
                                  std::to_string(width) + ")");
        if (info_.strides[1] != 1 || info_.strides[0] != width)
            throw py::value_error("the frame's rows must lie one after another in memory (C-contiguous)");
    }
    const uint8_t* data() const { return static_cast<const uint8_t*>(info_.ptr); }
    int32_t size() const { return static_cast<int32_t>(info_.shape[0] * info_.shape[1]); }

private:
    py::buffer_info info_;
};

// A store as the library sees it for one call. A file store keeps its path
// alive; a memory store holds the caller's writable buffer, whose length is
// the capacity handed on, so the library can never write past it.
class StoreView {
public:
    StoreView(const std::optional<std::string>& path, const std::optional<py::buffer>& buffer, int64_t usedSize) {
        desc_ = TemplateStoreDesc{};
        if (buffer) {
            info_ = buffer->request(true);
            if (info_.itemsize != 1 || info_.ndim != 1 || info_.strides[0] != 1)
                throw py::type_error("a memory store's buffer is a writable run of bytes (bytearray)");
            if (info_.size > INT32_MAX) throw py::value_error("a memory store holds at most 2147483647 bytes");
            if (usedSize < 0 || usedSize > info_.size)
                throw py::value_error("used_size must lie between 0 and the buffer's length");
            desc_.kind = KVR_STORE_MEMORY;
            desc_.buffer = static_cast<uint8_t*>(info_.ptr);
            desc_.usedSize = static_cast<int32_t>(usedSize);
            desc_.capacity = static_cast<int32_t>(info_.size);
        } else if (path) {
            if (path->find('\0') != std::string::npos) throw py::value_error("a store path holds no NUL character");
            path_ = *path;
            desc_.kind = KVR_STORE_FILE;
            desc_.path = path_.c_str();
        } else {
            throw py::type_error("a store is a FileStore or a MemoryStore");
        }
    }
    TemplateStoreDesc* desc() { return &desc_; }
    int32_t usedSize() const { return desc_.usedSize; }

private:
    std::string path_;
    py::buffer_info info_;
    TemplateStoreDesc desc_;
};

// One sensor context. Every call takes the context's lock and lets other
// Python threads run while the library works.
class Context {
public:
    explicit Context(const std::string& model) : handle_(KVR_ContextInit(model.c_str())) {
        if (!handle_) throw py::value_error("unknown sensor model '" + model + "' (vq20c, vq40c or vq60c)");
        const kvr::SensorContext& c = *kvr::fromHandle(handle_);
        width_ = c.frameWidth();
        height_ = c.frameHeight();
        model_ = c.modelName();
    }
    ~Context() { close(); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handle_) KVR_ContextDeinit(handle_);
        handle_ = nullptr;
    }
    bool closed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return handle_ == nullptr;
    }
    const std::string& model() const { return model_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // Runs `call` on the open handle with the context locked and the GIL
    // released; a closed context raises ValueError.
    template <class Call>
    auto run(Call&& call) {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> lock(mutex_);
        // A C++ exception needs no GIL; pybind11 raises it once the GIL is back.
        if (!handle_) throw py::value_error("the context is closed");
        return call(handle_);
    }

private:
    std::mutex mutex_;
    SensorContext* handle_ = nullptr;
    std::string model_;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

// Touch features as arrays: positions (x, y), observation counts, status
// bytes and the 144-byte descriptors, one row per keypoint.
py::tuple featureArrays(const kvr::FeatureSet& set) {
    const py::ssize_t n = static_cast<py::ssize_t>(set.size());
    py::array_t<int32_t> positions({n, py::ssize_t{2}});
    py::array_t<int32_t> counts(n);
    py::array_t<uint8_t> status(n);
    py::array_t<uint8_t> descriptors({n, static_cast<py::ssize_t>(kvr::kDescriptorBytes)});
    auto p = positions.mutable_unchecked<2>();
    auto c = counts.mutable_unchecked<1>();
    auto s = status.mutable_unchecked<1>();
    uint8_t* d = descriptors.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) {
        const kvr::KeypointRecord& k = set[static_cast<size_t>(i)];
        p(i, 0) = k.x;
        p(i, 1) = k.y;
        c(i) = k.count;
        s(i) = k.status;
        std::memcpy(d + i * kvr::kDescriptorBytes, k.descriptor, kvr::kDescriptorBytes);
    }
    return py::make_tuple(positions, counts, status, descriptors);
}

// The result records as dicts; the Python layer turns them into its classes.
// `filled` is false when the call refused its arguments before writing the
// record, so that no stale or zero fields pass for a result.
py::dict verifyFields(const KvrVerifyResult& r, bool filled) {
    py::dict d;
    if (!filled) return d;
    d["outcome"] = r.outcome;
    d["finger"] = r.finger;
    d["score"] = static_cast<double>(r.score);
    d["threshold"] = static_cast<double>(r.threshold);
    d["other_score"] = static_cast<double>(r.otherScore);
    d["fingers_compared"] = r.fingersCompared;
    d["samples_compared"] = r.samplesCompared;
    d["touch_passed"] = r.touchPassed != 0;
    d["foreground_percent"] = r.foregroundPercent;
    d["ridge_contrast"] = r.ridgeContrast;
    d["ridge_percent"] = r.ridgePercent;
    return d;
}

py::dict enrolFields(const KvrEnrolResult& r, bool filled) {
    py::dict d;
    if (!filled) return d;
    d["outcome"] = r.outcome;
    d["coverage"] = r.coverage;
    d["added_percent"] = r.addedPercent;
    d["merged"] = r.merged != 0;
    d["near_duplicate"] = r.nearDuplicate != 0;
    d["ready"] = r.ready != 0;
    d["ready_coverage"] = r.readyCoverage;
    d["touch_passed"] = r.touchPassed != 0;
    d["foreground_percent"] = r.foregroundPercent;
    d["ridge_contrast"] = r.ridgeContrast;
    d["ridge_percent"] = r.ridgePercent;
    return d;
}

// The library never writes `size`, and an outcome of 0 is no value it
// writes: a record whose outcome is still 0 was left as it was.
constexpr int32_t kUnwritten = 0;

}  // namespace

PYBIND11_MODULE(_kvr, m) {
    m.doc() = "Compiled layer of the kvr package; use the kvr module instead.";
    m.def("version", [] { return std::string(KVR_Version()); });
    m.def("error_name", [](int32_t code) { return std::string(kvrtool::errorName(code)); });
    m.def("error_meaning", [](int32_t code) { return std::string(kvrtool::errorMeaning(code)); });
    // An image file decoded to grey as the tool decodes it: (ok, error, width,
    // height, pixels).
    m.def("read_image", [](const std::string& path) {
        kvrtool::GreyImage image;
        std::string error;
        bool ok = path.find('\0') == std::string::npos;
        if (!ok) error = "a path holds no NUL character";
        if (ok) {
            py::gil_scoped_release unlocked;
            ok = kvrtool::loadGreyImage(path, image, error);
        }
        py::bytes pixels(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
        return py::make_tuple(ok, error, image.width, image.height, pixels);
    });
    m.attr("MEMORY_CHUNK_SIZE") = KVR_MEMORY_CHUNK_SIZE;
    m.attr("MAX_WORKERS") = KVR_MAX_WORKERS;
    m.attr("DEFAULT_READY_COVERAGE") = KVR_DEFAULT_READY_COVERAGE;
    py::dict codes;
    for (int32_t code : {KVR_ERR_NO_TEMPLATE, KVR_ERR_BAD_TEMPLATE, KVR_ERR_NULL_POINTER, KVR_ERR_WRITE,
                         KVR_ERR_NO_MEMORY, KVR_ERR_FINGER_NOT_FOUND, KVR_ERR_NO_MATCH, KVR_ERR_NO_DATA,
                         KVR_ERR_NO_IMAGE, KVR_ERR_BLOCK_MAPS, KVR_ERR_INVALID_PARAMETER, KVR_ERR_EMPTY_SAMPLE,
                         KVR_ERR_POOR_TOUCH})
        codes[py::str(kvrtool::errorName(code))] = code;
    m.attr("ERROR_CODES") = codes;

    py::class_<StoreView>(m, "StoreView")
        .def(py::init<std::optional<std::string>, std::optional<py::buffer>, int64_t>(), py::arg("path"),
             py::arg("buffer"), py::arg("used_size"));

    py::class_<Context>(m, "Context")
        .def(py::init<std::string>())
        .def("close", &Context::close)
        .def_property_readonly("closed", &Context::closed)
        .def_property_readonly("model", &Context::model)
        .def_property_readonly("width", &Context::width)
        .def_property_readonly("height", &Context::height)
        .def("set_security_level",
             [](Context& c, int32_t level) { return c.run([&](SensorContext* h) { return KVR_SetSecurityLevel(h, level); }); })
        .def("set_adaptive_mode",
             [](Context& c, int32_t mode, int32_t enable) {
                 return c.run([&](SensorContext* h) { return KVR_SetAdaptiveMode(h, mode, enable); });
             })
        .def("set_backup_policy",
             [](Context& c, int32_t policy) {
                 return c.run([&](SensorContext* h) { return KVR_SetBackupTemplatePolicy(h, policy); });
             })
        .def("set_worker_count",
             [](Context& c, int32_t n) { return c.run([&](SensorContext* h) { return KVR_SetWorkerCount(h, n); }); })
        .def("set_matching_profile",
             [](Context& c, int32_t p) { return c.run([&](SensorContext* h) { return KVR_SetMatchingProfile(h, p); }); })
        .def("set_store_key",
             [](Context& c, std::optional<py::buffer> key, int32_t acceptOld) {
                 if (!key) return c.run([&](SensorContext* h) { return KVR_SetStoreKey(h, nullptr, 0, acceptOld); });
                 py::buffer_info info = key->request();
                 if (info.itemsize != 1 || info.ndim != 1 || info.strides[0] != 1)
                     throw py::type_error("a store key is 32 bytes");
                 if (info.size != 32) throw py::value_error("a store key is 32 bytes");
                 const uint8_t* bytes = static_cast<const uint8_t*>(info.ptr);
                 return c.run([&](SensorContext* h) { return KVR_SetStoreKey(h, bytes, 32, acceptOld); });
             })
        .def("quality",
             [](Context& c, const py::buffer& frame) {
                 FrameView f(frame, c.width(), c.height());
                 return c.run([&](SensorContext* h) { return KVR_GetImageQuality(h, f.data(), f.size()); });
             })
        .def("enrol",
             [](Context& c, const py::buffer& frame, int32_t finger, StoreView& store) {
                 FrameView f(frame, c.width(), c.height());
                 const int32_t r = c.run(
                     [&](SensorContext* h) { return KVR_Enrol(h, f.data(), f.size(), finger, nullptr, store.desc()); });
                 return py::make_tuple(r, store.usedSize());
             })
        .def("verify",
             [](Context& c, const py::buffer& frame, StoreView& store) {
                 FrameView f(frame, c.width(), c.height());
                 const int32_t r =
                     c.run([&](SensorContext* h) { return KVR_Verify(h, f.data(), f.size(), store.desc()); });
                 return py::make_tuple(r, store.usedSize());
             })
        // Enrolment with its progress record: (code, fields, used size).
        .def("enrol_with_result",
             [](Context& c, const py::buffer& frame, int32_t finger, StoreView& store) {
                 FrameView f(frame, c.width(), c.height());
                 KvrEnrolResult result{};
                 result.size = sizeof result;
                 result.outcome = kUnwritten;
                 const int32_t r = c.run([&](SensorContext* h) {
                     return KVR_EnrolWithResult(h, f.data(), f.size(), finger, store.desc(), &result);
                 });
                 return py::make_tuple(r, enrolFields(result, result.outcome != kUnwritten), store.usedSize());
             })
        // Verification with its result record, of the whole store or, with a
        // finger, of that claimed finger only: (code, fields, used size).
        .def("verify_with_result",
             [](Context& c, const py::buffer& frame, StoreView& store, std::optional<int32_t> finger) {
                 FrameView f(frame, c.width(), c.height());
                 KvrVerifyResult result{};
                 result.size = sizeof result;
                 result.outcome = kUnwritten;
                 const int32_t r = c.run([&](SensorContext* h) {
                     return finger ? KVR_VerifyFinger(h, f.data(), f.size(), *finger, store.desc(), &result)
                                   : KVR_VerifyWithResult(h, f.data(), f.size(), store.desc(), &result);
                 });
                 return py::make_tuple(r, verifyFields(result, result.outcome != kUnwritten), store.usedSize());
             })
        .def("set_enrol_ready_coverage",
             [](Context& c, int32_t percent) {
                 return c.run([&](SensorContext* h) { return KVR_SetEnrolReadyCoverage(h, percent); });
             })
        .def("is_enrolled",
             [](Context& c, int32_t finger, StoreView& store) {
                 return c.run([&](SensorContext* h) { return KVR_IsEnrolled(h, finger, store.desc()); });
             })
        .def("template_count",
             [](Context& c, StoreView& store) {
                 return c.run([&](SensorContext* h) { return KVR_GetTemplateCount(h, store.desc()); });
             })
        .def("finger_list",
             [](Context& c, StoreView& store, int32_t capacity) {
                 if (capacity < 1 || capacity > (1 << 24)) throw py::value_error("list capacity out of range");
                 std::vector<int32_t> ids(static_cast<size_t>(capacity));
                 const int32_t r = c.run([&](SensorContext* h) {
                     return KVR_GetEnrolledFingerList(h, store.desc(), ids.data(), capacity);
                 });
                 if (r >= 0) ids.resize(static_cast<size_t>(r));
                 return py::make_tuple(r, ids);
             })
        .def("delete",
             [](Context& c, int32_t finger, StoreView& store) {
                 const int32_t r = c.run([&](SensorContext* h) { return KVR_DeleteTemplate(h, finger, store.desc()); });
                 return py::make_tuple(r, store.usedSize());
             })
        // The features the enrolment and verification flows see in a touch
        // (the model's frame conditioning included): code, then the arrays.
        .def("features",
             [](Context& c, const py::buffer& frame) {
                 FrameView f(frame, c.width(), c.height());
                 kvr::FeatureSet set;
                 const int32_t r = c.run([&](SensorContext* h) {
                     return kvr::guarded([&] { return kvr::touchFeatures(*kvr::fromHandle(h), f.data(), f.size(), set); });
                 });
                 return py::make_tuple(r, featureArrays(set));
             })
        // One template touch against one probe touch, decided the way the
        // context's verification decides at its level and profile.
        .def("match",
             [](Context& c, const py::buffer& templ, const py::buffer& probe) {
                 FrameView a(templ, c.width(), c.height());
                 FrameView b(probe, c.width(), c.height());
                 kvr::PairComparison result;
                 int32_t templateKeypoints = 0;
                 int32_t probeKeypoints = 0;
                 const int32_t r = c.run([&](SensorContext* h) {
                     return kvr::guarded([&] {
                         kvr::SensorContext& context = *kvr::fromHandle(h);
                         kvr::FeatureSet fa, fb;
                         int32_t code = kvr::touchFeatures(context, a.data(), a.size(), fa);
                         if (code == 0) code = kvr::touchFeatures(context, b.data(), b.size(), fb);
                         if (code != 0) return code;
                         templateKeypoints = static_cast<int32_t>(fa.size());
                         probeKeypoints = static_cast<int32_t>(fb.size());
                         result = kvr::PairComparer(context).compare(fa, fb);
                         return int32_t{0};
                     });
                 });
                 py::dict out;
                 out["score"] = static_cast<double>(result.score);
                 out["threshold"] = static_cast<double>(result.threshold);
                 out["accepted"] = result.accepted;
                 out["candidate_pairs"] = result.candidatePairs;
                 out["group_total"] = result.groupTotal;
                 out["template_keypoints"] = templateKeypoints;
                 out["probe_keypoints"] = probeKeypoints;
                 return py::make_tuple(r, out);
             });
}
