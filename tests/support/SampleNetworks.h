// Networks for the exact engines' tests and benchmarks: named builders, random networks
// with the features that break engines, and enumeration as the reference.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "exact/Network.h"

// The network on n vertices with the given links (0-based ends), every link at p.
inline Network NetworkOf(std::uint32_t n,
                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ends, double p)
{
    Network net;
    net.vertexCount = n;
    for (const auto& [u, v] : ends)
        net.links.push_back(MakeLink(u, v, p));
    return net;
}

inline Network GridNetwork(std::uint32_t rows, std::uint32_t cols, double p)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < cols; ++c) {
            const std::uint32_t x = r * cols + c;
            if (c + 1 < cols)
                ends.push_back({x, x + 1});
            if (r + 1 < rows)
                ends.push_back({x, x + cols});
        }
    return NetworkOf(rows * cols, ends, p);
}

inline Network CompleteNetwork(std::uint32_t n, double p)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
    for (std::uint32_t u = 0; u < n; ++u)
        for (std::uint32_t v = u + 1; v < n; ++v)
            ends.push_back({u, v});
    return NetworkOf(n, ends, p);
}

// Hub 0 and a rim of `rim` vertices.
inline Network WheelNetwork(std::uint32_t rim, double p)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
    for (std::uint32_t i = 1; i <= rim; ++i) {
        ends.push_back({0, i});
        ends.push_back({i, i % rim + 1});
    }
    return NetworkOf(rim + 1, ends, p);
}

inline Network PetersenNetwork(double p)
{
    return NetworkOf(10,
                     {{0, 1},
                      {1, 2},
                      {2, 3},
                      {3, 4},
                      {4, 0},
                      {0, 5},
                      {1, 6},
                      {2, 7},
                      {3, 8},
                      {4, 9},
                      {5, 7},
                      {7, 9},
                      {9, 6},
                      {6, 8},
                      {8, 5}},
                     p);
}

inline Network DodecahedronNetwork(double p)
{
    return NetworkOf(
        20, {{0, 1},   {1, 2},   {2, 3},   {3, 4},   {4, 0},   {0, 5},   {1, 6},   {2, 7},
             {3, 8},   {4, 9},   {5, 10},  {10, 6},  {6, 11},  {11, 7},  {7, 12},  {12, 8},
             {8, 13},  {13, 9},  {9, 14},  {14, 5},  {10, 15}, {11, 16}, {12, 17}, {13, 18},
             {14, 19}, {15, 16}, {16, 17}, {17, 18}, {18, 19}, {19, 15}},
        p);
}

// A connected random network: a random tree on n vertices, then random links (no loops)
// up to m, every one at p.
inline Network RandomNetwork(std::uint32_t n, std::uint32_t m, double p, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Network net;
    net.vertexCount = n;
    for (std::uint32_t x = 1; x < n; ++x)
        net.links.push_back(
            MakeLink(x, std::uniform_int_distribution<std::uint32_t>(0, x - 1)(rng), p));
    std::uniform_int_distribution<std::uint32_t> vertex(0, n - 1);
    while (net.links.size() < m) {
        const std::uint32_t u = vertex(rng);
        const std::uint32_t v = vertex(rng);
        if (u != v)
            net.links.push_back(MakeLink(u, v, p));
    }
    return net;
}

// A random network of n vertices with the features that break engines: unequal
// reliabilities with some 0 and some 1, parallel links, pendant trees and bridges. When
// connected, a spanning tree of working-or-not links comes first.
inline Network RandomTestNetwork(std::mt19937& rng, std::uint32_t n, std::uint32_t extra,
                                 bool connected)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto probability = [&] {
        const double pick = unit(rng);
        if (pick < 0.06)
            return 0.0;
        if (pick < 0.12)
            return 1.0;
        return unit(rng);
    };
    Network net;
    net.vertexCount = n;
    for (std::uint32_t x = 1; x < n && connected; ++x)
        net.links.push_back(MakeLink(x, std::uniform_int_distribution<std::uint32_t>(0, x - 1)(rng),
                                     unit(rng) * 0.9 + 0.05));
    std::uniform_int_distribution<std::uint32_t> vertex(0, n - 1);
    for (std::uint32_t k = 0; k < extra; ++k) {
        const std::uint32_t u = vertex(rng);
        std::uint32_t v = vertex(rng);
        if (u == v)
            v = (v + 1) % n;
        net.links.push_back(MakeLink(u, v, probability()));
        if (unit(rng) < 0.15)  // a parallel link
            net.links.push_back(MakeLink(v, u, probability()));
    }
    std::shuffle(net.links.begin(), net.links.end(), rng);
    return net;
}

// A random 3-regular simple network of n sites (n even), by pairing the sites' link ends at
// random until the pairing has no loop and no repeated pair; connected with high chance
// for large n (the caller may check).
inline Network RandomCubicNetwork(std::uint32_t n, double p, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    for (;;) {
        std::vector<std::uint32_t> ends;
        for (std::uint32_t x = 0; x < n; ++x)
            ends.insert(ends.end(), 3, x);
        std::shuffle(ends.begin(), ends.end(), rng);
        Network net;
        net.vertexCount = n;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        bool simple = true;
        for (std::size_t i = 0; i + 1 < ends.size() && simple; i += 2) {
            const auto pair = std::minmax(ends[i], ends[i + 1]);
            simple = pair.first != pair.second;
            pairs.emplace_back(pair);
        }
        std::sort(pairs.begin(), pairs.end());
        simple = simple && std::adjacent_find(pairs.begin(), pairs.end()) == pairs.end();
        if (!simple)
            continue;
        for (const auto& [u, v] : pairs)
            net.links.push_back(MakeLink(u, v, p));
        return net;
    }
}

