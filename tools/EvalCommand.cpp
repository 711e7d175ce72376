// `kvr eval`: error rates of the library on a folder of frames. It reads
// its own options, runs the evaluation with a progress display on standard
// error, and prints the summary (also after Ctrl-C, for what was done).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <sstream>
#include <thread>

#include "EvalCommand.h"
#include "kvr.h"
#include "ToolCommands.h"
#include "eval/EvalDataset.h"
#include "eval/EvalPlots.h"
#include "eval/EvalReport.h"
#include "eval/Evaluation.h"

namespace kvrtool {
namespace {

// Set by onInterrupt and handed by address to eval.run, which is how Ctrl-C reaches the
// evaluation. It is atomic because a signal handler may interrupt any thread at any point.
std::atomic<bool> gStop{false};

// Does no more than store a flag and reset the signal, since printing or allocating is not allowed
// in a signal handler. The summary is printed later by commandEval, once eval.run has returned.
extern "C" void onInterrupt(int) {
    gStop.store(true);
    std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the process at once
}

// The defaults named in this text are not set by parseEvalOptions, which changes only what an
// option names. They come from the initial values of the settings, so a changed default has to be
// changed here too.
void evalUsage(std::FILE* out) {
    // The text is itself the format string, so a percent sign added to it must be written twice.
    std::fprintf(out,
                 "usage: kvr eval DATA [OPTIONS]\n"
                 "\n"
                 "DATA is a folder with a manifest.csv (columns model, file, db, finger, impression, k)\n"
                 "or a folder of images named FINGER_TOUCH.ext or FINGER_TOUCH_K.ext (one set).\n"
                 "\n"
                 "  --protocol P             enrol-verify (default) or pairs\n"
                 "  --model NAME             only this model (vq20c, vq40c, vq60c or a frame size like 88x88)\n"
                 "  --set NAME               only this set (repeatable)\n"
                 "  --crop centre|random:N   cut frames of the model (--model, default vq40c) out of larger images:\n"
                 "                           one at the centre of the foreground, or N per image at seeded places\n"
                 "                           on it (--seed); the scores file names each cut FILE@X,Y\n"
                 "  --security-level L       a level or a list such as 0,1,2 (default 0)\n"
                 "  --profile P              matching profile 0 or 1, or both as 0,1 (default 0)\n"
                 "  -j N                     worker threads, a context each (default 1)\n"
                 "  --json                   the summary as JSON on standard output\n"
                 "  --scores FILE            one CSV row per attempt (FILE.gz: compressed; a warning above 100 MB)\n"
                 "  --plot FILE.png|.svg     DET curves of every configuration\n"
                 "  --hist FILE.png|.svg     genuine and impostor score histograms (pairs)\n"
                 "  --seed N                 seed of the impostor draw (default 1)\n"
                 "  --enrol-impressions E    enrol-verify: enrol impressions 1..E (default 4)\n"
                 "  --template FORM          enrol-verify: full (default) or compact stores (profile 1 only)\n"
                 "  --enrolled-fingers LIST  enrol-verify: these fingers (default: the first half of each set's)\n"
                 "  --store-fingers N        enrol-verify, open set: stores of N fingers per set, rotated so that\n"
                 "                           every finger is in one; every frame of a finger a store does not\n"
                 "                           hold is an impostor touch against it\n"
                 "  --impostors-from S       open set: impostor touches from same-set, all-sets (default) or\n"
                 "                           impostor-sets (only the sets named with --impostor-sets)\n"
                 "  --impostor-sets LIST     open set: these sets only give impostor touches (no stores)\n"
                 "  --attempt-scores         enrol-verify: verify through the result record and add each\n"
                 "                           attempt's best score, threshold and comparisons to --scores\n"
                 "                           (touches are checked under either profile, as that call does)\n"
                 "  --verify-updates on|off  enrol-verify: verified touches merged into the store (default on)\n"
                 "  --aligned-search S,F[,M]  profile 1 verification: each comparison aligns first on every S-th\n"
                 "                           probe keypoint and ends with no match when S x its inliers x F is\n"
                 "                           below the score it must beat (or its inliers below M); inexact, the\n"
                 "                           levels were fitted on the exact search's scores (default: the\n"
                 "                           model's own: 3,100,4 at 160x160, the exact search elsewhere)\n"
                 "  --aligned-search off     profile 1 verification: the exact search at every model\n"
                 "  --max-rotation DEG       profile 1 verification: the largest turn between a touch and a\n"
                 "                           sample, above 0 up to 180 degrees (default: the model's own;\n"
                 "                           enrolment's merge keeps 45)\n"
                 "  --impostors N            pairs: draw N impostor comparisons (default: all)\n"
                 "  --same-fingers A,B       sets A and B hold the same fingers (repeatable)\n"
                 "  --coverage FILE          enrol-verify, one model: lines \"FRAME SHARE\", the share of each genuine\n"
                 "                           probe on the enrolled area; adds the FNMR of the matchable probes\n"
                 "  --matchable SHARE        the least share of a matchable probe (default 0.3;\n"
                 "                           also --min-coverage)\n"
                 "  --strict                 refuse unreadable or wrong-sized images instead of skipping them\n"
                 "  --quiet                  no progress display\n"
                 "\n"
                 "Exit codes: 0 done, 2 usage or input error, 3 a picture or file could not be written,\n"
                 "130 interrupted (the summary so far is printed).\n");
}

// Accepts a decimal number only if the whole text is used up: "12x" stops at the x and fails. The
// caller's value is written on success only. There is no upper limit here beyond 64 bits, so
// callers that narrow the result check the high end themselves.
bool parseWhole(const std::string& text, int64_t& value, int64_t low) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || v < low) return false;
    value = v;
    return true;
}

