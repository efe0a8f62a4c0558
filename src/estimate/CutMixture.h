// Importance sampling over a network's smallest cuts: for terminals and failing sites, where
// most of 1 - R is a few small cuts near the terminals (a terminal's own site, the links at
// it) that the permutation method sees ever more rarely as the network grows.
//
// The cuts C of a family F (the minimal cuts of the smallest sizes) fail with the known
// chances P(C) (the product of their members' q), S = sum P(C). A sample takes, with
// chance 1 - DefensiveShare, one cut C with chance P(C) / S and draws the network given that
// C failed (its members down, every other element by its own chance); else it draws the
// network as it is. With N the number of cuts of F that failed in the draw, the sample is
//     x = [terminals apart] / ((1 - DefensiveShare) * N / S + DefensiveShare),
// the chance of the draw over its chance under the mixture. Its mean is 1 - R for any
// family; where the family holds the likely failures, x lies near S / N and its spread stays
// bounded however rare failure is and however large the network. Failures through cuts
// outside the family come only from the draws as they are, with weight 1 / DefensiveShare,
// as crude sampling sees them.
#pragma once

#include <cstdint>
#include <vector>

#include "exact/Engine.h"
#include "exact/Network.h"

inline constexpr double DefensiveShare = 0.1;

// At most this many cuts in the family, the most probable first; and at most this long
// looking for them (the family is complete up to its size only when found in time; a
// family cut short still gives unbiased samples).
inline constexpr std::size_t MaxMixtureCuts = 20000;
inline constexpr double MixtureCutSeconds = 20;

// The family is grown by one size at a time while the mass beyond it is estimated above
// this share of S (and the cuts come in time); the cut sampler is taken without being asked
// only when the mass beyond is estimated below it.
inline constexpr double MaxUnseenShare = 1e-3;

struct CutMixture {
    // Each cut's members as elements: links 0 .. m-1, then sites m .. m+n-1; ascending.
    std::vector<std::vector<std::uint32_t>> members;
    std::vector<double> cumulative;  // of P(C) / S, the last 1
    double total = 0;                // S
    // By element: the cuts whose first member it is (a cut failed when all of its
    // members are down; it is looked at only when its first one is).
    std::vector<std::vector<std::uint32_t>> firstOf;
    std::uint32_t smallest = 0;  // the size of the smallest cut
    std::uint32_t largest = 0;   // the largest size looked for
    bool complete = true;        // every cut of the family's sizes was found
    // The chance of failures through no cut of the family, as far as it can be told
    // without sampling: the next sizes' mass, extrapolated from the last two (geometric),
    // and the chance that a terminal is cut off near itself (exactly, on the sites within
    // two links of it) beyond the family's cuts there. Sampling estimates that mass too,
    // but only rarely sees it; the cut sampler's intervals take it in. NaN when not known
    // (the family was cut short); infinite when the sizes' mass does not fall.
    double unseen = 0;

    bool Empty() const { return members.empty(); }
};

// The family for net (connected): its minimal cuts up to the smallest size and one more, and
// further sizes while the mass beyond is estimated above MaxUnseenShare of S, found within
// MixtureCutSeconds and the run's own deadline. Empty when there is none (nothing can fail).
CutMixture PlanCutMixture(const Network& net, const RunControl& control);
