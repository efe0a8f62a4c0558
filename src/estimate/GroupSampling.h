// Estimates of 1 - R for a network with shared-risk groups, by crude sampling: each sample
// draws every group, link and site from its own stream, so that the same seed gives the same
// estimate with any number of threads.
#pragma once

#include <vector>

#include "estimate/Estimator.h"
#include "exact/Groups.h"

// The estimate of net with groups, in rounds of blocks until options' goal, sample count or
// a stop, with crude sampling's interval at options.confidence (the sampler asked for is
// not used: a group's failure is drawn like any other). Throws RangeError for options out of
// range, Stopped when stopped before the first sample.
Estimate EstimateGrouped(const Network& net, const std::vector<Group>& groups,
                         const EstimateOptions& options, const RunControl& control);
