// Writes the result digest of every real frame and pair (or, with --ci, of
// the test subset) to standard output or to the file named, under matching
// profile 0 or, with --profile 1, the accurate profile. --model and --set
// keep one frame folder and one set of the scope: the digest is written model
// by model and set by set, so the pieces, joined in that order, are the whole
// digest byte for byte, and they can run side by side; --list names the
// pieces, one "model set" line each. --fcj2020 digests the fcj2020 set
// instead (a digest of its own, so the FVC digest stays as it was), one piece
// per person: --list names them "model set group", --group G keeps one.
// Usage: result_digest [--ci | --fcj2020] [--profile N] [--model M] [--set S] [--group G] [--list] [out-file]
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/ResultDigest.h"
#include "common/TestData.h"

namespace {

// Keeps only `name` in `list`; false when the list does not hold it.
bool keepOnly(std::vector<std::string>& list, const char* name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) return false;
    list = {name};
    return true;
}

int usage() {
    std::cerr << "usage: result_digest [--ci | --fcj2020] [--profile 0|1] [--model M] [--set S] [--group G] [--list] "
                 "[out-file]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool ci = false;
    bool fcj = false;
    int group = 0;
    bool list = false;
    int profile = 0;
    const char* model = nullptr;
    const char* set = nullptr;
    const char* outPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ci") == 0) {
            ci = true;
        } else if (std::strcmp(argv[i], "--fcj2020") == 0) {
            fcj = true;
        } else if (std::strcmp(argv[i], "--group") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long g = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || g < 1 || g > 1000) return usage();
            group = static_cast<int>(g);
        } else if (std::strcmp(argv[i], "--list") == 0) {
            list = true;
        } else if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "0") == 0 || std::strcmp(argv[i + 1], "1") == 0)) {
            profile = argv[++i][0] - '0';
        } else if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc) {
            model = argv[++i];
        } else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
            set = argv[++i];
        } else if (argv[i][0] == '-') {
            return usage();
        } else {
            outPath = argv[i];
        }
    }
    if (ci && fcj) return usage();
    kvrtest::DigestScope scope = ci ? kvrtest::ciScope() : fcj ? kvrtest::fcjScope() : kvrtest::fullScope();
    scope.profile = profile;
    if (group > kvrtest::groupCount(scope)) {
        std::cerr << "result_digest: group " << group << " is not in the digest's scope\n";
        return usage();
    }
    scope.onlyGroup = group;
    if ((model && !keepOnly(scope.models, model)) || (set && !keepOnly(scope.sets, set))) {
        std::cerr << "result_digest: " << (model ? model : "") << ' ' << (set ? set : "")
                  << " is not in the digest's scope\n";
        return usage();
    }
    if (list) {
        for (const std::string& m : scope.models) {
            for (const std::string& s : scope.sets) {
                if (scope.fingersPerGroup <= 0) {
                    std::cout << m << ' ' << s << '\n';
                    continue;
                }
                for (int g = 1; g <= kvrtest::groupCount(scope); ++g)
                    if (group == 0 || g == group) std::cout << m << ' ' << s << ' ' << g << '\n';
            }
        }
        return 0;
    }
    if (kvrtest::dataDir().empty()) {
        std::cerr << "result_digest: fingerprint data folder not found\n";
        return 1;
    }
    if (!outPath) {
        kvrtest::writeDigest(scope, std::cout);
        return 0;
    }
    std::ofstream out(outPath);
    kvrtest::writeDigest(scope, out);
    return out ? 0 : 1;
}
