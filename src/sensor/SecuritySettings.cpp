/*
 * Copies one row of the level table into a context, or stores an adaptive flag; the level is
 * checked before the first write, so a refused one leaves no mixed settings.
 */
#include "sensor/SecuritySettings.h"

#include "kvr.h"

namespace kvr {

int32_t applySecurityLevel(SensorContext& context, int32_t level) {
    // Compared unsigned, so negative levels fail as well.
    if (static_cast<uint32_t>(level) > 2u) return KVR_ERR_INVALID_PARAMETER;
    const SecurityLevelParameters& p = kSecurityLevels[level];
    context.edgeThreshold = p.edgeThreshold;
    context.acceptScore = p.acceptScore;
    context.reprojTolerance = p.reprojTolerance;
    context.securityLevel = level;
    return 0;
}

// The flag is stored as given, not reduced to 0 or 1.
void applyAdaptiveMode(SensorContext& context, int32_t mode, int32_t enable) {
    if (mode == 0)
        context.adaptiveVerify = enable;
    else
        context.adaptiveEnrol = enable;
}

}  // namespace kvr
