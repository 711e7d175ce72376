// ResultDigest: a text digest of everything recognition under one matching
// profile produces on the real frames, for telling whether a change to the code left every result
// as it was. One line per item, each carrying a hash of the item's bytes:
//   F  the keypoint records of a frame,
//   P  descriptor matching, grouping, score and merge decision of a frame pair,
//   E  coverage and stored finger content after each enrolment touch,
//   V  the verdict of each probe with template updates off,
//   A  the verdict and the stored content after each probe with updates on.
// Stored content is the decoded fingers (every sample's records); the data
// seed and the finger identifiers, drawn at random, are left out.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "kvr.h"

namespace kvrtest {

struct DigestScope {
    std::vector<std::string> models;   // frame folders, e.g. "88x88"
    std::vector<std::string> sets;     // e.g. "fvc2002-db2"
    std::vector<int> enrolFingers;     // enrolled, and probed as genuine
    std::vector<int> impostorFingers;  // probed only
    bool pairsOfAllFrames = true;      // false: pairs of k = 0 frames only
    // 0: the enrolled and impostor fingers form one group. N > 0: the
    // enrolled fingers are digested N at a time, each group on its own (its
    // frames, the pairs within it, its own store and probes), for sets too
    // large for every pair of frames.
    int fingersPerGroup = 0;
    int onlyGroup = 0;  // 1-based: digest that group alone; 0: every group
    // The matching profile: its detector gives the keypoints, its comparison
    // the pairs, and enrolment and verification run under it.
    int profile = 0;
};

// Every finger of every set and model.
DigestScope fullScope();
// A few fingers of one set, small enough for a test run.
DigestScope ciScope();
// The 100 fingers of fcj2020 under every model, one group per person (four
// fingers: different fingers of one person are impostors to each other).
// Kept apart from fullScope() so that its digest stays as it was.
DigestScope fcjScope();
// How many groups the scope's fingers form (1 when not grouped).
int groupCount(const DigestScope& scope);

void writeDigest(const DigestScope& scope, std::ostream& out);

// The hash of a store's decoded fingers (ids, sample counts and every
// sample's records), leaving out the seed and identifiers drawn at random;
// "open" and the error code when the store cannot be opened.
std::string storeContent(TemplateStoreDesc desc);

}  // namespace kvrtest
