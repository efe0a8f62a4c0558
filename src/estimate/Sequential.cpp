#include "estimate/Sequential.h"

#include <cmath>

#include "platform/Errors.h"

double ConfidenceSequenceHalfWidth(double variance, std::uint64_t count, double alpha,
                                   double tunedAt)
{
    // Robbins' normal mixture: with rho^2 chosen for tunedAt samples, the running sum
    // stays within sqrt((t rho^2 + 1) / rho^2 * 2 ln(sqrt(t rho^2 + 1) / alpha)) standard
    // deviations at every t with probability 1 - alpha.
    const double logAlpha = -2 * std::log(alpha);
    const double rho2 = (logAlpha + std::log(logAlpha + 1)) / tunedAt;
    const double t = static_cast<double>(count);
    const double spread = t * rho2 + 1;
    return std::sqrt(variance * 2 * spread / (t * t * rho2) * std::log(std::sqrt(spread) / alpha));
}

SequentialDecision DecideByEstimate(const Network& net, double requirement,
                                    const EstimateOptions& options, const RunControl& control)
{
    if (!(requirement >= 0 && requirement <= 1))
        throw RangeError("the requirement must lie between 0 and 1");
    CheckOptions(options);
    const SampledPart part = PrepareSampling(net, options.exactBlocks, control);
    SequentialDecision decision;
    // 1 - requirement is exact from 0.5 up, where the digits matter.
    const double allowed = 1 - requirement;
    const auto verdictOf = [allowed](double low, double high) {
        return high <= allowed ? Verdict::Yes : low > allowed ? Verdict::No : Verdict::Unknown;
    };
    if (part.network.vertexCount <= 1) {
        decision.estimate = ExactEstimate(part, options.confidence);
        decision.verdict =
            verdictOf(decision.estimate.unreliabilityLow, decision.estimate.unreliabilityHigh);
        return decision;
    }
    const double alpha = 1 - options.confidence;
    const double tunedAt = options.samples > 0 ? static_cast<double>(options.samples) / 4 : 1e6;
    const auto halfWidth = [&](const SampleMoments& moments) {
        return ConfidenceSequenceHalfWidth(moments.Variance(), moments.count, alpha, tunedAt);
    };
    const auto verdict = [&](const SampleMoments& moments) {
        if (moments.nonzero < MinimumFailures)
            return Verdict::Unknown;
        const double half = halfWidth(moments);
        return verdictOf(WholeUnreliability(part.factor, std::max(0.0, moments.mean - half)),
                         WholeUnreliability(part.factor, std::min(1.0, moments.mean + half)));
    };
    const SampleRun run = SampleRounds(part, options, control, [&](const SampleMoments& moments) {
        return verdict(moments) != Verdict::Unknown;
    });
    decision.verdict = verdict(run.moments);
    decision.estimate = MakeEstimate(part, options, run.moments, halfWidth(run.moments));
    decision.estimate.interrupted = run.interrupted;
    return decision;
}
