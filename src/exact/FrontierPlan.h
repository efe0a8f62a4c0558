// The order in which the frontier engine sweeps a network's links: vertex orders that keep
// the frontier (the vertices with both processed and unprocessed links) small.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "exact/Engine.h"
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
    // An order planned around a few terminals (PlanFrontier) is priced as the order it
    // replaced, times the share of that one's states its sweep is counted to hold:
    // markedShare scales the price its own widths give. 1 for every other order.
    double markedShare = 1;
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
// cheapest order wins. With two to four terminals, a beam search that keeps each terminal
// on the frontier once it arrives, as the sweep's marks of their components do, competes on
// that count; its order may be wider than the others, up to terminalReach, where it counts
// far fewer states.
// O(k * n * c * d) for k tries, c candidates per step and degree d, plus the beam search's
// O(n * b * (n + c * d)) for a beam of b. With a control, a stop requested meanwhile throws
// Stopped.
FrontierPlan PlanFrontier(const Network& net, std::uint32_t terminalReach = 0,
                          const RunControl* control = nullptr);

// The sweep along a vertex order of net: each vertex's links to earlier vertices, in the
// order of those vertices.
FrontierPlan PlanFromOrder(const Network& net, const std::vector<std::uint32_t>& order);

// Each vertex's neighbours, sorted, each once (parallel links and loops add none twice).
using Adjacency = std::vector<std::vector<std::uint32_t>>;
Adjacency Neighbours(const Network& net);

// Where PlanFrontier starts its orders: the two ends of a double breadth-first sweep, and a
// vertex of least degree. The network has at least one vertex.
std::array<std::uint32_t, 3> SweepStarts(const Adjacency& adjacency);

// Grows a vertex order from start one vertex at a time: each time the candidate (a vertex
// not yet added next to one that is) with the least keyOf(c), ties to the earlier in the
// candidates' list, whose taken entry the last one fills; added marks the vertices as they
// join, and joined(c) is told of each. A vertex no candidate reaches (a network that is not
// connected) joins once the candidates run out, the lowest first. O(n * candidates) calls of
// keyOf.
template <class KeyOf, class Joined>
std::vector<std::uint32_t> GrowOrder(const Adjacency& adjacency,
                                     std::uint32_t start, std::vector<bool>& added,
                                     KeyOf&& keyOf, Joined&& joined)
{
    const auto n = static_cast<std::uint32_t>(adjacency.size());
    std::vector<bool> candidate(n, false);
    std::vector<std::uint32_t> candidates{start};
    candidate[start] = true;
    std::vector<std::uint32_t> order;
    order.reserve(n);
    while (order.size() < n) {
        std::size_t best = 0;
        auto bestKey = keyOf(candidates[0]);
        for (std::size_t i = 1; i < candidates.size(); ++i)
            if (auto key = keyOf(candidates[i]); key < bestKey) {
                best = i;
                bestKey = key;
            }
        const std::uint32_t c = candidates[best];
        candidates[best] = candidates.back();
        candidates.pop_back();
        added[c] = true;
        order.push_back(c);
        joined(c);
        for (std::uint32_t y : adjacency[c])
            if (!added[y] && !candidate[y]) {
                candidate[y] = true;
                candidates.push_back(y);
            }
        if (candidates.empty() && order.size() < n) {
            for (std::uint32_t x = 0; x < n; ++x)
                if (!added[x] && !candidate[x]) {
                    candidate[x] = true;
                    candidates.push_back(x);
                    break;
                }
        }
    }
    return order;
}
