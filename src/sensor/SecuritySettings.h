// The host settings of a context: the security level (which sets three tuning
// parameters at once), the adaptive flags and the backup policy.
#pragma once

#include <cstdint>

#include "sensor/SensorContext.h"

namespace kvr {

struct SecurityLevelParameters {
    double edgeThreshold;
    float acceptScore;
    int32_t reprojTolerance;
};

// The parameters of levels 0, 1 and 2; level 0 is a new context's default.
inline constexpr SecurityLevelParameters kSecurityLevels[3] = {
    {22.0, 0.3f, 7},
    {12.0, 0.6f, 6},
    {8.0, 0.6f, 6},
};

// Writes the level's parameters; a level outside 0 to 2 changes nothing and
// gives KVR_ERR_INVALID_PARAMETER.
int32_t applySecurityLevel(SensorContext& context, int32_t level);

// Mode 0 switches verification updates, any other mode enrolment merging.
void applyAdaptiveMode(SensorContext& context, int32_t mode, int32_t enable);

}  // namespace kvr
