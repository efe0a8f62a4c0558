/*
 * Solves for a network's reliability R, either with the exact engines or by sampling, and words
 * the reasons for that choice. Solve takes the network apart, prices the exact work against the
 * time and memory left, and then runs the engines or samples; an exact run that ends with too
 * loose an interval can still fall back to sampling. Networks with shared-risk groups branch off
 * to SolveGrouped after the same first step. Both routes fill one Solution, which SolutionNotes
 * later turns into sentences without computing anything again.
 */
#include "solve/Solve.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "estimate/GroupSampling.h"
#include "exact/FrontierPlan.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The cap of 1e9 seconds keeps the conversion to clock ticks in range for huge or infinite limits:
// with nanosecond ticks it gives 1e18, below the 9.2e18 that 64 signed bits hold.
Clock::time_point After(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(std::min(seconds, 1e9)));
}

// Whether R's interval answers "does R reach requirement?" either way.
bool Settles(const Bounds& reached, double requirement)
{
    // The bounds are treated differently because R equal to the requirement counts as reaching it.
    // With R in [0.91, 0.95], a requirement of 0.90 is settled as yes and 0.96 as no, while 0.93
    // stays open, and so does 0.95, which R might just reach.
    return reached.rLow >= requirement || reached.rHigh < requirement;
}

}  // namespace

namespace {

// Why the automatic choice estimates net with groups, or nothing when the exact engines fit.
std::optional<std::string> GroupedEstimationReason(const GroupedPlan& plan, double budget,
                                                   std::size_t bytes)
{
    const std::string advice =
        ": estimating by sampling instead (--engine frontier insists on the exact value)";
    // A refusal comes first because the plan's predicted seconds and bytes matter only when the
    // engines would take the network at all.
    if (!plan.refusal.empty())
        return plan.refusal + advice;
    if (plan.seconds > budget)
        return "with " + std::to_string(plan.relevant.size()) +
               " shared-risk groups the exact engines "
               "would need about " +
               Approximately(plan.seconds) + " s, more than " + Approximately(budget) + " s" +
               advice;
    // Zero seconds against an infinite budget rules out time as the ground, so EstimationReason
    // words the memory message, with both sizes in MB.
    if (plan.bytes > static_cast<double>(bytes))
        return EstimationReason(ExactCost{0, plan.bytes}, HUGE_VAL, bytes);
    return std::nullopt;
}

}  // namespace

namespace {

constexpr const char* CrudeChosenNote =
    "sampled crude: 1 - R is large enough for crude samples to reach the goal at less cost "
    "than the permutation method's (--sampler turnip insists)";

constexpr const char* CutsChosenNote =
    "sampled over the smallest cuts: with terminals or failing sites, a first round showed "
    "their spread small (--sampler turnip insists on the permutation method)";

}  // namespace

std::string Approximately(double value)
{
    // From 100 up, %.2g would switch to an exponent and write 123.4 as 1.2e+02, so such values are
    // rounded to whole numbers instead. Below that, 0.0347 becomes 0.035.
    if (value >= 100)
        return FloatToStr(std::round(value));
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", value);
    return text;
}

std::optional<std::string> EstimationReason(const ExactCost& cost, double budget, std::size_t bytes)
{
    if (ExactFits(cost, budget, bytes))
        return std::nullopt;
    const std::string advice =
        ": estimating by sampling instead (--engine frontier insists on "
        "the exact value)";
    // Infinite seconds stand for a network the engines cannot take. This is tested before the
    // comparison below, which would otherwise report an infinite time as the reason.
    if (std::isinf(cost.seconds))
        return "the exact engines cannot take this network (its frontier is wider than " +
               std::to_string(MaxFrontierWidth) + " sites)" + advice;
    // Time is named when both limits are exceeded. A cost of 400 s and 5e9 bytes against 300 s and
    // 4e9 bytes reads "about 400 s, more than 300 s"; at 200 s the same bytes read "about 5000 MB,
    // more than the 4000 MB allowed".
    const std::string why =
        cost.seconds > budget ? "about " + Approximately(cost.seconds) + " s, more than " +
                                    Approximately(budget) + " s"
                              : "about " + Approximately(cost.bytes / 1e6) + " MB, more than the " +
                                    Approximately(static_cast<double>(bytes) / 1e6) + " MB allowed";
    return "the exact engines would need " + why + advice;
}

