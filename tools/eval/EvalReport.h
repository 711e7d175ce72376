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

void printSummary(std::FILE* out, const Evaluation& eval, const ReportOptions& options = {});
void printJson(std::FILE* out, const Evaluation& eval, const ReportOptions& options = {});
// protocol,set,probe,reference,kind,decision,score,micros
bool writeScores(const std::string& path, const Evaluation& eval, std::string& error);

}  // namespace kvreval
