// The frames an evaluation runs over, read from either a folder holding a
// manifest.csv (columns model, file, db, finger, impression, k; further
// columns ignored; a frame lives in <folder>/<model>/<file> or
// <folder>/<file>) or a plain folder of images named FINGER_TOUCH.ext or
// FINGER_TOUCH_K.ext, which is one set named after the folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvreval {

struct DataFrame {
    std::string path;        // as opened
    std::string name;        // file name, for reports
    std::string set;
    std::string model;       // library model name; empty: from the image size
    int32_t finger = 0;
    int32_t impression = 0;  // the touch: frames of one impression share pixels
    int32_t k = 0;
};

struct DatasetFilter {
    std::string model;              // library name ("vq40c"); empty: every model
    std::vector<std::string> sets;  // empty: every set
};

struct Dataset {
    std::vector<DataFrame> frames;  // manifest or name order
    std::vector<std::string> warnings;
};

// The library model name for "vq40c" (any case) or a frame size "160x160";
// empty when neither.
std::string modelName(const std::string& text);

// False with a message when the folder cannot be read, the manifest lacks a
// column or names a file that is not there, or nothing is left to evaluate.
bool readDataset(const std::string& path, const DatasetFilter& filter, Dataset& out, std::string& error);

// Reads a coverage list, one "FILE SHARE" line per genuine probe frame (the
// share 0..1 of the frame on its finger's enrolled area). False with a
// message on a line that is not of that form.
bool readCoverage(const std::string& path, std::map<std::string, double>& out, std::string& error);

}  // namespace kvreval
