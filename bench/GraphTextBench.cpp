// Reading and writing the text form of a network of 65535 FO entries.
#include <benchmark/benchmark.h>

#include "generator/GenerateKGraphUnit.h"
#include "model/GraphText.h"

namespace {

Graph LargestNetwork()
{
    // 32767 edges give 65534 FO entries; a path adds none of the generator's draws' cost.
    MersenneRandom random(5);
    Graph g;
    GenerateGraph(20000, 32767, g, random);
    return g;
}

void BM_ShowGraph(benchmark::State& state)
{
    const Graph g = LargestNetwork();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const GraphTexts texts = ShowGraph(g);
        bytes = texts.kao.size() + texts.fo.size();
        benchmark::DoNotOptimize(texts);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ShowGraph)->Unit(benchmark::kMicrosecond);

void BM_ReadGraph(benchmark::State& state)
{
    const GraphTexts texts = ShowGraph(LargestNetwork());
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadGraph(texts.kao, texts.fo, "0.9", '.'));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * (texts.kao.size() + texts.fo.size())));
}
BENCHMARK(BM_ReadGraph)->Unit(benchmark::kMicrosecond);

}  // namespace
