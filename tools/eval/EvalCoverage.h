// Coverage lists for `kvr eval --coverage`: for each genuine probe frame, the
// fraction of its area that lies on its finger's enrolled area, one
// "<frame file name> <fraction>" per line. Probes with at least the minimum
// fraction are the matchable ones: a matcher is judged by its refusals among
// them beside the refusals over all genuine probes, since a probe with nothing
// on the enrolled area cannot be matched by any algorithm.
#pragma once

#include <map>
#include <string>

namespace kvreval {

using CoverageList = std::map<std::string, double>;  // frame file name -> fraction 0..1

// Reads a coverage list; false with a message on an unreadable file or line.
bool readCoverage(const std::string& path, CoverageList& out, std::string& error);

}  // namespace kvreval
