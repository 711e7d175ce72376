// The models and the tuning frames the offline trainers learn from: every
// finger of fvc2000-db1 and fvc2000-db2 and fcj2020 fingers 1 to 50, by their
// enrolment impressions 1 to 4. The held-back sets are never read.
#pragma once

#include "common/TestData.h"

namespace kvrtrain {

struct Model {
    const char* folder;
    const char* name;
};
inline constexpr Model kModels[] = {{"88x88", "vq20c"}, {"160x160", "vq40c"}, {"96x176", "vq60c"}};

inline bool tuningFrame(const kvrtest::FrameEntry& e) {
    if (e.impression < 1 || e.impression > 4) return false;
    if (e.db == "fvc2000-db1" || e.db == "fvc2000-db2") return true;
    return e.db == "fcj2020" && e.finger <= 50;
}

}  // namespace kvrtrain
