// Networks that several benchmarks share.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "exact/Network.h"

// A 40-site backbone of 61 links at 0.999: a ring with 21 random chords (Geant2012's size;
// Geant2012 itself is not here).
inline Network Backbone()
{
    std::mt19937 rng(4);
    std::set<std::pair<std::uint32_t, std::uint32_t>> links;
    for (std::uint32_t x = 0; x < 40; ++x)
        links.insert(std::minmax(x, (x + 1) % 40));
    std::uniform_int_distribution<std::uint32_t> site(0, 39);
    while (links.size() < 61) {
        const std::uint32_t a = site(rng);
        const std::uint32_t b = site(rng);
        if (a != b)
            links.insert(std::minmax(a, b));
    }
    Network net;
    net.vertexCount = 40;
    for (const auto& [u, v] : links)
        net.links.push_back(MakeLink(u, v, 0.999));
    return net;
}

// A regional network: a random tree whose sites hang from one of the eight before them, and
// extra links between sites at most 30 apart, every link at 0.999 (754 sites and 895 links:
// the size of Topology Zoo's largest, Kdl, which is not here).
inline Network Regional(std::uint32_t n, std::uint32_t m, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::set<std::pair<std::uint32_t, std::uint32_t>> links;
    for (std::uint32_t x = 1; x < n; ++x) {
        const std::uint32_t low = x >= 8 ? x - 8 : 0;
        links.insert({std::uniform_int_distribution<std::uint32_t>(low, x - 1)(rng), x});
    }
    std::uniform_int_distribution<std::uint32_t> site(0, n - 1);
    while (links.size() < m) {
        const std::uint32_t a = site(rng);
        const std::uint32_t b = site(rng);
        if (a != b && (a > b ? a - b : b - a) < 30)
            links.insert(std::minmax(a, b));
    }
    Network net;
    net.vertexCount = n;
    for (const auto& [u, v] : links)
        net.links.push_back(MakeLink(u, v, 0.999));
    return net;
}

// A geometric network: n sites at random in the unit square, joined by a shortest spanning
// tree and then by the shortest other pairs up to m links, every link at p: the shape of a
// regional fibre network, whose ducts (neighbouring links) fail together.
inline Network Geometric(std::uint32_t n, std::uint32_t m, double p, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::pair<double, double>> at(n);
    for (auto& [x, y] : at) {
        x = unit(rng);
        y = unit(rng);
    }
    const auto distance = [&](std::uint32_t a, std::uint32_t b) {
        return std::hypot(at[a].first - at[b].first, at[a].second - at[b].second);
    };
    std::set<std::pair<std::uint32_t, std::uint32_t>> links;
    // Prim's tree.
    std::vector<double> nearest(n, HUGE_VAL);
    std::vector<std::uint32_t> from(n, 0);
    std::vector<bool> in(n, false);
    nearest[0] = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        std::uint32_t best = n;
        for (std::uint32_t x = 0; x < n; ++x)
            if (!in[x] && (best == n || nearest[x] < nearest[best]))
                best = x;
        in[best] = true;
        if (k > 0)
            links.insert(std::minmax(best, from[best]));
        for (std::uint32_t x = 0; x < n; ++x)
            if (!in[x] && distance(best, x) < nearest[x]) {
                nearest[x] = distance(best, x);
                from[x] = best;
            }
    }
    std::vector<std::tuple<double, std::uint32_t, std::uint32_t>> pairs;
    for (std::uint32_t a = 0; a < n; ++a)
        for (std::uint32_t b = a + 1; b < n; ++b)
            pairs.emplace_back(distance(a, b), a, b);
    std::sort(pairs.begin(), pairs.end());
    for (const auto& [d, a, b] : pairs) {
        if (links.size() >= m)
            break;
        links.insert({a, b});
    }
    Network net;
    net.vertexCount = n;
    for (const auto& [u, v] : links)
        net.links.push_back(MakeLink(u, v, p));
    return net;
}
