// A decision by sampling that stops as soon as the evidence settles it. The interval on
// 1 - R is an asymptotic confidence sequence (a normal-mixture boundary on the running
// mean with the running variance): it holds at every sample count at once, so stopping the
// moment it falls on one side of the requirement keeps the chance of a wrong answer below
// 1 - confidence, where a fixed-sample interval checked again and again would not.
#pragma once

#include <cstdint>

#include "estimate/Estimator.h"

// Half-width of the confidence sequence at count samples of this variance, at level alpha
// (= 1 - confidence), tuned to be narrowest near tunedAt samples.
double ConfidenceSequenceHalfWidth(double variance, std::uint64_t count, double alpha,
                                   double tunedAt);

enum class Verdict { Yes, No, Unknown };

struct SequentialDecision {
    Verdict verdict = Verdict::Unknown;
    Estimate estimate;  // its interval is the confidence sequence's at the stop
};

// Does R reach requirement? Samples until the confidence sequence lies on one side of
// 1 - requirement (R equal to the requirement reaches it), or answers Unknown at
// options.samples or when stopped. Before deciding, the samples must include at least
// MinimumFailures non-zero ones: the sequence is asymptotic, and an estimate from no
// observed failure says nothing of their rate. Throws RangeError for a requirement outside
// [0, 1] and what EstimateReliability throws.
inline constexpr std::uint64_t MinimumFailures = 30;
SequentialDecision DecideByEstimate(const Network& net, double requirement,
                                    const EstimateOptions& options, const RunControl& control);
