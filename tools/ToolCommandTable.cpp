// Which commands the tool has and which options each takes. An option meant
// for every command of a kind goes into its group below.
#include "ToolCommands.h"

namespace kvrtool {
namespace {

using Names = std::vector<std::string>;

// Keeps the order of the groups and does not drop repeats: an option named in two joined groups
// appears twice in the result.
Names join(std::initializer_list<Names> groups) {
    Names all;
    for (const Names& g : groups) all.insert(all.end(), g.begin(), g.end());
    return all;
}

}  // namespace

// The table is built on the first call and lives as long as the program, so the returned reference
// stays valid.
const std::vector<CommandSpec>& commandTable() {
    // Commands that read images, commands that open a file store, commands
    // that match touches.
    static const Names image = {"--model", "--crop"};
    // Joined into the rows of enrol, verify, list and delete, whose handlers all open the store.
    static const Names store = {"--store", "--backup-policy", "--key-file", "--accept-old-stores", "--binding"};
    static const Names matching = {"--security-level", "--profile"};
    // The fields go by position: name, second name or null, operands, help text, fewest and most
    // operands, options taken, options required, handler. The handlers lean on these limits:
    // commandMatch reads frames[0] and frames[1], and enrol and verify read frames[0], without
    // counting. A new option has to be listed here as well as read in its handler.
    static const std::vector<CommandSpec> table = {
        {"info", nullptr, "", "library version and the sensor models", 0, 0, {"--json"}, {}, commandInfo},
        {"quality", nullptr, "IMAGE...", "quality score 0-99 of each image (--map: its ridge-direction map)", 1,
         kAnyCount, join({image, {"--map", "--json", "--draw"}}), {}, commandQuality},
        {"enrol", "enroll", "IMAGE...",
         "enrol the touches into one finger, printing the coverage and what each added, and when the finger is "
         "ready; exit 4: a poor touch, touch again",
         1,
         kAnyCount, join({store, image, matching, {"--finger", "--adaptive", "--json"}}), {"--store", "--finger"},
         commandEnrol},
        {"verify", nullptr, "IMAGE...",
         "which enrolled finger each touch belongs to, with score, threshold and margin (--finger N: is it finger "
         "N?); exit 1: no match, 4: a poor touch, touch again",
         1, kAnyCount, join({store, image, matching, {"--finger", "--adaptive", "--json"}}), {"--store"},
         commandVerify},
        {"list", nullptr, "", "fingers and samples of a store, with the area they cover", 0, 0,
         join({store, {"--model", "--json", "--finger", "--draw"}}), {"--store"}, commandList},
        {"delete", nullptr, "", "remove a finger from a store", 0, 0,
         join({store, {"--finger", "--model", "--json"}}),
         {"--store", "--finger"}, commandDelete},
        {"features", nullptr, "IMAGE...", "keypoint records of each image: x y count status descriptor", 1,
         kAnyCount, join({image, {"--json", "--draw"}}), {}, commandFeatures},
        {"match", nullptr, "IMAGE_A IMAGE_B", "match details and verdicts at each security level (A: template)", 2,
         2, join({image, matching, {"--json", "--draw"}}), {}, commandMatch},
    };
    // Rows keep the order written above.
    return table;
}

}  // namespace kvrtool
