/*
 * Answers descriptor searches from a hash table, so a descriptor met again for the same probe
 * costs a lookup instead of a search. find() looks up each template descriptor, registers the
 * unseen ones, passes those to searchNearest in one batch and copies the results out in template
 * order. hashes_, searched_ and results_ grow in step, and an occupied table slot holds an index
 * into them plus one. A changed probe empties them all.
 */
#include "matching/NearestSearch.h"

#include <cstring>

namespace kvr {
namespace {

// Must be a power of two: slots are picked with size - 1 as a bit mask, and doubling in grow()
// keeps it so.
constexpr size_t kFirstTableSize = 1024;

uint64_t descriptorHash(const uint8_t* d) {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < kDescriptorBytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, d + i, sizeof word);
        h = (h ^ word) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    return h;
}

bool sameRecords(const FeatureSet& a, const FeatureSet& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(KeypointRecord)) == 0);
}

}  // namespace

bool NearestSearch::sameProbe(const FeatureSet& probe) const { return sameRecords(probe_, probe); }

void NearestSearch::startProbe(const FeatureSet& probe) {
    probe_ = probe;
    table_.assign(kFirstTableSize, 0);
    hashes_.clear();
    searched_.clear();
    results_.clear();
}

// Probing ends only at a match or an empty slot, so the table must never fill up. find() keeps it
// at most half full: 1024 slots take 512 entries, and the 513th doubles the table first.
size_t NearestSearch::slotOf(const uint8_t* descriptor, uint64_t hash) const {
    const size_t mask = table_.size() - 1;
    for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
        const uint32_t entry = table_[slot];
        if (entry == 0) return slot;
        if (hashes_[entry - 1] == hash &&
            std::memcmp(searched_[entry - 1].descriptor, descriptor, kDescriptorBytes) == 0)
            return slot;
    }
}

void NearestSearch::grow() {
    std::vector<uint32_t> old(table_.size() * 2, 0);
    table_.swap(old);
    const size_t mask = table_.size() - 1;
    for (uint32_t entry : old) {
        if (entry == 0) continue;
        size_t slot = static_cast<size_t>(hashes_[entry - 1]) & mask;
        while (table_[slot] != 0) slot = (slot + 1) & mask;
        table_[slot] = entry;
    }
}

void NearestSearch::find(const FeatureSet& templ, const FeatureSet& probe, NearestProbe* out) {
    if (table_.empty() || !sameProbe(probe)) startProbe(probe);
    // Look up every template descriptor; gather the unseen ones (each once).
    missing_.clear();
    missingEntry_.clear();
    entries_.resize(templ.size());
    for (size_t a = 0; a < templ.size(); ++a) {
        const uint8_t* d = templ[a].descriptor;
        const uint64_t hash = descriptorHash(d);
        size_t slot = slotOf(d, hash);
        if (table_[slot] == 0) {
            if (2 * (results_.size() + 1) > table_.size()) {
                grow();
                // The slot found before belongs to the old table.
                slot = slotOf(d, hash);
            }
            hashes_.push_back(hash);
            searched_.push_back(templ[a]);
            // Placeholder until the batch is searched; a repeat of the descriptor later in this
            // template finds this entry and shares its result.
            results_.push_back(NearestProbe{0, 0, -1});
            table_[slot] = static_cast<uint32_t>(results_.size());
            missing_.push_back(templ[a]);
            missingEntry_.push_back(static_cast<uint32_t>(results_.size() - 1));
        }
        entries_[a] = table_[slot] - 1;
    }
    if (!missing_.empty()) {
        missingResult_.resize(missing_.size());
        searchNearest(missing_, probe, missingResult_.data());
        for (size_t i = 0; i < missing_.size(); ++i) results_[missingEntry_[i]] = missingResult_[i];
    }
    for (size_t a = 0; a < templ.size(); ++a) out[a] = results_[entries_[a]];
}

}  // namespace kvr
