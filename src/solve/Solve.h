// The one entry point for a network's reliability behind every front end (the command line,
// its batches and the Python module): the engine, exact where it fits and else an estimate
// within the time given, and what to say about that choice.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "estimate/Estimator.h"
#include "estimate/Sequential.h"
#include "exact/Decomposition.h"
#include "exact/Engine.h"
#include "exact/ExactReliability.h"
#include "exact/Groups.h"
#include "exact/Network.h"

// Without a time limit, the automatic choice gives the exact engines this long.
inline constexpr double DefaultExactBudget = 300;

// Under the automatic choice with a time limit, the share of it that the exact engines may
// take before sampling takes the rest: their cost is only predicted.
inline constexpr double ExactShare = 0.6;

// The exact engines' memory is priced from the widths of their frontiers, which overstates
// some networks' states (a 4 x 4 x 4 lattice's sweep priced at 15.3 GB uses 9.6 GB). Priced
// up to this many times the memory limit, the automatic choice runs them under the limit,
// where they drop the least probable states if they must and give an interval that holds R.
inline constexpr double PricedMemorySlack = 1.5;

// value to two significant digits, or whole from 100: predicted costs are rough.
std::string Approximately(double value);

// Why the automatic choice estimates instead of computing exactly: the exact engines'
// predicted time exceeds budget seconds, or their memory exceeds bytes, or they cannot take
// the network; nothing when they fit.
std::optional<std::string> EstimationReason(const ExactCost& cost, double budget,
                                            std::size_t bytes);

// Why an interval rests on fewer effective samples than a normal interval needs, or nothing.
std::optional<std::string> FewEffectiveSamplesNote(const Estimate& e);

// The notes on a sampler taken without being asked: crude sampling with groups, the cut
// sampler with terminals.
std::vector<std::string> SamplerChoiceNotes(const Estimate& e);

// What to say about an estimate sampled with options: a sample limit that came before the
// goal, too few effective samples, and how sampling and the exact engines were priced
// against each other when they were.
std::vector<std::string> EstimateNotes(const Estimate& e, const EstimateOptions& options);

struct SolveOptions {
    EngineChoice engine = EngineChoice::Auto;  // Auto: exact where it fits, else an estimate
    std::optional<double> timeLimit;           // seconds for the whole run
    EstimateOptions estimate;                  // how to sample, when it comes to that
    // The question "does R reach it?": sampling then decides by a confidence sequence
    // (DecideByEstimate, with this tolerance) instead of estimating R.
    std::optional<double> requirement;
    double tolerance = 0.1;
    // Shared-risk groups of the network's links and sites: exact by conditioning on their
    // states where that fits, else estimated by crude sampling (a requirement is then refused).
    std::vector<Group> groups;
};

// Which part of the run is going on, for a progress line.
enum class SolvePhase { TakingApart, Exact, Sampling };

struct Solution {
    bool estimated = false;
    EngineResult exact;           // the exact engines' result, unless estimated
    ExactReport report;           // what they did
    double exactSeconds = 0;      // their time, taking the network apart included
    Estimate estimate;            // the estimate, when estimated (interrupted, and nothing
                                  // sampled, when stopped before its first sample)
    SequentialDecision decision;  // when estimated with a requirement: the decision, whose
                                  // estimate this is
    double samplingSeconds = 0;   // its time
    std::string note;             // why the run estimates, when it does
    GroupedReport grouped;        // with groups: how many could fail, states computed
};

// R and 1 - R of net. The network is taken apart for the engine asked for; under Auto, when
// the exact engines' predicted cost exceeds the time limit (DefaultExactBudget without one)
// or PricedMemorySlack times the memory, it is estimated instead; when it exceeds the memory
// alone, it is computed under the limit, and estimated after all when the interval reached
// is wider than the sampling goal (or, with a requirement, still holds it). Otherwise it is
// computed exactly within ExactShare of the time limit, and estimated for the rest of the
// time when the exact engines do not finish in it. With a requirement, sampling decides
// instead of estimating, and after the exact engines only when the interval they reached
// still holds the requirement. A stop by control (cancel or its deadline) ends either part
// with what it reached (R in [0, 1] when stopped while the network is taken apart). phase, when
// given, follows the run. Throws what the engines and the estimator throw.
Solution Solve(const Network& net, const SolveOptions& options, const RunControl& control,
               std::atomic<SolvePhase>* phase = nullptr);

// Every note on a solution, as each front end gives them: why it estimates, then
// EstimateNotes when it does (none for a decision's estimate but too few effective samples).
std::vector<std::string> SolutionNotes(const Solution& solution, const SolveOptions& options);