// Empty items are dropped, so "0,,2," gives 0 and 2, and an empty text or a lone comma gives an
// empty list. Callers that need at least one item test for that.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) items.push_back(item);
    return items;
}

// Replaces the list rather than adding to it, so a default goes away as soon as the option is
// given. With limits 0 and 2, "0,2" gives {0, 2} while "0,3" fails. After a failure the list may
// hold the items before the bad one, so the caller must not go on with it. The high limit must fit
// 32 bits for the cast to be exact.
bool parseIntList(const std::string& text, std::vector<int32_t>& out, int64_t low, int64_t high) {
    out.clear();
    for (const std::string& item : splitList(text)) {
        int64_t v = 0;
        if (!parseWhole(item, v, low) || v > high) return false;
        out.push_back(static_cast<int32_t>(v));
    }
    return !out.empty();
}

// The settings member goes to the evaluation as it is. The rest stays with commandEval: what to
// read, what to print and which files to write.
struct EvalCommandOptions {
    std::string data;
    kvreval::EvalSettings settings;
    std::vector<std::string> sets;
    bool json = false;
    bool quiet = false;
    std::string scores, plot, hist;
    // Holds the last such option seen, as typed, so that the check after parsing can name it in
    // its message.
    std::string openSetOption;  // an option that needs --store-fingers
};

// A file we can create or overwrite; a file that did not exist is removed
// again, so a refused run leaves nothing behind.
bool writable(const std::string& path, std::string& error) {
    std::error_code ec;
    // Asked before fopen, because opening a missing file creates it and the answer would then be
    // yes in every case.
    const bool existed = std::filesystem::exists(path, ec);
    // Append mode leaves the contents of an existing file alone, where "wb" would empty it before
    // the run has produced anything to replace it.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    if (!existed) std::filesystem::remove(path, ec);
    return true;
}

