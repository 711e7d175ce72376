// Frame conditioning of the 96x176 model: evens out the mean darkness of the
// rows, then spreads the darkness values over the full range by histogram
// equalisation. Darkness is 255 - grey. Single-precision float throughout,
// truncating toward zero, because detection results depend on these bytes.
#pragma once

#include <cstdint>

namespace kvr {

void conditionDarkness(uint8_t* frame, int32_t width, int32_t height);

// The two steps, in the order conditionDarkness runs them.
void applyRowGain(uint8_t* frame, int32_t width, int32_t height);
void equaliseDarkness(uint8_t* frame, int32_t width, int32_t height);

}  // namespace kvr
