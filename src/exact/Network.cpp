/*
 * Builds networks, converts them to and from the 16-bit adjacency arrays of Graph, and cuts them
 * down to the part that matters. An empty site list means that every vertex is a terminal that
 * works, and the predicates and counts here follow that convention. Network vertices count from 0
 * and Graph vertices from 1, so each conversion shifts by one. FactoringGraph checks the limits
 * before it hands over to GraphOfNetwork.
 */
#include "exact/Network.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <utility>

#include "model/GraphCheck.h"
#include "platform/Errors.h"

VertexSets::VertexSets(std::uint32_t n) : parent_(n)
{
    Reset();
}

void VertexSets::Reset()
{
    // Each vertex becomes its own parent, a set of one, and the array keeps its size for the next
    // use.
    std::iota(parent_.begin(), parent_.end(), 0u);
}

Network WorkingLinks(const Network& net)
{
    Network working;
    working.vertexCount = net.vertexCount;
    working.sites = net.sites;
    // Vertices keep their numbers even when they lose all links, but later links move up, so link
    // indices of net don't apply to the result.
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
    // An edge is listed at both of its ends; taking it only from the lower one adds it once and
    // leaves out loops.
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
    // Vertices are added in ascending order, so each part comes out sorted. A vertex without links
    // forms a part of its own.
    std::vector<std::vector<std::uint32_t>> byRoot(net.vertexCount);
    for (std::uint32_t x = 0; x < net.vertexCount; ++x)
        byRoot[sets.Find(x)].push_back(x);
    std::vector<std::vector<std::uint32_t>> parts;
    for (auto& part : byRoot)
        if (!part.empty())
            parts.push_back(std::move(part));
    // Largest part first; the stable sort keeps parts of equal size in the order of their roots.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return parts;
}

bool AllTerminal(const Network& net)
{
    return std::all_of(net.sites.begin(), net.sites.end(),
                       [](const Site& site) { return site.terminal && site.q == 0; });
}

bool SitesAllWork(const Network& net)
{
    return std::all_of(net.sites.begin(), net.sites.end(),
                       [](const Site& site) { return site.q == 0; });
}

bool SitesCertain(const Network& net)
{
    // A site that surely fails counts as certain too, unlike in SitesAllWork.
    return std::all_of(net.sites.begin(), net.sites.end(),
                       [](const Site& site) { return site.p == 0 || site.q == 0; });
}

std::uint32_t TerminalCount(const Network& net)
{
    if (net.sites.empty())
        return net.vertexCount;
    return static_cast<std::uint32_t>(std::count_if(
        net.sites.begin(), net.sites.end(), [](const Site& site) { return site.terminal; }));
}

Relevance RelevantToTerminals(const Network& net)
{
    const std::uint32_t n = net.vertexCount;
    Relevance relevant{std::vector<char>(net.links.size(), 0), std::vector<char>(n, 0)};
    const auto terminal = [&net](std::uint32_t x) {
        return net.sites.empty() || net.sites[x].terminal;
    };
    const std::uint32_t terminals = TerminalCount(net);
    // With fewer than two terminals there is nothing to join, so no link is relevant and only a
    // terminal itself is marked.
    if (terminals < 2) {
        for (std::uint32_t x = 0; x < n; ++x)
            relevant.sites[x] = terminal(x);
        return relevant;
    }
    const auto next = SiteLinks(net, [](const Link&) { return true; });
    // Depth-first from a terminal, the links kept on a stack until their block is complete
    // (Tarjan's blocks): the block hanging below a site through its child y lies between two
    // terminals when one lies below y, as the root is one.
    std::vector<std::uint32_t> order(n, 0);
    // The earliest visit number reached from the subtree of a site by a link back up.
    std::vector<std::uint32_t> low(n, 0);
    std::vector<std::uint32_t> below(n, 0);  // terminals in the subtree
    // The search for a root ends because at least two terminals exist.
    std::uint32_t root = 0;
    while (!terminal(root))
        ++root;
    std::vector<std::uint32_t> pending;  // links of the blocks not yet complete
    std::uint32_t seen = 0;
    order[root] = low[root] = seen++;
    below[root] = 1;
    DepthFirst(
        next, root,
        [&](std::uint32_t, std::uint32_t y, std::uint32_t e) {
            order[y] = low[y] = seen++;
            below[y] = terminal(y);
            pending.push_back(e);
        },
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t e) {
            if (order[y] < order[x]) {  // a link back up; seen from below it is done
                low[x] = std::min(low[x], order[y]);
                pending.push_back(e);
            }
        },
        [&](std::uint32_t x, std::uint32_t above, std::uint32_t via) {
            if (above == UINT32_MAX)
                return;
            low[above] = std::min(low[above], low[x]);
            below[above] += below[x];
            // Nothing below x reaches past above, so the links pushed since via, and via itself,
            // form one block. On the path 0-1-2 with a dead end 1-3 and terminals 0 and 2, link
            // 1-3 is popped with below = 0 and stays irrelevant, while 1-2 and 0-1 each have
            // terminal 2 below them.
            if (low[x] >= order[above]) {  // x's block ends at above: its links are on top
                std::uint32_t e = UINT32_MAX;
                while (e != via) {
                    e = pending.back();
                    pending.pop_back();
                    relevant.links[e] = below[x] > 0;
                }
            }
        });
    // The search counts only the terminals it reached. If one is missing, no link can join them
    // all, and the result is returned with every link and site unmarked, terminals included.
    if (below[root] < terminals) {  // some terminal lies apart
        std::fill(relevant.links.begin(), relevant.links.end(), 0);
        return relevant;
    }
    for (std::uint32_t x = 0; x < n; ++x)
        relevant.sites[x] = terminal(x);
    // Both ends of a relevant link matter even when they aren't terminals, since a path may pass
    // through them.
    for (std::uint32_t e = 0; e < net.links.size(); ++e)
        if (relevant.links[e])
            relevant.sites[net.links[e].u] = relevant.sites[net.links[e].v] = 1;
    return relevant;
}

