#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "exact/Analyses.h"
#include "exact/ExactReliability.h"
#include "exact/Polynomial.h"
#include "platform/Errors.h"
#include "support/SampleNetworks.h"

namespace {

// The sum of the counts, in decimal: the number of connected spanning subgraphs.
std::string Sum(const std::vector<Count>& counts)
{
    return CountText(SumOfCounts(counts));
}

TEST(ReliabilityPolynomial, MatchesEnumerationExactly)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        const std::uint32_t n = 1 + trial % 8;
        Network net = RandomTestNetwork(rng, n, 2 + trial % 6, trial % 5 != 0);
        if (trial % 7 == 0)  // a loop: in a subgraph or not
            net.links.push_back(MakeLink(0, 0, 0.5));
        if (net.links.size() > 18)
            net.links.resize(18);
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const std::vector<std::uint64_t> expected = EnumeratedJoiningCounts(net);
        for (const PolynomialMethod method : {PolynomialMethod::Sweep, PolynomialMethod::Subsets}) {
            const std::vector<Count> counts = ReliabilityPolynomial(net, RunControl{}, method);
            ASSERT_EQ(counts.size(), expected.size());
            for (std::size_t k = 0; k < counts.size(); ++k)
                EXPECT_EQ(CountText(counts[k]), std::to_string(expected[k]))
                    << "k = " << k << (method == PolynomialMethod::Sweep ? ", sweep" : ", subsets");
        }
    }
}

// Connected labelled graphs on n vertices (the subgraphs of K_n that span and connect), for
// n = 1 to 7 and for n = 12; connected spanning subgraphs of the n x n grid, n = 1 to 5.
const char* const ConnectedLabelledGraphs[] = {"1", "1", "4", "38", "728", "26704", "1866256"};
const char* const ConnectedLabelledGraphs12 = "73354596206766622208";
const char* const GridConnectedSubgraphs[] = {"1", "5", "431", "555195", "10286937043"};

TEST(ReliabilityPolynomial, CountsThePublishedSequences)
{
    const auto& complete = ConnectedLabelledGraphs;
    for (std::uint32_t n = 1; n <= 7; ++n)
        for (const PolynomialMethod method : {PolynomialMethod::Sweep, PolynomialMethod::Subsets})
            EXPECT_EQ(Sum(ReliabilityPolynomial(CompleteNetwork(n, 0.5), RunControl{}, method)),
                      complete[n - 1])
                << "K" << n;
    // K12's 66 links need two primes: their remainders meet in counts above 2^61.
    EXPECT_EQ(Sum(ReliabilityPolynomial(CompleteNetwork(12, 0.5), RunControl{})),
              ConnectedLabelledGraphs12);
    const auto& grids = GridConnectedSubgraphs;
    for (std::uint32_t n = 1; n <= 5; ++n)
        EXPECT_EQ(Sum(ReliabilityPolynomial(GridNetwork(n, n, 0.5), RunControl{})), grids[n - 1])
            << n << "x" << n;
}

// ConnectedSubgraphCount of each network, its layers on two threads, is the sum of its
// polynomial's counts.
void ExpectCountsSumThePolynomials(const std::vector<Network>& networks)
{
    RunControl two;
    two.threads = 2;
    for (std::size_t i = 0; i < networks.size(); ++i)
        EXPECT_EQ(CountText(ConnectedSubgraphCount(networks[i], two)),
                  Sum(ReliabilityPolynomial(networks[i], RunControl{})))
            << "network " << i;
}

TEST(ConnectedSubgraphCount, IsTheSumOfThePolynomial)
{
    // The published sequences, then against the polynomial's own sweep on networks with
    // loops, parallel links and several parts, and on a grid whose layers go to two threads.
    const auto& complete = ConnectedLabelledGraphs;
    for (std::uint32_t n = 1; n <= 7; ++n)
        EXPECT_EQ(CountText(ConnectedSubgraphCount(CompleteNetwork(n, 0.5), RunControl{})),
                  complete[n - 1])
            << "K" << n;
    EXPECT_EQ(CountText(ConnectedSubgraphCount(CompleteNetwork(12, 0.5), RunControl{})),
              ConnectedLabelledGraphs12);
    const auto& grids = GridConnectedSubgraphs;
    for (std::uint32_t n = 1; n <= 5; ++n)
        EXPECT_EQ(CountText(ConnectedSubgraphCount(GridNetwork(n, n, 0.5), RunControl{})),
                  grids[n - 1])
            << n << "x" << n;
    std::mt19937 rng(31);
    std::vector<Network> networks;
    for (int trial = 0; trial < 120; ++trial) {
        Network net = RandomTestNetwork(rng, 1 + trial % 12, 2 + trial % 9, trial % 4 != 0);
        if (trial % 5 == 0)
            net.links.push_back(MakeLink(0, 0, 0.5));
        networks.push_back(net);
    }
    networks.push_back(GridNetwork(9, 9, 0.5));
    ExpectCountsSumThePolynomials(networks);
}