std::optional<std::string> FewEffectiveSamplesNote(const Estimate& e)
{
    // Without samples there is no sampled interval to qualify, so the note is left out. Reaching
    // the minimum exactly is enough.
    if (e.samples == 0 || e.effectiveSamples >= MinimumEffectiveSamples)
        return std::nullopt;
    return "the interval rests on " +
           GroupedDigits(static_cast<std::uint64_t>(std::llround(e.effectiveSamples))) +
           " effective samples, fewer than " +
           GroupedDigits(static_cast<std::uint64_t>(MinimumEffectiveSamples)) +
           (e.engine == "crude"
                ? ": it is the exact binomial (Clopper-Pearson) interval on their count"
                : ": it takes in the exact Poisson interval on their count");
}

std::vector<std::string> SamplerChoiceNotes(const Estimate& e)
{
    std::vector<std::string> notes;
    if (e.crudeChosen)
        notes.emplace_back(CrudeChosenNote);
    if (e.cutsChosen)
        notes.emplace_back(CutsChosenNote);
    return notes;
}

std::vector<std::string> EstimateNotes(const Estimate& e, const EstimateOptions& options)
{
    std::vector<std::string> notes;
    // An interrupted run is left out because the stop, not the sample limit, explains the missed
    // goal. A goal of zero or less means that none was set.
    if (!e.interrupted && e.relativeError > options.relativeError && options.relativeError > 0)
        notes.emplace_back("the sample limit came before the relative error asked for");
    if (auto few = FewEffectiveSamplesNote(e))
        notes.push_back(std::move(*few));
    // The returned vector lives until the loop ends, so its strings can be moved out rather than
    // copied.
    for (std::string& note : SamplerChoiceNotes(e))
        notes.push_back(std::move(note));
    // How sampling to the goal and the exact engines were priced against each other, when
    // they were: why the estimate is exact, or how long the sampling was to take; else how
    // long it was predicted to take, when that was a while.
    if (std::isnan(e.samplingSeconds)) {
        // NaN in samplingSeconds marks that no price comparison took place, so the function
        // returns here before the price text below could print it.
        if (e.predictedSeconds > 2)
            notes.push_back("sampling to the goal was predicted at about " +
                            Approximately(e.predictedSeconds) + " s after its first 4,096 samples");
        return notes;
    }
    const std::string prices =
        "the exact engines were priced at about " + Approximately(e.exactSeconds) +
        " s, sampling to the goal at " +
        (std::isinf(e.samplingSeconds) ? std::string("no end in sight")
                                       : "about " + Approximately(e.samplingSeconds) + " s more");
    // The order matters: an exact result is reported as such before a failed exact attempt is
    // considered. With exactSeconds 3.2 and samplingSeconds 40, an exact result reads "computed
    // exactly: the exact engines were priced at about 3.2 s, sampling to the goal at about 40 s
    // more". Plain sampling priced at 2 s or less gets no note.
    if (e.engine == "exact")
        notes.push_back("computed exactly: " + prices + " (--sample-all insists on sampling)");
    else if (e.exactFailed)
        notes.push_back("sampled: " + prices + ", but they did not finish");
    else if (e.samplingSeconds > 2)
        notes.push_back("sampled: " + prices);
    return notes;
}

std::vector<std::string> SolutionNotes(const Solution& solution, const SolveOptions& options)
{
    std::vector<std::string> notes;
    if (!solution.note.empty())
        notes.push_back(solution.note);
    if (!solution.estimated)
        return notes;
    // Sampling for a decision aims at a verdict and not at a relative error, so the notes about
    // the missed goal and the prices are left out here.
    if (options.requirement) {
        if (auto few = FewEffectiveSamplesNote(solution.estimate))
            notes.push_back(std::move(*few));
        for (std::string& note : SamplerChoiceNotes(solution.estimate))
            notes.push_back(std::move(note));
        return notes;
    }
    for (std::string& note : EstimateNotes(solution.estimate, options.estimate))
        notes.push_back(std::move(note));
    return notes;
}

