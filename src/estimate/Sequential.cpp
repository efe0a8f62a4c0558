/*
 * Decides whether R reaches a requirement by sampling until an interval on 1 - R settles the
 * question. DecideByEstimate prepares the part to sample, fixes the sampler and passes
 * DecideBySampling a callback that draws rounds. DecideBySampling gives that callback a stopping
 * test built from the half-widths computed here, then judges the final moments by the same test.
 * Comparisons are made on 1 - R, scaled from the sampled part to the whole network by part.factor.
 */
#include "estimate/Sequential.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "platform/Errors.h"

double ConfidenceSequenceHalfWidth(double variance, std::uint64_t count, double alpha,
                                   double tunedAt)
{
    // Robbins' normal mixture: with rho^2 chosen for tunedAt samples, the running sum
    // stays within sqrt((t rho^2 + 1) / rho^2 * 2 ln(sqrt(t rho^2 + 1) / alpha)) standard
    // deviations at every t with probability 1 - alpha.
    const double logAlpha = -2 * std::log(alpha);
    // At t = tunedAt, t * rho2 depends on alpha alone: about 7.94 for alpha 0.05. With variance 1
    // and 256 samples tuned at 256, the half-width is then about 0.190, against 0.1225 for a
    // fixed-sample interval.
    const double rho2 = (logAlpha + std::log(logAlpha + 1)) / tunedAt;
    const double t = static_cast<double>(count);
    const double spread = t * rho2 + 1;
    // Dividing by t * t under the root turns the bound on the running sum into one on the mean, so
    // count must be above 0.
    return std::sqrt(variance * 2 * spread / (t * t * rho2) * std::log(std::sqrt(spread) / alpha));
}

double MixedConfidenceHalfWidth(double variance, std::uint64_t count, double alpha)
{
    double narrowest = HUGE_VAL;
    double tunedAt = 256;
    // The tunings run from 256 to 2^31 samples. Each gets an equal share of alpha, so changing
    // MixedTunings also changes every width.
    for (int k = 0; k < MixedTunings; ++k, tunedAt *= 2)
        narrowest = std::min(
            narrowest, ConfidenceSequenceHalfWidth(variance, count, alpha / MixedTunings, tunedAt));
    return narrowest;
}

namespace {

void CheckDecision(double requirement, double tolerance, const EstimateOptions& options)
{
    // The negated form also rejects NaN, which fails both comparisons.
    if (!(requirement >= 0 && requirement <= 1))
        throw RangeError("the requirement must lie between 0 and 1");
    if (!(tolerance >= 0 && tolerance < 1e300))
        throw RangeError("the tolerance must be 0 or more");
    CheckOptions(options);
}

}  // namespace

SequentialDecision DecideBySampling(
    const SampledPart& part, double requirement, const EstimateOptions& options,
    double tolerance,
    const std::function<SampleRun(const std::function<bool(const SampleMoments&)>&)>& rounds)
{
    CheckDecision(requirement, tolerance, options);
    SequentialDecision decision;
    // 1 - requirement is exact from 0.5 up, where the digits matter.
    const double allowed = 1 - requirement;
    // With requirement 0.99, allowed is 0.01: [0.002, 0.008] gives Yes, [0.012, 0.02] No and
    // [0.008, 0.012] Unknown.
    const auto verdictOf = [allowed](double low, double high) {
        return high <= allowed ? Verdict::Yes : low > allowed ? Verdict::No : Verdict::Unknown;
    };
    if (part.network.vertexCount <= 1) {
        decision.estimate = ExactEstimate(part.factor, options.confidence);
        decision.verdict =
            verdictOf(decision.estimate.unreliabilityLow, decision.estimate.unreliabilityHigh);
        return decision;
    }
    const double alpha = 1 - options.confidence;
    // About 1.96 at confidence 0.95; it serves the interval used while no sample is nonzero.
    const double z = -NormalQuantile(alpha / 2);
    const auto interval = [&](const SampleMoments& moments) {
        if (moments.nonzero == 0)  // the variance says nothing: the binomial bound
            return PartInterval(part, options.sampler, moments, z);
        const double half = MixedConfidenceHalfWidth(moments.Variance(), moments.count, alpha);
        return std::pair(std::max(0.0, moments.mean - half),
                         TakeInUnseen(part, options.sampler, moments, moments.mean + half));
    };
    const auto trusted = [](const SampleMoments& moments) {
        return moments.EffectiveSamples() >= MinimumEffectiveSamples;
    };
    const auto verdict = [&](const SampleMoments& moments) {
        if (!trusted(moments))
            return Verdict::Unknown;
        const auto [low, high] = interval(moments);
        return verdictOf(WholeUnreliability(part.factor, low),
                         WholeUnreliability(part.factor, high));
    };
    // Both ends must lie in the band: for requirement 0.99 and tolerance 0.1, from about 0.00909
    // to 0.011.
    const auto withinTolerance = [&](const SampleMoments& moments) {
        if (!trusted(moments))
            return false;
        const auto [low, high] = interval(moments);
        return WholeUnreliability(part.factor, low) >= allowed / (1 + tolerance) &&
               WholeUnreliability(part.factor, high) <= allowed * (1 + tolerance);
    };
    const SampleRun run = rounds([&](const SampleMoments& moments) {
        return verdict(moments) != Verdict::Unknown || withinTolerance(moments);
    });
    // Judged anew, because the run may also end at the sample limit or when stopped, with nothing
    // settled.
    decision.verdict = verdict(run.moments);
    // A verdict takes precedence: [0.0092, 0.0098] lies in the band above, yet is reported as Yes.
    decision.withinTolerance = decision.verdict == Verdict::Unknown && withinTolerance(run.moments);
    const auto [low, high] = interval(run.moments);
    decision.estimate = MakeEstimate(part, options, run.moments, low, high);
    decision.estimate.interrupted = run.interrupted;
    return decision;
}

SequentialDecision DecideByEstimate(const Network& net, double requirement,
                                    const EstimateOptions& options, const RunControl& control,
                                    double tolerance)
{
    CheckDecision(requirement, tolerance, options);
    SampledPart part = PrepareSampling(net, options.exactBlocks, control);
    EstimateOptions chosen = options;
    // The choice goes into a copy, which both the drawing and the interval must use; options keeps
    // the caller's sampler for the cutsChosen comparison.
    chosen.sampler = ChooseSampler(part, options, control);
    SequentialDecision decision =
        DecideBySampling(part, requirement, chosen, tolerance, [&](const auto& settled) {
            return SampleRounds(part, chosen, control, settled);
        });
    decision.estimate.cutsChosen =
        chosen.sampler == Sampler::Cuts && options.sampler != Sampler::Cuts;
    return decision;
}
