#include "matching/consensus/TemplateLayouts.h"

#include <new>

#include "template/Template.h"

namespace kvr {

void TemplateLayouts::use(const std::shared_ptr<Template>& opened) {
    const std::shared_ptr<Template> held = owner_.lock();
    if (held && held == opened) return;
    clear();
    owner_ = opened;
}

void TemplateLayouts::cover(const SampleList& samples) {
    for (const FeatureSet& s : samples) {
        // Verification passes over the merged unions (ConsensusMatcher).
        if (!s.empty() && s.front().status == kSampleMerged) continue;
        const auto it = entries_.find(&s);
        if (it != entries_.end() && it->second.data == s.data() && it->second.size == s.size()) continue;
        try {
            Entry& e = entries_[&s];
            e.data = s.data();
            e.size = s.size();
            e.rows.layOut(s);
            e.rows.rows.measures = {};  // scratch of the layout, not needed after it
        } catch (const std::bad_alloc&) {
            entries_.erase(&s);
            return;
        }
    }
}

const TemplateRows* TemplateLayouts::find(const FeatureSet& templ) const {
    // Once the template is gone its samples' addresses may be taken again.
    if (entries_.empty() || owner_.expired()) return nullptr;
    const auto it = entries_.find(&templ);
    if (it == entries_.end() || it->second.data != templ.data() || it->second.size != templ.size()) return nullptr;
    return &it->second.rows;
}

void TemplateLayouts::clear() {
    entries_.clear();
    owner_.reset();
}

}  // namespace kvr