namespace {

// Solve with groups: exact where conditioning on their states or the sweep with them fits,
// else sampling (the sequential decision with a requirement).
Solution SolveGrouped(const Network& net, const Decomposition& d, const SolveOptions& options,
                      const RunControl& control, Clock::time_point start, Solution& solution,
                      std::atomic<SolvePhase>* phase)
{
    const auto enter = [phase](SolvePhase p) {
        if (phase != nullptr)
            phase->store(p);
    };
    // The time already spent taking the network apart counts against the limit. Of 10 s with 4 s
    // gone, 6 s are left; with 12 s gone the result is clamped to 0 rather than going negative.
    const double left = options.timeLimit ? std::max(0.0, *options.timeLimit - SecondsSince(start))
                                          : DefaultExactBudget;
    // The plan is made for a named engine too, because GroupedReliability runs from it below. Only
    // the automatic choice weighs its cost.
    const GroupedPlan plan =
        PlanGrouped(net, d, options.groups, options.engine, ThreadsFor(control));
    if (options.engine == EngineChoice::Auto) {
        if (auto reason = GroupedEstimationReason(plan, left, MemoryFor(control))) {
            enter(SolvePhase::Sampling);
            solution.estimated = true;
            solution.note = std::move(*reason);
            const Clock::time_point sampling = Clock::now();
            try {
                if (options.requirement) {
                    solution.decision =
                        DecideGrouped(net, options.groups, *options.requirement,
                                      options.estimate, control, options.tolerance);
                    // The decision's estimate is copied so that callers and the notes find it in
                    // the same field with or without a requirement.
                    solution.estimate = solution.decision.estimate;
                } else {
                    solution.estimate =
                        EstimateGrouped(net, options.groups, options.estimate, control);
                }
            } catch (const Stopped&) {
                // A stop before the first sample still yields a complete Solution: both copies of
                // the estimate are set to the empty one, and the verdict stays open.
                solution.estimate = solution.decision.estimate = NothingSampled(options.estimate);
                solution.decision.verdict = Verdict::Unknown;
            }
            solution.samplingSeconds = SecondsSince(sampling);
            return solution;
        }
    }
    enter(SolvePhase::Exact);
    const Clock::time_point exactStart = Clock::now();
    solution.exact = GroupedReliability(net, plan, options.engine, control, solution.grouped);
    solution.exactSeconds = d.seconds + SecondsSince(exactStart);
    return solution;
}

}  // namespace

