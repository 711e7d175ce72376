/*
 * Turns a manifest or a plain folder of images into a filtered list of frames, and reads lists of
 * shares per file. readDataset picks the source by what lies at the path and hands an emptied
 * Dataset to one of two readers, which append to it. Both parse their numbers and filter their
 * entries through the same helpers, and readDataset refuses a result with no frames left. Model
 * names from a manifest pass through modelName before they are compared with the filter.
 */
#include "EvalDataset.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ImageFile.h"

namespace kvreval {
namespace fs = std::filesystem;
namespace {

std::string lower(std::string s) {
    // std::tolower is undefined for negative values, hence the cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    // The \r lets files with Windows line ends parse like others.
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::vector<std::string> splitCsv(const std::string& line) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, ',')) cols.push_back(trim(col));
    // std::getline yields no last empty field: "a,b," gives a and b in the loop, and the third
    // column is added here.
    if (!line.empty() && line.back() == ',') cols.emplace_back();
    return cols;
}

bool parseNumber(const std::string& text, int32_t& value) {
    // Nine digits are at most 999999999, which fits int32_t, so std::stoi below cannot throw.
    // Signs fail the digit test.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = std::stoi(text);
    return true;
}

bool wanted(const DatasetFilter& filter, const std::string& set, const std::string& model) {
    // An empty model passes the filter, as image folders do not tell the model. The comparison is
    // exact, so filter.model must already be in modelName's form.
    if (!filter.model.empty() && !model.empty() && model != filter.model) return false;
    return filter.sets.empty() || std::find(filter.sets.begin(), filter.sets.end(), set) != filter.sets.end();
}

bool readManifest(const fs::path& manifest, const DatasetFilter& filter, Dataset& out, std::string& error) {
    std::ifstream in(manifest);
    std::string line;
    if (!in || !std::getline(in, line)) {
        error = "cannot read " + manifest.string();
        return false;
    }
    const std::vector<std::string> header = splitCsv(line);
    const char* required[] = {"model", "file", "db", "finger", "impression", "k"};
    std::map<std::string, size_t> column;
    // Columns are found by lower-case name, so their order is free; of two with the same name the
    // later counts.
    for (size_t i = 0; i < header.size(); ++i) column[lower(header[i])] = i;
    std::string missing;
    for (const char* name : required)
        if (!column.count(name)) missing += std::string(missing.empty() ? "" : ", ") + name;
    if (!missing.empty()) {
        error = manifest.string() + " lacks the column(s) " + missing +
                " (needs model, file, db, finger, impression, k)";
        return false;
    }
    const fs::path folder = manifest.parent_path();
    int lineNumber = 1;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (trim(line).empty()) continue;
        const std::vector<std::string> cols = splitCsv(line);
        // A row that is too short yields empty text, which the check below refuses. The names
        // asked for were all found in the header, so column[name] adds no entry.
        auto at = [&](const char* name) -> std::string {
            const size_t i = column[name];
            return i < cols.size() ? cols[i] : std::string();
        };
        DataFrame f;
        f.name = at("file");
        f.set = at("db");
        f.model = modelName(at("model"));
        // Rows are checked before the filter, so a malformed row of an unwanted set still fails
        // the read.
        if (f.name.empty() || f.set.empty() || f.model.empty() || !parseNumber(at("finger"), f.finger) ||
            !parseNumber(at("impression"), f.impression) || !parseNumber(at("k"), f.k)) {
            error = manifest.string() + " line " + std::to_string(lineNumber) +
                    ": needs a model (vq20c or a frame size like 88x88), a file, a db and whole numbers for "
                    "finger, impression and k";
            return false;
        }
        // Filtering comes before the file lookup, so files of unwanted rows need not exist.
        if (!wanted(filter, f.set, f.model)) continue;
        // The subfolder is the model as the manifest spells it, not the normalised name. If both
        // files exist, the one in the subfolder is taken.
        const fs::path inModel = folder / at("model") / f.name, direct = folder / f.name;
        if (fs::is_regular_file(inModel))
            f.path = inModel.string();
        else if (fs::is_regular_file(direct))
            f.path = direct.string();
        else {
            error = manifest.string() + " line " + std::to_string(lineNumber) + ": file " + f.name +
                    " is neither in " + (folder / at("model")).string() + " nor in " + folder.string();
            return false;
        }
        out.frames.push_back(std::move(f));
    }
    return true;
}

