// What `kvr eval` prints: the figures of each configuration as text or
// JSON, and the file of scores with one row per attempt.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "EvalRates.h"
#include "Evaluation.h"

namespace kvreval {

// The FMR targets reported for the pairs protocol.
inline const std::vector<double> kFmrTargets{0.01, 0.001, 0.0001, 0.00002};

// The scores of the attempts run so far of one pairs configuration.
ScoreSamples scoreSamples(const ConfigurationResult& result);

// Sums the per-set counts of an enrol-verify configuration.
SetCounts totalCounts(const ConfigurationResult& result);

struct ReportOptions {
    bool times = true;  // false leaves every time out (for comparing runs)
};

// Pairs of sets whose same-numbered fingers matched far more often than
// their different-numbered ones while counted as impostors: each a message
// with the counts that suggests --same-fingers. Empty for unrelated sets.
std::vector<std::string> sameFingerHints(const Evaluation& eval);

void printSummary(std::FILE* out, const Evaluation& eval, const ReportOptions& options = {});
void printJson(std::FILE* out, const Evaluation& eval, const ReportOptions& options = {});
// What writeScores would write for every planned attempt, in bytes
// (uncompressed), so that a run can warn before it fills a disk.
int64_t estimatedScoreBytes(const Evaluation& eval);
bool compressedScores(const std::string& path);

// protocol,configuration,set,probe,reference,kind,decision,score,micros; a
// name ending in .gz is written gzip-compressed.
bool writeScores(const std::string& path, const Evaluation& eval, std::string& error);

}  // namespace kvreval
