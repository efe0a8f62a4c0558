// Where to build next: the reliability with each candidate link added, and the fewest
// candidates that reach a requirement.
#pragma once

#include <cstdint>
#include <vector>

#include "exact/Engine.h"
#include "exact/Groups.h"
#include "exact/Network.h"

// A link that could be built between sites u and v, working with probability p, at a cost.
struct NewLink {
    std::uint32_t u = 0;
    std::uint32_t v = 0;
    double p = 1;
    double cost = 1;
};

struct AugmentRow {
    NewLink link;
    Bounds value;  // R and 1 - R with the link added
    double gain;   // R with it - R without, from whichever of R and 1 - R keeps the digits
};

struct AugmentTable {
    Bounds base;                   // R and 1 - R as the network stands
    std::vector<AugmentRow> rows;  // by gain (per cost, when asked), largest first
    bool interrupted = false;      // stopped: the rows finished before the stop
};

// Every pair of sites with no link between them (links that never work count as none),
// as candidates at p. O(n^2).
std::vector<NewLink> UnlinkedPairs(const Network& net, double p);

// How many pairs UnlinkedPairs gives, without listing them. O(m log m).
std::uint64_t UnlinkedPairCount(const Network& net);

// The network with the link added.
Network WithLink(const Network& net, const NewLink& link);

// R with each candidate added alone, each by the same exact evaluation as the network's own R
// (ExactReliability with EngineChoice::Auto; with shared-risk groups, GroupedValue: the new
// links join none), several candidates side by side, one thread each; sorted by gain, or
// by gain per cost when byCost, ties in the candidates' order. Stopped, it keeps the
// candidates finished; before R itself, it throws Stopped. Throws what the engines throw.
AugmentTable AugmentedReliabilities(const Network& net, const std::vector<NewLink>& candidates,
                                    bool byCost, const RunControl& control,
                                    const std::vector<Group>& groups = {});

struct AugmentPlan {
    Bounds base;                    // R as the network stands
    std::vector<AugmentRow> steps;  // each link chosen, with R once it and those before are added
    bool reached = false;           // R reaches the requirement after the steps
    bool interrupted = false;
};

// Greedy: while R falls short of the requirement, adds the candidate with the largest gain
// (per cost when byCost) given those already added, every remaining candidate evaluated
// again each round. It ends when R reaches the requirement, when no candidate is left, or
// when none gains. The fewest links is not guaranteed: a pair that only helps together is
// not seen. requirement lies in [0, 1].
AugmentPlan GreedyAugmentation(const Network& net, const std::vector<NewLink>& candidates,
                               double requirement, bool byCost, const RunControl& control,
                               const std::vector<Group>& groups = {});
