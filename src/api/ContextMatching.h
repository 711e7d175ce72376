// ContextMatching: the matcher, the matching profile and the verification
// workers of a context, made on first use and kept for the calls after it,
// so that their tables and scratch are not built again on every call. They
// are made afresh whenever a context parameter they copy has changed, so a
// setter still applies from the next call on. A context serves one thread at
// a time (kvr.h), and so do its kept objects; each worker thread of a
// verification has a matcher and a profile of its own. The stored samples
// of the opened template are laid out once for the descriptor search and
// kept beside them (TemplateLayouts) until another template is opened.
#pragma once

#include <memory>
#include <vector>

#include "matching/FingerSearch.h"
#include "matching/IPMatcher.h"
#include "matching/MatchingProfile.h"

namespace kvr {

class SensorContext;
class Template;

struct ContextMatchers {
    UBCMatcher* matcher = nullptr;
    MatchingProfile* profile = nullptr;
    FingerSearch* workers = nullptr;  // null with one worker
};

// The context's kept matcher and profile (and workers when workerCount > 1),
// remade when their parameters changed; false when out of memory (the
// context then keeps nothing).
bool contextMatchers(SensorContext& context, ContextMatchers& out);

// Lays out the samples of `fingers` of the opened template that are not laid
// out yet, keeps them with the context's matchers (made by contextMatchers
// before) and hands them to the profile and the workers. Layouts of an
// earlier template are dropped first. Under the compact template form none
// are kept (they would about double the memory the samples take).
void keepSampleLayouts(SensorContext& context, const std::shared_ptr<Template>& opened,
                       const std::vector<const SampleList*>& fingers);

}  // namespace kvr