TEST(ConnectedSubgraphCount, JoinsTheTerminalsAsThePolynomialSums)
{
    // Random networks with two or more terminals, some apart, some with loops; grids, their
    // layers on two threads; and a path whose terminals are joined with more than a word of
    // links still to come, each counted either way.
    std::mt19937 rng(37);
    std::vector<Network> networks;
    for (int trial = 0; trial < 150; ++trial) {
        const std::uint32_t n = 2 + trial % 11;
        Network net = RandomTestNetwork(rng, n, 2 + trial % 8, trial % 5 != 0);
        if (trial % 7 == 0)
            net.links.push_back(MakeLink(1, 1, 0.5));
        net.sites.assign(n, Site{1, 0, false});
        for (std::uint32_t i = 0; i < 2 + trial % (n - 1); ++i)
            net.sites[(trial * 5 + i * 3) % n].terminal = true;
        networks.push_back(net);
    }
    for (const std::vector<std::uint32_t>& terminals :
         std::vector<std::vector<std::uint32_t>>{{0, 1}, {0, 80}, {0, 40, 80}}) {
        Network grid = GridNetwork(9, 9, 0.5);
        grid.sites.assign(grid.vertexCount, Site{1, 0, false});
        for (const std::uint32_t t : terminals)
            grid.sites[t].terminal = true;
        networks.push_back(grid);
    }
    Network path;  // joined mid-sweep, 74 links still to come
    path.vertexCount = 150;
    for (std::uint32_t x = 0; x + 1 < path.vertexCount; ++x)
        path.links.push_back(MakeLink(x, x + 1, 0.5));
    path.sites.assign(path.vertexCount, Site{1, 0, false});
    path.sites[74].terminal = path.sites[75].terminal = true;
    networks.push_back(path);
    ExpectCountsSumThePolynomials(networks);
}

TEST(ReliabilityPolynomial, CountsTheSubgraphsThatJoinTheTerminals)
{
    // Random networks, some apart and some with loops, two to all of their sites terminals:
    // the counts against enumeration, exactly, and evaluated against the engine's R_K.
    std::mt19937 rng(23);
    for (int trial = 0; trial < 300; ++trial) {
        const std::uint32_t n = 2 + trial % 8;
        Network net = RandomTestNetwork(rng, n, 2 + trial % 7, trial % 6 != 0);
        if (trial % 9 == 0)
            net.links.push_back(MakeLink(1, 1, 0.5));
        if (net.links.size() > 16)
            net.links.resize(16);
        net.sites.assign(n, Site{1, 0, false});
        std::vector<std::uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        std::shuffle(order.begin(), order.end(), rng);
        for (std::uint32_t i = 0; i < 2 + trial % (n - 1); ++i)
            net.sites[order[i]].terminal = true;
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const std::vector<std::uint64_t> expected = EnumeratedJoiningCounts(net);
        const std::vector<Count> counts = ReliabilityPolynomial(net, RunControl{});
        ASSERT_EQ(counts.size(), expected.size());
        for (std::size_t k = 0; k < counts.size(); ++k)
            EXPECT_EQ(CountText(counts[k]), std::to_string(expected[k])) << "k = " << k;
        if (trial % 10 != 0)
            continue;
        const double p = 0.83;
        const std::size_t m = net.links.size();
        double r = 0;
        for (std::size_t k = 0; k <= m; ++k)
            r += static_cast<double>(expected[k]) * std::pow(p, k) * std::pow(1 - p, m - k);
        ExactReport report;
        EXPECT_NEAR(
            ExactReliability(WithEveryLinkAt(net, p), EngineChoice::Auto, RunControl{}, report)
                .value.rLow,
            r, 1e-12);
    }
    // Failing sites make R no polynomial in p alone.
    Network failing = GridNetwork(2, 2, 0.5);
    failing.sites.assign(4, Site{0.9, 0.1, true});
    EXPECT_THROW(ReliabilityPolynomial(failing, RunControl{}), RangeError);
}

TEST(ReliabilityPolynomial, EvaluatesToTheEnginesReliability)
{
    for (const Network& net : {GridNetwork(6, 6, 0.5), DodecahedronNetwork(0.5)}) {
        const std::vector<Count> counts = ReliabilityPolynomial(net, RunControl{});
        const std::size_t m = net.links.size();
        for (const double p : {0.3, 0.9, 0.999}) {
            long double r = 0;
            for (std::size_t k = 0; k <= m; ++k) {
                long double count = 0;
                for (std::size_t w = counts[k].size(); w-- > 0;)
                    count = count * 18446744073709551616.0L + counts[k][w];
                r += count * std::pow(static_cast<long double>(p), k) *
                     std::pow(static_cast<long double>(1 - p), m - k);
            }
            ExactReport report;
            const double exact =
                ExactReliability(WithEveryLinkAt(net, p), EngineChoice::Auto, RunControl{}, report)
                    .value.rLow;
            EXPECT_NEAR(static_cast<double>(r), exact, 1e-12) << p;
        }
    }
}

TEST(ReliabilityPolynomial, SaysWhatItCannotCount)
{
    EXPECT_THROW(ReliabilityPolynomial(Network{}, RunControl{}), RangeError);
    RunControl tight;
    tight.memoryBytes = 4096;
    EXPECT_THROW(ReliabilityPolynomial(GridNetwork(6, 6, 0.5), tight), RangeError);
    Network corners = GridNetwork(6, 6, 0.5);
    corners.sites.assign(36, Site{1, 0, false});
    corners.sites[0].terminal = corners.sites[35].terminal = true;
    EXPECT_THROW(ReliabilityPolynomial(corners, tight), RangeError);
    const std::atomic<bool> cancel{true};
    RunControl cancelled;
    cancelled.cancel = &cancel;
    EXPECT_THROW(ReliabilityPolynomial(GridNetwork(4, 4, 0.5), cancelled), Stopped);
    // Apart: nothing connects every site.
    const std::vector<Count> apart =
        ReliabilityPolynomial(NetworkOf(4, {{0, 1}, {2, 3}}, 0.5), RunControl{});
    EXPECT_EQ(Sum(apart), "0");
}

TEST(CountText, WritesEveryDigit)
{
    EXPECT_EQ(CountText({0}), "0");
    EXPECT_EQ(CountText({10000000000000000000ull}), "10000000000000000000");
    EXPECT_EQ(CountText({0, 1}), "18446744073709551616");
    EXPECT_EQ(CountText({0, 0, 1}), "340282366920938463463374607431768211456");
}

}  // namespace
