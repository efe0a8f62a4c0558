// Estimation: the dodecahedron with every link at 0.999 (1 - R = 2.003001183933776e-8) to
// 1 % relative error at 95 % confidence, every block sampled, and the samples per second of
// each sampler on one thread.
#include <benchmark/benchmark.h>

#include "estimate/Estimator.h"
#include "support/SampleNetworks.h"

namespace {

void BM_TurnipDodecahedron(benchmark::State& state)
{
    const Network net = DodecahedronNetwork(0.999);
    EstimateOptions options;
    options.relativeError = 0.01;
    options.exactBlocks = false;
    for (auto _ : state) {
        const Estimate e = EstimateReliability(net, options, RunControl{});
        state.counters["samples"] = static_cast<double>(e.samples);
        state.counters["relative_error"] = e.relativeError;
        ++options.seed;
    }
}
BENCHMARK(BM_TurnipDodecahedron)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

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
