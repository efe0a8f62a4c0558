// Options and networks the estimation tests share.
#pragma once

#include <cstdint>
#include <vector>

#include "estimate/Estimator.h"
#include "exact/Network.h"

// The sampler asked for, at most samples samples from seed, every block sampled.
inline EstimateOptions Sampling(Sampler sampler, std::uint64_t samples, std::uint64_t seed)
{
    EstimateOptions options;
    options.sampler = sampler;
    options.samplerAsked = true;
    options.samples = samples;
    options.seed = seed;
    options.exactBlocks = false;
    return options;
}

// net with the given terminals, every site working with probability site.
inline Network WithTerminals(Network net, const std::vector<std::uint32_t>& terminals,
                             double site)
{
    net.sites.assign(net.vertexCount, Site{site, 1 - site, false});
    for (const std::uint32_t t : terminals)
        net.sites[t].terminal = true;
    return net;
}
