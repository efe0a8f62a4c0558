// The exact engines on the networks that the best public tools were measured on, every
// link at 0.9, read from their edge lists as given, with the default settings. Each row
// also shows the cost model's prediction for the run (predicted_seconds: the time taken to
// plan it, then the engines' predicted time), against the measured wall time.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "HeapCounter.h"
#include "exact/ExactReliability.h"
#include "exact/FrontierPlan.h"
#include "exact/Polynomial.h"
#include "io/NetworkFile.h"
#include "support/SampleNetworks.h"

namespace {

void RunExact(benchmark::State& state, const Network& net, int threads = 0)
{
    RunControl control;
    control.threads = threads;
    DecomposeOptions options;
    options.threads = ThreadsFor(control);
    options.probe = true;
    // The planning is measured, the engines' run predicted.
    const Decomposition d = Decompose(net, options);
    state.counters["predicted_seconds"] = d.seconds + d.cost.seconds;
    EngineResult result;
    ExactReport report;
    heap::ResetPeak();
    const std::size_t before = heap::Current();
    for (auto _ : state) {
        report = ExactReport{};
        result = ExactReliability(net, EngineChoice::Auto, control, report);
        benchmark::DoNotOptimize(result.value.rLow);
    }
    state.counters["unreliability"] = result.value.uLow;
    state.counters["states"] = static_cast<double>(result.work.states);
    state.counters["max_frontier"] = result.work.maxFrontier;
    state.counters["peak_bytes"] = static_cast<double>(heap::Peak() - before);
    state.SetLabel(result.engine);
}

// The network of a benchmark file, or none (the benchmark skipped) when it is missing.
std::optional<Network> ReadBenchFile(benchmark::State& state, const std::string& name)
{
    std::ifstream file(std::string(NETREL_NETWORKS_DIR) + "/" + name + ".txt");
    if (!file) {
        state.SkipWithError(("no " + name + ".txt in " NETREL_NETWORKS_DIR).c_str());
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ReadNetworkLinks(text.str(), 0.9);
}

void BM_ExactFile(benchmark::State& state, const std::string& name, int threads)
{
    if (const std::optional<Network> net = ReadBenchFile(state, name))
        RunExact(state, *net, threads);
}

// The two sites farthest apart in hops (of the pairs that far, the one with the lowest
// numbers), as the only terminals.
Network BetweenFarthest(Network net)
{
    const Adjacency next = Neighbours(net);
    std::uint32_t best = 0;
    std::pair<std::uint32_t, std::uint32_t> ends{0, 0};
    for (std::uint32_t from = 0; from < net.vertexCount; ++from) {
        std::vector<std::uint32_t> hops(net.vertexCount, ~0u);
        std::vector<std::uint32_t> queue{from};
        hops[from] = 0;
        for (std::size_t at = 0; at < queue.size(); ++at)
            for (std::uint32_t y : next[queue[at]])
                if (hops[y] == ~0u) {
                    hops[y] = hops[queue[at]] + 1;
                    queue.push_back(y);
                }
        for (std::uint32_t to = 0; to < net.vertexCount; ++to)
            if (hops[to] != ~0u && hops[to] > best) {
                best = hops[to];
                ends = {from, to};
            }
    }
    net.sites.assign(net.vertexCount, Site{1, 0, false});
    net.sites[ends.first].terminal = true;
    net.sites[ends.second].terminal = true;
    return net;
}

// Two-terminal reliability between the farthest sites, against the file's all-terminal row.
void BM_ExactBetweenFarthest(benchmark::State& state, const std::string& name)
{
    if (const std::optional<Network> net = ReadBenchFile(state, name))
        RunExact(state, BetweenFarthest(*net), 2);
}

// A 30-vertex, 60-link network made like the random benchmark networks: small networks
// stay instant.
void BM_ExactSmall(benchmark::State& state)
{
    RunExact(state, RandomNetwork(30, 60, 0.9, 30));
}
BENCHMARK(BM_ExactSmall)->Unit(benchmark::kMillisecond);

// The reliability polynomial's exact counts of the side x side grid, on every core.
void BM_PolynomialGrid(benchmark::State& state)
{
    const auto side = static_cast<std::uint32_t>(state.range(0));
    const Network grid = GridNetwork(side, side, 0.5);
    heap::ResetPeak();
    const std::size_t before = heap::Current();
    std::size_t words = 0;
    for (auto _ : state) {
        const std::vector<Count> counts = ReliabilityPolynomial(grid, RunControl{});
        words = counts.back().size();
        benchmark::DoNotOptimize(counts.data());
    }
    state.counters["links"] = static_cast<double>(grid.links.size());
    state.counters["words"] = static_cast<double>(words);
    state.counters["peak_bytes"] = static_cast<double>(heap::Peak() - before);
}
BENCHMARK(BM_PolynomialGrid)->Arg(8)->Arg(10)->Arg(12)->Unit(benchmark::kSecond)->Iterations(1);

// The number of connected spanning subgraphs of the n x n grid alone (polynomial --sum): one
// count a state, no moves kept. The 15 x 15 grid takes a few minutes.
void BM_ConnectedCountGrid(benchmark::State& state)
{
    const auto side = static_cast<std::uint32_t>(state.range(0));
    const Network grid = GridNetwork(side, side, 0.5);
    heap::ResetPeak();
    const std::size_t before = heap::Current();
    for (auto _ : state)
        benchmark::DoNotOptimize(ConnectedSubgraphCount(grid, RunControl{}).data());
    state.counters["links"] = static_cast<double>(grid.links.size());
    state.counters["peak_bytes"] = static_cast<double>(heap::Peak() - before);
}
BENCHMARK(BM_ConnectedCountGrid)
    ->DenseRange(12, 15)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The same for the complete network K_n: the vertex-subset recurrence, modulo primes.
void BM_PolynomialComplete(benchmark::State& state)
{
    const Network complete = CompleteNetwork(static_cast<std::uint32_t>(state.range(0)), 0.5);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReliabilityPolynomial(complete, RunControl{}).data());
    state.counters["links"] = static_cast<double>(complete.links.size());
}
BENCHMARK(BM_PolynomialComplete)->Arg(12)->Arg(16)->Unit(benchmark::kSecond)->Iterations(1);

// Random networks of the benchmark family beyond the public tools' reach: {sites, links,
// seed, threads}.
void BM_ExactRandom(benchmark::State& state)
{
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto m = static_cast<std::uint32_t>(state.range(1));
    RunExact(state, RandomNetwork(n, m, 0.9, static_cast<std::uint32_t>(state.range(2))),
             static_cast<int>(state.range(3)));
}
BENCHMARK(BM_ExactRandom)
    ->ArgsProduct({{60}, {120}, {1, 2}, {1, 2}})
    ->ArgsProduct({{150}, {200}, {4, 6}, {1, 2}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The 15 x 15 grid (no edge list of it among the peers' networks: made here), every link at
// 0.9, on every core and on one: a frontier of 16, minutes and gigabytes.
void BM_ExactGrid15(benchmark::State& state)
{
    RunExact(state, GridNetwork(15, 15, 0.9), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ExactGrid15)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

const struct {
    const char* name;
    int iterations;  // 0: as many as the library picks
    bool oneThread;  // a row with one thread too
} Files[] = {
    {"ladder3x30", 0, false},
    {"K15", 0, false},
    {"K16", 0, false},
    {"rand_n35_m70_s1", 0, false},
    {"grid12x12", 1, true},
    {"rand_n40_m80_s1", 0, false},
    {"grid13x13", 1, true},
    {"K20", 1, true},
    {"rand_n50_m100_s1", 1, true},
    {"grid14x14", 1, true},
    {"truncated_icosahedron", 0, true},
    {"hypercube_Q5", 1, true},
};

// The polynomial of the two-terminal reliability between the farthest sites, on two threads.
void BM_PolynomialBetweenFarthest(benchmark::State& state, const std::string& name)
{
    const std::optional<Network> file = ReadBenchFile(state, name);
    if (!file)
        return;
    const Network net = BetweenFarthest(*file);
    RunControl control;
    control.threads = 2;
    heap::ResetPeak();
    const std::size_t before = heap::Current();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReliabilityPolynomial(net, control).data());
    state.counters["links"] = static_cast<double>(net.links.size());
    state.counters["peak_bytes"] = static_cast<double>(heap::Peak() - before);
}

// Each network with the default threads (every core), and the slower ones with one thread
// too: a second thread must help, never hurt.
const bool registered = [] {
    for (const auto& f : Files)
        for (int threads : {0, 1}) {
            if (threads == 1 && !f.oneThread)
                continue;
            const std::string name =
                "BM_ExactFile/" + std::string(f.name) + (threads == 1 ? "/threads:1" : "");
            auto* b = benchmark::RegisterBenchmark(name.c_str(), BM_ExactFile, std::string(f.name),
                                                   threads);
            b->Unit(benchmark::kSecond)->UseRealTime();
            if (f.iterations > 0)
                b->Iterations(f.iterations);
        }
    // Two-terminal between the farthest sites on two threads, with the all-terminal row on
    // two threads beside it: terminals should cost little more than every site.
    for (const auto& f : Files)
        for (bool terminals : {false, true}) {
            const std::string name =
                std::string(terminals ? "BM_ExactBetweenFarthest/" : "BM_ExactFile/") + f.name +
                "/threads:2";
            benchmark::internal::Benchmark* b =
                terminals ? benchmark::RegisterBenchmark(name.c_str(), BM_ExactBetweenFarthest,
                                                         std::string(f.name))
                          : benchmark::RegisterBenchmark(name.c_str(), BM_ExactFile,
                                                         std::string(f.name), 2);
            b->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
        }
    // The polynomial's counts between the farthest sites where they fit in half the memory
    // of a machine of 24 GB (Q5's and K15's need more).
    for (const char* file : {"ladder3x30", "rand_n35_m70_s1", "rand_n40_m80_s1",
                             "truncated_icosahedron", "rand_n50_m100_s1", "grid12x12"}) {
        const std::string name = std::string("BM_PolynomialBetweenFarthest/") + file;
        benchmark::RegisterBenchmark(name.c_str(), BM_PolynomialBetweenFarthest, std::string(file))
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    return true;
}();

}  // namespace
