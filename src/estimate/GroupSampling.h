// Estimates of 1 - R for a network with shared-risk groups. Crude sampling draws every group,
// link and site; the permutation method (the turnip's sampler asked for) draws the order in
// which links, sites and groups would be repaired, and takes the chance that the terminals are
// still apart at time 1 given that order, which keeps its relative error in check as failures
// grow rare. Each sample draws from its own stream, so that the same seed gives the same
// estimate with any number of threads.
#pragma once

#include <vector>

#include "estimate/Estimator.h"
#include "estimate/Sequential.h"
#include "exact/Groups.h"

// The estimate of net with groups, in rounds of blocks until options' goal, sample count or
// a stop, with the interval of the sampler asked for at options.confidence ("crude", or
// "permutation" for the turnip). Throws RangeError for options out of range, Stopped when
// stopped before the first sample.
Estimate EstimateGrouped(const Network& net, const std::vector<Group>& groups,
                         const EstimateOptions& options, const RunControl& control);

// Does R of net with groups reach requirement? DecideByEstimate's sequential test on the
// samples of EstimateGrouped (crude, or the permutation method for the turnip): every part
// sampled, none computed exactly.
SequentialDecision DecideGrouped(const Network& net, const std::vector<Group>& groups,
                                 double requirement, const EstimateOptions& options,
                                 const RunControl& control, double tolerance = 0.1);
