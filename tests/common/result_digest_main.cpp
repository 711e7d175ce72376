// Writes the result digest of every real frame and pair (or, with --ci, of
// the test subset) to standard output or to the file named, under matching
// profile 0 or, with --profile 1, the accurate profile.
// Usage: result_digest [--ci] [--profile N] [out-file]
#include <cstring>
#include <fstream>
#include <iostream>

#include "common/ResultDigest.h"
#include "common/TestData.h"

int main(int argc, char** argv) {
    bool ci = false;
    int profile = 0;
    const char* outPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ci") == 0) {
            ci = true;
        } else if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "0") == 0 || std::strcmp(argv[i + 1], "1") == 0)) {
            profile = argv[++i][0] - '0';
        } else if (argv[i][0] == '-') {
            std::cerr << "usage: result_digest [--ci] [--profile 0|1] [out-file]\n";
            return 2;
        } else {
            outPath = argv[i];
        }
    }
    if (kvrtest::dataDir().empty()) {
        std::cerr << "result_digest: fingerprint data folder not found\n";
        return 1;
    }
    kvrtest::DigestScope scope = ci ? kvrtest::ciScope() : kvrtest::fullScope();
    scope.profile = profile;
    if (!outPath) {
        kvrtest::writeDigest(scope, std::cout);
        return 0;
    }
    std::ofstream out(outPath);
    kvrtest::writeDigest(scope, out);
    return out ? 0 : 1;
}
