/*
 * Turns a command line into a ParsedArgs and prints the usage texts, both driven by the option and
 * command tables. parseArguments looks up each option by name, checks its value by range or by the
 * row's accepts function, and stores it as text; integer() converts that text again when it is
 * asked for. The check functions judge a value and drop what they worked out, so a ParsedArgs
 * holds neither a parsed crop nor key bytes. integer() relies on parseArguments having accepted
 * the value first.
 */
#include "ToolOptions.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>

#include <openssl/crypto.h>

#include "FrameFile.h"
#include "ImageFile.h"
#include "KeyFile.h"
#include "kvr.h"
#include "ToolOutput.h"

namespace kvrtool {
namespace {

// Leaves the reason blank, so a refusal falls back on the value name and help text of the option's
// row.
bool isModelName(const std::string& value, std::string&) {
    int32_t w = 0, h = 0;
    return modelSize(value, w, h);
}

// The parsed crop is scratch: only the text is stored, and whoever needs the corner has to parse
// it again.
bool isCrop(const std::string& value, std::string&) {
    CropRequest crop;
    return parseCrop(value, crop);
}

// A store is one file; its folder is made when missing.
bool isStorePath(const std::string& value, std::string& why) {
    // With an error_code the query does not throw; a path that is missing or cannot be examined
    // counts as no directory and passes.
    std::error_code ec;
    if (!std::filesystem::is_directory(value, ec)) return true;
    // back() needs non-empty text, which the parser ensures before it calls a check. Both "prints"
    // and "prints/" give the example prints/fingers.tpl.
    why = "'" + value + "' is a directory; --store names the store's file (for example " +
          (value.back() == '/' ? value : value + "/") + "fingers.tpl)";
    return false;
}

// A usable key file; `why` says what is wrong with it.
bool isKeyFile(const std::string& value, std::string& why) {
    StoreKeyBytes key{};
    const bool usable = readKeyFile(value, key, why);
    // Wiped on success and failure alike, before the array goes out of scope. A plain memset could
    // be optimised away because the bytes are not read again.
    OPENSSL_cleanse(key.data(), key.size());
    return usable;
}

// A store binding is 1 to 256 bytes of text.
bool isBinding(const std::string& value, std::string& why) {
    // size() counts bytes, not characters, so accented letters in UTF-8 use up the limit faster.
    if (!value.empty() && value.size() <= KVR_MAX_STORE_BINDING) return true;
    why = "--binding takes 1 to " + std::to_string(KVR_MAX_STORE_BINDING) + " bytes of text";
    return false;
}

// Pictures are written as PNG or SVG, chosen by the extension.
bool isPicturePath(const std::string& value, std::string& why) {
    // At least five characters are required, so a bare ".png" with no name before it is refused.
    std::string ext = value.size() < 5 ? std::string() : value.substr(value.size() - 4);
    // tolower is undefined for negative values other than EOF, hence the cast through unsigned
    // char for non-ASCII bytes.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png" || ext == ".svg") return true;
    why = "--draw writes PNG or SVG pictures: '" + value + "' must end in .png or .svg";
    return false;
}

// Succeeds only when the whole text is one number that fits 64 bits: "12x" stops short of the end,
// and an overflow sets result.ec. from_chars does not take a leading '+', so it is stepped over
// first; "+" alone then leaves nothing and fails like empty text.
bool parseWhole(const std::string& text, int64_t& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value);
    return begin != end && result.ec == std::errc() && result.ptr == end;
}

// What an option accepts, for messages and the usage text.
std::string acceptedValues(const OptionSpec& o) {
    // Callers come here only for options that take a value; building a string from a flag's null
    // valueName would be undefined.
    if (o.isInteger()) return "a whole number from " + std::to_string(o.min) + " to " + std::to_string(o.max);
    return o.valueName;
}

}  // namespace

// A flag is stored with empty text, so when it was given this returns that empty text and not the
// fallback.
std::string ParsedArgs::text(std::string_view option, const std::string& fallback) const {
    const auto it = values_.find(option);
    return it == values_.end() ? fallback : it->second;
}

