// The reliability polynomial's counts of a dense network by its vertex subsets, at many points
// modulo primes of 61 bits: no frontier, 3^(n-1) terms a point.
#pragma once

#include <cstdint>
#include <vector>

#include "exact/Count.h"
#include "exact/Engine.h"
#include "exact/FrontierPlan.h"
#include "exact/Network.h"

// The most vertices the subset recurrence takes: 3^21 terms at each point.
inline constexpr std::uint32_t MaxPolynomialSubsetVertices = 22;

// N_0 .. N_m of a connected network of 2 to MaxPolynomialSubsetVertices vertices without
// loops, each of m / 64 + 1 words. Checks StopRequested and then throws Stopped.
std::vector<Count> SubsetPolynomialCounts(const Network& net, const RunControl& control);

// True when the subset recurrence costs less than the sweep along plan: its 3^(n-1) terms at
// every one of m + 1 points and for each prime, against the sweep's states times its counts.
bool DenseSubsetsCheaper(const Network& net, const FrontierPlan& plan);
