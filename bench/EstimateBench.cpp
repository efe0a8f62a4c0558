// Estimation: the dodecahedron with every link at 0.999 (1 - R = 2.003001183933776e-8) to
// 1 % relative error at 95 % confidence, every block sampled, and the samples per second of
// each sampler on one thread; two- and five-terminal reliability of random 3-regular
// networks at 0.9999 to 1 %, the sampler chosen as the command line chooses it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "estimate/Estimator.h"
#include "support/SampleNetworks.h"

namespace {

// Estimates 1 - R of net to 1 % at 95 %, every block sampled, a new seed each time.
void ToOnePercent(benchmark::State& state, const Network& net)
{
    EstimateOptions options;
    options.relativeError = 0.01;
    options.exactBlocks = false;
    for (auto _ : state) {
        const Estimate e = EstimateReliability(net, options, RunControl{});
        state.counters["samples"] = static_cast<double>(e.samples);
        state.counters["relative_error"] = e.relativeError;
        state.counters["unreliability"] = e.unreliability;
        ++options.seed;
    }
}

void BM_TurnipDodecahedron(benchmark::State& state)
{
    ToOnePercent(state, DodecahedronNetwork(0.999));
}
BENCHMARK(BM_TurnipDodecahedron)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// A random connected network of 100 sites and 200 links at 0.99 (a random tree and 101
// random links; seed 1).
Network Random100()
{
    return RandomNetwork(100, 200, 0.99, 1);
}

// The whole network to 1 %: its pendant and series links, computed exactly, dominate 1 - R.
void BM_TurnipRandom100(benchmark::State& state)
{
    ToOnePercent(state, Random100());
}
BENCHMARK(BM_TurnipRandom100)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// Its core alone (what is left after the reductions) to 1 % of the core's own 1 - R.
void BM_TurnipRandom100Core(benchmark::State& state)
{
    const SampledPart part = PrepareSampling(Random100(), false, RunControl{});
    state.counters["sites"] = part.network.vertexCount;
    state.counters["links"] = static_cast<double>(part.network.links.size());
    ToOnePercent(state, part.network);
}
BENCHMARK(BM_TurnipRandom100Core)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// Random 3-regular networks (sites, 1.5 x sites links) at 0.9999 to 1 %: beyond every exact
// engine, the turnip's cost a sample grows about linearly with the links.
void BM_TurnipCubic(benchmark::State& state)
{
    const auto sites = static_cast<std::uint32_t>(state.range(0));
    state.counters["links"] = 1.5 * sites;
    ToOnePercent(state, RandomCubicNetwork(sites, 0.9999, 1));
}
BENCHMARK(BM_TurnipCubic)
    ->Arg(2000)
    ->Arg(6000)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The breadth-first distances from the sites given (the least over them).
std::vector<std::uint32_t> Distances(const Network& net, const std::vector<std::uint32_t>& from)
{
    std::vector<std::vector<std::uint32_t>> next(net.vertexCount);
    for (const Link& link : net.links) {
        next[link.u].push_back(link.v);
        next[link.v].push_back(link.u);
    }
    std::vector<std::uint32_t> distance(net.vertexCount, UINT32_MAX);
    std::vector<std::uint32_t> queue = from;
    for (const std::uint32_t x : from)
        distance[x] = 0;
    for (std::size_t i = 0; i < queue.size(); ++i)
        for (const std::uint32_t y : next[queue[i]])
            if (distance[y] == UINT32_MAX) {
                distance[y] = distance[queue[i]] + 1;
                queue.push_back(y);
            }
    return distance;
}

// A random 3-regular network of sites at p with k terminals spread apart: site 0, then each
// time the site farthest from those taken; every site working with probability siteP.
Network SpreadTerminals(std::uint32_t sites, double p, std::uint32_t k, double siteP)
{
    Network net = RandomCubicNetwork(sites, p, 1);
    std::vector<std::uint32_t> terminals{0};
    while (terminals.size() < k) {
        const std::vector<std::uint32_t> distance = Distances(net, terminals);
        terminals.push_back(static_cast<std::uint32_t>(
            std::max_element(distance.begin(), distance.end()) - distance.begin()));
    }
    net.sites.assign(sites, Site{siteP, 1 - siteP, false});
    for (const std::uint32_t t : terminals)
        net.sites[t].terminal = true;
    return net;
}

// To 1 % at 95 %, on two threads, the sampler as chosen without asking (the cut sampler).
void ToOnePercentChosen(benchmark::State& state, const Network& net)
{
    EstimateOptions options;
    options.relativeError = 0.01;
    RunControl control;
    control.threads = 2;
    for (auto _ : state) {
        const Estimate e = EstimateReliability(net, options, control);
        state.counters["samples"] = static_cast<double>(e.samples);
        state.counters["relative_error"] = e.relativeError;
        state.counters["relative_variance"] = e.relativeVariance;
        state.counters["unreliability"] = e.unreliability;
        state.SetLabel(e.engine);
        ++options.seed;
    }
}

// Two terminals as far apart as the network allows (sites: 334, 1334, 6000 for 500, 2,000
// and 9,000 links); sites perfect.
void BM_TwoTerminalCubic(benchmark::State& state)
{
    const auto sites = static_cast<std::uint32_t>(state.range(0));
    state.counters["links"] = 1.5 * sites;
    ToOnePercentChosen(state, SpreadTerminals(sites, 0.9999, 2, 1));
}
BENCHMARK(BM_TwoTerminalCubic)
    ->Arg(334)
    ->Arg(1334)
    ->Arg(6000)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

// Five terminals spread apart and every site at 0.9999, on 2,000 links.
void BM_FiveTerminalsFailingSitesCubic(benchmark::State& state)
{
    ToOnePercentChosen(state, SpreadTerminals(1334, 0.9999, 5, 0.9999));
}
BENCHMARK(BM_FiveTerminalsFailingSitesCubic)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_SamplesPerSecond(benchmark::State& state)
{
    const Network net = DodecahedronNetwork(0.999);
    const auto sampler = static_cast<Sampler>(state.range(0));
    RunControl control;
    control.threads = 1;
    std::uint64_t first = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SampleBlocks(net, sampler, 1, first, 16, control).mean);
        first += 16;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 16 * BlockSamples));
    state.SetLabel(SamplerName(sampler));
}
BENCHMARK(BM_SamplesPerSecond)
    ->Arg(static_cast<int>(Sampler::Turnip))
    ->Arg(static_cast<int>(Sampler::Crude))
    ->Unit(benchmark::kMillisecond);

}  // namespace
