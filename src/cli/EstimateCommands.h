// Estimation from the command line: estimate, and decide --engine estimate.
#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/Session.h"
#include "estimate/Estimator.h"
#include "exact/Decomposition.h"
#include "io/NetworkSource.h"
#include "solve/Solve.h"

struct EstimateCliOptions {
    std::optional<std::string> samples;
    std::optional<std::string> relativeError;
    std::string confidence = "0.95";
    std::optional<std::string> seed;
    std::string sampler;  // empty: not asked, the turnip
    bool sampleAll = false;
    std::string tolerance = "0.1";               // decide: the relative band around 1 - requirement
    const Distribution* distribution = nullptr;  // the MPI ranks sharing the samples
};

// Adds --samples, --relative-error, --confidence, --seed, --sampler and --sample-all; the
// samples are shared with the processes of distribution when given.
void AddEstimateOptions(CLI::App* command, EstimateCliOptions& options,
                        const Distribution* distribution);

// The estimate's options from the command line: without --samples or a timeout at most
// 10^8 samples, and when not deciding, without a goal, 1 % relative error. Throws AppError
// for a malformed or out-of-range option.
EstimateOptions EstimateOptionsOf(const EstimateCliOptions& cli, bool deciding, bool timed);

// --tolerance: a relative band, 0 or more; throws AppError for anything else.
double Tolerance(const EstimateCliOptions& cli);

// Prints the sequential decision of a network already read (in seconds; tolerance as given),
// after the note when not empty; the status to exit with.
int PrintDecided(const NamedNetwork& named, const SequentialDecision& decision,
                 const std::string& tolerance, double seconds, const RunOptions& run,
                 const std::string& note, std::ostream& out, std::ostream& err);

// The estimate's fields (R and 1 - R, the interval, the samples, the time); R is the
// result when isResult.
void PrintEstimate(Printer& printer, const Estimate& e, double seconds, bool isResult, bool nines);

// "samples N": the progress line of sampling.
std::string SamplesLine(const EngineProgress& progress);

// Prints the estimate of a network already read (sampled with options, in seconds), after the
// note when not empty; the status to exit with.
int PrintEstimated(const NamedNetwork& named, const EstimateOptions& options,
                   const Estimate& estimate, double seconds, const RunOptions& run,
                   const std::string& note, std::ostream& out, std::ostream& err);

// The estimate of a network already read, under session, after the note when not empty.
int EstimateLoaded(const NamedNetwork& named, const EstimateCliOptions& options,
                   const RunOptions& run, Session& session, const std::string& note,
                   std::ostream& out, std::ostream& err);

// The sequential decision on a network already read, likewise.
int DecideLoaded(const NamedNetwork& named, double requirement, const EstimateCliOptions& options,
                 const RunOptions& run, Session& session, const std::string& note,
                 std::ostream& out, std::ostream& err);

// estimate: 1 - R by sampling, with its confidence interval.
int RunEstimate(const NetworkSource& source, const EstimateCliOptions& options,
                const RunOptions& run, std::istream& in, std::ostream& out, std::ostream& err);

// decide --engine estimate: samples until a confidence sequence settles the answer.
int RunDecideByEstimate(const NetworkSource& source, const std::string& requirementText,
                        const EstimateCliOptions& options, const RunOptions& run, std::istream& in,
                        std::ostream& out, std::ostream& err);
