// The minimal cut sets of a network: the smallest sets of links and sites whose failure
// parts the terminals, with what each one cuts off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exact/Engine.h"
#include "exact/Network.h"

struct MinimalCut {
    std::vector<std::uint32_t> links;    // indices in net.links, ascending
    std::vector<std::uint32_t> sites;    // ascending
    double probability = 0;              // every member down at once: the product of their q
    std::vector<std::uint32_t> cutsOff;  // the sites it parts from the terminals' main side
};

// A cut's number of members.
inline std::size_t CutSize(const MinimalCut& cut)
{
    return cut.links.size() + cut.sites.size();
}

struct CutTable {
    std::vector<MinimalCut> cuts;  // smallest first, then the most probable
    std::size_t smallest = 0;      // the size of the smallest cut; 0 when there is none
    std::size_t maxSize = 0;       // the largest size looked for
    bool interrupted = false;      // stopped: cuts of maxSize (or smaller) may be missing
};

// Every minimal cut of net of at most maxSize members (0: up to the smallest size + 1): a set
// of links and sites that can fail (q > 0) whose failure leaves the terminals apart (or a
// terminal down), and none of whose proper subsets does. Links that never work and sites that
// never work are down already and belong to no cut; when the terminals are apart without any
// failure (or one of them never works) there is no cut, and smallest is 0. cutsOff lists the
// sites of the terminals' part that the cut parts from its main side (the side with the most
// terminals, then the most sites), with any terminal among the cut's members.
//
// Links alone: bridges, pairs and triples come from random cycle-space labels (a set is a
// cut of its part exactly when its labels XOR to zero), each checked on the graph; larger
// cuts from a search over the two sides with unit-capacity flows that prunes every branch
// whose smallest cut is too big, so that its work grows with the cuts found. Cuts with
// failing sites take each set of sites in turn with the link cuts of what is left.
// Stopped, it returns the cuts found with interrupted set.
CutTable MinimalCuts(const Network& net, std::size_t maxSize, const RunControl& control);
