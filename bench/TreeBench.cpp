// The tree engine on networks of small tree-width, made by seeded generators: random
// partial k-trees (a random k-tree, 80 % of its links kept, connected) and trees of 2-sums
// of small 3-connected parts, all-terminal and between two far sites, with the default
// engine choice (auto), on two threads (this machine's two cores). Each row shows the engine
// taken and the decomposition's width. Then the pairs of many sites, and the counts.
#include <benchmark/benchmark.h>

#include "BenchNetworks.h"
#include "HeapCounter.h"
#include "exact/Analyses.h"
#include "exact/ExactReliability.h"
#include "exact/Polynomial.h"
#include "support/TreeNetworks.h"

namespace {

void RunAuto(benchmark::State& state, const Network& net)
{
    EngineResult result;
    RunControl control;
    control.threads = 2;
    heap::ResetPeak();
    const std::size_t before = heap::Current();
    for (auto _ : state) {
        ExactReport report;
        result = ExactReliability(net, EngineChoice::Auto, control, report);
        benchmark::DoNotOptimize(result.value.rLow);
    }
    state.counters["exact"] = result.exact;
    state.counters["unreliability"] = result.value.uLow;
    state.counters["tree_width"] = result.work.treeWidth;
    state.counters["peak_bytes"] = static_cast<double>(heap::Peak() - before);
    state.SetLabel(result.engine);
}

// Terminals at the first and the last site (and with failing, the middle one too, every
// site at 0.9999), the others non-terminals.
Network BetweenEnds(Network net, bool failing)
{
    const Site site = failing ? Site{0.9999, 1 - 0.9999, false} : Site{1, 0, false};
    net.sites.assign(net.vertexCount, site);
    net.sites.front().terminal = true;
    net.sites.back().terminal = true;
    if (failing)
        net.sites[net.vertexCount / 2].terminal = true;
    return net;
}

// Args: sites, k, and 1 for two-terminal between sites 1 and n, 2 for three terminals with
// failing sites.
void BM_PartialKTree(benchmark::State& state)
{
    const Network net = PartialKTree(static_cast<std::uint32_t>(state.range(0)),
                                     static_cast<std::uint32_t>(state.range(1)), 0.8, 0.999, 1);
    RunAuto(state, state.range(2) != 0 ? BetweenEnds(net, state.range(2) == 2) : net);
}
BENCHMARK(BM_PartialKTree)
    ->Args({1000, 3, 0})
    ->Args({1000, 3, 1})
    ->Args({100000, 3, 0})
    ->Args({100000, 3, 1})
    ->Args({100000, 3, 2})
    ->Args({1000000, 3, 0})
    ->Args({10000, 6, 0})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Arg: parts (25,000 make some 85,000 sites and 170,000 links).
void BM_TwoSumTree(benchmark::State& state)
{
    RunAuto(state, TwoSumTree(static_cast<std::uint32_t>(state.range(0)), 0.999, 2));
}
BENCHMARK(BM_TwoSumTree)
    ->Arg(300)
    ->Arg(25000)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Args: sites of a partial 3-tree, sites whose every pair is asked for, evenly spread, and
// 1 for sites that fail (at 0.999).
void BM_TreePairs(benchmark::State& state)
{
    const auto n = static_cast<std::uint32_t>(state.range(0));
    Network net = PartialKTree(n, 3, 0.8, 0.999, 1);
    if (state.range(2) != 0)
        net.sites.assign(n, Site{0.999, 0.001, false});
    std::vector<std::uint32_t> sites;
    for (std::int64_t i = 0; i < state.range(1); ++i)
        sites.push_back(static_cast<std::uint32_t>(i * n / state.range(1)));
    RunControl control;
    control.threads = 2;
    PairTable table;
    for (auto _ : state) {
        table = PairReliabilities(net, sites, control);
        benchmark::DoNotOptimize(table.pairs.data());
    }
    state.counters["pairs"] = static_cast<double>(table.pairs.size());
    state.counters["least_reliable"] = table.pairs.front().value.rLow;
}
BENCHMARK(BM_TreePairs)
    ->Args({10000, 100, 0})
    ->Args({10000, 100, 1})
    ->Args({100000, 100, 0})
    ->Args({100000, 100, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Every link's importance between the first and the last site of a partial 3-tree (links at
// 0.999, sites perfect): one tree sweep recorded and one pass back through its tables.
void BM_TreeImportanceBetweenEnds(benchmark::State& state)
{
    const Network net = BetweenEnds(
        PartialKTree(static_cast<std::uint32_t>(state.range(0)), 3, 0.8, 0.999, 1), false);
    RunControl control;
    control.threads = 2;
    heap::ResetPeak();
    const std::size_t before = heap::Current();
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkImportances(net, control).data());
    state.counters["links"] = static_cast<double>(net.links.size());
    state.counters["peak_bytes"] = static_cast<double>(heap::Peak() - before);
}
BENCHMARK(BM_TreeImportanceBetweenEnds)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Args: sites of a partial 3-tree, and 1 for failing sites (0.9999, a third terminal). Every
// link's and every site's importance between its ends, as LinkImportances and SiteImportances
// give them: each by the tree engine's sweep and one pass back through its tables.
void BM_TreeSiteImportanceBetweenEnds(benchmark::State& state)
{
    const Network net =
        BetweenEnds(PartialKTree(static_cast<std::uint32_t>(state.range(0)), 3, 0.8, 0.999, 1),
                    state.range(1) == 1);
    RunControl control;
    control.threads = 2;
    heap::ResetPeak();
    const std::size_t before = heap::Current();
    for (auto _ : state) {
        benchmark::DoNotOptimize(LinkImportances(net, control).data());
        benchmark::DoNotOptimize(SiteImportances(net, control).data());
    }
    state.counters["peak_bytes"] = static_cast<double>(heap::Peak() - before);
}
BENCHMARK(BM_TreeSiteImportanceBetweenEnds)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Every link's and every site's importance between the first, the middle and the last site of
// a 300-site partial 3-tree (links at 0.999, sites perfect), as the importance command gives
// them: a part small enough for the terminal rule's moves, whose tree engine's pass back is
// far the cheaper.
void BM_TreeImportanceThreeTerminals(benchmark::State& state)
{
    Network net = BetweenEnds(PartialKTree(300, 3, 0.8, 0.999, 1), false);
    net.sites[net.vertexCount / 2].terminal = true;
    RunControl control;
    control.threads = 2;
    heap::ResetPeak();
    const std::size_t before = heap::Current();
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkAndSiteImportances(net, control).sites.data());
    state.counters["peak_bytes"] = static_cast<double>(heap::Peak() - before);
}
BENCHMARK(BM_TreeImportanceThreeTerminals)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Args: sites of a partial 3-tree, and 0 for the count of its connected spanning subgraphs
// (--sum), 1 for the whole polynomial.
void BM_TreeCounts(benchmark::State& state)
{
    const Network net =
        PartialKTree(static_cast<std::uint32_t>(state.range(0)), 3, 0.8, 0.5, 1);
    RunControl control;
    control.threads = 2;
    std::size_t digits = 0;
    for (auto _ : state) {
        if (state.range(1) == 0) {
            digits = CountText(ConnectedSubgraphCount(net, control)).size();
        } else {
            const std::vector<Count> counts = ReliabilityPolynomial(net, control);
            digits = CountText(SumOfCounts(counts)).size();
        }
    }
    state.counters["digits"] = static_cast<double>(digits);
}
BENCHMARK(BM_TreeCounts)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// A regional network the size of Topology Zoo's largest (754 sites, 895 links).
void BM_TreeRegional(benchmark::State& state)
{
    RunAuto(state, Regional(754, 895, 1));
}
BENCHMARK(BM_TreeRegional)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The common p at which a 10,000-site partial 3-tree reaches 0.9 (arg 0), or R between its
// ends reaches 0.5 (arg 1): each evaluation a tree sweep.
void BM_TreeThreshold(benchmark::State& state)
{
    Network net = PartialKTree(10000, 3, 0.8, 0.999, 1);
    if (state.range(0) == 1)
        net = BetweenEnds(net, false);
    RunControl control;
    control.threads = 2;
    Threshold found;
    for (auto _ : state)
        found = ThresholdReliability(net, state.range(0) == 1 ? 0.5 : 0.9, control);
    state.counters["evaluations"] = found.evaluations;
    state.counters["p"] = found.p;
}
BENCHMARK(BM_TreeThreshold)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// A 3 x 30,000 ladder at 1/2, whose R (1.0895e-7397) lies far below the doubles' range: the
// tree engine rescales its tables as their masses fall. The counter is R's binary exponent.
void BM_TreeLadderBelowRange(benchmark::State& state)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
    constexpr std::uint32_t Columns = 30000;
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c < Columns; ++c) {
            const std::uint32_t x = r * Columns + c;
            if (c + 1 < Columns)
                ends.push_back({x, x + 1});
            if (r + 1 < 3)
                ends.push_back({x, x + Columns});
        }
    Network net{3 * Columns, {}, {}};
    for (const auto& [u, v] : ends)
        net.links.push_back(MakeLink(u, v, 0.5));
    RunAuto(state, net);
    RunControl control;
    ExactReport report;
    state.counters["exponent"] = static_cast<double>(
        LowerEnd(ExactReliability(net, EngineChoice::Auto, control, report).value).scale);
}
BENCHMARK(BM_TreeLadderBelowRange)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
