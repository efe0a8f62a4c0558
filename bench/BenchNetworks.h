// Networks that several benchmarks share.
#pragma once

#include <random>
#include <set>
#include <utility>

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