// FINGER_TOUCH.ext or FINGER_TOUCH_K.ext with an image extension; false for
// any other name.
bool parseFrameName(const std::string& file, DataFrame& f) {
    static const char* kExtensions[] = {"png", "pgm", "bmp", "jpg", "jpeg", "tga", "gif", "ppm"};
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = lower(file.substr(dot + 1));
    if (std::find(std::begin(kExtensions), std::end(kExtensions), ext) == std::end(kExtensions)) return false;
    std::vector<std::string> parts;
    std::stringstream ss(file.substr(0, dot));
    for (std::string part; std::getline(ss, part, '_');) parts.push_back(part);
    if (file[dot - 1] == '_' || parts.size() < 2 || parts.size() > 3) return false;
    // "12_3.png" gives finger 12, impression 3 and k 0; "12_3_4.png" gives k 4.
    int32_t k = 0;
    if (!parseNumber(parts[0], f.finger) || !parseNumber(parts[1], f.impression) ||
        (parts.size() == 3 && !parseNumber(parts[2], k)))
        return false;
    f.k = k;
    return true;
}

bool readImageFolder(const fs::path& folder, const DatasetFilter& filter, Dataset& out, std::string& error) {
    std::vector<fs::path> files;
    std::error_code ec;
    // Opening and stepping report through ec instead of throwing; a failure ends the loop and is
    // handled after it.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    if (ec) {
        error = "cannot read the folder " + folder.string() + ": " + ec.message();
        return false;
    }
    // Directory order is unspecified; sorting makes the frame order repeatable.
    std::sort(files.begin(), files.end());
    std::string set = folder.filename().string();
    // "prints/" has an empty last component and "." names no folder, so the name is taken from the
    // absolute path's parent.
    if (set.empty() || set == ".") set = fs::absolute(folder).parent_path().filename().string();
    int ignored = 0;
    for (const fs::path& p : files) {
        const std::string file = p.filename().string();
        DataFrame f;
        if (!parseFrameName(file, f)) {
            ++ignored;
            continue;
        }
        f.path = p.string();
        f.name = file;
        f.set = set;
        if (wanted(filter, f.set, "")) out.frames.push_back(std::move(f));
    }
    // Fails when no file name parsed. If names parsed but the filter dropped them, readDataset
    // reports that instead.
    if (out.frames.empty() && files.size() == static_cast<size_t>(ignored)) {
        error = folder.string() + " holds no manifest.csv and no images named FINGER_TOUCH.ext or FINGER_TOUCH_K.ext";
        return false;
    }
    if (ignored > 0)
        out.warnings.push_back("ignored " + std::to_string(ignored) + " file(s) in " + folder.string() +
                               " not named FINGER_TOUCH.ext or FINGER_TOUCH_K.ext");
    return true;
}

}  // namespace

std::string modelName(const std::string& text) {
    int32_t w = 0, h = 0;
    if (kvrtool::modelSize(text, w, h)) return lower(text);
    const size_t x = text.find('x');
    if (x == std::string::npos) return "";
    // "88x88" gives 88 and 88; a size that belongs to no model ends as empty text.
    if (!parseNumber(text.substr(0, x), w) || !parseNumber(text.substr(x + 1), h)) return "";
    const char* model = kvrtool::modelForSize(w, h);
    return model ? model : "";
}

bool readDataset(const std::string& path, const DatasetFilter& filter, Dataset& out, std::string& error) {
    // The readers append, so the result starts empty; after a failure it may hold the frames read
    // so far.
    out = Dataset{};
    std::error_code ec;
    const fs::path p(path);
    bool ok;
    if (fs::is_regular_file(p, ec) && p.filename() == "manifest.csv")
        ok = readManifest(p, filter, out, error);
    else if (!fs::is_directory(p, ec)) {
        error = path + " is not a folder";
        return false;
    } else if (fs::is_regular_file(p / "manifest.csv", ec))
        ok = readManifest(p / "manifest.csv", filter, out, error);
    else
        ok = readImageFolder(p, filter, out, error);
    if (!ok) return false;
    if (out.frames.empty()) {
        error = "no frames in " + path + " for the chosen model and sets";
        return false;
    }
    return true;
}

bool readCoverage(const std::string& path, std::map<std::string, double>& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the coverage list " + path;
        return false;
    }
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        std::istringstream fields(line);
        std::string file;
        double share = -1;
        std::string rest;
        // The third extraction succeeds only if something follows the share, so "a.png 0.5 x" is
        // refused. The negated range test would refuse a NaN as well.
        if (!(fields >> file >> share) || (fields >> rest) || !(share >= 0 && share <= 1)) {
            error = path + " line " + std::to_string(lineNumber) + ": expected a file name and a share from 0 to 1";
            return false;
        }
        out[file] = share;
    }
    return true;
}

}  // namespace kvreval
