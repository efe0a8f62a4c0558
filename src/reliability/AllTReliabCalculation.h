// Exact all-terminal reliability of networks of at most five vertices.
#pragma once

#include "model/TypesUnit.h"

// Exact all-terminal reliability of g (at most five vertices), 0 when g is not
// connected. Raises RecursionCount by one; the series reduction may throw
// FloatingPointError, which passes through unchanged.
double AllTReliabCalc(const Graph& g);

// factor times the all-terminal reliability of a connected graph without degree-2
// vertices of at most five vertices, by the closed form for its number of vertices.
double SmallGraphReliab(const Graph& reduced, double factor);
