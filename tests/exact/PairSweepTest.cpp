#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <random>

#include "exact/Analyses.h"
#include "exact/ExactReliability.h"
#include "exact/PairSweep.h"
#include "platform/Errors.h"
#include "support/SampleNetworks.h"
#include "support/TreeNetworks.h"

namespace {

// R and 1 - R of every two vertices, by going through every state of the links and adding
// each with compensation: [i * n + j].
struct EnumeratedPairs {
    std::vector<double> r;
    std::vector<double> u;
};

EnumeratedPairs EnumeratePairs(const Network& net)
{
    const std::uint32_t n = net.vertexCount;
    const std::size_t m = net.links.size();
    std::vector<CompensatedSum> joined(n * n);
    std::vector<CompensatedSum> apart(n * n);
    for (std::uint32_t state = 0; state < (1u << m); ++state) {
        double probability = 1;
        VertexSets sets(n);
        for (std::size_t e = 0; e < m; ++e) {
            const Link& link = net.links[e];
            if (state & (1u << e)) {
                probability *= link.p;
                const std::uint32_t a = sets.Find(link.u);
                const std::uint32_t b = sets.Find(link.v);
                if (a != b)
                    sets.Join(a, b);
            } else {
                probability *= link.q;
            }
        }
        for (std::uint32_t x = 0; x < n; ++x)
            for (std::uint32_t y = 0; y < n; ++y)
                (sets.Find(x) == sets.Find(y) ? joined : apart)[x * n + y].Add(probability);
    }
    EnumeratedPairs pairs;
    for (std::size_t at = 0; at < joined.size(); ++at) {
        pairs.r.push_back(joined[at].Value());
        pairs.u.push_back(apart[at].Value());
    }
    return pairs;
}

// Both ends agree with enumeration to a few units in the last place of the smaller one.
void ExpectPair(const Bounds& value, const EnumeratedPairs& truth, std::size_t at)
{
    EXPECT_EQ(value.rLow, value.rHigh);
    EXPECT_EQ(value.uLow, value.uHigh);
    EXPECT_NEAR(value.rLow, truth.r[at], 1e-13 * truth.r[at] + 1e-300);
    EXPECT_NEAR(value.uLow, truth.u[at], 1e-13 * truth.u[at] + 1e-300);
}

// Connected networks with the features that break sweeps (parallel links, links that always
// work, unequal reliabilities, vertices of degree one), a complete network at a low
// reliability, and a grid whose pairs fail about once in 10^14.
std::vector<Network> SweptNetworks()
{
    std::vector<Network> nets = {CompleteNetwork(5, 0.3), GridNetwork(3, 3, 1 - 1e-7),
                                 WheelNetwork(5, 0.8)};
    std::mt19937 rng(7);
    while (nets.size() < 40) {
        const auto n = static_cast<std::uint32_t>(3 + nets.size() % 6);
        const Network net = WorkingLinks(RandomTestNetwork(rng, n, n + 2, true));
        if (net.links.size() <= 16 && ConnectedParts(net).size() == 1)
            nets.push_back(net);
    }
    return nets;
}

TEST(SweptPairs, EveryPairMatchesEnumeration)
{
    RunControl control;
    control.threads = 2;
    const std::vector<Network> nets = SweptNetworks();
    for (std::size_t trial = 0; trial < nets.size(); ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const Network& net = nets[trial];
        std::vector<std::uint32_t> degree(net.vertexCount, 0);
        for (const Link& link : net.links) {
            ++degree[link.u];
            ++degree[link.v];
        }
        std::vector<std::uint32_t> sites;
        for (std::uint32_t x = net.vertexCount; x-- > 0;)
            if (degree[x] >= 2)
                sites.push_back(x);
        const SweptPairs swept = SweptPairReliabilities(net, sites, control);
        EXPECT_FALSE(swept.interrupted);
        const EnumeratedPairs truth = EnumeratePairs(net);
        const std::size_t k = sites.size();
        ASSERT_EQ(swept.values.size(), k * k);
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = 0; j < k; ++j) {
                ASSERT_TRUE(swept.values[i * k + j].has_value()) << i << " " << j;
                ExpectPair(*swept.values[i * k + j], truth, sites[i] * net.vertexCount + sites[j]);
            }
    }
}