Network Restricted(const Network& net, const std::vector<std::uint32_t>& vertices)
{
    // New numbers follow the order of vertices: {4, 7} become 0 and 1. UINT32_MAX marks a vertex
    // left out.
    std::vector<std::uint32_t> number(net.vertexCount, UINT32_MAX);
    Network part;
    for (std::uint32_t x : vertices) {
        number[x] = part.vertexCount++;
        if (!net.sites.empty())
            part.sites.push_back(net.sites[x]);
    }
    // Only the end u is tested, so vertices must hold whole connected parts, as ConnectedParts
    // returns them; then v has a number whenever u does.
    for (const Link& link : net.links)
        if (number[link.u] != UINT32_MAX)
            part.links.push_back(Link{number[link.u], number[link.v], link.p, link.q});
    return part;
}

Graph GraphOfNetwork(const Network& net)
{
    // Each link takes two entries in FO, and the offsets in KAO are 16 bits wide, so the entries
    // are bounded before anything is narrowed.
    if (2 * net.links.size() > MaxFoEntries)
        throw AppError("the network has " + std::to_string(net.links.size()) +
                       " edges; at most 32767 fit");
    // Slot 0 stays empty because the lists are indexed by the vertex numbers of Graph. Only link
    // probabilities are carried over, not site data.
    std::vector<std::vector<std::pair<std::uint16_t, double>>> lists(net.vertexCount + 1);
    for (const Link& link : net.links) {
        lists[link.u + 1].push_back({static_cast<std::uint16_t>(link.v + 1), link.p});
        lists[link.v + 1].push_back({static_cast<std::uint16_t>(link.u + 1), link.p});
    }
    Graph g;
    g.KAO.push_back(0);
    for (std::uint32_t x = 1; x <= net.vertexCount; ++x) {
        for (const auto& [y, p] : lists[x]) {
            g.FO.push_back(y);
            g.P.push_back(p);
        }
        g.KAO.push_back(static_cast<std::uint16_t>(g.FO.size()));
    }
    return g;
}

bool BeyondGraph(const Network& net)
{
    // The same size limits as in FactoringGraph, as a question instead of an exception; parallel
    // links aren't looked for.
    return net.vertexCount > 65535 || 2 * net.links.size() > MaxFoEntries;
}

Graph FactoringGraph(const Network& net)
{
    const std::string refusal =
        "the factoring engine takes simple networks of at most 65535 "
        "sites and 32767 links; ";
    const std::string advice = ": --engine auto takes it";
    // Checked here because GraphOfNetwork narrows vertex numbers to 16 bits and tests only the
    // number of links.
    if (net.vertexCount > 65535)
        throw AppError(refusal + "this one has " + std::to_string(net.vertexCount) + " sites" +
                       advice);
    if (2 * net.links.size() > MaxFoEntries)
        throw AppError(refusal + "this one has " + std::to_string(net.links.size()) + " links" +
                       advice);
    // Ends are put in order first, so links 3-5 and 5-3 count as the same pair.
    std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const Link& link : net.links)
        if (!pairs.insert(std::minmax(link.u, link.v)).second)
            throw AppError(refusal + "this one has parallel links" + advice);
    return GraphOfNetwork(net);
}

Graph WithoutFailedEdges(const Graph& g)
{
    Graph kept;
    kept.KAO.push_back(0);
    for (std::size_t x = 1; x < g.KAO.size(); ++x) {
        for (std::size_t k = g.KAO[x - 1]; k < g.KAO[x]; ++k)
            if (g.P[k] != 0) {
                kept.FO.push_back(g.FO[k]);
                kept.P.push_back(g.P[k]);
            }
        // Written for every vertex, even one that lost all its edges, whose range is then empty;
        // the vertex numbers therefore stay as in g.
        kept.KAO.push_back(static_cast<std::uint16_t>(kept.FO.size()));
    }
    return kept;
}
