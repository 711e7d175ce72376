// Writes the result digest of every real frame and pair (or, with --ci, of
// the test subset) to standard output or to the file named.
// Usage: result_digest [--ci] [out-file]
#include <cstring>
#include <fstream>
#include <iostream>

#include "common/ResultDigest.h"
#include "common/TestData.h"

int main(int argc, char** argv) {
    bool ci = false;
    const char* outPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ci") == 0)
            ci = true;
        else
            outPath = argv[i];
    }
    if (kvrtest::dataDir().empty()) {
        std::cerr << "result_digest: fingerprint data folder not found\n";
        return 1;
    }
    const kvrtest::DigestScope scope = ci ? kvrtest::ciScope() : kvrtest::fullScope();
    if (!outPath) {
        kvrtest::writeDigest(scope, std::cout);
        return 0;
    }
    std::ofstream out(outPath);
    kvrtest::writeDigest(scope, out);
    return out ? 0 : 1;
}
