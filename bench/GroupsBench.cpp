// Shared-risk groups: the exact reliability of a 40-site backbone (Geant2012's size) with 10,
// 20 and 30 groups of 2 to 6 neighbouring links, by conditioning on the groups' states; and
// sampling it to a relative error of 1 %.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "BenchNetworks.h"
#include "estimate/GroupSampling.h"
#include "exact/Groups.h"

namespace {

// count groups at 0.999, each of 2 to 6 links that share a site with the group's first link
// or with one another (links along one route).
std::vector<Group> NeighbourGroups(const Network& net, std::size_t count)
{
    std::mt19937 rng(11);
    std::vector<Group> groups;
    std::uniform_int_distribution<std::size_t> pick(0, net.links.size() - 1);
    while (groups.size() < count) {
        Group group{0.999, 0.001, {static_cast<std::uint32_t>(pick(rng))}, {}};
        const std::size_t size = 2 + rng() % 5;
        for (std::size_t tries = 0; group.links.size() < size && tries < 200; ++tries) {
            const auto e = static_cast<std::uint32_t>(pick(rng));
            const Link& link = net.links[e];
            const bool near = std::any_of(group.links.begin(), group.links.end(), [&](auto f) {
                const Link& other = net.links[f];
                return link.u == other.u || link.u == other.v || link.v == other.u ||
                       link.v == other.v;
            });
            if (near && std::find(group.links.begin(), group.links.end(), e) == group.links.end())
                group.links.push_back(e);
        }
        groups.push_back(group);
    }
    return groups;
}

void BM_GroupsExact(benchmark::State& state)
{
    const Network net = Backbone();
    const std::vector<Group> groups =
        NeighbourGroups(net, static_cast<std::size_t>(state.range(0)));
    GroupedReport report;
    for (auto _ : state) {
        report = GroupedReport{};
        benchmark::DoNotOptimize(
            GroupedReliability(net, groups, EngineChoice::Auto, RunControl{}, report));
    }
    state.counters["states"] = static_cast<double>(report.states);
    state.counters["pruned"] = static_cast<double>(report.pruned);
}
BENCHMARK(BM_GroupsExact)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond);

// Sampling the backbone with 30 groups at 0.999 to a relative error of 1 %, crude (0) or by
// the permutation method (1).
void BM_GroupsSampled(benchmark::State& state)
{
    const Network net = Backbone();
    const std::vector<Group> groups = NeighbourGroups(net, 30);
    EstimateOptions options;
    options.sampler = state.range(0) == 0 ? Sampler::Crude : Sampler::Turnip;
    options.relativeError = 0.01;
    for (auto _ : state) {
        const Estimate e = EstimateGrouped(net, groups, options, RunControl{});
        state.counters["samples"] = static_cast<double>(e.samples);
        state.counters["unreliability"] = e.unreliability;
    }
}
BENCHMARK(BM_GroupsSampled)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