int32_t ParsedArgs::integer(std::string_view option, int32_t fallback) const {
    const auto it = values_.find(option);
    if (it == values_.end()) return fallback;
    int64_t v = 0;
    parseWhole(it->second, v);  // checked against the option's range when parsed
    // Loses nothing for values the parser accepted, because the integer rows of the table stay
    // within 0 to INT32_MAX.
    return static_cast<int32_t>(v);
}

// Built at the first call and constant afterwards, so the pointers findOption() hands out stay
// valid. A row with differing bounds is an integer option and its accepts function is not
// consulted; text rows therefore keep 0, 0.
const std::vector<OptionSpec>& optionTable() {
    static const std::vector<OptionSpec> table = {
        {"--store", "PATH", "the template file store (its backup is PATH.bak)", 0, 0, isStorePath},
        {"--finger", "N", "finger identifier chosen by you, 0 to 2147483647", 0, INT32_MAX},
        {"--model", "NAME", "vq20c, vq40c or vq60c, in any letter case (default: from the image size)", 0, 0,
         isModelName},
        {"--crop", "centre|X,Y",
         "cut a frame of the model's size out of a larger image: at the centre of the print's foreground, or "
         "with its top-left corner at X,Y",
         0, 0, isCrop},
        {"--security-level", "L", "0 (default, most accepting), 1 or 2 (strictest)", 0, 2},
        {"--profile", "P",
         "matching profile: 0 (default) the original matcher, 1 the accurate one; stores serve both", 0, 1},
        {"--adaptive", "0|1",
         "1 (the library's default): enrolment merges overlapping touches and verification merges a matching touch "
         "into the store; 0: neither",
         0, 1},
        {"--backup-policy", "P",
         "bits for the .bak copy of file stores: 1 read and restore from it, 2 save through it; default 3", 0, 3},
        {"--key-file", "PATH",
         "store key: a file of 32 raw bytes or 64 hex digits that only its owner may read (chmod 600); stores are "
         "then read and written authenticated",
         0, 0, isKeyFile},
        {"--accept-old-stores", nullptr,
         "with --key-file: read stores written without a key and rewrite them authenticated at their next save "
         "(default: refuse them)"},
        {"--binding", "TEXT",
         "with --key-file: bind stores to TEXT (a user or slot name, up to 256 bytes); a store saved under another "
         "binding, or none, is refused",
         0, 0, isBinding},
        {"--map", nullptr, "also print the ridge-direction map of 8x8 blocks"},
        {"--json", nullptr, "print the results as one JSON document"},
        {"--draw", "OUT.png|OUT.svg",
         "draw a picture of the result: keypoints (features), the match (match), the block map (quality), where a "
         "finger's samples lie (list --finger N)",
         0, 0, isPicturePath},
    };
    return table;
}

const OptionSpec* findOption(std::string_view name) {
    for (const OptionSpec& o : optionTable())
        if (name == o.name) return &o;
    return nullptr;
}

// The alias is tested for null first, since comparing a string_view with a null pointer is
// undefined.
const CommandSpec* findCommand(std::string_view name) {
    for (const CommandSpec& c : commandTable())
        if (name == c.name || (c.alias && name == c.alias)) return &c;
    return nullptr;
}

