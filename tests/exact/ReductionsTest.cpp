#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "exact/Reductions.h"
#include "support/SampleNetworks.h"

namespace {

// The enumeration sums up to 2^16 products: its own rounding reaches 1e-14.
constexpr double Tolerance = 1e-13;

TEST(ReduceNetwork, KeepsTheReliabilityOfRandomNetworks)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        Network net = RandomTestNetwork(rng, 2 + trial % 8, 3 + trial % 9, true);
        // Drop the failed links, as the caller does, so that the network stays connected
        // only when it is.
        std::erase_if(net.links, [](const Link& l) { return l.p == 0; });
        const auto [r, u] = EnumeratedReliability(net);
        if (r == 0)
            continue;
        ReductionReport report;
        const ReducedNetwork reduced = ReduceNetwork(net, report);
        const auto [rr, ru] = EnumeratedReliability(reduced.network);
        EXPECT_NEAR(reduced.factor.rLow * rr, r, Tolerance);
        EXPECT_NEAR(reduced.factor.uLow + reduced.factor.rLow * ru, u, Tolerance * 4);
        for (std::uint32_t x = 0;
             x < reduced.network.vertexCount && reduced.network.vertexCount > 1; ++x) {
            std::size_t degree = 0;
            for (const Link& l : reduced.network.links)
                degree += (l.u == x) + (l.v == x);
            EXPECT_GE(degree, 3u) << "vertex " << x << " was left reducible";
        }
    }
}

TEST(ReduceNetwork, CountsEachReduction)
{
    // A triangle 0-1-2 with a doubled side, a pendant 3 on 0, a perfect link 2-4 and a
    // failed link 1-4.
    Network net = NetworkOf(5, {{0, 1}, {1, 2}, {2, 0}, {0, 1}, {0, 3}}, 0.9);
    net.links.push_back(MakeLink(2, 4, 1.0));
    net.links.push_back(MakeLink(1, 4, 0.0));
    ReductionReport report;
    const ReducedNetwork reduced = ReduceNetwork(net, report);
    EXPECT_EQ(reduced.network.vertexCount, 1u);
    EXPECT_EQ(report.parallelFolded, 2u);  // the doubled side, then the series result
    // Three vertices go one at a time, as pendants or in series, in either order.
    EXPECT_EQ(report.pendantRemoved + report.seriesReduced, 3u);
    EXPECT_EQ(report.perfectContracted, 1u);
    EXPECT_EQ(report.failedDropped, 1u);
    // Pendant 0.9; triangle with one doubled side at 0.9: enumerate it.
    const auto [r, u] = EnumeratedReliability(NetworkOf(3, {{0, 1}, {1, 2}, {2, 0}, {0, 1}}, 0.9));
    EXPECT_NEAR(reduced.factor.rLow, 0.9 * r, Tolerance);
    EXPECT_NEAR(reduced.factor.uLow, 1 - 0.9 * r, Tolerance);
}

TEST(ReduceNetwork, SeriesLinksKeepTheirFailureDigits)
{
    // Two links at 1 - 1e-12 in series into a parallel pair: q of the chain is about 2e-12,
    // which 1 - p would round to a few digits.
    Network net = NetworkOf(3, {}, 0);
    net.links = {MakeLink(0, 1, 1 - 1e-12), MakeLink(1, 2, 1 - 1e-12), MakeLink(0, 2, 0.5),
                 MakeLink(0, 2, 0.5)};
    ReductionReport report;
    const ReducedNetwork reduced = ReduceNetwork(net, report);
    const double q = 1e-12;  // the links' q as stored: 1 - (1 - 1e-12)
    const double q1 = 1 - (1 - q);
    // Vertex 1 is cut off when both chain links fail; otherwise, with one of them down,
    // the direct links (both down: 0.25) decide.
    const double expected = q1 * q1 + 0.25 * 2 * q1 * (1 - q1);
    EXPECT_NEAR(reduced.factor.uLow, expected, expected * 1e-14);
}

TEST(SplitBlocks, FindsBlocksAndBridges)
{
    // Two triangles sharing vertex 2, a bridge 4-5, a square 5-6-7-8.
    const Network net = NetworkOf(
        9, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 2}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 5}},
        0.9);
    const std::vector<Network> blocks = SplitBlocks(net);
    std::vector<std::pair<std::uint32_t, std::size_t>> shapes;
    for (const Network& block : blocks)
        shapes.push_back({block.vertexCount, block.links.size()});
    EXPECT_THAT(shapes,
                testing::UnorderedElementsAre(testing::Pair(3u, 3u), testing::Pair(3u, 3u),
                                              testing::Pair(2u, 1u), testing::Pair(4u, 4u)));
}

TEST(SplitBlocks, ProductOfBlocksIsTheReliability)
{
    std::mt19937 rng(5);
    for (int trial = 0; trial < 100; ++trial) {
        SCOPED_TRACE(trial);
        Network net = RandomTestNetwork(rng, 3 + trial % 7, 2 + trial % 6, true);
        std::erase_if(net.links, [](const Link& l) { return l.p == 0; });
        const auto [r, u] = EnumeratedReliability(net);
        if (r == 0)
            continue;
        double product = 1;
        for (const Network& block : SplitBlocks(net))
            product *= EnumeratedReliability(block).first;
        EXPECT_NEAR(product, r, Tolerance);
    }
}

}  // namespace
