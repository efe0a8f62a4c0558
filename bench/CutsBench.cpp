// What to fix and where to build: the minimal cuts of the 12x12 grid and of a sparse network
// the size of the largest Topology Zoo ones, and the reliability with each candidate link
// added on a 40-site backbone and on that sparse network.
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

namespace {

Network SharedNetwork(const std::string& name, double p)
{
    std::ifstream file(std::string(NETREL_NETWORKS_DIR) + "/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return WithEveryLinkAt(ReadNetworkLinks(text.str(), p), p);
}

// A regional network: a random tree whose sites hang from one of the eight before them, and
// extra links between sites at most 30 apart, every link at 0.999 (754 sites and 895 links:
// the size of Topology Zoo's largest, Kdl, which is not here).
Network Regional(std::uint32_t n, std::uint32_t m, std::uint32_t seed)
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
