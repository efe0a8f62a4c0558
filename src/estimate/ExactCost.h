// Whether a network is within the exact engines' reach, judged before running them: the
// reductions and blocks are found and each block's sweep planned, and its work and memory
// estimated from the plan. `--engine auto` estimates where the exact engines would not fit.
#pragma once

#include <cstddef>

#include "exact/Network.h"

struct ExactCost {
    double seconds = 0;  // on two cores; within a factor of a few
    double bytes = 0;    // the largest tables held at once
};

// The estimated cost of ExactReliability on net (EngineChoice::Auto): a frontier sweep
// costs its states, counted as the non-crossing partitions of each step's frontier (the
// Catalan number of its width, close to the states met on sparse networks), at 200 ns and
// 72 bytes a state; a subset run costs 3^(n-1) terms at 2 ns. A network that is not
// connected costs nothing (R = 0).
ExactCost EstimateExactCost(const Network& net);

// True when cost fits within seconds and bytes.
bool ExactFits(const ExactCost& cost, double seconds, std::size_t bytes);
