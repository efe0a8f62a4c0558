// Reading graph files and the questions asked of a network: a 1,000-link GML file, and
// importance and a 100-point curve on the 3x30 ladder (90 sites, 147 links) and on a random
// network of 150 sites and 200 links, importance on the 12x12 grid (and between its corners)
// and Q5, and the pairs table of a random network of 100 sites.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchNetworks.h"
#include "exact/Analyses.h"
#include "io/GraphFiles.h"
#include "io/NetworkFile.h"

namespace {

// A connected random network of n sites and m links at 0.99, as GML.
std::string RandomGml(std::uint32_t n, std::uint32_t m, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string gml = "graph [\n";
    for (std::uint32_t x = 1; x <= n; ++x)
        gml += "  node [ id " + std::to_string(x) + " label \"site " + std::to_string(x) + "\" ]\n";
    std::uint32_t links = 0;
    const auto edge = [&](std::uint32_t u, std::uint32_t v) {
        gml +=
            "  edge [ source " + std::to_string(u) + " target " + std::to_string(v) + " p 0.99 ]\n";
        ++links;
    };
    for (std::uint32_t x = 2; x <= n; ++x)
        edge(x, std::uniform_int_distribution<std::uint32_t>(1, x - 1)(rng));
    std::uniform_int_distribution<std::uint32_t> site(1, n);
    while (links < m) {
        const std::uint32_t u = site(rng);
        const std::uint32_t v = site(rng);
        if (u != v)
            edge(u, v);
    }
    return gml + "]\n";
}

NamedNetwork Read(const std::string& gml)
{
    return ReadGraphFile(gml, FileFormat::Gml, "bench.gml", std::nullopt, std::string("p"));
}

void BM_ReadGml(benchmark::State& state)
{
    const std::string gml = RandomGml(500, 1000, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Read(gml).network.links.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gml.size()));
}
BENCHMARK(BM_ReadGml)->Unit(benchmark::kMillisecond);

// One of the exact benchmarks' networks, every link at p.
Network Shared(const std::string& name, double p)
{
    std::ifstream file(std::string(NETREL_NETWORKS_DIR) + "/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return WithEveryLinkAt(ReadNetworkLinks(text.str(), p), p);
}

// The 3x30 ladder of the exact benchmarks, every link at 0.99.
Network Ladder()
{
    return Shared("ladder3x30.txt", 0.99);
}

void BM_Importance(benchmark::State& state)
{
    const Network ladder = Ladder();
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkImportances(ladder, RunControl{}).size());
}
BENCHMARK(BM_Importance)->Unit(benchmark::kSecond)->UseRealTime();

// Importance where the moves' layers are large: the 12x12 grid and Q5 (whose layers reach
// some 10^7 states), every link at 0.9.
void BM_ImportanceWide(benchmark::State& state)
{
    const Network net = Shared(state.range(0) == 0 ? "grid12x12.txt" : "hypercube_Q5.txt", 0.9);
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkImportances(net, RunControl{}).size());
}
BENCHMARK(BM_ImportanceWide)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Importance on dense networks, K15 and K16 at 0.9 (0: every site; 1: between sites 1 and
// 2, the sites' importances too): the subset engine's runs, link by link and site by site.
void BM_ImportanceDense(benchmark::State& state)
{
    Network net = Shared(state.range(0) == 0 ? "K15.txt" : "K16.txt", 0.9);
    if (state.range(1) == 1) {
        net.sites.assign(net.vertexCount, Site{1, 0, false});
        net.sites[0].terminal = net.sites[1].terminal = true;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkAndSiteImportances(net, RunControl{}).links.size());
}
BENCHMARK(BM_ImportanceDense)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The links' and the sites' importances between the corners of the 12x12 grid at 0.9, as
// `importance --terminals 1,144` gives them: one build of the terminal rule's moves, a pass
// forward and back for the links and a pass for every few sites.
void BM_ImportanceBetweenCorners(benchmark::State& state)
{
    Network net = Shared("grid12x12.txt", 0.9);
    net.sites.assign(net.vertexCount, Site{1, 0, false});
    net.sites.front().terminal = net.sites.back().terminal = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkAndSiteImportances(net, RunControl{}).sites.size());
}
BENCHMARK(BM_ImportanceBetweenCorners)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The links' and the sites' importances between the two ends of a regional network of
// Kdl's size (754 sites, 895 links at 0.999), and the curve of R between them over 100 points:
// the part holding the ends is first reduced as R between terminals is (chains and pendant
// sites), and the terminal rule's moves are built on what is left.
Network RegionalEnds()
{
    Network net = Regional(754, 895, 1);
    net.sites.assign(net.vertexCount, Site{1, 0, false});
    net.sites.front().terminal = net.sites.back().terminal = true;
    return net;
}

void BM_ImportanceRegionalEnds(benchmark::State& state)
{
    const Network net = RegionalEnds();
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkAndSiteImportances(net, RunControl{}).sites.size());
}
BENCHMARK(BM_ImportanceRegionalEnds)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_CurveRegionalEnds(benchmark::State& state)
{
    const Network net = RegionalEnds();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReliabilityCurve(net, 0.9, 1, 100, RunControl{}).size());
}
BENCHMARK(BM_CurveRegionalEnds)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_Curve(benchmark::State& state)
{
    const Network ladder = Ladder();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReliabilityCurve(ladder, 0.9, 1, 100, RunControl{}).size());
}
BENCHMARK(BM_Curve)->Unit(benchmark::kSecond)->UseRealTime();

// A random network of 150 sites and 200 links at 0.99; its core after the reductions has
// 53 sites and 98 links and needs a frontier of 12.
Network Random150()
{
    return Read(RandomGml(150, 200, 4)).network;
}

void BM_ImportanceRandom150(benchmark::State& state)
{
    const Network net = Random150();
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkImportances(net, RunControl{}).size());
}
BENCHMARK(BM_ImportanceRandom150)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CurveRandom150(benchmark::State& state)
{
    const Network net = Random150();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReliabilityCurve(net, 0.9, 1, 100, RunControl{}).size());
}
BENCHMARK(BM_CurveRandom150)->Unit(benchmark::kSecond)->UseRealTime();

// The two-terminal reliability of every pair among the first `range(0)` sites of a random
// network of 100 sites and 150 links at 0.99 (its all-terminal frontier is 12): three sites go
// pair by pair, more share one sweep; 100 is every pair (4,950).
void BM_PairsRandom100(benchmark::State& state)
{
    const Network net = Read(RandomGml(100, 150, 1)).network;
    std::vector<std::uint32_t> sites(static_cast<std::size_t>(state.range(0)));
    for (std::uint32_t x = 0; x < sites.size(); ++x)
        sites[x] = x;
    for (auto _ : state)
        benchmark::DoNotOptimize(PairReliabilities(net, sites, RunControl{}).pairs.size());
    state.counters["pairs"] = static_cast<double>(sites.size() * (sites.size() - 1) / 2);
}
BENCHMARK(BM_PairsRandom100)
    ->Arg(3)
    ->Arg(5)
    ->Arg(100)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
