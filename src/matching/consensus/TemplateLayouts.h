// TemplateLayouts: the stored samples of an opened template laid out once
// for the descriptor search (TemplateRows), so that a verification does not
// lay out every sample again on every call. The layouts belong to one opened
// template object: they are dropped when another one is used, and an entry
// is served only for the very sample object it was made from, with the same
// keypoint storage and count. Filled on the calling thread before a search;
// the worker threads of that search only read it.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "features/FeatureSet.h"
#include "matching/consensus/DescriptorDistanceTable.h"

namespace kvr {

class Template;

class TemplateLayouts {
public:
    // Keeps the layouts of `opened`; those of any other template are dropped.
    void use(const std::shared_ptr<Template>& opened);
    // Lays out the compared samples of a finger that are not laid out yet.
    // Out of memory leaves the samples without a layout (they are then laid
    // out per comparison, as without this object).
    void cover(const SampleList& samples);
    // The layout of templ, or null.
    const TemplateRows* find(const FeatureSet& templ) const;
    void clear();

private:
    struct Entry {
        const KeypointRecord* data;
        size_t size;
        TemplateRows rows;
    };
    // The template the layouts were made from. Held weakly: while it lives
    // its samples keep their addresses, and a template is changed only after
    // the opened-template cache has let go of it (see OpenedTemplateCache).
    std::weak_ptr<Template> owner_;
    std::unordered_map<const FeatureSet*, Entry> entries_;
};

}  // namespace kvr
