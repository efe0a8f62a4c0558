// The order in which the frontier engine sweeps a network's links: vertex orders that keep
// the frontier (the vertices with both processed and unprocessed links) small.
#pragma once

#include <array>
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

// What one member's turn does to a shared-risk group holding it: the group's first member
// draws the group's state, works or fails, and keeps it in bit `bit` of the state while
// members remain; a later member reads it; the last one clears it.
struct GroupTurn {
    std::uint8_t bit = 0;
    bool opens = false;
    bool closes = false;
    double p = 1;  // the group works
    double q = 0;  // fails
};

// The group turns of every site and link along a plan: step s's e-th entering site (e = 0,
// 1) takes turns [at[3s + e], at[3s + e + 1]), its link [at[3s + 2], at[3s + 3]).
struct GroupSchedule {
    std::vector<GroupTurn> turns;
    std::vector<std::uint32_t> at;  // 3 * steps + 1 offsets into turns
    std::vector<std::uint32_t> group;  // the group of each turn, by the caller's numbering
    std::uint32_t bits = 0;         // the most groups open at once: the state's group bits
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

// The sweep along a vertex order of net: each vertex's links to earlier vertices, in the
// order of those vertices.
FrontierPlan PlanFromOrder(const Network& net, const std::vector<std::uint32_t>& order);

// Where PlanFrontier starts its orders: the two ends of a double breadth-first sweep, and a
// vertex of least degree. net has at least one vertex.
std::array<std::uint32_t, 3> SweepStarts(const Network& net);