// Returns kExitOk when the run may start, kExitUsage after printing a complaint, and -1 when the
// help was shown, which commandEval turns into success. The loop starts at index 0, so argv must
// begin with the first argument after the command's name. A repeated option overwrites its earlier
// value, except --set, --impostor-sets and --same-fingers, which add to it.
int parseEvalOptions(int argc, char** argv, EvalCommandOptions& o) {
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        std::string attached;  // -j6 is -j 6
        // Only a single dash followed by j matches, so --json and --jobs pass through unchanged.
        if (arg.size() > 2 && arg.compare(0, 2, "-j") == 0) {
            attached = arg.substr(2);
            arg = "-j";
        }
        // Takes the attached text if there is one, otherwise the next argument. It advances the
        // loop's own index, so the value is not read again as an option or as DATA. The next
        // argument is taken even if it starts with a dash: "--seed -5" reads -5, which the range
        // check then refuses.
        auto value = [&]() -> const char* {
            if (!attached.empty()) return attached.c_str();
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kvr eval: %s needs a value\n", arg.c_str());
                return nullptr;
            }
            return argv[++i];
        };
        // Prints the complaint and returns the exit code, so a branch can refuse a value in a
        // single return statement.
        auto bad = [&](const char* v, const char* what) {
            std::fprintf(stderr, "kvr eval: %s takes %s, not '%s'\n", arg.c_str(), what, v);
            return kExitUsage;
        };
        int64_t n = 0;
        if (arg == "--help" || arg == "-h") {
            evalUsage(stdout);
            return -1;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
        } else if (arg == "--strict") {
            o.settings.strict = true;
        } else if (arg == "--attempt-scores") {
            // Options below this point take a value, so the plain switches have to be matched
            // above it. A lone "-" is too short to count as an option and falls through to DATA.
            o.settings.attemptScores = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            const char* v = value();
            if (!v) return kExitUsage;
            const std::string text = v;
            if (arg == "--protocol") {
                if (text == "pairs")
                    o.settings.protocol = kvreval::Protocol::Pairs;
                else if (text == "enrol-verify" || text == "enroll-verify")
                    o.settings.protocol = kvreval::Protocol::EnrolVerify;
                else
                    return bad(v, "enrol-verify or pairs");
            } else if (arg == "--model") {
                // An empty result means the name was not recognised. What is stored is the name
                // modelName returns, not the text as typed.
                o.settings.model = kvreval::modelName(text);
                if (o.settings.model.empty()) return bad(v, "vq20c, vq40c, vq60c or a frame size (88x88, 160x160, 96x176)");
            } else if (arg == "--crop") {
                if (!kvreval::parseEvalCrop(text, o.settings.crop))
                    return bad(v, "centre or random:N (N cuts per image, 1 to 1000)");
            } else if (arg == "--set") {
                // Adds to the list, so "--set a --set b,c" selects three sets.
                for (const std::string& s : splitList(text)) o.sets.push_back(s);
            } else if (arg == "--profile") {
                if (!parseIntList(text, o.settings.matchingProfiles, 0, 1)) return bad(v, "matching profiles 0 and 1, such as 0,1");
            } else if (arg == "--template") {
                if (text == "full") o.settings.templateForm = KVR_TEMPLATE_FULL;
                else if (text == "compact") o.settings.templateForm = KVR_TEMPLATE_COMPACT;
                else return bad(v, "full or compact");
            } else if (arg == "--security-level") {
                if (!parseIntList(text, o.settings.securityLevels, 0, 2)) return bad(v, "levels 0 to 2, such as 0,1,2");
            } else if (arg == "-j" || arg == "--jobs") {
                // The upper limit also keeps the cast to 32 bits exact, as do the limits of
                // 1000000 further down.
                if (!parseWhole(text, n, 1) || n > 256) return bad(v, "a number of threads from 1 to 256");
                o.settings.workers = static_cast<int32_t>(n);
            } else if (arg == "--scores") {
                o.scores = text;
            } else if (arg == "--plot") {
                o.plot = text;
            } else if (arg == "--hist") {
                o.hist = text;
            } else if (arg == "--seed") {
                // The lower limit of 0 keeps a negative number from wrapping to a huge seed in the
                // unsigned cast.
                if (!parseWhole(text, n, 0)) return bad(v, "a whole number");
                o.settings.seed = static_cast<uint64_t>(n);
            } else if (arg == "--enrol-impressions" || arg == "--enroll-impressions") {
                if (!parseWhole(text, n, 1) || n > 1000000) return bad(v, "a number of impressions from 1");
                o.settings.enrolImpressions = static_cast<int32_t>(n);
            } else if (arg == "--enrolled-fingers") {
                if (!parseIntList(text, o.settings.enrolledFingers, 0, INT32_MAX)) return bad(v, "a list of finger numbers");
            } else if (arg == "--store-fingers") {
                if (!parseWhole(text, n, 1) || n > 1000000) return bad(v, "a number of fingers from 1");
                o.settings.storeFingers = static_cast<int32_t>(n);
            } else if (arg == "--impostors-from") {
                if (text == "same-set")
                    o.settings.impostorsFrom = kvreval::ImpostorSource::SameSet;
                else if (text == "all-sets")
                    o.settings.impostorsFrom = kvreval::ImpostorSource::AllSets;
                else if (text == "impostor-sets")
                    o.settings.impostorsFrom = kvreval::ImpostorSource::ImpostorSets;
                else
                    return bad(v, "same-set, all-sets or impostor-sets");
                // Recorded even for the default source, so naming it without --store-fingers is
                // refused instead of having no effect.
                o.openSetOption = arg;
            } else if (arg == "--impostor-sets") {
                for (const std::string& s : splitList(text)) o.settings.impostorSets.push_back(s);
                if (o.settings.impostorSets.empty()) return bad(v, "a list of set names");
                o.openSetOption = arg;
            } else if (arg == "--aligned-search" && text == "off") {
                // Has to be tested before the general branch, which would split "off" as numbers
                // and refuse it. Assigning default options here is different from leaving the
                // option out, which keeps the model's own search.
                o.settings.aligned = kvr::AlignedSearchOptions{};
            } else if (arg == "--aligned-search") {
                const std::vector<std::string> parts = splitList(text);
                int64_t stride = 0, least = 0;
                char* end = nullptr;
                // With fewer than two parts strtod is not called and end stays null; the size test
                // in the condition below comes first, so end is not read then.
                const double reach = parts.size() >= 2 ? std::strtod(parts[1].c_str(), &end) : 0;
                // "3,100,4" gives stride 3, reach 100 and least 4, while "3,100" leaves least at
                // 0. The range of reach is written as a negated test so that "nan", which strtod
                // accepts, is refused: every comparison with it is false.
                if (parts.size() < 2 || parts.size() > 3 || !parseWhole(parts[0], stride, 2) || stride > 64 || !end ||
                    *end != '\0' || !(reach > 0 && reach <= 100) ||
                    (parts.size() == 3 && (!parseWhole(parts[2], least, 0) || least > 1000)))
                    return bad(v, "off or S,F[,M] with S 2 to 64, F above 0 up to 100, M 0 to 1000");
                kvr::AlignedSearchOptions aligned;
                aligned.stride = static_cast<int32_t>(stride);
                aligned.reach = reach;
                aligned.minInliers = static_cast<int32_t>(least);
                o.settings.aligned = aligned;
            } else if (arg == "--max-rotation") {
                char* end = nullptr;
                const double degrees = std::strtod(v, &end);
                // end equal to v means strtod found no number at all. The negated range refuses
                // "nan" as well.
                if (end == v || *end != '\0' || !(degrees > 0 && degrees <= 180))
                    return bad(v, "a turn in degrees above 0 up to 180, such as 30");
                o.settings.maxRotation = degrees;
            } else if (arg == "--verify-updates") {
                if (text == "on") o.settings.verifyUpdates = true;
                else if (text == "off") o.settings.verifyUpdates = false;
                else return bad(v, "on or off");
            } else if (arg == "--impostors") {
                if (!parseWhole(text, n, 1)) return bad(v, "a number of comparisons from 1");
                o.settings.impostors = n;
            } else if (arg == "--coverage") {
                std::string error;
                // The file is read during parsing, so a bad one stops the command before any image
                // is touched. Whether the protocol and models suit it is checked in commandEval,
                // after prepare.
                if (!kvreval::readCoverage(text, o.settings.coverage, error)) {
                    std::fprintf(stderr, "kvr eval: %s\n", error.c_str());
                    return kExitUsage;
                }
            } else if (arg == "--matchable" || arg == "--min-coverage") {
                char* end = nullptr;
                const double share = std::strtod(v, &end);
                if (*end != '\0' || !(share >= 0 && share <= 1)) return bad(v, "a share from 0 to 1, such as 0.3");
                o.settings.matchableShare = share;
            } else if (arg == "--same-fingers") {
                // Each use adds one group: "A,B,C" is a single group of three sets, not three
                // pairs.
                const std::vector<std::string> group = splitList(text);
                if (group.size() < 2) return bad(v, "two or more set names, such as fvc2000-db1,fvc2000-db2");
                o.settings.sameFingers.push_back(group);
            } else {
                std::fprintf(stderr, "kvr eval: unknown option '%s' (kvr eval --help lists them)\n", arg.c_str());
                return kExitUsage;
            }
        } else if (o.data.empty()) {
            // The first argument that is not an option is DATA, wherever it stands among the
            // options; a second one is refused.
            o.data = arg;
        } else {
            std::fprintf(stderr, "kvr eval: one DATA folder only ('%s' and '%s')\n", o.data.c_str(), arg.c_str());
            return kExitUsage;
        }
    }
    if (o.data.empty()) {
        std::fprintf(stderr, "kvr eval: needs a DATA folder (kvr eval --help)\n");
        return kExitUsage;
    }
    // Pictures are drawn after the evaluation, so an unusable file ending is refused now rather
    // than at the end of a long run.
    for (const std::string* picture : {&o.plot, &o.hist})
        if (!picture->empty() && !kvreval::pictureFormatKnown(*picture)) {
            std::fprintf(stderr, "kvr eval: '%s': pictures are written as .png or .svg\n", picture->c_str());
            return kExitUsage;
        }
    // Checks that combine options wait until the loop is over, because the options may come in any
    // order.
    if (o.settings.impostorsFrom == kvreval::ImpostorSource::ImpostorSets && o.settings.impostorSets.empty()) {
        std::fprintf(stderr, "kvr eval: --impostors-from impostor-sets needs --impostor-sets LIST\n");
        return kExitUsage;
    }
    // Entered for --store-fingers itself or for an option that depends on it. For
    // "--impostors-from same-set" alone, what becomes "--impostors-from", and under enrol-verify
    // the message asks for --store-fingers N.
    if (o.settings.storeFingers > 0 || !o.openSetOption.empty()) {
        const char* what = o.settings.storeFingers > 0 ? "--store-fingers" : o.openSetOption.c_str();
        if (o.settings.protocol != kvreval::Protocol::EnrolVerify) {
            std::fprintf(stderr, "kvr eval: %s needs the enrol-verify protocol\n", what);
            return kExitUsage;
        }
        if (o.settings.storeFingers == 0) {
            std::fprintf(stderr, "kvr eval: %s needs --store-fingers N\n", what);
            return kExitUsage;
        }
        if (!o.settings.enrolledFingers.empty()) {
            std::fprintf(stderr, "kvr eval: --store-fingers enrols every finger in turn; it does not go with "
                                 "--enrolled-fingers\n");
            return kExitUsage;
        }
    }
    // Refused when profile 1 is not among the requested ones, because the value would then change
    // nothing. With "--profile 0,1" it is accepted.
    if (o.settings.maxRotation && std::find(o.settings.matchingProfiles.begin(), o.settings.matchingProfiles.end(),
                                            1) == o.settings.matchingProfiles.end()) {
        std::fprintf(stderr, "kvr eval: --max-rotation sets profile 1's verification; it needs --profile 1\n");
        return kExitUsage;
    }
    if (o.settings.attemptScores && o.settings.protocol != kvreval::Protocol::EnrolVerify) {
        std::fprintf(stderr, "kvr eval: --attempt-scores needs the enrol-verify protocol (pairs always score)\n");
        return kExitUsage;
    }
    if (!o.hist.empty() && o.settings.protocol != kvreval::Protocol::Pairs) {
        std::fprintf(stderr, "kvr eval: --hist needs --protocol pairs (enrol-verify gives verdicts, not scores)\n");
        return kExitUsage;
    }
    return kExitOk;
}

