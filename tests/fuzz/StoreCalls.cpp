/*
 * Runs store calls on memory copies of the input and aborts the process on a broken promise, which
 * is how a fuzzer learns of it. Each StoreCopy lays the bytes, free room and a guard band into a
 * reused buffer, and its guard is checked before the next copy overwrites that buffer. The cheap
 * calls run under both contexts; the count and finger id seen by the touching context then decide
 * whether and how the ridge frame is verified and enrolled.
 */
#include "StoreCalls.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvr.h"

namespace kvrfuzz {
namespace {

constexpr int32_t kSide = 88;
// Room behind the stored bytes: enrolment asks for a memory chunk of it.
constexpr size_t kEnrolRoom = KVR_MEMORY_CHUNK_SIZE;
// Bytes after the capacity that no call may touch.
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// Created on first use and kept for the whole process, so runs share one context. A failed
// creation stays null, which the caller turns into an abort.
SensorContext* context() {
    static SensorContext* ctx = KVR_ContextInit(kFuzzModel);
    return ctx;
}

SensorContext* keyedContext() {
    static SensorContext* ctx = [] {
        SensorContext* c = KVR_ContextInit(kFuzzModel);
        if (c && KVR_SetStoreKey(c, fuzzStoreKey(), 32, 1) != 0) std::abort();
        return c;
    }();
    return ctx;
}

[[noreturn]] void fail(const char* what, int32_t result) {
    std::fprintf(stderr, "store fuzz: %s gave %d\n", what, result);
    std::abort();
}

// Results are a non-negative value or one of the documented codes.
void checkResult(const char* what, int32_t r) {
    static const int32_t kCodes[] = {-60000, -60001, -60002, -60003, -60004, -60005,
                                     -60006, -60008, -60011, -60013, -60016, -60021};
    if (r >= 0) return;
    for (int32_t code : kCodes)
        if (r == code) return;
    fail(what, r);
}

// A store record over `storage` holding the bytes, `room` free bytes and a
// guard band. The storage is reused between runs: only the bytes and the
// guard are written each time.
struct StoreCopy {
    // A reference, so copies made over the same vector overwrite each other: finish with one,
    // guard check included, before building the next.
    std::vector<uint8_t>& buffer;
    TemplateStoreDesc desc{};
    StoreCopy(std::vector<uint8_t>& storage, const uint8_t* bytes, size_t length, size_t room) : buffer(storage) {
        const size_t capacity = length + room;
        // The buffer only grows, so a short input after a long one leaves old bytes in the free
        // room. With 100 bytes and 256 of room the capacity is 356, and the guard fills offsets
        // 356 to 419.
        if (buffer.size() < capacity + kGuard) buffer.resize(capacity + kGuard);
        if (length > 0) std::memcpy(buffer.data(), bytes, length);
        std::memset(buffer.data() + capacity, kGuardByte, kGuard);
        desc.kind = KVR_STORE_MEMORY;
        desc.buffer = buffer.data();
        desc.usedSize = static_cast<int32_t>(length);
        desc.capacity = static_cast<int32_t>(capacity);
    }
    void checkGuard(const char* what) const {
        for (size_t i = 0; i < kGuard; ++i)
            if (buffer[static_cast<size_t>(desc.capacity) + i] != kGuardByte) fail(what, -1);
        // A call may update the used size, but it has to stay within the capacity.
        if (desc.usedSize < 0 || desc.usedSize > desc.capacity) fail(what, desc.usedSize);
    }
};

}  // namespace

const uint8_t* fuzzStoreKey() {
    static const uint8_t key[32] = {0x6b, 0x76, 0x72, 0x2d, 0x66, 0x75, 0x7a, 0x7a, 0x11, 0x22, 0x33,
                                    0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee,
                                    0xf0, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89};
    return key;
}

const std::vector<uint8_t>& ridgeFrame() {
    static const std::vector<uint8_t> frame = [] {
        std::vector<uint8_t> f(kSide * kSide);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                const double r = std::hypot(x - 30.0, y - 50.0);
                // The sine keeps the value between 28 and 228, so the cast to a byte can't
                // overflow. At x 30, y 50 the radius is 0 and the phase 0.002 * 1500 = 3, giving
                // about 142.1, stored as 142.
                const double v = 128.0 + 100.0 * std::sin(r * 0.7 + 0.002 * x * y);
                f[static_cast<size_t>(y) * kSide + x] = static_cast<uint8_t>(v);
            }
        return f;
    }();
    return frame;
}

void exerciseMemoryStore(const uint8_t* bytes, size_t length, bool withTouch, bool touchKeyed) {
    // The record's sizes are int32_t, so the length plus the enrolment room and guard must fit in
    // one.
    if (length > INT32_MAX - kEnrolRoom - kGuard) return;
    SensorContext* ctx = context();
    if (!ctx) std::abort();
    SensorContext* toucher = touchKeyed ? keyedContext() : ctx;
    static std::vector<uint8_t> small;
    static std::vector<uint8_t> large;

    int32_t count = 0;
    int32_t someId = 0;
    for (SensorContext* queried : {ctx, keyedContext()}) {
        if (!queried) std::abort();
        const bool touching = queried == toucher;
        StoreCopy counted(small, bytes, length, 0);
        const int32_t n = KVR_GetTemplateCount(queried, &counted.desc);
        checkResult("count", n);
        counted.checkGuard("count");

        StoreCopy listed(small, bytes, length, 0);
        int32_t ids[8] = {};
        const int32_t listedCount = KVR_GetEnrolledFingerList(queried, &listed.desc, ids, 8);
        checkResult("list", listedCount);
        if (listedCount > 8) fail("list beyond its capacity", listedCount);
        // The ids start as zeros, so a non-zero entry after a refusal proves that the call wrote
        // to the caller's array.
        if (listedCount < 0)
            for (int32_t v : ids)
                if (v != 0) fail("a refused list wrote ids", listedCount);
        // An empty or refused list falls back to id 0, so membership and deletion still run.
        const int32_t id = listedCount > 0 ? ids[0] : 0;
        const int32_t member = KVR_IsEnrolled(queried, id, &listed.desc);
        // Stricter than checkResult: even a documented error code aborts here.
        if (member < 0) fail("membership", -1);
        if (member == 1 && listedCount < 0) fail("membership in a store the list refuses", listedCount);
        listed.checkGuard("membership");

        StoreCopy deleted(small, bytes, length, 256);
        checkResult("delete", KVR_DeleteTemplate(queried, id, &deleted.desc));
        deleted.checkGuard("delete");
        if (touching) {
            // Only the context that will touch the store passes its results on, as the other may
            // judge the same bytes differently.
            count = n;
            someId = id;
        }
    }

    if (count < 0 || !withTouch) return;
    const std::vector<uint8_t>& frame = ridgeFrame();
    StoreCopy verified(small, bytes, length, 1 << 16);
    checkResult("verify", KVR_Verify(toucher, frame.data(), static_cast<int32_t>(frame.size()), &verified.desc));
    verified.checkGuard("verify");

    StoreCopy enrolled(large, bytes, length, kEnrolRoom);
    // Uses the first listed finger's id, or 0 if there was none; a negative id read from the store
    // is replaced by 0.
    checkResult("enrol", KVR_Enrol(toucher, frame.data(), static_cast<int32_t>(frame.size()), someId < 0 ? 0 : someId,
                                   nullptr, &enrolled.desc));
    enrolled.checkGuard("enrol");
}

}  // namespace kvrfuzz
