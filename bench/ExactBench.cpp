// The exact engines on the networks that the best public tools were measured on, every
// link at 0.9, read from their edge lists as given, with the default settings. Each row
// also shows the cost model's prediction for the run (predicted_seconds: the time taken to
// plan it, then the engines' predicted time), against the measured wall time.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "HeapCounter.h"
#include "exact/ExactReliability.h"
#include "io/NetworkFile.h"
#include "support/SampleNetworks.h"

namespace {

void RunExact(benchmark::State& state, const Network& net)
{
    DecomposeOptions options;
    options.threads = ThreadsFor(RunControl{});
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
        result = ExactReliability(net, EngineChoice::Auto, RunControl{}, report);
        benchmark::DoNotOptimize(result.value.rLow);
    }
    state.counters["unreliability"] = result.value.uLow;
    state.counters["states"] = static_cast<double>(result.work.states);
    state.counters["max_frontier"] = result.work.maxFrontier;
    state.counters["peak_bytes"] = static_cast<double>(heap::Peak() - before);
    state.SetLabel(result.engine);
}

void BM_ExactFile(benchmark::State& state, const std::string& name)
{
    std::ifstream file(std::string(NETREL_NETWORKS_DIR) + "/" + name + ".txt");
    if (!file) {
        state.SkipWithError(("no " + name + ".txt in " NETREL_NETWORKS_DIR).c_str());
        return;
    }
    std::ostringstream text;
    text << file.rdbuf();
    RunExact(state, ReadNetworkLinks(text.str(), 0.9));
}

// A 30-vertex, 60-link network made like the random benchmark networks: small networks
// stay instant.
void BM_ExactSmall(benchmark::State& state)
{
    RunExact(state, RandomNetwork(30, 60, 0.9, 30));
}
BENCHMARK(BM_ExactSmall)->Unit(benchmark::kMillisecond);

// Random networks of the benchmark family beyond the public tools' reach: {sites, links,
// seed}.
void BM_ExactRandom(benchmark::State& state)
{
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto m = static_cast<std::uint32_t>(state.range(1));
    RunExact(state, RandomNetwork(n, m, 0.9, static_cast<std::uint32_t>(state.range(2))));
}
BENCHMARK(BM_ExactRandom)
    ->Args({60, 120, 2})
    ->Args({60, 120, 1})
    ->Args({150, 200, 4})
    ->Args({150, 200, 6})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

const struct {
    const char* name;
    int iterations;
} Files[] = {
    {"ladder3x30", 0},      {"K15", 0},       {"K16", 0}, {"rand_n35_m70_s1", 0},  {"grid12x12", 1},
    {"rand_n40_m80_s1", 0}, {"grid13x13", 1}, {"K20", 1}, {"rand_n50_m100_s1", 1}, {"grid14x14", 1},
    {"truncated_icosahedron", 0}, {"hypercube_Q5", 1},
};

const bool registered = [] {
    for (const auto& f : Files) {
        auto* b = benchmark::RegisterBenchmark(("BM_ExactFile/" + std::string(f.name)).c_str(),
                                               BM_ExactFile, std::string(f.name));
        b->Unit(benchmark::kSecond)->UseRealTime();
        if (f.iterations > 0)
            b->Iterations(f.iterations);
    }
    return true;
}();

}  // namespace
