// Exact counts of connected spanning subgraphs along a tree decomposition. The states are the
// tree engine's: partitions of a bag into the components that the links below have made. A
// state's count is carried modulo many primes at once, one residue a lane, so that a join
// multiplies two counts lane by lane instead of word by word; the Chinese remainder theorem
// puts the residues back together at the end.
#pragma once

#include <cstdint>
#include <vector>

#include "exact/Count.h"
#include "exact/Engine.h"
#include "exact/Network.h"
#include "exact/TreeDecomposition.h"

// The largest bag the counts take: 15 vertices, 12 with terminals (their states carry a
// flag a component).
std::uint32_t MaxCountBagFor(bool terminals);

// The number of connected spanning subgraphs of net (connected, two vertices or more, no
// loops; its links' reliabilities are not read), or with terminals (its sites all perfect) of
// the subgraphs that join them, along plan, as m / 64 + 1 words: one sweep whose states carry
// the count modulo m / 61 + 1 primes, the primes shared among ThreadsFor(control) threads. O(S * m
// / 61) for S states over all steps. Checks StopRequested and then throws Stopped; throws
// RangeError for a bag beyond MaxCountBagFor and when the tables would outgrow MemoryFor(control).
Count TreeConnectedCount(const Network& net, const EliminationPlan& plan,
                         const RunControl& control);

// N_0 .. N_m of net (as TreeConnectedCount takes it; with terminals, its sites all perfect,
// of the subgraphs that join the terminals, a state once they are joined taking every later
// link either way), each of m / 64 + 1 words: a sweep for each of m / 61 + 1 primes whose
// states carry their weight at x = 0 .. m (a working link weighs x, a failed one 1), then
// interpolation and the Chinese remainder theorem. O(S * m^2 / 61), the sweeps shared among
// the threads. Throws as TreeConnectedCount does, and RangeError at once when the residues,
// the counts and a copy of them would outgrow MemoryFor(control).
std::vector<Count> TreePolynomialCounts(const Network& net, const EliminationPlan& plan,
                                        const RunControl& control);