// R and 1 - R by going through every state of the links (at most 22 links).
inline std::pair<double, double> EnumeratedReliability(const Network& net)
{
    const std::uint32_t n = net.vertexCount;
    const std::size_t m = net.links.size();
    double connected = 0;
    double apart = 0;
    std::vector<std::uint32_t> parent(n);
    for (std::uint32_t state = 0; state < (1u << m); ++state) {
        double probability = 1;
        std::iota(parent.begin(), parent.end(), 0u);
        const auto find = [&parent](std::uint32_t x) {
            while (parent[x] != x)
                x = parent[x] = parent[parent[x]];
            return x;
        };
        std::uint32_t components = n;
        for (std::size_t e = 0; e < m; ++e) {
            const Link& link = net.links[e];
            if (state & (1u << e)) {
                probability *= link.p;
                const std::uint32_t a = find(link.u);
                const std::uint32_t b = find(link.v);
                if (a != b) {
                    parent[a] = b;
                    --components;
                }
            } else {
                probability *= link.q;
            }
        }
        (components <= 1 ? connected : apart) += probability;
    }
    return {connected, apart};
}

// net with sites: each a terminal with probability terminalShare (at least two terminals
// when it has two vertices), and, when failing, each working with a random probability
// (some perfect, some never working).
inline Network WithRandomSites(Network net, std::mt19937& rng, double terminalShare, bool failing)
{
    std::uniform_real_distribution<double> uniform(0, 1);
    net.sites.assign(net.vertexCount, Site{1, 0, false});
    std::uint32_t terminals = 0;
    for (Site& site : net.sites) {
        site.terminal = uniform(rng) < terminalShare;
        terminals += site.terminal;
        if (failing) {
            const double r = uniform(rng);
            const double p = r < 0.3 ? 1.0 : r < 0.35 ? 0.0 : 0.5 + 0.5 * uniform(rng);
            site.p = p;
            site.q = 1 - p;
        }
    }
    for (std::uint32_t x = 0; terminals < std::min(2u, net.vertexCount); ++x)
        if (!net.sites[x].terminal) {
            net.sites[x].terminal = true;
            ++terminals;
        }
    return net;
}

// The subgraphs of k links (by k) that join net's terminals, every site when it has none,
// by going through every subset of the links (at most 20), as plain integers.
inline std::vector<std::uint64_t> EnumeratedJoiningCounts(const Network& net)
{
    const std::size_t m = net.links.size();
    std::vector<std::uint64_t> counts(m + 1, 0);
    for (std::uint32_t subset = 0; subset < (1u << m); ++subset) {
        VertexSets sets(net.vertexCount);
        for (std::size_t e = 0; e < m; ++e)
            if (subset & (1u << e)) {
                const std::uint32_t a = sets.Find(net.links[e].u);
                const std::uint32_t b = sets.Find(net.links[e].v);
                if (a != b)
                    sets.Join(a, b);
            }
        std::uint32_t root = UINT32_MAX;
        bool joined = true;
        for (std::uint32_t x = 0; x < net.vertexCount && joined; ++x)
            if (net.sites.empty() || net.sites[x].terminal) {
                root = root == UINT32_MAX ? sets.Find(x) : root;
                joined = sets.Find(x) == root;
            }
        if (joined)
            ++counts[static_cast<std::size_t>(__builtin_popcount(subset))];
    }
    return counts;
}

// R_K and 1 - R_K by going through every state of the links and of the sites that may fail
// (at most 22 of them together).
inline std::pair<double, double> EnumeratedTerminalReliability(const Network& net)
{
    const std::uint32_t n = net.vertexCount;
    const std::size_t m = net.links.size();
    std::vector<Site> sites = net.sites;
    if (sites.empty())
        sites.assign(n, Site{});
    std::vector<std::uint32_t> failing;
    for (std::uint32_t x = 0; x < n; ++x)
        if (sites[x].q > 0)
            failing.push_back(x);
    const std::size_t elements = m + failing.size();
    double connected = 0;
    double apart = 0;
    std::vector<std::uint32_t> parent(n);
    std::vector<bool> works(n);
    const auto find = [&parent](std::uint32_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    for (std::uint32_t state = 0; state < (1u << elements); ++state) {
        double probability = 1;
        std::iota(parent.begin(), parent.end(), 0u);
        std::fill(works.begin(), works.end(), true);
        for (std::size_t k = 0; k < failing.size(); ++k) {
            const bool up = (state >> (m + k)) & 1u;
            works[failing[k]] = up;
            probability *= up ? sites[failing[k]].p : sites[failing[k]].q;
        }
        for (std::size_t e = 0; e < m; ++e) {
            const Link& link = net.links[e];
            if (state & (1u << e)) {
                probability *= link.p;
                if (works[link.u] && works[link.v])
                    parent[find(link.u)] = find(link.v);
            } else {
                probability *= link.q;
            }
        }
        bool joined = true;
        std::uint32_t root = n;
        for (std::uint32_t x = 0; x < n && joined; ++x) {
            if (!sites[x].terminal)
                continue;
            joined = works[x] && (root == n || find(x) == root);
            root = find(x);
        }
        (joined ? connected : apart) += probability;
    }
    return {connected, apart};
}
