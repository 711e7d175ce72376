// Pictures of an evaluation, drawn with Cairo: the DET curve of every
// configuration on one plot (FNMR against FMR on normal-deviate axes, each
// configuration's own threshold marked as a point) and the genuine and
// impostor score histograms. The file name's extension picks PNG or SVG.
#pragma once

#include <string>

#include "Evaluation.h"

namespace kvreval {

// True when the name ends in .png or .svg (any case).
bool pictureFormatKnown(const std::string& path);

bool drawDetPlot(const Evaluation& eval, const std::string& path, std::string& error);
bool drawScoreHistograms(const Evaluation& eval, const std::string& path, std::string& error);

}  // namespace kvreval