// Rounds to the nearest second before splitting, so 59.6 gives "1:00" and not "0:60". 3725 seconds
// gives "1:02:05"; below an hour the hours are left out.
std::string clockText(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Shows done/total, rate and time left until `finished` is set: a bar
// redrawn in place on a terminal, a line every ten seconds otherwise. The
// rate is that of the last minute: steps differ in cost (feature extraction
// before comparisons, small models before large ones), so the rate since the
// start makes the time left grow as a run reaches dearer steps.
void showProgress(const kvreval::Evaluation& eval, const std::atomic<bool>& finished) {
    // Standard error is tested, not standard output, because the display goes there: with the
    // summary sent to a file the bar still shows.
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last = start;
    // The starting entry gives the first pass something to measure against, so a rate can be shown
    // after 200 ms.
    std::deque<std::pair<Clock::time_point, int64_t>> recent{{start, 0}};
    // The loop below drops the front entry only once the one after it is 60 seconds old. The front
    // is therefore the newest entry at least a minute old, or the start of a shorter run.
    constexpr auto kWindow = std::chrono::seconds(60);
    // The flag is looked at once per pass, so commandEval's join waits about 200 ms at most.
    while (!finished.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto now = Clock::now();
        // A total of 0 is raised to 1, as it is a divisor below.
        const int64_t done = eval.doneWork(), total = std::max<int64_t>(1, eval.totalWork());
        recent.emplace_back(now, done);
        while (recent.size() > 2 && now - recent[1].first >= kWindow) recent.pop_front();
        // Comes after the sample is stored, so the rate has a full window even when a line is
        // printed only every ten seconds.
        if (!terminal && now - last < std::chrono::seconds(10)) continue;
        last = now;
        const double span = std::chrono::duration<double>(now - recent.front().first).count();
        // With 600 steps done in the last 60 seconds the rate is 10 per second, and 1500 remaining
        // steps show as "2:30". Without progress in the window the rate is 0 and the time left is
        // "?".
        const double rate = span > 0 ? static_cast<double>(done - recent.front().second) / span : 0;
        const std::string left = rate > 0 ? clockText(static_cast<double>(total - done) / rate) : "?";
        if (terminal) {
            // 45 of 90 steps fill 15 of the 30 places. Relies on done not exceeding total, since
            // width - filled is used as a string length.
            const int width = 30, filled = static_cast<int>(width * done / total);
            std::fprintf(stderr, "\r[%s%s] %lld/%lld  %.0f/s  %s left ", std::string(filled, '#').c_str(),
                         std::string(width - filled, '.').c_str(), static_cast<long long>(done),
                         static_cast<long long>(total), rate, left.c_str());
        } else {
            std::fprintf(stderr, "kvr eval: %lld/%lld (%.0f%%), %.0f/s, %s left\n", static_cast<long long>(done),
                         static_cast<long long>(total), 100.0 * static_cast<double>(done) / static_cast<double>(total),
                         rate, left.c_str());
        }
    }
    // Blanks 80 columns and returns to the start of the line, so the summary does not begin behind
    // the remains of the bar.
    if (terminal) std::fprintf(stderr, "\r%80s\r", "");
}

}  // namespace

