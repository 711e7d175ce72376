/*
 * Parses lines of a name and a fraction into a map, stopping with a numbered message at the first
 * malformed one.
 */
#include "EvalCoverage.h"

#include <fstream>
#include <sstream>

namespace kvreval {

bool readCoverage(const std::string& path, CoverageList& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the coverage list " + path;
        return false;
    }
    out.clear();
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        std::string name;
        double fraction = 0;
        if (!(fields >> name)) continue;  // blank line
        if (!(fields >> fraction) || fraction < 0 || fraction > 1) {
            error = path + " line " + std::to_string(number) + ": expected a frame file name and a fraction 0..1";
            return false;
        }
        // A name listed twice keeps its last fraction; text after the fraction is not looked at.
        out[name] = fraction;
    }
    return true;
}

}  // namespace kvreval
