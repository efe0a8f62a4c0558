// Random connected networks of a given size, for testing the decision.
#pragma once

#include <cstdint>

#include "model/TypesUnit.h"
#include "platform/Random.h"

// Largest edge count: 2M FO entries must fit the 16-bit offsets.
inline constexpr std::int64_t MaxGeneratedEdges = 32767;

// Replaces g with a random connected simple graph of n vertices and m edges, every P
// being 0.5: a random spanning tree, then random extra pairs. Reseeds random first.
// Throws RangeError, generating nothing, unless 2 <= n, n-1 <= m <= n(n-1)/2, m <= 32767.
void GenerateGraph(std::int64_t n, std::int64_t m, Graph& g, RandomSource& random);

// Replaces g with the graph on vertices 1..n whose edges are first[k]-second[k]; the list
// of vertex i holds the second ends of edges starting at i, then the first ends of edges
// ending at i, each in list order. Every P is 0.5. Ends must lie in 1..n.
void EdgeListToGraph(std::uint16_t n, const massiv& first, const massiv& second, Graph& g);
