#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <set>

#include "exact/Decomposition.h"
#include "exact/ExactReliability.h"
#include "exact/FrontierPlan.h"
#include "exact/TreeDecomposition.h"
#include "support/SampleNetworks.h"
#include "support/TreeNetworks.h"

namespace {

// Two networks joined at a vertex, with a pendant path and a series chain hung on them:
// every step of the walk (reductions, blocks, reductions inside blocks) has work to do.
Network Composite()
{
    Network net = WheelNetwork(5, 0.9);  // vertices 0..5
    const std::uint32_t base = net.vertexCount;
    const Network k4 = CompleteNetwork(4, 0.8);
    for (const Link& link : k4.links)  // K4 on 5, base, base + 1, base + 2
        net.links.push_back(MakeLink(link.u == 0 ? 5 : base + link.u - 1,
                                     link.v == 0 ? 5 : base + link.v - 1, link.p));
    net.vertexCount = base + 3;
    net.links.push_back(MakeLink(0, net.vertexCount, 0.95));     // pendant
    net.links.push_back(MakeLink(1, net.vertexCount + 1, 0.7));  // series chain 1 - x - 3
    net.links.push_back(MakeLink(net.vertexCount + 1, 3, 0.6));
    net.vertexCount += 2;
    return net;
}

TEST(Decompose, TheFactorTimesTheCoresIsTheReliability)
{
    std::mt19937 rng(5);
    std::vector<Network> nets{Composite(), GridNetwork(3, 4, 0.7), PetersenNetwork(0.6)};
    for (int i = 0; i < 20; ++i)
        nets.push_back(RandomTestNetwork(rng, 9, 8, i % 4 != 0));
    for (const Network& net : nets) {
        const Decomposition d = Decompose(net);
        const auto [r, u] = EnumeratedReliability(net);
        if (d.parts.size() > 1) {
            EXPECT_EQ(r, 0);
            continue;
        }
        double product = d.factor.rLow;
        for (const Core& core : d.cores) {
            product *= EnumeratedReliability(core.network).first;
            // A core is what no reduction shrinks: every vertex meets at least three links.
            std::vector<int> degree(core.network.vertexCount, 0);
            for (const Link& link : core.network.links)
                ++degree[link.u], ++degree[link.v];
            EXPECT_GE(*std::min_element(degree.begin(), degree.end()), 3);
            // Its links' values are in the trace and read the links' own reliabilities
            // wherever no fold or series reduction made them.
            ASSERT_EQ(core.values.size(), core.network.links.size());
            for (std::size_t k = 0; k < core.values.size(); ++k) {
                ASSERT_LT(core.values[k], d.trace.p.size());
                EXPECT_EQ(d.trace.p[core.values[k]], core.network.links[k].p);
            }
        }
        EXPECT_NEAR(product, r, 1e-12);
    }
}

TEST(Decompose, CountsTheReductionsAndKeepsTheWheelAndK4AsCores)
{
    const Decomposition d = Decompose(Composite());
    ASSERT_EQ(d.parts.size(), 1u);
    EXPECT_EQ(d.reductions.pendantRemoved, 1u);
    EXPECT_EQ(d.reductions.seriesReduced, 1u);
    std::multiset<std::uint32_t> sizes;
    for (const Core& core : d.cores)
        sizes.insert(core.network.vertexCount);
    EXPECT_EQ(sizes, (std::multiset<std::uint32_t>{4, 6}));
}

TEST(Decompose, ANetworkApartHasNoCoresAndAFactorOfZero)
{
    Network net = CompleteNetwork(4, 0.9);
    net.links.push_back(MakeLink(4, 5, 0.9));
    net.links.push_back(MakeLink(0, 4, 0));  // failed: the only link to the rest
    net.vertexCount = 6;
    const Decomposition d = Decompose(net);
    EXPECT_EQ(d.parts.size(), 2u);
    EXPECT_TRUE(d.cores.empty());
    EXPECT_EQ(d.factor.rHigh, 0);
    EXPECT_EQ(d.factor.uLow, 1);
    EXPECT_EQ(d.reductions.failedDropped, 1u);
}

// The cost model's shape, independent of the machine: dense cores go to the subset engine,
// sparse ones to the frontier; a probe tells a planar sweep from one with crossings, and
// prices the grid by its non-crossing partitions; plans out of reach are infinite.
TEST(Decompose, StopsWhileTakingTheNetworkApartWhenAsked)
{
    // A partial 3-tree large enough for each step's loop to look at the stop several times.
    const Network net = PartialKTree(3000, 3, 0.8, 0.9, 11);
    const Network between = [&] {
        Network n = net;
        n.sites.assign(net.vertexCount, Site{1, 0, false});
        n.sites[0].terminal = n.sites[2999].terminal = true;
        return n;
    }();
    const std::atomic<bool> cancel{true};
    RunControl stopped;
    stopped.cancel = &cancel;
    RunControl late;  // a deadline already past stops as a cancel does
    late.deadline = std::chrono::steady_clock::now();
    for (const Network* n : {&net, &between})
        for (const EngineChoice choice :
             {EngineChoice::Auto, EngineChoice::Tree, EngineChoice::Frontier}) {
            DecomposeOptions options;
            options.choice = choice;
            options.control = &stopped;
            EXPECT_THROW(Decompose(*n, options), Stopped);
            options.control = &late;
            EXPECT_THROW(Decompose(*n, options), Stopped);
            options.control = nullptr;
            EXPECT_FALSE(Decompose(*n, options).cores.empty());
            // The exact engines' entry point returns the interval of nothing known.
            ExactReport report;
            const EngineResult result = ExactReliability(*n, choice, stopped, report);
            EXPECT_TRUE(result.interrupted);
            EXPECT_FALSE(result.exact);
            EXPECT_EQ(result.engine, choice == EngineChoice::Auto   ? "none"
                                     : choice == EngineChoice::Tree ? "tree"
                                                                    : "frontier");
            EXPECT_EQ(result.value.rLow, 0);
            EXPECT_EQ(result.value.rHigh, 1);
            EXPECT_EQ(result.value.uLow, 0);
            EXPECT_EQ(result.value.uHigh, 1);
        }
    // Each step on its own, in its inner loop.
    ReductionReport report;
    EXPECT_THROW(ReduceNetwork(net, report, &stopped), Stopped);
    EXPECT_THROW(SplitBlocks(net, nullptr, nullptr, &stopped), Stopped);
    EXPECT_THROW(PlanTreeDecomposition(net, &stopped), Stopped);
    EXPECT_THROW(ImproveTreeDecomposition(net, PlanTreeDecomposition(net), 1.0, &stopped), Stopped);
    EXPECT_THROW(PlanFrontier(net, 0, &stopped), Stopped);
}

TEST(CostModel, ChoosesByCostAndTellsPlanarSweepsApart)
{
    const Decomposition dense = Decompose(CompleteNetwork(12, 0.9));
    ASSERT_EQ(dense.cores.size(), 1u);
    EXPECT_EQ(dense.cores[0].engine, EngineChoice::Subset);

    const Decomposition grid = Decompose(GridNetwork(10, 10, 0.9));
    ASSERT_EQ(grid.cores.size(), 1u);
    EXPECT_EQ(grid.cores[0].engine, EngineChoice::Frontier);
    const FrontierPlan& gridPlan = grid.cores[0].plan;
    const double unprobed = FrontierCost(gridPlan, 1, SweepPricing::Crossing).seconds;
    const double probed = FrontierCost(gridPlan, 1, SweepPricing::Probed).seconds;
    EXPECT_LT(probed * 2, unprobed);  // Catalan against Bell numbers at width 10

    const Network random = RandomNetwork(50, 100, 0.9, 1);
    const Decomposition rd = Decompose(random);
    ASSERT_FALSE(rd.cores.empty());
    const FrontierPlan& randomPlan = rd.cores[0].plan;
    EXPECT_EQ(FrontierCost(randomPlan, 1, SweepPricing::Probed).seconds,
              FrontierCost(randomPlan, 1, SweepPricing::Crossing).seconds);

    FrontierPlan tooWide = gridPlan;
    tooWide.maxWidth = MaxFrontierWidth + 1;
    EXPECT_TRUE(std::isinf(FrontierCost(tooWide, 1, SweepPricing::Probed).seconds));
    EXPECT_TRUE(std::isinf(SubsetCost(40, 1).seconds));
    EXPECT_LT(SubsetCost(20, 2).seconds, SubsetCost(20, 1).seconds);  // a second thread helps
}

TEST(FrontierProbe, StopsAtItsCapsAndCountsTheLayersOfACompleteRun)
{
    const Decomposition grid = Decompose(GridNetwork(5, 5, 0.9));
    FrontierProbe probe;
    probe.maxLayer = 1u << 20;
    probe.maxTotal = 1u << 24;
    ProbeFrontier(grid.cores[0].plan, probe);
    EXPECT_TRUE(probe.complete);
    std::uint64_t total = 0;
    for (const auto& layer : probe.layers)
        total += layer.states;
    EXPECT_EQ(total, probe.total);
    RunControl control;
    control.threads = 1;
    EXPECT_EQ(CoreReliability(grid.cores[0], control).work.states,
              probe.total - probe.layers.back().states + 1);

    FrontierProbe small;
    small.maxLayer = 4;
    small.maxTotal = 1u << 24;
    ProbeFrontier(grid.cores[0].plan, small);
    EXPECT_FALSE(small.complete);
    EXPECT_GT(small.layers.back().states, 4u);
    EXPECT_LT(small.layers.size(), probe.layers.size());
}

}  // namespace
