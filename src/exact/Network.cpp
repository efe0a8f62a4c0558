#include "exact/Network.h"

#include <algorithm>
#include <numeric>

VertexSets::VertexSets(std::uint32_t n) : parent_(n)
{
    Reset();
}

void VertexSets::Reset()
{
    std::iota(parent_.begin(), parent_.end(), 0u);
}

Network WorkingLinks(const Network& net)
{
    Network working;
    working.vertexCount = net.vertexCount;
    working.sites = net.sites;
    for (const Link& link : net.links)
        if (link.p > 0)
            working.links.push_back(link);
    return working;
}

Link MakeLink(std::uint32_t u, std::uint32_t v, double p)
{
    return Link{u, v, p, 1.0 - p};
}

Network NetworkFromGraph(const Graph& g)
{
    Network net;
    net.vertexCount = static_cast<std::uint32_t>(VertexCount(g));
    for (std::uint32_t x = 1; x <= net.vertexCount; ++x)
        for (std::size_t k = g.KAO[x - 1]; k < g.KAO[x]; ++k)
            if (g.FO[k] > x)
                net.links.push_back(MakeLink(x - 1, g.FO[k] - 1u, g.P[k]));
    return net;
}

std::vector<std::vector<std::uint32_t>> ConnectedParts(const Network& net)
{
    VertexSets sets(net.vertexCount);
    for (const Link& link : net.links)
        sets.Join(link.u, link.v);
    std::vector<std::vector<std::uint32_t>> byRoot(net.vertexCount);
    for (std::uint32_t x = 0; x < net.vertexCount; ++x)
        byRoot[sets.Find(x)].push_back(x);
    std::vector<std::vector<std::uint32_t>> parts;
    for (auto& part : byRoot)
        if (!part.empty())
            parts.push_back(std::move(part));
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return parts;
}

bool AllTerminal(const Network& net)
{
    return std::all_of(net.sites.begin(), net.sites.end(),
                       [](const Site& site) { return site.terminal && site.q == 0; });
}

std::uint32_t TerminalCount(const Network& net)
{
    if (net.sites.empty())
        return net.vertexCount;
    return static_cast<std::uint32_t>(std::count_if(
        net.sites.begin(), net.sites.end(), [](const Site& site) { return site.terminal; }));
}

Network Restricted(const Network& net, const std::vector<std::uint32_t>& vertices)
{
    std::vector<std::uint32_t> number(net.vertexCount, UINT32_MAX);
    Network part;
    for (std::uint32_t x : vertices) {
        number[x] = part.vertexCount++;
        if (!net.sites.empty())
            part.sites.push_back(net.sites[x]);
    }
    for (const Link& link : net.links)
        if (number[link.u] != UINT32_MAX)
            part.links.push_back(Link{number[link.u], number[link.v], link.p, link.q});
    return part;
}
