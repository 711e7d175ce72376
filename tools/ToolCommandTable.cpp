// Which commands the tool has and which options each takes. An option meant
// for every command of a kind goes into its group below.
#include "ToolCommands.h"

namespace kvrtool {
namespace {

using Names = std::vector<std::string>;

Names join(std::initializer_list<Names> groups) {
    Names all;
    for (const Names& g : groups) all.insert(all.end(), g.begin(), g.end());
    return all;
}

}  // namespace

const std::vector<CommandSpec>& commandTable() {
    // Commands that read images, commands that open a file store, commands
    // that match touches.
    static const Names image = {"--model", "--crop"};
    static const Names store = {"--store", "--backup-policy", "--key-file", "--accept-old-stores", "--binding"};
    static const Names matching = {"--security-level", "--profile"};
    static const std::vector<CommandSpec> table = {
        {"info", nullptr, "", "library version and the sensor models", 0, 0, {"--json"}, {}, commandInfo},
        {"quality", nullptr, "IMAGE...", "quality score 0-99 of each image (--map: its ridge-direction map)", 1,
         kAnyCount, join({image, {"--map", "--json", "--draw"}}), {}, commandQuality,
         {{"--draw", "draw the frame under its block map: background shaded, the other blocks by brightness and "
                     "contrast class"}}},
        {"enrol", "enroll", "IMAGE...",
         "enrol the touches into one finger, printing the coverage and what each added, and when the finger is "
         "ready; exit 4: a poor touch, touch again",
         1, kAnyCount, join({store, image, matching, {"--finger", "--adaptive", "--adaptive-enrol", "--template", "--json"}}),
         {"--store", "--finger"}, commandEnrol,
         {{"--model", "vq20c, vq40c or vq60c, in any letter case (default: from the image size; with --crop the "
                      "store's model, else vq40c)"}}},
        {"verify", nullptr, "IMAGE...",
         "which enrolled finger each touch belongs to, with score, threshold and margin (--finger N: is it finger "
         "N?); exit 1: no match, 4: a poor touch, touch again",
         1, kAnyCount, join({store, image, matching, {"--finger", "--adaptive", "--adaptive-verify", "--template", "--json"}}),
         {"--store"}, commandVerify,
         {{"--model", "vq20c, vq40c or vq60c, in any letter case (default: from the image size; with --crop the "
                      "store's model, else vq40c)"}}},
        {"list", nullptr, "", "fingers and samples of a store, with the area they cover", 0, 0,
         join({store, {"--model", "--json", "--finger", "--draw"}}), {"--store"}, commandList,
         {{"--model", "vq20c, vq40c or vq60c: the model the store's frames were taken with, for coverage in per "
                      "cent (default: the model an authenticated store records; other stores record none)"},
          {"--draw", "with --finger N: draw where the finger's samples lie over the outline of one frame"}}},
        {"delete", nullptr, "", "remove a finger from a store", 0, 0,
         join({store, {"--finger", "--model", "--json"}}), {"--store", "--finger"}, commandDelete,
         {{"--model", "vq20c, vq40c or vq60c: the store's model (default: the model an authenticated store "
                      "records, else vq20c; only authenticated stores check it)"}}},
        {"convert", nullptr, "", "rewrite a full store (and its backup) as a compact one, with the sizes", 0, 0,
         join({store, {"--template", "--model", "--json"}}), {"--store", "--template"}, commandConvert,
         {{"--model", "vq20c, vq40c or vq60c: the store's model (default: the model an authenticated store "
                      "records, else vq20c)"}}},
        {"features", nullptr, "IMAGE...", "keypoint records of each image: x y count status descriptor", 1,
         kAnyCount, join({image, matching, {"--json", "--draw"}}), {}, commandFeatures,
         {{"--draw", "draw the frame enlarged with each keypoint the chosen profile and level detect"}}},
        {"match", nullptr, "IMAGE_A IMAGE_B",
         "match details and verdicts at each security level, or at the one --security-level names (A: template)",
         2, 2, join({image, matching, {"--json", "--draw"}}), {}, commandMatch,
         {{"--draw", "draw both frames side by side with the pairs the match kept (at --security-level, default 0)"}}},
    };
    return table;
}

}  // namespace kvrtool
