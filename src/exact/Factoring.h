// The factoring recursion of the decision, run to its end, on the engines' shape.
#pragma once

#include "exact/Engine.h"
#include "model/TypesUnit.h"

// How far the factoring's R may lie from the true value after steps on a graph of `links`
// edges: each leaf's value and weight carry a few roundings a link, and every step rounds
// the stored bounds once.
double FactoringRoundingBound(std::size_t links, std::uint64_t steps);

// Reliability of g (checked by CheckGraph) by the decision's factoring recursion with the
// requirement ignored: the same steps and bounds as ReliabDecision with Exhaustive set.
// R and 1 - R come from the bounds, so 1 - R has only the absolute precision of
// FactoringRoundingBound: the result is exact only where that bound is at most 1e-9 of
// 1 - R, and otherwise the interval R +- bound. Raises RecursionCount by the steps taken
// (work.steps).
// Cancel and deadline are polled every 20 ms by a watcher thread, which also copies the
// progress; the result is then the interval reached.
EngineResult ExhaustiveFactoring(const Graph& g, const RunControl& control);
