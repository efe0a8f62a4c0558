// Independent reference values for the tests: all-terminal reliability by going through
// every state of the edges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "model/TypesUnit.h"

// Flattens the adjacency arrays into a list of single edges, then sums the probability of each
// up/down pattern of those edges that leaves one component. The work doubles with every edge, so
// it suits small graphs only. The generator builds graphs in the same KAO/FO/P layout and gives
// both entries of an edge the same p, so reading one entry is enough. Nothing is kept between
// calls except the state of the caller's random engine.
struct UndirectedEdge {
    int u;
    int v;
    double p;
};

// Each edge once (read at its lower-numbered end).
inline std::vector<UndirectedEdge> EdgesOf(const Graph& g)
{
    std::vector<UndirectedEdge> edges;
    const std::size_t n = VertexCount(g);
    for (std::size_t x = 1; x <= n; ++x)
        for (std::size_t k = g.KAO[x - 1]; k < g.KAO[x]; ++k)
            if (g.FO[k] > x)
                edges.push_back({static_cast<int>(x), g.FO[k], g.P[k]});
    return edges;
}

// Probability that the working edges connect all vertices (m <= 20 edges).
inline double BruteForceReliability(const Graph& g)
{
    const int n = static_cast<int>(VertexCount(g));
    // No offsets at all gives 0, while a lone vertex counts as connected with certainty.
    if (g.KAO.empty())
        return 0;
    if (n <= 1)
        return 1;
    const auto edges = EdgesOf(g);
    const std::size_t m = edges.size();
    double total = 0;
    // Vertices count from 1, so slot 0 stays unused.
    std::vector<int> parent(n + 1);
    for (std::uint32_t state = 0; state < (1u << m); ++state) {
        double probability = 1;
        std::iota(parent.begin(), parent.end(), 0);
        const auto find = [&parent](int x) {
            while (parent[x] != x)
                x = parent[x] = parent[parent[x]];
            return x;
        };
        // Each merge lowers the count by one; an edge closing a cycle changes only the
        // probability. For one edge at 0.9, state 0 leaves 2 components and state 1 leaves 1, so
        // the total is 0.9.
        int components = n;
        for (std::size_t e = 0; e < m; ++e) {
            if (state & (1u << e)) {
                probability *= edges[e].p;
                const int a = find(edges[e].u);
                const int b = find(edges[e].v);
                if (a != b) {
                    parent[a] = b;
                    --components;
                }
            } else {
                probability *= 1 - edges[e].p;
            }
        }
        if (components == 1)
            total += probability;
    }
    return total;
}

// A random simple graph on n vertices with each pair present with probability density;
// edge probabilities drawn from [0, 1] (unequal), lists in random order.
inline Graph RandomGraph(std::mt19937& rng, int n, double density, bool connected)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::vector<std::pair<int, double>>> lists(n + 1);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::vector<bool>> present(n + 1, std::vector<bool>(n + 1, false));
    const auto add = [&](int u, int v) {
        if (u == v || present[u][v])
            return;
        present[u][v] = present[v][u] = true;
        const double p = unit(rng);
        lists[u].push_back({v, p});
        lists[v].push_back({u, p});
    };
    // Joining each vertex to an earlier one in the shuffled order makes a spanning tree. The
    // density pass below cannot redraw its edges, as add skips pairs already present.
    if (connected)
        for (int i = 1; i < n; ++i)
            add(order[i], order[std::uniform_int_distribution<int>(0, i - 1)(rng)]);
    for (int u = 1; u <= n; ++u)
        for (int v = u + 1; v <= n; ++v)
            if (unit(rng) < density)
                add(u, v);
    Graph g;
    g.KAO.push_back(0);
    for (int x = 1; x <= n; ++x) {
        std::shuffle(lists[x].begin(), lists[x].end(), rng);
        for (const auto& [y, p] : lists[x]) {
            g.FO.push_back(static_cast<std::uint16_t>(y));
            g.P.push_back(p);
        }
        // Offsets are 16-bit, so twice the edge count must not exceed 65535.
        g.KAO.push_back(static_cast<std::uint16_t>(g.FO.size()));
    }
    return g;
}