// Options and operands may be mixed in any order. On false, args may already hold the part read
// before the error.
bool parseArguments(const CommandSpec& command, int argc, char** argv, int first, ParsedArgs& args) {
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" counts as an operand, while "-5" is looked up as an option unless "--" came
        // before it.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            args.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* option = findOption(arg);
        if (!option) {
            printError("unknown option '%s' (kvr %s --help lists the options)", arg.c_str(), command.name);
            return false;
        }
        bool taken = false;
        // A known option that this command lacks gets its own message, distinct from that for an
        // unknown name.
        for (const std::string& name : command.options) taken = taken || name == option->name;
        if (!taken) {
            printError("%s does not take %s (kvr %s --help lists its options)", command.name, option->name,
                       command.name);
            return false;
        }
        std::string value;
        if (option->valueName) {
            if (i + 1 >= argc) {
                printError("%s needs a value: %s", option->name, acceptedValues(*option).c_str());
                return false;
            }
            // The next argument is taken as it stands, even when it starts with '-'.
            value = argv[++i];
            int64_t number = 0;
            std::string why;
            // The range is compared only after a successful parse: "--security-level 3" parses but
            // exceeds 2 and is refused. Text must be non-empty before accepts sees it.
            const bool good = option->isInteger()
                                  ? parseWhole(value, number) && number >= option->min && number <= option->max
                                  : !value.empty() && (!option->accepts || option->accepts(value, why));
            // A reason from the check function wins; otherwise the message below is built from the
            // table row.
            if (!good && !why.empty()) {
                printError("%s", why.c_str());
                return false;
            }
            if (!good) {
                const std::string accepted = option->isInteger() ? acceptedValues(*option)
                                                                 : acceptedValues(*option) + ": " + option->help;
                printError("%s '%s' is refused; it takes %s", option->name, value.c_str(), accepted.c_str());
                return false;
            }
        }
        // A repeat is refused even with an equal value, and the first one stays stored.
        if (!args.set(option->name, value)) {
            printError("%s is given twice", option->name);
            return false;
        }
    }
    // Can only be judged after the loop, because a required option may follow the operands.
    for (const std::string& name : command.required) {
        if (!args.has(name)) {
            const OptionSpec* o = findOption(name);
            printError("%s needs %s %s", command.name, name.c_str(), o && o->valueName ? o->valueName : "");
            return false;
        }
    }
    const size_t n = args.operands.size();
    // kAnyCount is SIZE_MAX, so the upper test cannot fail for such a command. The count reads "2"
    // for limits 2 and 2, "0 to 1" for 0 and 1, and "at least 1" for 1 without limit.
    if (n < command.minOperands || n > command.maxOperands) {
        std::string count = std::to_string(command.minOperands);
        if (command.maxOperands == kAnyCount)
            count = "at least " + count;
        else if (command.maxOperands != command.minOperands)
            count = std::to_string(command.minOperands) + " to " + std::to_string(command.maxOperands);
        printError("%s takes %s operand(s), not %zu; usage: kvr %s [OPTIONS] %s", command.name, count.c_str(), n,
                   command.name, command.operands);
        return false;
    }
    return true;
}

void printCommandUsage(const CommandSpec& command, FILE* out) {
    std::fprintf(out, "usage: kvr %s", command.name);
    for (const std::string& name : command.required) {
        const OptionSpec* o = findOption(name);
        std::fprintf(out, " %s %s", name.c_str(), o && o->valueName ? o->valueName : "");
    }
    std::fprintf(out, " [OPTIONS] %s\n  %s\n\noptions:\n", command.operands, command.summary);
    for (const std::string& name : command.options) {
        const OptionSpec* o = findOption(name);
        // A name without a row in the option table is left out of the list.
        if (!o) continue;
        const std::string left = std::string(o->name) + (o->valueName ? std::string(" ") + o->valueName : "");
        // Pads to 22 characters, exactly the length of "--draw OUT.png|OUT.svg"; a longer entry is
        // not cut but pushes its help text right.
        std::fprintf(out, "  %-22s %s\n", left.c_str(), o->help);
    }
}

void printUsage(FILE* out) {
    std::fprintf(out, "usage: kvr COMMAND [OPTIONS] [OPERANDS...]   (kvr COMMAND --help: its options)\n\ncommands:\n");
    for (const CommandSpec& c : commandTable()) {
        const std::string left = std::string(c.name) + " " + c.operands;
        std::fprintf(out, "  %-26s %s\n", left.c_str(), c.summary);
    }
    // The eval line is written out here and does not come from the loop over commandTable().
    std::fprintf(out, "  %-26s %s\n", "eval DATA", "error rates and DET curves on a folder of frames (kvr eval --help)");
    std::fprintf(out, "\noptions (each command takes the ones its --help lists):\n");
    for (const OptionSpec& o : optionTable()) {
        const std::string left = std::string(o.name) + (o.valueName ? std::string(" ") + o.valueName : "");
        std::fprintf(out, "  %-22s %s\n", left.c_str(), o.help);
    }
    std::fprintf(out,
                 "\nImages: %s, converted to 8-bit grey, of one model's frame size:\n"
                 "%s; larger images with --crop.\n"
                 "An option is given once; -- ends the options (for file names that start with -).\n"
                 "Exit codes: 0 success, 1 no match or refused, 2 usage or image error, 3 library error,\n"
                 "4 a poor touch (verify, enrol: the frame shows no usable finger; touch again).\n",
                 readableFormats(), expectedSizes().c_str());
}

}  // namespace kvrtool
