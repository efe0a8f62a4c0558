// The operations that the reliability calculations apply to a graph: edge lookup,
// connectivity, deletion, contraction and series reduction. None of them tests the
// graph's shape; they rely on a graph that passed CheckGraph (or was built from one).
#pragma once

#include <cstdint>

#include "model/TypesUnit.h"

// Position of w in v's neighbour list within g.FO (the last one, were there several),
// or g.FO.size() when v's list holds no w. Only v's list is read.
std::uint16_t EdgePos(const Graph& g, std::uint16_t v, std::uint16_t w);

// True when every vertex is reachable from vertex 1. An empty KAO gives false; a KAO
// of one entry (no vertex) gives true.
bool IsConnected(const Graph& g);

// When u-v is stored at both ends, result becomes g without that edge (same vertices);
// otherwise result is left exactly as it was. The order of u and v does not matter.
void DeleteEdge(const Graph& g, std::uint16_t u, std::uint16_t v, Graph& result);

// Merges b into a (1 <= a < b <= n): vertices above b move down one, the edge a-b
// disappears and edges made parallel fold into one with (p1 + p2) - p1*p2.
// Always writes result, also when a and b are not adjacent.
void ContractEdge(const Graph& g, std::uint16_t a, std::uint16_t b, Graph& result);

// Removes degree-2 vertices one at a time, lowest number first, replacing each by an
// edge between its neighbours. factor is multiplied by each removal's factor, so that
// R(g) = factor * R(result). Throws FloatingPointError after setting factor to 0 when
// both edges of a removed vertex have probability 0.
void SeriesReduction(const Graph& g, double& factor, Graph& result);
