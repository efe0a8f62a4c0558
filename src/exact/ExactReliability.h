// Exact all-terminal reliability of a network of any size: exact reductions first, then
// the biconnected blocks, each by the engine that suits it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exact/Decomposition.h"
#include "exact/Engine.h"
#include "exact/Network.h"
#include "exact/Reductions.h"

// What was done to reach the result.
struct ExactReport {
    ReductionReport reductions;
    struct Block {
        std::uint32_t vertices;
        std::uint32_t links;
        std::string engine;
        std::uint32_t maxFrontier;
        std::uint32_t treeWidth;  // of the block's tree decomposition
    };
    std::vector<Block> blocks;  // blocks left after reductions, as given to an engine
    // When the network is not connected (failed links dropped): its parts, largest first.
    std::vector<std::vector<std::uint32_t>> parts;
};

// R and 1 - R of net. A network that is not connected has R = 0 (report.parts lists its
// parts); one of at most one vertex has R = 1. Each core of its decomposition goes to the
// frontier, the tree or the subset engine (Auto: the cheaper by the cost model). Throws RangeError
// when a core fits neither engine, and what the engines throw. The engine name lists the
// engines used ("reductions" when none was needed). Stopped while it takes the network apart,
// it returns StoppedBeforeEngines(choice).
EngineResult ExactReliability(const Network& net, EngineChoice choice, const RunControl& control,
                              ExactReport& report);

// The result of a run stopped before any engine started: R and 1 - R each in [0, 1],
// interrupted, named for the engine asked for ("none" for Auto, which had chosen none yet).
EngineResult StoppedBeforeEngines(EngineChoice choice);

// R and 1 - R of one core, by its engine.
EngineResult CoreReliability(const Core& core, const RunControl& control);

// The same on a network already taken apart.
EngineResult ExactReliability(const Decomposition& d, const RunControl& control,
                              ExactReport& report);
