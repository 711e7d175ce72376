// kvr: try the library on image files from the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "EvalCommand.h"
#include "ToolCommands.h"

namespace {

using kvrtool::ToolOptions;

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: kvr COMMAND [OPTIONS] [IMAGE...]\n"
                 "\n"
                 "commands:\n"
                 "  info                                  library version and sensor models\n"
                 "  quality IMAGE... [--map]              quality score 0-99 (--map: foreground block map)\n"
                 "  enrol --store PATH --finger N IMAGE... enrol touches, printing coverage after each\n"
                 "  verify --store PATH IMAGE...          which enrolled finger each touch belongs to\n"
                 "  list --store PATH                     fingers, samples and covered area of a store\n"
                 "  delete --store PATH --finger N        remove a finger from a store\n"
                 "  features IMAGE [--json]               keypoint records: x y count status descriptor\n"
                 "  match IMAGE_A IMAGE_B                 match details and verdicts at each security level\n"
                 "  eval DATA [OPTIONS]                   error rates on a folder of frames (kvr eval --help)\n"
                 "\n"
                 "options:\n"
                 "  --model NAME          vq20c, vq40c or vq60c (default: from the image size)\n"
                 "  --security-level L    0 (default), 1 or 2\n"
                 "  --adaptive 0|1        switch template merging in enrolment and verification\n"
                 "  --backup-policy P     backup bits of file stores (default 3)\n"
                 "  --draw OUT.png|.svg   features, match, quality, list --finger N: draw a picture\n"
                 "  --help                this text\n"
                 "\n"
                 "Images: PNG, PGM or BMP, converted to 8-bit grey, of one model's frame size:\n"
                 "88x88 (vq20c), 160x160 (vq40c) or 96x176 (vq60c).\n"
                 "Exit codes: 0 success, 1 no match or refused, 2 usage or image error, 3 library error.\n");
}

bool parseInt(const char* text, int32_t& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// Fills options from argv[2...]; false (with a message) on a bad option.
bool parseOptions(int argc, char** argv, ToolOptions& options) {
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kvr: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        auto intValue = [&](const char* name, int32_t& out) {
            const char* v = value(name);
            if (!v) return false;
            if (!parseInt(v, out)) {
                std::fprintf(stderr, "kvr: %s takes a whole number, not '%s'\n", name, v);
                return false;
            }
            return true;
        };
        if (arg == "--store") {
            const char* v = value("--store");
            if (!v) return false;
            options.store = v;
        } else if (arg == "--finger") {
            if (!intValue("--finger", options.finger)) return false;
            options.fingerGiven = true;
        } else if (arg == "--model") {
            const char* v = value("--model");
            if (!v) return false;
            options.model = v;
        } else if (arg == "--security-level") {
            if (!intValue("--security-level", options.securityLevel)) return false;
        } else if (arg == "--adaptive") {
            if (!intValue("--adaptive", options.adaptive)) return false;
        } else if (arg == "--backup-policy") {
            if (!intValue("--backup-policy", options.backupPolicy)) return false;
        } else if (arg == "--draw") {
            const char* v = value("--draw");
            if (!v) return false;
            options.draw = v;
        } else if (arg == "--map") {
            options.map = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            std::fprintf(stderr, "kvr: unknown option '%s'\n", arg.c_str());
            return false;
        } else {
            options.images.push_back(arg);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return kvrtool::kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "eval") return kvrtool::commandEval(argc - 2, argv + 2);
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage(stdout);
            return kvrtool::kExitOk;
        }
    }
    ToolOptions options;
    if (!parseOptions(argc, argv, options)) return kvrtool::kExitUsage;
    if (command == "info") return kvrtool::commandInfo();
    if (command == "quality") return kvrtool::commandQuality(options);
    if (command == "enrol" || command == "enroll") return kvrtool::commandEnrol(options);
    if (command == "verify") return kvrtool::commandVerify(options);
    if (command == "list") return kvrtool::commandList(options);
    if (command == "delete") return kvrtool::commandDelete(options);
    if (command == "features") return kvrtool::commandFeatures(options);
    if (command == "match") return kvrtool::commandMatch(options);
    std::fprintf(stderr, "kvr: unknown command '%s'\n\n", command.c_str());
    usage(stderr);
    return kvrtool::kExitUsage;
}
