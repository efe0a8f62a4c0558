// Reductions that keep the all-terminal reliability exact, and the split of a network into
// its biconnected blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "exact/Engine.h"
#include "exact/Network.h"

// How many times each reduction applied.
struct ReductionReport {
    std::uint64_t failedDropped = 0;      // links with p = 0
    std::uint64_t perfectContracted = 0;  // links with p = 1
    std::uint64_t loopsDropped = 0;
    std::uint64_t parallelFolded = 0;  // q = q1 * q2
    std::uint64_t pendantRemoved = 0;  // degree-1 vertex: factor p
    std::uint64_t seriesReduced = 0;   // degree-2 vertex: factor 1 - q1 * q2
};

// A network and the factor that multiplies its reliability: R(original) = factor * R(net).
struct ReducedNetwork {
    Network network;
    Bounds factor;  // exact: (f, 1 - f)
};

// Drops failed links and loops, contracts perfect links, then folds parallel links and
// removes degree-1 and degree-2 vertices until none is left; vertices are renumbered
// densely. net must be connected once its failed links are dropped. Counts go to report.
// O(m) expected time (hashing of vertex pairs).
ReducedNetwork ReduceNetwork(const Network& net, ReductionReport& report);

// The biconnected blocks of a connected network, each renumbered from 0; bridges are
// blocks of one link. A network of one vertex has no block. O(n + m), iterative.
std::vector<Network> SplitBlocks(const Network& net);
