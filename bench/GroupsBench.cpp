// Shared-risk groups: the exact reliability of a 40-site backbone (Geant2012's size) with 10,
// 20 and 30 groups of 2 to 6 neighbouring links, as the automatic choice takes them and by
// conditioning on the groups' states, and the importances of its links and groups; of a
// regional network of Kdl's size with 30 groups and of a geometric 100-site, 200-link
// network with up to 100 groups, by the sweep with the groups as its variables; and sampling
// the backbone, and a 9,000-link network with 5,000 groups, to a relative error of 1 %.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <vector>

#include "BenchNetworks.h"
#include "support/SampleNetworks.h"
#include "estimate/GroupSampling.h"
#include "exact/Decomposition.h"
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

// R of net with groups by the automatic choice, or conditioning on the groups when
// conditioned.
void RunGrouped(benchmark::State& state, const Network& net, const std::vector<Group>& groups,
                bool conditioned)
{
    GroupedReport report;
    EngineResult result;
    for (auto _ : state) {
        report = GroupedReport{};
        const Decomposition d = Decompose(net);
        GroupedPlan plan = PlanGrouped(net, d, groups, EngineChoice::Auto, ThreadsFor({}));
        if (conditioned)
            plan.method = GroupMethod::Conditioning;
        result = GroupedReliability(net, plan, EngineChoice::Auto, RunControl{}, report);
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(result.engine);
    state.counters["states"] = static_cast<double>(report.states);
    state.counters["pruned"] = static_cast<double>(report.pruned);
    state.counters["open"] = static_cast<double>(report.open);
    state.counters["unreliability"] = result.value.uLow;
}

void BM_GroupsExact(benchmark::State& state)
{
    const Network net = Backbone();
    RunGrouped(state, net, NeighbourGroups(net, static_cast<std::size_t>(state.range(0))), false);
}
BENCHMARK(BM_GroupsExact)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_GroupsConditioned(benchmark::State& state)
{
    const Network net = Backbone();
    RunGrouped(state, net, NeighbourGroups(net, static_cast<std::size_t>(state.range(0))), true);
}
BENCHMARK(BM_GroupsConditioned)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond);

// Kdl's size (754 sites, 895 links) with 30 groups.
void BM_GroupsRegional(benchmark::State& state)
{
    const Network net = Regional(754, 895, 1);
    RunGrouped(state, net, NeighbourGroups(net, static_cast<std::size_t>(state.range(0))), false);
}
BENCHMARK(BM_GroupsRegional)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// A geometric network of 100 sites and 200 links at 0.999 with range(0) groups.
void BM_GroupsGeometric100(benchmark::State& state)
{
    const Network net = Geometric(100, 200, 0.999, 1);
    RunGrouped(state, net, NeighbourGroups(net, static_cast<std::size_t>(state.range(0))), false);
}
BENCHMARK(BM_GroupsGeometric100)->Arg(0)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Every link's and group's importance on the backbone with 30 groups: one sweep that keeps
// its layers, and one more expansion of a step's states for each part.
void BM_GroupsImportance(benchmark::State& state)
{
    const Network net = Backbone();
    const std::vector<Group> groups =
        NeighbourGroups(net, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportancesWithGroups(net, groups, RunControl{}));
}
BENCHMARK(BM_GroupsImportance)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sampling the backbone with 30 groups at 0.999 to a relative error of 1 %, crude (0) or by
// the permutation method (1), on two threads.
void BM_GroupsSampled(benchmark::State& state)
{
    const Network net = Backbone();
    const std::vector<Group> groups = NeighbourGroups(net, 30);
    EstimateOptions options;
    options.sampler = state.range(0) == 0 ? Sampler::Crude : Sampler::Turnip;
    options.samplerAsked = true;
    options.relativeError = 0.01;
    RunControl two;  // the two cores of the machine the goals are set for
    two.threads = 2;
    for (auto _ : state) {
        const Estimate e = EstimateGrouped(net, groups, options, two);
        state.counters["samples"] = static_cast<double>(e.samples);
        state.counters["unreliability"] = e.unreliability;
    }
}
BENCHMARK(BM_GroupsSampled)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// count groups of 2 to 6 links, each link a neighbour of one already in its group, at p.
std::vector<Group> ChainedGroups(const Network& net, std::size_t count, double p)
{
    std::mt19937 rng(11);
    std::vector<std::vector<std::uint32_t>> incident(net.vertexCount);
    for (std::uint32_t e = 0; e < net.links.size(); ++e) {
        incident[net.links[e].u].push_back(e);
        incident[net.links[e].v].push_back(e);
    }
    std::uniform_int_distribution<std::uint32_t> pick(
        0, static_cast<std::uint32_t>(net.links.size() - 1));
    std::vector<Group> groups;
    while (groups.size() < count) {
        Group group{p, 1 - p, {pick(rng)}, {}};
        const std::size_t size = 2 + rng() % 5;
        for (std::size_t tries = 0; group.links.size() < size && tries < 50; ++tries) {
            const Link& link = net.links[group.links[rng() % group.links.size()]];
            const auto& near = incident[(rng() & 1) != 0 ? link.u : link.v];
            const std::uint32_t e = near[rng() % near.size()];
            if (std::find(group.links.begin(), group.links.end(), e) == group.links.end())
                group.links.push_back(e);
        }
        groups.push_back(group);
    }
    return groups;
}

// A random 3-regular network of 6,000 sites and 9,000 links with 5,000 groups, links and
// groups at 0.9999, sampled to 1 % on two threads for at most 60 s, crude (0), by the
// permutation method (1), or as a first round chooses without a sampler asked for (2).
void BM_GroupsSampledCubic(benchmark::State& state)
{
    const Network net = RandomCubicNetwork(6000, 0.9999, 1);
    const std::vector<Group> groups = ChainedGroups(net, 5000, 0.9999);
    EstimateOptions options;
    options.sampler = state.range(0) == 0 ? Sampler::Crude : Sampler::Turnip;
    options.samplerAsked = state.range(0) != 2;
    options.relativeError = 0.01;
    options.samples = 0;
    for (auto _ : state) {
        RunControl control;
        control.threads = 2;
        control.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const Estimate e = EstimateGrouped(net, groups, options, control);
        state.counters["samples"] = static_cast<double>(e.samples);
        state.counters["relative_error"] = e.relativeError;
        state.counters["unreliability"] = e.unreliability;
        state.SetLabel(e.engine);
    }
}
BENCHMARK(BM_GroupsSampledCubic)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
