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

void BM_ShowGraphTexts(benchmark::State& state)
{
    const Graph g = LargestNetwork();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const GraphTexts texts = ShowGraphTexts(g);
        bytes = texts.kao.size() + texts.fo.size();
        benchmark::DoNotOptimize(texts);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ShowGraphTexts)->Unit(benchmark::kMicrosecond);

void BM_ReadGraphTexts(benchmark::State& state)
{
    const GraphTexts texts = ShowGraphTexts(LargestNetwork());
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadGraphTexts(texts.kao, texts.fo, "0.9", '.'));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * (texts.kao.size() + texts.fo.size())));
}
BENCHMARK(BM_ReadGraphTexts)->Unit(benchmark::kMicrosecond);

}  // namespace
