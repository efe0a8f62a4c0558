// Checked graphs and networks built from a fuzzer's bytes, small enough to enumerate.
#pragma once

#include <vector>

#include "FuzzInput.h"
#include "exact/Network.h"
#include "support/SampleGraphs.h"

// A simple graph of 1 to maxVertices vertices with at most maxEdges edges, each with its
// own probability; lists in the order the bytes name the edges.
inline Graph FuzzGraph(FuzzInput& input, int maxVertices, int maxEdges)
{
    const int n = 1 + static_cast<int>(input.Below(static_cast<std::uint32_t>(maxVertices)));
    std::vector<Edge> edges;
    std::vector<double> p;
    std::vector<std::vector<bool>> present(n + 1, std::vector<bool>(n + 1, false));
    const int wanted = static_cast<int>(input.Below(static_cast<std::uint32_t>(maxEdges + 1)));
    for (int k = 0; k < wanted && !input.Empty(); ++k) {
        const int u = 1 + static_cast<int>(input.Below(static_cast<std::uint32_t>(n)));
        const int v = 1 + static_cast<int>(input.Below(static_cast<std::uint32_t>(n)));
        if (u == v || present[u][v])
            continue;
        present[u][v] = present[v][u] = true;
        edges.push_back({u, v});
        p.push_back(input.Probability());
    }
    return GraphFromEdges(n, edges, p);
}

// A network of 1 to maxVertices vertices and at most maxLinks links, parallel links and
// loops included.
inline Network FuzzNetwork(FuzzInput& input, std::uint32_t maxVertices, std::uint32_t maxLinks)
{
    Network net;
    net.vertexCount = 1 + input.Below(maxVertices);
    const std::uint32_t links = input.Below(maxLinks + 1);
    for (std::uint32_t k = 0; k < links && !input.Empty(); ++k) {
        const std::uint32_t u = input.Below(net.vertexCount);
        const std::uint32_t v = input.Below(net.vertexCount);
        net.links.push_back(MakeLink(u, v, input.Probability()));
    }
    return net;
}
