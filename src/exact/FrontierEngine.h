// Exact all-terminal reliability of a sparse network by sweeping its links in an order
// that keeps the frontier small. The frontier is the set of vertices with both processed
// and unprocessed links; a state is the partition of the frontier into the components
// that the working links processed so far have made, with its probability mass.
#pragma once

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
    std::uint8_t width = 0;     // frontier size while the link is processed
    bool startsVertex = false;  // the first link from a vertex to earlier ones
    std::uint32_t link = 0;     // the link's index in the network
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

// The widest frontier the engine encodes.
inline constexpr std::uint32_t MaxFrontierWidth = 25;

// A sweep order for a connected network of at least two vertices: greedy vertex orders
// that add, at each step, the vertex that grows the frontier least, started from
// peripheral vertices found by breadth-first sweeps; the cheapest order wins.
// O(k * n * c * d) for k tries, c candidates per step and degree d.
FrontierPlan PlanFrontier(const Network& net);

// Exact reliability of a connected network of at least two vertices along plan.
// O(m * S) time, S = states of the widest layer; two layers of S states (16 or 24 bytes
// each) plus the successors of one layer. When a layer would outgrow MemoryFor(control),
// its least probable states are dropped and their mass widens a guaranteed interval
// (exact = false). Uses ThreadsFor(control) OpenMP threads on large layers. Checks
// StopRequested between layers and then returns the interval reached. Throws RangeError
// when plan.maxWidth exceeds MaxFrontierWidth.
EngineResult FrontierReliability(const Network& net, const FrontierPlan& plan,
                                 const RunControl& control);

// dR/dp of every link of a connected network of at least two vertices (indexed like
// net.links), from one forward sweep that keeps every layer and one backward sweep that
// gives each state its chance to end connected. O(m * S log S) time for S states a layer;
// all layers are kept. Single-threaded. Throws RangeError when plan.maxWidth exceeds 16 or
// the layers outgrow MemoryFor(control); checks StopRequested between layers and then
// throws AppError.
std::vector<double> FrontierImportances(const Network& net, const FrontierPlan& plan,
                                        const RunControl& control);
