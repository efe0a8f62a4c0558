// The order in which the frontier engine sweeps a network's links: vertex orders that keep
// the frontier (the vertices with both processed and unprocessed links) small.
#pragma once

#include <cstdint>
#include <vector>

#include "exact/Network.h"

// One link of the sweep. Before it, `enter` new vertices join the end of the frontier;
// after it, the vertices at the `leaveCount` slots in `leave` (highest first) leave it.
struct FrontierStep {
    std::uint8_t enter = 0;
    std::uint8_t slotA = 0;
    std::uint8_t slotB = 0;
    std::uint8_t leaveCount = 0;
    std::uint8_t leave[2] = {0, 0};
    std::uint8_t width = 0;              // frontier size while the link is processed
    bool startsVertex = false;           // the first link from a vertex to earlier ones
    std::uint32_t link = 0;              // the link's index in the network
    std::uint32_t entering[2] = {0, 0};  // the vertices that join, in slot order
    double p = 0;
    double q = 0;
};

// The links in sweep order, the widest frontier and the estimated number of states summed
// over the steps (the Bell number of each width, an upper bound).
struct FrontierPlan {
    std::vector<FrontierStep> steps;
    std::uint32_t maxWidth = 0;
    double estimatedStates = 0;
};

// The Bell number of width: the partitions of a frontier of that many vertices, an upper
// bound on a layer's states. Exact in a double up to the widths the engine runs.
double Bell(std::uint32_t width);

// The widest frontier the engine encodes.
inline constexpr std::uint32_t MaxFrontierWidth = 25;

// A sweep order for a connected network of at least two vertices: greedy vertex orders
// that add, at each step, the vertex that grows the frontier least, started from
// peripheral vertices found by breadth-first sweeps, and where the sweep would take a
// second or more, a beam search over vertex orders given a few percent of that time; the
// cheapest order wins. O(k * n * c * d) for k tries, c candidates per step and degree d,
// plus the beam search's O(n * b * (n + c * d)) for a beam of b.
FrontierPlan PlanFrontier(const Network& net);
