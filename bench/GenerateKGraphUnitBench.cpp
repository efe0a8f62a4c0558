// The generator at the window's size and at its two extremes.
#include <benchmark/benchmark.h>

#include "generator/GenerateKGraphUnit.h"

namespace {

void BM_GenerateGraph(benchmark::State& state)
{
    const auto n = state.range(0);
    const auto m = state.range(1);
    MersenneRandom random(2026);
    for (auto _ : state) {
        Graph g;
        GenerateGraph(n, m, g, random);
        benchmark::DoNotOptimize(g);
    }
    state.counters["edges"] = static_cast<double>(m);
}
// The window's counts; the complete graph on 255 vertices; the most vertices at the most edges.
BENCHMARK(BM_GenerateGraph)
    ->Args({15, 35})
    ->Args({255, 32385})
    ->Args({20000, 32767})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
