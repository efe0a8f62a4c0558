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

// A network's reliability and dR/dp of each of its links.
struct LinkDerivatives {
    double reliability = 0;
    std::vector<double> derivative;  // indexed like net.links
};

// The moves of a sweep: for each step, where each state of the layer before it goes when
// the link fails and when it works (an index in the next layer, or Success, Failure, or,
// for work, Same: the link joins a component to itself and changes nothing). They depend
// on the plan alone, not on the links' reliabilities: built once, evaluated at many.
struct FrontierMoves {
    static constexpr std::uint32_t Same = 0xfffffffdu;
    static constexpr std::uint32_t Success = 0xfffffffeu;
    static constexpr std::uint32_t Failure = 0xffffffffu;
    struct Step {
        std::vector<std::uint32_t> fail;
        std::vector<std::uint32_t> work;
    };
    std::vector<Step> steps;
};

// The moves along plan of a connected network of at least two vertices. O(m * S log S) time
// for S states a layer, 8 bytes a state of every layer. Single-threaded. Throws RangeError
// when plan.maxWidth exceeds 16 or the moves outgrow MemoryFor(control); checks
// StopRequested between layers and then throws AppError.
FrontierMoves BuildFrontierMoves(const FrontierPlan& plan, const RunControl& control);

// R and 1 - R of each of nets (the network the plan was made for, each at its own
// reliabilities of the links) by one pass over the moves: O(S * nets.size()) memory for
// the widest layer of S states.
std::vector<Bounds> MovedReliabilities(const std::vector<Network>& nets, const FrontierPlan& plan,
                                       const FrontierMoves& moves);

// R and dR/dp of every link of net, from a forward pass over the moves that keeps every
// layer's masses and a backward pass that gives each state its chance to end connected.
LinkDerivatives MovedDerivatives(const Network& net, const FrontierPlan& plan,
                                 const FrontierMoves& moves);

// MovedDerivatives of freshly built moves.
LinkDerivatives FrontierImportances(const Network& net, const FrontierPlan& plan,
                                    const RunControl& control);