// Runs in a fixed order: options, output files, dataset, prepare, run, summary, files. Whatever
// can be refused is refused before the run, because the run is the long part.
int commandEval(int argc, char** argv) {
    EvalCommandOptions o;
    const int parsed = parseEvalOptions(argc, argv, o);
    if (parsed < 0) return kExitOk;
    if (parsed != kExitOk) return parsed;

    std::string error;
    // Tried before the dataset is read, so a mistyped folder does not cost a whole evaluation.
    for (const std::string* out : {&o.scores, &o.plot, &o.hist})
        if (!out->empty() && !writable(*out, error)) {
            std::fprintf(stderr, "kvr eval: %s\n", error.c_str());
            return kExitUsage;
        }
    kvreval::Dataset data;
    kvreval::DatasetFilter filter;
    filter.model = o.settings.model;
    filter.sets = o.sets;
    if (!kvreval::readDataset(o.data, filter, data, error)) {
        std::fprintf(stderr, "kvr eval: %s\n", error.c_str());
        return kExitUsage;
    }
    kvreval::Evaluation eval(o.settings);
    if (!eval.prepare(data, error)) {
        // The warnings are printed before the error because they can explain it, for instance
        // images that were left out.
        for (const std::string& w : eval.warnings()) std::fprintf(stderr, "kvr eval: warning: %s\n", w.c_str());
        std::fprintf(stderr, "kvr eval: %s\n", error.c_str());
        // Searches the text of the warnings, so this phrase must stay the same as in the warning
        // the evaluation writes, or the advice about --crop no longer appears.
        const bool wrongSize = std::any_of(eval.warnings().begin(), eval.warnings().end(), [](const std::string& w) {
            return w.find("of the wrong size") != std::string::npos;
        });
        if (wrongSize && !o.settings.crop.enabled())
            std::fprintf(stderr, "kvr eval: images larger than a frame are evaluated through cuts: --crop centre or "
                                 "--crop random:N\n");
        return kExitUsage;
    }
    for (const std::string& w : eval.warnings()) std::fprintf(stderr, "kvr eval: warning: %s\n", w.c_str());
    if (!o.settings.coverage.empty()) {
        // Coverage lists name frames by file, and frames of every model share names.
        const auto& results = eval.results();
        // front() is called only inside the test of an element, so an empty list of results is no
        // problem and counts as one model.
        const bool oneModel = std::all_of(results.begin(), results.end(), [&](const kvreval::ConfigurationResult& r) {
            return r.config.model == results.front().config.model;
        });
        if (!oneModel || o.settings.protocol != kvreval::Protocol::EnrolVerify) {
            std::fprintf(stderr, "kvr eval: --coverage needs the enrol-verify protocol and one model (--model)\n");
            return kExitUsage;
        }
    }

    // A scores file of every attempt can be large: say so before the run.
    constexpr int64_t kLargeScores = 100LL * 1000 * 1000;
    // Only warns and goes on. The limit and the figure shown both use decimal megabytes: 250000000
    // bytes are reported as 250 MB.
    if (!o.scores.empty() && !kvreval::compressedScores(o.scores)) {
        const int64_t bytes = kvreval::estimatedScoreBytes(eval);
        if (bytes > kLargeScores)
            std::fprintf(stderr,
                         "kvr eval: warning: --scores %s will take about %lld MB; a name ending in .gz writes it "
                         "compressed\n",
                         o.scores.c_str(), static_cast<long long>(bytes / 1000000));
    }

    // Cleared before the handler is installed; the other way round, a Ctrl-C between the two lines
    // would be lost.
    gStop.store(false);
    // Until here Ctrl-C ends the process in the usual way, as there are no results to print yet.
    std::signal(SIGINT, onInterrupt);
    // The progress thread holds references to this flag and to eval, so both must outlive it. The
    // join below guarantees that.
    std::atomic<bool> finished{false};
    std::thread progress;
    if (!o.quiet) progress = std::thread(showProgress, std::cref(eval), std::cref(finished));
    // Blocks until the work is done or gStop is seen, while showProgress reads the counters from
    // its own thread.
    eval.run(&gStop);
    // Must be set before the join, since showProgress loops until it sees it. With --quiet no
    // thread was started and joinable() is false.
    finished.store(true);
    if (progress.joinable()) progress.join();
    // From here a Ctrl-C ends the process at once, also while the files below are being written.
    std::signal(SIGINT, SIG_DFL);

    // The summary is all this function puts on standard output; warnings and errors go to standard
    // error, so the JSON can be piped into another program.
    if (o.json)
        kvreval::printJson(stdout, eval);
    else
        kvreval::printSummary(stdout, eval);
    // Standard output may be buffered and standard error is not; without the flush the hints could
    // appear before the summary.
    std::fflush(stdout);
    for (const std::string& hint : kvreval::sameFingerHints(eval))
        std::fprintf(stderr, "kvr eval: warning: %s\n", hint.c_str());
    // 130 is the shell convention for a process ended by Ctrl-C: 128 plus signal number 2.
    int code = eval.interrupted() ? 130 : kExitOk;
    // Replaces only a code of success, so an interrupted run still returns 130 when a file fails
    // too. It does not return from commandEval, so the remaining files are still tried.
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "kvr eval: %s\n", what.c_str());
        if (code == kExitOk) code = kExitLibrary;
    };
    // The three writers share one error string, which is printed right after each failure, before
    // the next call can overwrite it. After an interruption they still run, on the results so far.
    if (!o.scores.empty() && !kvreval::writeScores(o.scores, eval, error)) fail(error);
    if (!o.plot.empty() && !kvreval::drawDetPlot(eval, o.plot, error)) fail(error);
    if (!o.hist.empty() && !kvreval::drawScoreHistograms(eval, o.hist, error)) fail(error);
    return code;
}

}  // namespace kvrtool
