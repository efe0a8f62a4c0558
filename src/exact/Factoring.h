// The factoring recursion of the decision, run to its end, on the engines' shape.
#pragma once

#include "exact/Engine.h"
#include "model/TypesUnit.h"

// Exact reliability of g (checked by CheckGraph) by the decision's factoring recursion
// with the requirement ignored: the same steps and bounds as ReliabDecision with
// Exhaustive set. R and 1 - R come from the bounds, so 1 - R carries no more than a
// double's absolute precision. Raises RecursionCount by the steps taken (work.steps).
// Cancel and deadline are polled every 20 ms by a watcher thread, which also copies the
// progress; the result is then the interval reached.
EngineResult ExhaustiveFactoring(const Graph& g, const RunControl& control);