// A 4-cycle with a chord, a bridge to a triangle, a pendant path, a doubled bridge to a
// square, an isolated site and a second part of one link: the blocks' values multiply
// along each pair's path, and sites apart are 0.
TEST(PairReliabilities, BlocksMultiplyAlongThePath)
{
    Network net;
    net.vertexCount = 16;  // site 15 has no link
    const auto link = [&net](std::uint32_t u, std::uint32_t v, double p) {
        net.links.push_back(MakeLink(u, v, p));
    };
    link(0, 1, 0.9), link(1, 2, 0.8), link(2, 3, 0.95), link(3, 0, 0.7), link(0, 2, 0.6);
    link(2, 4, 0.99), link(4, 5, 0.9), link(5, 6, 0.85), link(6, 4, 0.75);
    link(3, 7, 0.5), link(7, 8, 0.97);
    link(5, 9, 0.9), link(9, 5, 0.4), link(9, 10, 0.9), link(10, 11, 0.9), link(11, 12, 0.9),
        link(12, 9, 0.9);
    link(13, 14, 0.3);
    std::vector<std::uint32_t> sites(net.vertexCount);
    std::iota(sites.begin(), sites.end(), 0u);
    const EnumeratedPairs truth = EnumeratePairs(net);
    const PairTable table = PairReliabilities(net, sites, {});
    EXPECT_FALSE(table.interrupted);
    ASSERT_EQ(table.pairs.size(), sites.size() * (sites.size() - 1) / 2);
    for (const PairReliability& pair : table.pairs) {
        SCOPED_TRACE(testing::Message() << pair.from << " " << pair.to);
        ExpectPair(pair.value, truth, pair.from * net.vertexCount + pair.to);
    }
    for (std::size_t k = 1; k < table.pairs.size(); ++k)
        EXPECT_LE(table.pairs[k - 1].value.rLow, table.pairs[k].value.rLow);
}

// Random networks, some apart, with links that never or always work, parallel links, bridges
// and pendant trees: every pair as enumerated.
TEST(PairReliabilities, EveryPairOfRandomNetworksMatchesEnumeration)
{
    std::mt19937 rng(23);
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const auto n = static_cast<std::uint32_t>(4 + trial % 6);
        const Network net = RandomTestNetwork(rng, n, n + trial % 4, trial % 3 != 0);
        if (net.links.size() > 16)
            continue;
        std::vector<std::uint32_t> sites(n);
        std::iota(sites.begin(), sites.end(), 0u);
        const PairTable table = PairReliabilities(net, sites, {});
        ASSERT_EQ(table.pairs.size(), n * (n - 1) / 2);
        const EnumeratedPairs truth = EnumeratePairs(net);
        for (const PairReliability& pair : table.pairs)
            ExpectPair(pair.value, truth, pair.from * n + pair.to);
    }
}

// A partial 3-tree far beyond the frontier's shared sweep, with pendant sites: its blocks'
// pairs share one sweep of the tree engine, each as its own two-terminal evaluation gives it.
TEST(PairReliabilities, ShareATreeSweepWhereTheFrontierIsTooWide)
{
    const Network net = PartialKTree(1500, 3, 0.8, 0.99, 61);
    const std::vector<std::uint32_t> sites = {0, 400, 777, 1200, 1499};
    const PairTable table = PairReliabilities(net, sites, {});
    ASSERT_EQ(table.pairs.size(), 10u);
    for (const PairReliability& pair : table.pairs) {
        SCOPED_TRACE(testing::Message() << pair.from << " " << pair.to);
        Network between = net;
        between.sites.assign(net.vertexCount, Site{1, 0, false});
        between.sites[pair.from].terminal = between.sites[pair.to].terminal = true;
        ExactReport report;
        const EngineResult alone = ExactReliability(between, EngineChoice::Auto, {}, report);
        ASSERT_TRUE(alone.exact);
        EXPECT_EQ(pair.value.rLow, pair.value.rHigh);
        EXPECT_NEAR(pair.value.rLow, alone.value.rLow, 1e-13);
        EXPECT_NEAR(pair.value.uLow, alone.value.uLow, 1e-13 * alone.value.uLow);
    }
}

TEST(SweptPairs, RefusesWhatItCannotHold)
{
    const Network grid = GridNetwork(3, 4, 0.9);
    const std::vector<std::uint32_t> sites = {0, 5, 11};
    RunControl small;
    small.memoryBytes = 4096;
    EXPECT_THROW(SweptPairReliabilities(grid, sites, small), RangeError);
    // K18's frontier reaches 17 sites.
    EXPECT_THROW(SweptPairReliabilities(CompleteNetwork(18, 0.5), sites, {}), RangeError);
}

TEST(SweptPairs, StoppedBeforeTheSweepHasNoPairs)
{
    const std::atomic<bool> cancel{true};
    RunControl control;
    control.cancel = &cancel;
    const SweptPairs swept = SweptPairReliabilities(GridNetwork(3, 4, 0.9), {0, 5, 11}, control);
    EXPECT_TRUE(swept.interrupted);
    ASSERT_EQ(swept.values.size(), 9u);
    EXPECT_FALSE(swept.values[1].has_value());
    EXPECT_TRUE(swept.values[4].has_value());  // a site with itself
}

}  // namespace
