// ContextMatching: the matcher, the matching profile and the verification
// workers of a context, made on first use and kept for the calls after it,
// so that their tables and scratch are not built again on every call. They
// are made afresh whenever a context parameter they copy has changed, so a
// setter still applies from the next call on. A context serves one thread at
// a time (kvr.h), and so do its kept objects; each worker thread of a
// verification has a matcher and a profile of its own.
#pragma once

#include <memory>

#include "matching/FingerSearch.h"
#include "matching/IPMatcher.h"
#include "matching/MatchingProfile.h"

namespace kvr {

class SensorContext;

struct ContextMatchers {
    UBCMatcher* matcher = nullptr;
    MatchingProfile* profile = nullptr;
    FingerSearch* workers = nullptr;  // null with one worker
};

// The context's kept matcher and profile (and workers when workerCount > 1),
// remade when their parameters changed; false when out of memory (the
// context then keeps nothing).
bool contextMatchers(SensorContext& context, ContextMatchers& out);

}  // namespace kvr
