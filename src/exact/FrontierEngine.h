// Exact reliability of a sparse network by sweeping its links in an order that keeps the
// frontier small. The frontier is the set of vertices with both processed and unprocessed
// links; a state is the partition of the frontier into the components that the working
// links processed so far have made, with its probability mass. With terminals or failing
// sites, a state also marks the components that hold a terminal and the sites that failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exact/Engine.h"
#include "exact/FrontierPlan.h"
#include "exact/Network.h"

// The widest frontier the engine sweeps for net: MaxFrontierWidth for all-terminal
// reliability, 24 with terminals or failing sites (their states take more bits).
std::uint32_t MaxFrontierWidthFor(const Network& net);

// The widest frontier the engine sweeps for net in 64-bit states: 16 for all-terminal
// reliability, 15 with terminals or failing sites; wider ones take 128-bit states.
std::uint32_t NarrowFrontierWidthFor(const Network& net);

// Why the frontier engine cannot sweep net along plan (its frontier is wider than
// MaxFrontierWidthFor(net)), or "" when it can.
std::string FrontierRefusal(const Network& net, const FrontierPlan& plan);

// Exact reliability (R_K when net has sites) of a connected network of at least two
// vertices along plan.
// O(m * S) time, S = states of the widest layer; two layers of S states (16 or 32 bytes
// each) plus the successors of one layer, and one cache-sized table per thread. When a
// layer would outgrow MemoryFor(control), its least probable states are dropped and their
// mass widens a guaranteed interval (exact = false). Uses ThreadsFor(control) OpenMP
// threads on large layers. Checks StopRequested between layers and then returns the
// interval reached. Throws RangeError when plan.maxWidth exceeds MaxFrontierWidthFor(net).
EngineResult FrontierReliability(const Network& net, const FrontierPlan& plan,
                                 const RunControl& control);

// The sizes of the first layers of a sweep, for pricing the whole of it: the sweep runs
// on one thread until a layer holds more than maxLayer states or the layers so far more
// than maxTotal. A layer's width is that of the frontier it is stored at.
struct FrontierProbe {
    std::size_t maxLayer = 0;
    std::uint64_t maxTotal = 0;
    struct Layer {
        std::uint32_t width;
        std::uint64_t states;
    };
    std::vector<Layer> layers;
    std::uint64_t total = 0;
    bool complete = false;  // the whole sweep ran: layers are all of its layers
};

// Runs the probe along plan, on the same layers as FrontierReliability. Does nothing for a
// frontier wider than 16.
void ProbeFrontier(const FrontierPlan& plan, FrontierProbe& probe);
