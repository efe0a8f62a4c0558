// The network model: a graph in adjacency-array form and the recursion counter.
#pragma once

#include <cstdint>
#include <vector>

// Dynamic array of 16-bit unsigned integers: vertex numbers and offsets.
using massiv = std::vector<std::uint16_t>;
// Dynamic array of 64-bit floats: edge working probabilities.
using massiv2 = std::vector<double>;

// An undirected simple graph. KAO holds n+1 offsets (KAO[0] = 0); the neighbour list of
// vertex i (1..n) is FO[KAO[i-1]] .. FO[KAO[i]-1]; P[k] is the working probability of
// the edge of entry FO[k]. Every edge is stored at both of its ends with the same P.
struct Graph {
    massiv KAO;
    massiv FO;
    massiv2 P;

    friend bool operator==(const Graph&, const Graph&) = default;
};

// Counts exact evaluations and unsettled factoring steps; wraps modulo 2^32.
// Each front end sets it to 0 before a decision and reads it afterwards.
extern std::uint32_t RecursionCount;

// Number of vertices of g: KAO entries less one (0 for an empty KAO as well).
inline std::size_t VertexCount(const Graph& g)
{
    return g.KAO.empty() ? 0 : g.KAO.size() - 1;
}
