// The calls the fuzz targets make: every export that reads a store, run on a
// memory store holding the given bytes, and a synthetic ridge frame for the
// calls that need a touch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvrfuzz {

// The sensor model of both contexts the store calls run with.
inline constexpr const char* kFuzzModel = "vq20c";

// The store key of the keyed context the store calls also run with (and of
// the keyed seed stores): a fixed test value.
const uint8_t* fuzzStoreKey();

// A frame of the 88 by 88 model with a ridge-like pattern that yields
// keypoints, the same on every call.
const std::vector<uint8_t>& ridgeFrame();

// Count, list, membership and deletion, through a context without and one
// with a store key (old stores accepted), and, with `withTouch` and when the
// store can be counted, verification and enrolment of the ridge frame (the slow
// part: it detects features) through the keyed context with `touchKeyed`,
// else the one without a key, each on its own copy of the bytes so that no
// call sees another's save. Aborts when a call breaks the result convention
// or writes outside its store.
void exerciseMemoryStore(const uint8_t* bytes, size_t length, bool withTouch, bool touchKeyed = false);

}  // namespace kvrfuzz
