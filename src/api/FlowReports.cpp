/*
 * Decides whether a flow checks its touches and runs that check on one captured frame, by a quick
 * verdict or with full measures.
 */
#include "api/FlowReports.h"

#include "image/BitmapUtil.h"
#include "kvr.h"
#include "matching/MatchingProfile.h"
#include "sensor/SensorContext.h"

namespace kvr {

bool flowsCheckTouches(const SensorContext& context) { return context.matchingProfile == kConsensusProfile; }

int32_t checkFrame(SensorContext& context, int32_t index, TouchReport& touch, bool wantMeasures) {
    BitmapUtil image;
    const int32_t r = context.getFrame(image, index, false);
    if (r < 0) return r;
    if (!image.pixelData()) return KVR_ERR_NO_IMAGE;
    // Set only once the frame is at hand, so after an error the report still says unchecked.
    touch.checked = true;
    if (!wantMeasures) {
        touch.passed = touchPasses(image.pixelData(), image.width(), image.height());
        return 0;
    }
    touch.measures = measureTouch(image.pixelData(), image.width(), image.height());
    touch.passed = touchPasses(touch.measures);
    return 0;
}

}  // namespace kvr