Solution Solve(const Network& net, const SolveOptions& options, const RunControl& control,
               std::atomic<SolvePhase>* phase)
{
    const auto enter = [phase](SolvePhase p) {
        if (phase != nullptr)
            phase->store(p);
    };
    // The clock starts before the network is taken apart, so that the time limit covers that step
    // as well.
    const Clock::time_point start = Clock::now();
    const bool automatic = options.engine == EngineChoice::Auto;
    enter(SolvePhase::TakingApart);
    DecomposeOptions decompose;
    decompose.choice = options.engine;
    decompose.threads = ThreadsFor(control);
    decompose.memoryBytes = MemoryFor(control);
    decompose.probe = automatic;
    decompose.control = &control;
    Solution solution;
    Decomposition d;
    try {
        d = Decompose(net, decompose);
    } catch (const Stopped&) {
        // A stop at this point leaves no decomposition to run an engine on, so the result is made
        // without one and the solution stays marked as not estimated.
        solution.exact = StoppedBeforeEngines(options.engine);
        solution.exactSeconds = SecondsSince(start);
        return solution;
    }
    // The remaining time is worked out afresh at each call, so a later call sees what the steps in
    // between have used. An empty result means no time limit, which is different from 0, a limit
    // already used up.
    const auto left = [&]() -> std::optional<double> {
        if (!options.timeLimit)
            return std::nullopt;
        return std::max(0.0, *options.timeLimit - SecondsSince(start));
    };
    // Samples net and marks the solution as estimated, keeping whatever the exact engines left in
    // solution.exact. It passes the caller's control and not the copy with the shortened deadline,
    // since a fallback must be able to run on after the exact engines' share is over.
    const auto sample = [&](std::string note) {
        enter(SolvePhase::Sampling);
        solution.estimated = true;
        solution.note = std::move(note);
        const Clock::time_point sampling = Clock::now();
        try {
            if (options.requirement) {
                solution.decision = DecideByEstimate(net, *options.requirement, options.estimate,
                                                     control, options.tolerance);
                solution.estimate = solution.decision.estimate;
            } else {
                solution.estimate = EstimateReliability(net, options.estimate, control);
            }
        } catch (const Stopped&) {
            solution.estimate = solution.decision.estimate = NothingSampled(options.estimate);
            solution.decision.verdict = Verdict::Unknown;
        }
        solution.samplingSeconds = SecondsSince(sampling);
        return solution;
    };
    if (!options.groups.empty()) {
        // Counted before the route is chosen, so that a sampled solution reports the number of
        // groups too.
        solution.grouped.groups = RelevantGroups(net, options.groups).size();
        return SolveGrouped(net, d, options, control, start, solution, phase);
    }
    // The engines get their own copy because its deadline may be brought forward below, while
    // sampling and the stop tests still need the caller's.
    RunControl exact = control;
    bool overLimit = false;  // run under a memory limit its tables were priced beyond
    if (automatic) {
        const double budget = left().value_or(DefaultExactBudget);
        const std::size_t memory = MemoryFor(control);
        if (auto reason = EstimationReason(d.cost, budget, memory)) {
            // Priced again with the larger allowance. With 4 GB of memory the allowance is 6 GB: a
            // network priced at 5.5 GB runs under the limit, and one priced at 7 GB is sampled. A
            // time beyond the budget fails this test as well, so it leads to sampling.
            overLimit = ExactFits(d.cost, budget,
                                  static_cast<std::size_t>(PricedMemorySlack *
                                                           static_cast<double>(memory)));
            if (!overLimit)
                return sample(std::move(*reason));
        }
        if (const auto limit = left()) {
            // With 100 s left the engines get 60 s, unless the caller's own deadline comes sooner.
            const Clock::time_point share = After(ExactShare * *limit);
            exact.deadline = control.deadline ? std::min(*control.deadline, share) : share;
        }
    }
    enter(SolvePhase::Exact);
    const Clock::time_point exactStart = Clock::now();
    solution.exact = ExactReliability(d, exact, solution.report);
    solution.exactSeconds = d.seconds + SecondsSince(exactStart);
    // Stopped by its share of the time, not by the user or the whole limit: sample the rest.
    const bool shareOver = exact.deadline && Clock::now() >= *exact.deadline &&
                           !(control.cancel != nullptr && control.cancel->load()) &&
                           !(control.deadline && Clock::now() >= *control.deadline);
    // Neither exact nor interrupted means that the sweep ran to its end but had to give up states
    // to stay within memory.
    if (overLimit && !solution.exact.exact && !solution.exact.interrupted) {
        // The limit held the sweep to an interval: kept when it answers the question as
        // closely as sampling to its goal would, else sampled.
        const Bounds& reached = solution.exact.value;
        // The width test compares the half-width of the interval of 1 - R with goal times its
        // midpoint, both doubled. With a goal of 0.1, [0.0095, 0.0105] has width 0.001 against
        // 0.002 and is kept; [0.005, 0.015] has 0.01 against 0.002 and is sampled. A goal of zero
        // or less accepts whatever interval was reached.
        const double goal = options.estimate.relativeError;
        const bool answers = options.requirement
                                 ? Settles(reached, *options.requirement)
                                 : goal <= 0 || reached.uHigh - reached.uLow <=
                                                    goal * (reached.uHigh + reached.uLow);
        if (answers)
            return solution;
        return sample("under the memory limit the exact engines reached only 1 - R in [" +
                      FloatToStr(reached.uLow) + ", " + FloatToStr(reached.uHigh) +
                      "]: estimating by sampling instead (--engine frontier keeps the interval)");
    }
    // Sampling follows only when the share of the time ran out. Without a time limit the engines'
    // deadline is the caller's own, so shareOver is false when it passes and the interrupted
    // result is returned as it is.
    if (!automatic || !solution.exact.interrupted || !shareOver)
        return solution;
    if (!options.requirement)
        return sample("the exact engines did not finish within " +
                      FloatToStr(solution.exactSeconds) +
                      " s: estimating by sampling for the rest of the time");
    // An interrupted run still gives a valid interval, and a wide one may be enough for a yes or
    // no. In that case the remaining time is not spent on sampling.
    const Bounds& reached = solution.exact.value;
    if (!Settles(reached, *options.requirement))
        return sample("the exact engines did not settle the answer within " +
                      FloatToStr(solution.exactSeconds) +
                      " s: deciding by sampling for the rest of the time");
    return solution;
}
