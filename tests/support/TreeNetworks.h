// Seeded networks of small tree-width, for the tree engine's tests and benchmarks: random
// partial k-trees, and trees of 2-sums of small 3-connected parts.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "exact/Network.h"

// A random partial k-tree on n > k vertices: a (k+1)-clique, then each vertex joined to a
// random k-clique of those before it; each link kept with chance keep, but every vertex's
// first link to an earlier one always (connected). Every link at p.
inline Network PartialKTree(std::uint32_t n, std::uint32_t k, double keep, double p,
                            std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::vector<std::uint32_t>> cliques;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
    for (std::uint32_t a = 0; a <= k; ++a) {
        for (std::uint32_t b = 0; b < a; ++b)
            links.emplace_back(b, a);
        std::vector<std::uint32_t> clique;
        for (std::uint32_t c = 0; c <= k; ++c)
            if (c != a)
                clique.push_back(c);
        cliques.push_back(clique);
    }
    for (std::uint32_t v = k + 1; v < n; ++v) {
        const std::vector<std::uint32_t> clique =
            cliques[std::uniform_int_distribution<std::size_t>(0, cliques.size() - 1)(rng)];
        for (std::uint32_t u : clique)
            links.emplace_back(u, v);
        for (std::uint32_t i = 0; i < k; ++i) {
            std::vector<std::uint32_t> next = clique;
            next[i] = v;
            cliques.push_back(next);
        }
    }
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<bool> reached(n, false);
    Network net;
    net.vertexCount = n;
    for (const auto& [u, v] : links) {
        const bool first = !reached[v];
        reached[v] = true;
        if (first || unit(rng) < keep)
            net.links.push_back(MakeLink(u, v, p));
    }
    return net;
}

// A tree of `parts` 2-sums: K4, K5, a wheel of five spokes, a triangular prism and K3,3
// chosen at random, each glued by one of its links onto a random link of the network so
// far, which then goes (a 2-sum): about 3.4 sites and 6.8 links a part after the first,
// 2-connected, tree-width at most 4. Every link at p.
inline Network TwoSumTree(std::uint32_t parts, double p, std::uint32_t seed)
{
    using Ends = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const auto complete = [](std::uint32_t n) {
        Ends ends;
        for (std::uint32_t a = 0; a < n; ++a)
            for (std::uint32_t b = a + 1; b < n; ++b)
                ends.emplace_back(a, b);
        return ends;
    };
    const std::array<std::pair<std::uint32_t, Ends>, 5> shapes{{
        {4, complete(4)},
        {5, complete(5)},
        {6, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 1}}},
        {6, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {0, 3}, {1, 4}, {2, 5}}},
        {6, {{0, 3}, {0, 4}, {0, 5}, {1, 3}, {1, 4}, {1, 5}, {2, 3}, {2, 4}, {2, 5}}},
    }};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, shapes.size() - 1);
    Ends links = shapes[pick(rng)].second;
    std::uint32_t n = shapes[0].first;
    for (const auto& [u, v] : links)
        n = std::max(n, std::max(u, v) + 1);
    for (std::uint32_t part = 1; part < parts; ++part) {
        const auto& [size, ends] = shapes[pick(rng)];
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, links.size() - 1)(rng);
        const auto [x, y] = links[at];
        links[at] = links.back();  // the glued link goes
        links.pop_back();
        // The part's link 0-? (its first) lies on x-y; its other sites are new.
        const auto [a, b] = ends[0];
        std::vector<std::uint32_t> site(size);
        for (std::uint32_t s = 0; s < size; ++s)
            site[s] = s == a ? x : s == b ? y : n++;
        for (std::size_t e = 1; e < ends.size(); ++e)
            links.emplace_back(site[ends[e].first], site[ends[e].second]);
    }
    Network net;
    net.vertexCount = n;
    for (const auto& [u, v] : links)
        net.links.push_back(MakeLink(u, v, p));
    return net;
}
