// A network taken apart once, the same way by every path that evaluates it: its working
// links and their parts, the exact reductions recorded value by value, and the blocks left
// over after them (the cores), each with its sweep plan, the engine that suits it and what
// that engine would cost. Exact reliability, the analyses, the sampler's preparation and
// the choice between exact evaluation and sampling all read this one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exact/Engine.h"
#include "exact/FrontierEngine.h"
#include "exact/Network.h"
#include "exact/Reductions.h"
#include "exact/TreeDecomposition.h"

enum class EngineChoice { Auto, Frontier, Subset, Tree };

// Predicted time and memory of an exact evaluation.
struct ExactCost {
    double seconds = 0;  // wall time on the threads priced for
    double bytes = 0;    // the largest tables held at once
};

// A block left over after the reductions.
struct Core {
    Network network;                    // biconnected, renumbered from 0
    std::vector<std::uint32_t> values;  // the trace value of each of its links
    FrontierPlan plan;
    EliminationPlan tree;                          // the tree engine's decomposition
    EngineChoice engine = EngineChoice::Frontier;  // Frontier, Subset or Tree
    ExactCost cost;                                // of that engine
    bool chosen = false;                           // by the cost model, not asked for
};

struct Decomposition {
    // The parts of the network once failed links are dropped. More than one: R = 0, and
    // nothing below is filled in.
    std::vector<std::vector<std::uint32_t>> parts;
    ReductionReport reductions;
    ReductionTrace trace;  // values 0 to m - 1 are the network's links, in order
    Bounds factor;         // R = factor * the product of the cores' reliabilities
    std::vector<Core> cores;
    ExactCost cost;      // the cores' times summed, the largest of their tables
    double seconds = 0;  // the time taken to decompose and plan, measured
};

struct DecomposeOptions {
    EngineChoice choice = EngineChoice::Auto;  // the engine every core gets, or the cheaper
    int threads = 1;                           // the cost is priced for this many threads
    std::size_t memoryBytes = 0;               // Auto takes no engine whose tables exceed it
    // Price wide sweeps from a short run of their first layers (a few tenths of a second at
    // most) rather than from their widths alone.
    bool probe = false;
    // When given, its stop is heeded between the steps of the reductions and the planning:
    // Decompose throws Stopped.
    const RunControl* control = nullptr;
};

// Takes net apart: drops failed links, finds the parts, reduces, splits into blocks and
// reduces each again until only cores are left, then plans and prices each core.
// O(m) for the reductions and blocks, plus the sweep planning of each core.
Decomposition Decompose(const Network& net, const DecomposeOptions& options = {});

// How a frontier sweep is priced: as on a planar network (at most the non-crossing
// partitions of each frontier), as on others (most of all partitions), or as a short run of
// its first layers shows (at most a tenth of the planar prediction's states): planar where
// the run shows its layers filling up to the non-crossing bound and no further, the other
// kind otherwise.
enum class SweepPricing { Planar, Crossing, Probed };

// The predicted cost of the frontier sweep along plan: each step's states, from the width
// of the frontier it leaves (at most the partitions that pricing allows; at most twice the
// states before), at a calibrated time and size per state, times the plan's markedShare
// (below 1 for an order planned around its terminals). Infinite when the plan is too wide
// to run.
// With groupBits (one a step: the shared-risk groups open after it), priced as the sweep
// with groups as variables: each step's states times 2 to the groups open, at the
// terminal rule's cost.
ExactCost FrontierCost(const FrontierPlan& plan, int threads, SweepPricing pricing,
                       const std::vector<std::uint32_t>* groupBits = nullptr);

// The predicted cost of the subset engine on n vertices; infinite above its reach.
ExactCost SubsetCost(std::uint32_t n, int threads);

// Whether a block of this many vertices, whose tree engine run costs tree, is worth planning
// for the frontier sweep: always up to 300 vertices; beyond, unless the tree engine would be
// done before the sweep's plan.
bool SweepWorthPlanning(std::uint32_t vertices, const ExactCost& tree);

// True when cost fits within seconds and bytes.
bool ExactFits(const ExactCost& cost, double seconds, std::size_t bytes);
