// A decision by sampling that stops as soon as the evidence settles it. The interval on
// 1 - R is an asymptotic confidence sequence (a normal-mixture boundary on the running
// mean with the running variance): it holds at every sample count at once, so stopping the
// moment it falls on one side of the requirement keeps the chance of a wrong answer below
// 1 - confidence, where a fixed-sample interval checked again and again would not.
#pragma once

#include <cstdint>
#include <functional>

#include "estimate/Estimator.h"

// Half-width of the confidence sequence at count samples of this variance, at level alpha
// (= 1 - confidence), tuned to be narrowest near tunedAt samples.
double ConfidenceSequenceHalfWidth(double variance, std::uint64_t count, double alpha,
                                   double tunedAt);

// The narrowest of MixedTunings confidence sequences, each at level alpha / MixedTunings and
// tuned to 256, 512, ... samples: each holds at every count with probability
// 1 - alpha / MixedTunings, so all of them together with probability 1 - alpha, and one of
// them is always close to the best tuning for the count reached.
inline constexpr int MixedTunings = 24;
double MixedConfidenceHalfWidth(double variance, std::uint64_t count, double alpha);

enum class Verdict { Yes, No, Unknown };

struct SequentialDecision {
    Verdict verdict = Verdict::Unknown;
    bool withinTolerance = false;  // Unknown because 1 - R lies within the tolerance band
    Estimate estimate;             // its interval is the confidence sequence's at the stop
};

// Does R reach requirement? Samples until the mixed confidence sequence lies on one side of
// 1 - requirement (R equal to the requirement reaches it), or inside the band from
// (1 - requirement) / (1 + tolerance) to (1 - requirement) * (1 + tolerance) (Unknown, within
// the tolerance), or answers Unknown at options.samples or when stopped. The sequence is
// asymptotic: no answer is given before the mean rests on MinimumEffectiveSamples. The
// chance of a wrong Yes or No is at most 1 - confidence. Throws RangeError for a
// requirement outside [0, 1] or a negative tolerance, and what EstimateReliability throws.
SequentialDecision DecideByEstimate(const Network& net, double requirement,
                                    const EstimateOptions& options, const RunControl& control,
                                    double tolerance = 0.1);

// The same decision on the sampled part of a network (R = part.factor * R(sampled); one
// vertex: nothing to sample), its samples drawn by rounds(settled) as SampleRounds draws
// them. Throws what DecideByEstimate throws for its arguments, and what rounds throws.
SequentialDecision DecideBySampling(
    const SampledPart& part, double requirement, const EstimateOptions& options,
    double tolerance,
    const std::function<SampleRun(const std::function<bool(const SampleMoments&)>&)>& rounds);
