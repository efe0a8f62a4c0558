// What to fix and where to build: the minimal cuts of the 12x12 grid, of a sparse network
// the size of the largest Topology Zoo ones and of large partial 3-trees, and the reliability with
// each candidate link added on a 40-site backbone and on that sparse network.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BenchNetworks.h"
#include "exact/Analyses.h"
#include "exact/Augment.h"
#include "exact/Cuts.h"
#include "io/NetworkFile.h"
#include "support/TreeNetworks.h"

namespace {

Network SharedNetwork(const std::string& name, double p)
{
    std::ifstream file(std::string(NETREL_NETWORKS_DIR) + "/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return WithEveryLinkAt(ReadNetworkLinks(text.str(), p), p);
}

// Cuts of up to range(0) links of the 12x12 grid (0: the smallest size and one more).
void BM_CutsGrid12(benchmark::State& state)
{
    const Network grid = SharedNetwork("grid12x12.txt", 0.99);
    std::size_t found = 0;
    for (auto _ : state)
        found =
            MinimalCuts(grid, static_cast<std::size_t>(state.range(0)), RunControl{}).cuts.size();
    state.counters["cuts"] = static_cast<double>(found);
}
BENCHMARK(BM_CutsGrid12)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CutsRegional(benchmark::State& state)
{
    const Network net = Regional(754, 895, 1);
    std::size_t found = 0;
    for (auto _ : state)
        found =
            MinimalCuts(net, static_cast<std::size_t>(state.range(0)), RunControl{}).cuts.size();
    state.counters["cuts"] = static_cast<double>(found);
}
BENCHMARK(BM_CutsRegional)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The smallest cuts and one more of a random partial 3-tree of range(0) sites, links at 0.999:
// thousands of cuts, whose sides range from one site to half the network.
void BM_CutsPartialKTree(benchmark::State& state)
{
    const Network net = PartialKTree(static_cast<std::uint32_t>(state.range(0)), 3, 0.8, 0.999, 1);
    std::size_t found = 0;
    for (auto _ : state)
        found = MinimalCuts(net, 0, RunControl{}).cuts.size();
    state.counters["cuts"] = static_cast<double>(found);
}
BENCHMARK(BM_CutsPartialKTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kSecond)->UseRealTime();

// Every pair of the backbone's sites without a link (719), each evaluated exactly.
void BM_AugmentBackbone(benchmark::State& state)
{
    const Network net = Backbone();
    const std::vector<NewLink> candidates = UnlinkedPairs(net, 0.999);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            AugmentedReliabilities(net, candidates, false, RunControl{}).rows.size());
    state.counters["candidates"] = static_cast<double>(candidates.size());
}
BENCHMARK(BM_AugmentBackbone)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// 1,000 random candidates on the regional network.
void BM_AugmentRegional(benchmark::State& state)
{
    const Network net = Regional(754, 895, 1);
    std::vector<NewLink> candidates = UnlinkedPairs(net, 0.999);
    std::shuffle(candidates.begin(), candidates.end(), std::mt19937(9));
    candidates.resize(1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            AugmentedReliabilities(net, candidates, false, RunControl{}).rows.size());
}
BENCHMARK(BM_AugmentRegional)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
