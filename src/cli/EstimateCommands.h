// Estimation from the command line: estimate, and decide --engine estimate.
#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/Session.h"
#include "io/NetworkSource.h"

struct EstimateCliOptions {
    std::optional<std::string> samples;
    std::optional<std::string> relativeError;
    std::string confidence = "0.95";
    std::optional<std::string> seed;
    std::string sampler = "turnip";
    bool sampleAll = false;
};

// Adds --samples, --relative-error, --confidence, --seed, --sampler and --sample-all.
void AddEstimateOptions(CLI::App* command, EstimateCliOptions& options);

// estimate: 1 - R by sampling, with its confidence interval.
int RunEstimate(const NetworkSource& source, const EstimateCliOptions& options,
                const RunOptions& run, std::istream& in, std::ostream& out, std::ostream& err);

// decide --engine estimate: samples until a confidence sequence settles the answer.
int RunDecideByEstimate(const NetworkSource& source, const std::string& requirementText,
                        const EstimateCliOptions& options, const RunOptions& run, std::istream& in,
                        std::ostream& out, std::ostream& err);
