/*
 * Renders a finished or interrupted evaluation in three forms: a readable summary, one JSON
 * document and a CSV file with a row per completed attempt. The summary and the JSON split on the
 * protocol: EnrolVerify reports from the counts kept per set, while the other path rebuilds score
 * samples from the attempts and derives threshold, equal-error and target-FMR figures from them.
 * Rates pass through proportion, so they carry an interval, and a rate over zero trials shows as
 * "n/a" or null. The hints about sets that seem to hold the same fingers are computed here too and
 * join the JSON warnings.
 */
#include "EvalReport.h"

#include <algorithm>
#include <array>
#include <map>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <zlib.h>

namespace kvreval {
namespace {

// Non-zero rates under 0.1 % get four decimals, so that 0.00004 prints as 0.0040% and can't be
// mistaken for zero, which prints as 0.00%.
std::string percent(double rate) {
    char text[32];
    if (rate != 0 && rate < 0.001)
        std::snprintf(text, sizeof text, "%.4f%%", 100 * rate);
    else
        std::snprintf(text, sizeof text, "%.2f%%", 100 * rate);
    return text;
}

// 0 of 100 becomes "0/100 = 0.00% [0.00%, 3.00%] (rule of three)".
std::string describe(const Proportion& p) {
    if (p.total == 0) return "n/a (none)";  // a rate of nothing has no value, and its interval says nothing
    return std::to_string(p.count) + "/" + std::to_string(p.total) + " = " + percent(p.rate) + " [" + percent(p.low) +
           ", " + percent(p.high) + "]" + (p.ruleOfThree ? " (rule of three)" : "");
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Where char is signed, bytes from 0x80 up would be negative and fall into the
        // control-character branch. As unsigned they are copied unchanged, so UTF-8 names survive.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonNumber(double v) {
    // JSON has no notation for infinity or NaN; printing them would make the whole document
    // unparsable.
    if (!std::isfinite(v)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Null tells a reader that nothing was compared, which a rate of 0 would hide.
std::string jsonProportion(const Proportion& p) {
    if (p.total == 0) return "null";
    return "{\"count\": " + std::to_string(p.count) + ", \"total\": " + std::to_string(p.total) +
           ", \"rate\": " + jsonNumber(p.rate) + ", \"low\": " + jsonNumber(p.low) + ", \"high\": " +
           jsonNumber(p.high) + ", \"ruleOfThree\": " + (p.ruleOfThree ? "true" : "false") + "}";
}

int64_t doneAttempts(const ConfigurationResult& r) {
    int64_t n = 0;
    for (const Attempt& a : r.attempts) n += a.done;
    return n;
}

// Averages over completed attempts only, in microseconds; callers divide by 1000 for milliseconds.
// A reference of -2 marks an enrolment touch, which verificationsOnly leaves out so that enrolment
// time doesn't blur the figure. Without a matching attempt the result is 0 rather than a division
// by zero.
double microsPerAttempt(const ConfigurationResult& r, bool verificationsOnly) {
    double sum = 0;
    int64_t n = 0;
    for (const Attempt& a : r.attempts)
        if (a.done && (!verificationsOnly || a.reference != -2)) {
            sum += a.micros;
            ++n;
        }
    return n ? sum / static_cast<double>(n) : 0;
}

// The sets of a pairs comparison: the set's name within one set, "A x B"
// across two (in name order).
std::string pairGroup(const Evaluation& eval, const Attempt& a) {
    // Both numbers are used as frame indices, so call this only for Pairs attempts. Under
    // EnrolVerify the reference is a finger number or -2, and the lookup would hit the wrong frame
    // or run out of bounds.
    const std::string& p = eval.frames()[static_cast<size_t>(a.probe)].set;
    const std::string& r = eval.frames()[static_cast<size_t>(a.reference)].set;
    if (p == r) return p;
    return p < r ? p + " x " + r : r + " x " + p;
}

struct GroupRates {
    std::string group;
    Proportion fnmr, fmr;
};

// FNMR and FMR at the configuration's threshold per set and per pair of sets.
std::vector<GroupRates> ratesPerGroup(const Evaluation& eval, const ConfigurationResult& r) {
    // A new key starts with four zeros, and the map's order makes the groups come out sorted by
    // name.
    std::map<std::string, std::array<int64_t, 4>> counts;  // genuine refused, genuine, impostor accepted, impostor
    for (const Attempt& a : r.attempts) {
        // The same filter as in scoreSamples, so the group counts add up to the overall figures.
        // Change both together.
        if (!a.done || a.score < 0) continue;
        auto& c = counts[pairGroup(eval, a)];
        const bool accepted = a.score >= r.threshold;
        if (a.genuine) {
            c[0] += !accepted;
            ++c[1];
        } else {
            c[2] += accepted;
            ++c[3];
        }
    }
    std::vector<GroupRates> out;
    for (const auto& [group, c] : counts) out.push_back({group, proportion(c[0], c[1]), proportion(c[2], c[3])});
    return out;
}

}  // namespace

// Looks for sets that were entered as different people but seem to share fingers, which would
// inflate the FMR. It pools the impostor comparisons of all configurations, each judged at its own
// threshold, and compares how often same-numbered and different-numbered fingers match across two
// sets. The result is only advice: no count or rate is altered.
std::vector<std::string> sameFingerHints(const Evaluation& eval) {
    std::vector<std::string> hints;
    if (eval.settings().protocol != Protocol::Pairs) return hints;
    // Two sets count as declared when a single group of sameFingers names both; being named in
    // separate groups isn't enough.
    const auto declared = [&](const std::string& a, const std::string& b) {
        for (const auto& group : eval.settings().sameFingers)
            if (std::find(group.begin(), group.end(), a) != group.end() &&
                std::find(group.begin(), group.end(), b) != group.end())
                return true;
        return false;
    };
    // Per pair of sets: impostor comparisons of same-numbered and of
    // different-numbered fingers across them, and how many were accepted.
    std::map<std::pair<std::string, std::string>, std::array<int64_t, 4>> counts;
    const auto& frames = eval.frames();
    for (const ConfigurationResult& r : eval.results())
        for (const Attempt& a : r.attempts) {
            if (!a.done || a.genuine || a.score < 0) continue;
            const DataFrame& p = frames[static_cast<size_t>(a.probe)];
            const DataFrame& t = frames[static_cast<size_t>(a.reference)];
            // Within one set the numbering is shared anyway, and a declared pair needs no hint.
            if (p.set == t.set || declared(p.set, t.set)) continue;
            // minmax orders the names, so A against B and B against A share one entry.
            auto& c = counts[std::minmax(p.set, t.set)];
            // Slots 0 and 1 hold accepted and total for same-numbered fingers, slots 2 and 3 the
            // same for different-numbered ones.
            const size_t at = p.finger == t.finger ? 0 : 2;
            c[at] += a.score >= r.threshold;
            ++c[at + 1];
        }
    for (const auto& [sets, c] : counts) {
        // Same fingers under the same numbers match far more often than
        // different ones: at least 3 matches and ten times the rate of the
        // different-numbered pairs (counted one higher, so that none is no
        // proof of anything).
        const int64_t same = c[0], sameTotal = c[1], other = c[2], otherTotal = c[3];
        // Without different-numbered comparisons there is no base rate to measure against, and
        // dividing by their total would be meaningless.
        if (same < 3 || sameTotal == 0 || otherTotal == 0) continue;
        // With 4 of 10 same-numbered and 1 of 90 different-numbered matches, 0.4 is above 10 * 2 /
        // 90 = 0.22 and a hint follows. With 3 of 10 against 0 of 20, 0.3 stays below 10 * 1 / 20
        // = 0.5, as 20 clean refusals are too few to show a low base rate.
        if (static_cast<double>(same) / static_cast<double>(sameTotal) <=
            10.0 * static_cast<double>(other + 1) / static_cast<double>(otherTotal))
            continue;
        hints.push_back("sets " + sets.first + " and " + sets.second + " look like the same fingers under the same "
                        "numbers: across them, same-numbered fingers matched in " + std::to_string(same) + " of " +
                        std::to_string(sameTotal) + " comparisons, different-numbered ones in " +
                        std::to_string(other) + " of " + std::to_string(otherTotal) +
                        "; they counted as impostors. If they hold the same fingers, give --same-fingers " +
                        sets.first + "," + sets.second);
    }
    return hints;
}

// Attempts that are not done or have a negative score are left out entirely. They enter neither
// the errors nor the totals, so the rates describe scored comparisons only. The lists may be in
// any order, since ScoreSamples sorts them.
ScoreSamples scoreSamples(const ConfigurationResult& result) {
    std::vector<double> genuine, impostor;
    for (const Attempt& a : result.attempts)
        if (a.done && a.score >= 0) (a.genuine ? genuine : impostor).push_back(a.score);
    return ScoreSamples(std::move(genuine), std::move(impostor));
}

// Adds up counts rather than averaging rates, so larger sets weigh more: 1 of 10 and 0 of 90 give
// 1 of 100, not 5 %. A counter added to SetCounts has to be added here as well, or the "all" row
// will report it without the sets' contributions.
SetCounts totalCounts(const ConfigurationResult& result) {
    SetCounts t;
    t.set = "all";
    for (const SetCounts& s : result.sets) {
        t.stores += s.stores;
        t.fingers += s.fingers;
        t.enrolledFingers += s.enrolledFingers;
        t.enrolTouches += s.enrolTouches;
        t.enrolNoKeypoints += s.enrolNoKeypoints;
        t.enrolErrors += s.enrolErrors;
        t.genuine += s.genuine;
        t.genuineAccepted += s.genuineAccepted;
        t.genuineRefused += s.genuineRefused;
        t.wrongFinger += s.wrongFinger;
        t.impostor += s.impostor;
        t.impostorAccepted += s.impostorAccepted;
        t.errors += s.errors;
        t.matchable += s.matchable;
        t.matchableAccepted += s.matchableAccepted;
    }
    return t;
}

void printSummary(std::FILE* out, const Evaluation& eval, const ReportOptions& options) {
    const Protocol protocol = eval.settings().protocol;
    if (eval.interrupted())
        std::fprintf(out, "interrupted: the figures below cover %lld of %lld steps\n",
                     static_cast<long long>(eval.doneWork()), static_cast<long long>(eval.totalWork()));
    for (const ConfigurationResult& r : eval.results()) {
        std::fprintf(out, "%s, %s\n", protocolName(protocol), r.config.label().c_str());
        if (protocol == Protocol::EnrolVerify) {
            // A copy, so that the total row can be appended without touching the result. With a
            // single set the total would only repeat it and is dropped.
            std::vector<SetCounts> rows = r.sets;
            if (rows.size() > 1) rows.push_back(totalCounts(r));
            for (const SetCounts& s : rows) {
                std::fprintf(out,
                             "  %-14s enrolled %d of %d fingers from %d touches (%d without keypoints); genuine %lld: "
                             "%lld accepted, %lld refused, %lld wrong finger; impostor %lld: %lld accepted",
                             s.set.c_str(), s.enrolledFingers, s.fingers, s.enrolTouches, s.enrolNoKeypoints,
                             static_cast<long long>(s.genuine), static_cast<long long>(s.genuineAccepted),
                             static_cast<long long>(s.genuineRefused), static_cast<long long>(s.wrongFinger),
                             static_cast<long long>(s.impostor), static_cast<long long>(s.impostorAccepted));
                if (s.errors) std::fprintf(out, "; %lld failed", static_cast<long long>(s.errors));
                // FNMR counts every genuine touch that was not accepted, not just those in
                // genuineRefused: 95 accepted of 100 gives 5/100, whatever the reason for the
                // other five.
                std::fprintf(out, "\n    FNMR %s, impostor touches accepted %s\n",
                             describe(proportion(s.genuine - s.genuineAccepted, s.genuine)).c_str(),
                             describe(proportion(s.impostorAccepted, s.impostor)).c_str());
                if (eval.settings().storeFingers > 0)
                    std::fprintf(out, "    %d store(s) of %d fingers; false matches per attempt %s (%lld of them wrong "
                                 "finger)\n",
                                 s.stores, eval.settings().storeFingers,
                                 describe(proportion(s.falseMatches(), s.attempts())).c_str(),
                                 static_cast<long long>(s.wrongFinger));
                // matchableShare is a fraction, so 0.5 prints as 50%. The line appears only when
                // coverage data was supplied.
                if (!eval.settings().coverage.empty())
                    std::fprintf(out, "    FNMR of the matchable genuine touches (at least %.0f%% on the enrolled area) %s\n",
                                 100 * eval.settings().matchableShare,
                                 describe(proportion(s.matchable - s.matchableAccepted, s.matchable)).c_str());
            }
            if (options.times)
                std::fprintf(out, "  %.1f ms per verification\n", microsPerAttempt(r, true) / 1000);
            continue;
        }
        // From here on the figures come from single scores instead of set counts. The counts
        // printed next are of scored comparisons, so they can be lower than the number of
        // completed attempts.
        const ScoreSamples samples = scoreSamples(r);
        const ErrorRates at = samples.ratesAt(r.threshold);
        std::fprintf(out, "  %lld genuine and %lld impostor comparisons\n",
                     static_cast<long long>(samples.genuineCount()), static_cast<long long>(samples.impostorCount()));
        std::fprintf(out, "  at the level's threshold %.2f: FNMR %s, FMR %s\n", r.threshold,
                     describe(at.fnmr).c_str(), describe(at.fmr).c_str());
        const EqualErrorRate eer = samples.equalErrorRate();
        std::fprintf(out, "  EER %s (between %s and %s, score %.3f)\n", percent(eer.rate).c_str(),
                     percent(eer.low).c_str(), percent(eer.high).c_str(), eer.threshold);
        // Each call builds the DET curve anew, so the cost grows with the number of targets times
        // the number of scores. A target with too few impostors prints the number it needs instead
        // of a rate the sample can't support.
        for (double target : kFmrTargets) {
            const FnmrAtFmr f = samples.fnmrAtFmr(target);
            if (f.supported)
                std::fprintf(out, "  FNMR at FMR %s: %s (score %.3f)\n", percent(target).c_str(),
                             describe(f.fnmr).c_str(), f.threshold);
            else
                std::fprintf(out, "  FNMR at FMR %s: needs %lld impostor comparisons\n", percent(target).c_str(),
                             static_cast<long long>(f.neededImpostors));
        }
        const std::vector<GroupRates> groups = ratesPerGroup(eval, r);
        // A single group would hold the same comparisons as the lines above.
        if (groups.size() > 1)
            for (const GroupRates& g : groups) {
                // Pairs across two sets are impostors only, unless the sets
                // were named as holding the same fingers.
                const std::string fnmr = g.fnmr.total ? "FNMR " + describe(g.fnmr) + ", " : std::string();
                std::fprintf(out, "    %-28s %sFMR %s\n", g.group.c_str(), fnmr.c_str(), describe(g.fmr).c_str());
            }
        // The lower bound of 1 on extractions avoids dividing by zero when no feature extraction
        // was counted.
        if (options.times)
            std::fprintf(out, "  %.3f ms per comparison, %.2f ms per feature extraction\n",
                         microsPerAttempt(r, false) / 1000,
                         r.extractSeconds * 1000 / static_cast<double>(std::max<int64_t>(1, r.extractions)));
    }
    if (options.times)
        std::fprintf(out, "%lld attempts in %.1f s on %d thread(s)\n",
                     static_cast<long long>(eval.doneWork()), eval.wallSeconds(), eval.settings().workers);
}

// Collects the document in one string and writes it at the end, so the pieces must be appended in
// document order, with commas and brackets placed by hand. Fields that depend on running time or
// thread count appear only with options.times; without it they cannot make two outputs differ.
void printJson(std::FILE* out, const Evaluation& eval, const ReportOptions& options) {
    const Protocol protocol = eval.settings().protocol;
    std::string s = "{\"protocol\": " + jsonString(protocolName(protocol)) +
                    ", \"interrupted\": " + (eval.interrupted() ? "true" : "false") +
                    ", \"frames\": " + std::to_string(eval.frames().size()) +
                    ", \"skippedFrames\": " + std::to_string(eval.skippedFrames());
    if (options.times)
        s += ", \"seconds\": " + jsonNumber(eval.wallSeconds()) + ", \"threads\": " +
             std::to_string(eval.settings().workers);
    s += ",\n \"configurations\": [";
    bool first = true;
    for (const ConfigurationResult& r : eval.results()) {
        s += first ? "\n  {" : ",\n  {";
        first = false;
        s += "\"model\": " + jsonString(r.config.model) + ", \"securityLevel\": " +
             std::to_string(r.config.securityLevel) + ", \"matchingProfile\": " +
             std::to_string(r.config.matchingProfile) + ", \"label\": " + jsonString(r.config.label()) +
             ", \"attempts\": " + std::to_string(doneAttempts(r));
        if (protocol == Protocol::EnrolVerify) {
            std::vector<SetCounts> rows = r.sets;
            // Unlike the summary, the "all" row is added even for one set. A consumer that sums
            // over "sets" must skip it or count everything twice.
            rows.push_back(totalCounts(r));
            s += ", \"sets\": [";
            for (size_t i = 0; i < rows.size(); ++i) {
                const SetCounts& c = rows[i];
                // The std::string wrapper is needed: two character literals can't be joined with
                // +.
                s += std::string(i ? ", " : "") + "{\"set\": " + jsonString(c.set) +
                     ", \"fingers\": " + std::to_string(c.fingers) +
                     ", \"enrolledFingers\": " + std::to_string(c.enrolledFingers) +
                     ", \"enrolTouches\": " + std::to_string(c.enrolTouches) +
                     ", \"enrolWithoutKeypoints\": " + std::to_string(c.enrolNoKeypoints) +
                     ", \"genuine\": " + std::to_string(c.genuine) +
                     ", \"genuineAccepted\": " + std::to_string(c.genuineAccepted) +
                     ", \"genuineRefused\": " + std::to_string(c.genuineRefused) +
                     ", \"wrongFinger\": " + std::to_string(c.wrongFinger) +
                     ", \"impostor\": " + std::to_string(c.impostor) +
                     ", \"impostorAccepted\": " + std::to_string(c.impostorAccepted) +
                     ", \"errors\": " + std::to_string(c.errors) +
                     ", \"fnmr\": " + jsonProportion(proportion(c.genuine - c.genuineAccepted, c.genuine)) +
                     ", \"impostorAcceptRate\": " + jsonProportion(proportion(c.impostorAccepted, c.impostor)) +
                     ", \"stores\": " + std::to_string(c.stores) +
                     ", \"falseMatches\": " + std::to_string(c.falseMatches()) +
                     ", \"attemptFmr\": " + jsonProportion(proportion(c.falseMatches(), c.attempts()));
                // Without coverage data the key is missing altogether, whereas null means that
                // coverage was given but no touch was matchable.
                if (!eval.settings().coverage.empty())
                    s += ", \"matchableFnmr\": " + jsonProportion(proportion(c.matchable - c.matchableAccepted, c.matchable));
                s += "}";
            }
            s += "]";
            if (options.times) s += ", \"msPerVerification\": " + jsonNumber(microsPerAttempt(r, true) / 1000);
        } else {
            // Takes the same steps as printSummary, so both outputs agree apart from rounding;
            // keep them in step when either changes.
            const ScoreSamples samples = scoreSamples(r);
            const ErrorRates at = samples.ratesAt(r.threshold);
            const EqualErrorRate eer = samples.equalErrorRate();
            s += ", \"genuine\": " + std::to_string(samples.genuineCount()) +
                 ", \"impostor\": " + std::to_string(samples.impostorCount()) +
                 ", \"threshold\": " + jsonNumber(r.threshold) + ", \"fnmr\": " + jsonProportion(at.fnmr) +
                 ", \"fmr\": " + jsonProportion(at.fmr) + ", \"eer\": {\"rate\": " + jsonNumber(eer.rate) +
                 ", \"low\": " + jsonNumber(eer.low) + ", \"high\": " + jsonNumber(eer.high) +
                 ", \"threshold\": " + jsonNumber(eer.threshold) + "}, \"fnmrAtFmr\": [";
            for (size_t i = 0; i < kFmrTargets.size(); ++i) {
                const FnmrAtFmr f = samples.fnmrAtFmr(kFmrTargets[i]);
                s += std::string(i ? ", " : "") + "{\"fmr\": " + jsonNumber(f.targetFmr);
                // An entry has either "threshold" and "fnmr" or "needsImpostors"; readers tell a
                // supported target by which key is present.
                if (f.supported)
                    s += ", \"threshold\": " + jsonNumber(f.threshold) + ", \"fnmr\": " + jsonProportion(f.fnmr) + "}";
                else
                    s += ", \"needsImpostors\": " + std::to_string(f.neededImpostors) + "}";
            }
            s += "], \"sets\": [";
            // All groups are listed, even a single one, which the summary leaves out. A group made
            // of two sets usually has a null "fnmr", as it holds genuine comparisons only if the
            // sets were declared to share fingers.
            const std::vector<GroupRates> groups = ratesPerGroup(eval, r);
            for (size_t i = 0; i < groups.size(); ++i)
                s += std::string(i ? ", " : "") + "{\"set\": " + jsonString(groups[i].group) +
                     ", \"fnmr\": " + jsonProportion(groups[i].fnmr) + ", \"fmr\": " + jsonProportion(groups[i].fmr) +
                     "}";
            s += "]";
            if (options.times) s += ", \"msPerComparison\": " + jsonNumber(microsPerAttempt(r, false) / 1000);
        }
        s += "}";
    }
    s += "\n ]";
    // Works on a copy, so the hints join the output but not the evaluation's own list. The key is
    // left out when there is nothing to warn about.
    std::vector<std::string> warnings = eval.warnings();
    for (const std::string& hint : sameFingerHints(eval)) warnings.push_back(hint);
    if (!warnings.empty()) {
        s += ",\n \"warnings\": [";
        for (size_t i = 0; i < warnings.size(); ++i) s += (i ? ", " : "") + jsonString(warnings[i]);
        s += "]";
    }
    s += "\n}\n";
    std::fputs(s.c_str(), out);
}

// The comparison is case-sensitive, so "scores.GZ" is written as plain text. A path that consists
// of ".gz" alone doesn't count either, because something must come before the extension.
bool compressedScores(const std::string& path) {
    return path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

// Gives the size before compression and counts attempts whether or not they are done, so for an
// interrupted run it exceeds what writeScores produces.
int64_t estimatedScoreBytes(const Evaluation& eval) {
    // A row holds the protocol, the label, the set, two file names, the
    // kind, the decision, the score and the time: about 40 bytes besides
    // the names.
    int64_t bytes = 0;
    for (const ConfigurationResult& r : eval.results()) {
        const int64_t label = static_cast<int64_t>(r.config.label().size());
        for (const Attempt& a : r.attempts) {
            const DataFrame& probe = eval.frames()[static_cast<size_t>(a.probe)];
            // The probe's name stands in for the reference's as well, hence the factor 2. A label
            // of 20, a set of 5 and a name of 10 characters give 40 + 20 + 5 + 20 = 85 bytes.
            bytes += 40 + label + static_cast<int64_t>(probe.set.size() + 2 * probe.name.size());
        }
    }
    return bytes;
}

bool writeScores(const std::string& path, const Evaluation& eval, std::string& error) {
    // A name ending in .gz is written through zlib, else as plain text.
    const bool gz = compressedScores(path);
    // One of the two handles stays null by design, and that choice steers both the writes and the
    // close below.
    std::FILE* f = gz ? nullptr : std::fopen(path.c_str(), "w");
    gzFile z = gz ? gzopen(path.c_str(), "wb6") : nullptr;
    if (!f && !z) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool good = true;
    // Once a write fails, good stays false and the short-circuit skips the later writes. The loop
    // still runs to its end, and the failure is reported after closing.
    const auto put = [&](const std::string& line) {
        if (z)
            good = good && gzwrite(z, line.data(), static_cast<unsigned>(line.size())) == static_cast<int>(line.size());
        else
            good = good && std::fwrite(line.data(), 1, line.size(), f) == line.size();
    };
    const Protocol protocol = eval.settings().protocol;
    // The result record's threshold, comparisons and finger go in more columns
    // when they were asked for; without them the rows stay as they were.
    const bool attemptScores = protocol == Protocol::EnrolVerify && eval.settings().attemptScores;
    put(attemptScores ? "protocol,configuration,set,probe,reference,kind,decision,score,micros,threshold,comparisons,finger\n"
                      : "protocol,configuration,set,probe,reference,kind,decision,score,micros\n");
    const auto& frames = eval.frames();
    for (const ConfigurationResult& r : eval.results())
        for (const Attempt& a : r.attempts) {
            // An interrupted run therefore gives a shorter file, not rows with empty results.
            if (!a.done) continue;
            const DataFrame& probe = frames[static_cast<size_t>(a.probe)];
            std::string reference, kind;
            // The reference means different things: a frame index under Pairs, a finger number
            // under EnrolVerify, and -2 for an enrolment touch, whose finger is taken from answer
            // instead.
            if (protocol == Protocol::Pairs) {
                reference = frames[static_cast<size_t>(a.reference)].name;
                kind = a.genuine ? "genuine" : "impostor";
            } else if (a.reference == -2) {
                reference = "finger " + std::to_string(a.answer);
                kind = "enrol";
            } else {
                reference = "finger " + std::to_string(a.reference);
                kind = a.genuine ? "genuine" : "impostor";
            }
            std::string line = std::string(protocolName(protocol)) + "," + r.config.label() + "," + probe.set + "," +
                               probe.name + "," + reference + "," + kind + "," + decisionName(a.decision) + ",";
            char number[48];
            // A negative score means there is none. The field then stays empty between its commas,
            // as in ",,120", so the columns after it keep their places.
            if (a.score >= 0) {
                std::snprintf(number, sizeof number, "%.6f", a.score);
                line += number;
            }
            std::snprintf(number, sizeof number, ",%.0f", a.micros);
            line += number;
            // Enrolment rows get three empty fields to match the twelve-column header. When
            // attemptScores is off, neither branch runs and the row ends after micros.
            if (attemptScores && a.reference != -2) {
                std::snprintf(number, sizeof number, ",%.6f,%d,%d", a.threshold, a.comparisons, a.best);
                line += number;
            } else if (attemptScores) {
                line += ",,,";
            }
            put(line + "\n");
        }
    // Buffered data may reach the disk only on closing, so a full disk can show up here first. The
    // close runs before good is tested, so the handle is released after a failed write too.
    const bool closed = z ? gzclose(z) == Z_OK : std::fclose(f) == 0;
    if (!good || !closed) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace kvreval
