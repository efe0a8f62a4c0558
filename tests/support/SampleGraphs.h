// Named sample networks shared by the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "model/TypesUnit.h"

using Edge = std::pair<int, int>;

// The graph whose vertex x (1..n) has the neighbour list lists[x]; every P is p.
inline Graph GraphFromLists(const std::vector<std::vector<int>>& lists, double p)
{
    const int n = static_cast<int>(lists.size()) - 1;
    Graph g;
    g.KAO.push_back(0);
    for (int x = 1; x <= n; ++x) {
        for (int y : lists[x])
            g.FO.push_back(static_cast<std::uint16_t>(y));
        g.KAO.push_back(static_cast<std::uint16_t>(g.FO.size()));
    }
    g.P.assign(g.FO.size(), p);
    return g;
}

// The graph on vertices 1..n whose lists hold, for each vertex, its neighbours in the
// order in which the edges name them; every P is p.
inline Graph GraphFromEdges(int n, const std::vector<Edge>& edges, double p)
{
    std::vector<std::vector<int>> lists(n + 1);
    for (const auto& [u, v] : edges) {
        lists[u].push_back(v);
        lists[v].push_back(u);
    }
    return GraphFromLists(lists, p);
}

// Same, with one probability per edge.
inline Graph GraphFromEdges(int n, const std::vector<Edge>& edges, const std::vector<double>& p)
{
    std::vector<std::vector<std::pair<int, double>>> lists(n + 1);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        lists[edges[e].first].push_back({edges[e].second, p[e]});
        lists[edges[e].second].push_back({edges[e].first, p[e]});
    }
    Graph g;
    g.KAO.push_back(0);
    for (int x = 1; x <= n; ++x) {
        for (const auto& [y, q] : lists[x]) {
            g.FO.push_back(static_cast<std::uint16_t>(y));
            g.P.push_back(q);
        }
        g.KAO.push_back(static_cast<std::uint16_t>(g.FO.size()));
    }
    return g;
}

// The window's initial network: edges 1-4, 1-5, 2-4, 3-4, 4-5.
// KAO 0,2,3,4,8,10  FO 4,5,4,4,1,2,3,5,1,4
inline Graph InitialNetwork(double p = 0.9)
{
    return Graph{{0, 2, 3, 4, 8, 10}, {4, 5, 4, 4, 1, 2, 3, 5, 1, 4}, massiv2(10, p)};
}

// Path 1-2-...-n.
inline Graph PathGraph(int n, double p)
{
    std::vector<Edge> edges;
    for (int i = 1; i < n; ++i)
        edges.push_back({i, i + 1});
    return GraphFromEdges(n, edges, p);
}

// Cycle 1-2-...-n-1 with each list in ascending order.
inline Graph CycleGraph(int n, double p)
{
    std::vector<std::vector<int>> lists(n + 1);
    for (int i = 1; i <= n; ++i) {
        lists[i] = {i == 1 ? n : i - 1, i == n ? 1 : i + 1};
        if (lists[i][0] > lists[i][1])
            std::swap(lists[i][0], lists[i][1]);
    }
    return GraphFromLists(lists, p);
}

// Complete graph on n vertices, every list ascending.
inline Graph CompleteGraph(int n, double p)
{
    Graph g;
    g.KAO.push_back(0);
    for (int x = 1; x <= n; ++x) {
        for (int y = 1; y <= n; ++y)
            if (y != x)
                g.FO.push_back(static_cast<std::uint16_t>(y));
        g.KAO.push_back(static_cast<std::uint16_t>(g.FO.size()));
    }
    g.P.assign(g.FO.size(), p);
    return g;
}

// Star with centre 1 and leaves 2..leaves+1.
inline Graph StarGraph(int leaves, double p)
{
    std::vector<Edge> edges;
    for (int i = 2; i <= leaves + 1; ++i)
        edges.push_back({1, i});
    return GraphFromEdges(leaves + 1, edges, p);
}

// Wheel: hub 1 joined to the rim cycle 2..rim+1.
inline Graph WheelGraph(int rim, double p)
{
    std::vector<Edge> edges;
    for (int i = 0; i < rim; ++i) {
        edges.push_back({1, 2 + i});
        edges.push_back({2 + i, 2 + (i + 1) % rim});
    }
    return GraphFromEdges(rim + 1, edges, p);
}

// rows x cols grid, vertices numbered row by row.
inline Graph GridGraph(int rows, int cols, double p)
{
    std::vector<Edge> edges;
    const auto id = [cols](int r, int c) { return r * cols + c + 1; };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (c + 1 < cols)
                edges.push_back({id(r, c), id(r, c + 1)});
            if (r + 1 < rows)
                edges.push_back({id(r, c), id(r + 1, c)});
        }
    return GraphFromEdges(rows * cols, edges, p);
}

// Circular ladder: two k-cycles joined by k rungs. Every vertex has degree 3, so the
// series reduction finds nothing to remove.
inline Graph CircularLadder(int k, double p)
{
    std::vector<Edge> edges;
    for (int i = 0; i < k; ++i) {
        edges.push_back({1 + i, 1 + (i + 1) % k});
        edges.push_back({k + 1 + i, k + 1 + (i + 1) % k});
        edges.push_back({1 + i, k + 1 + i});
    }
    return GraphFromEdges(2 * k, edges, p);
}
