#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "exact/Polynomial.h"
#include "exact/TreeCounts.h"
#include "exact/TreeEngine.h"
#include "platform/Errors.h"
#include "support/SampleNetworks.h"
#include "support/TreeNetworks.h"

namespace {

// Every count along the heuristic's tree decomposition equals the sweep's, digit for digit,
// on one thread or two (the primes shared among them), parallel links included, with and
// without terminals.
TEST(TreeCounts, MatchTheSweepsCounts)
{
    std::mt19937 rng(71);
    std::vector<Network> nets = {PartialKTree(40, 3, 0.8, 0.5, 72), TwoSumTree(8, 0.5, 73),
                                 GridNetwork(4, 5, 0.5), CompleteNetwork(7, 0.5),
                                 NetworkOf(2, {{0, 1}, {0, 1}, {1, 0}}, 0.5)};
    for (int trial = 0; trial < 12; ++trial) {
        Network net = RandomTestNetwork(rng, 4 + trial % 7, 3 + trial % 9, true);
        for (Link& link : net.links)
            link = MakeLink(link.u, link.v, 0.5);
        std::erase_if(net.links, [](const Link& link) { return link.u == link.v; });
        if (ConnectedParts(net).size() == 1)
            nets.push_back(net);
    }
    // With terminals too: the subgraphs that join one, two or three of the sites.
    for (std::size_t i = 0, count = nets.size(); i < count; ++i) {
        Network net = nets[i];
        net.sites.assign(net.vertexCount, Site{1, 0, false});
        for (std::uint32_t t = 0; t <= i % 3; ++t)
            net.sites[(t * 7 + i) % net.vertexCount].terminal = true;
        nets.push_back(net);
    }
    for (const Network& net : nets) {
        SCOPED_TRACE(testing::Message() << net.vertexCount << " vertices, " << net.links.size()
                                        << " links, " << TerminalCount(net) << " terminals");
        const std::vector<Count> swept =
            ReliabilityPolynomial(net, RunControl{}, PolynomialMethod::Sweep);
        const EliminationPlan plan = PlanTreeDecomposition(net);
        for (const int threads : {1, 2}) {
            RunControl control;
            control.threads = threads;
            const std::vector<Count> tree = TreePolynomialCounts(net, plan, control);
            ASSERT_EQ(tree.size(), swept.size());
            for (std::size_t k = 0; k < swept.size(); ++k)
                EXPECT_EQ(CountText(tree[k]), CountText(swept[k])) << "N_" << k;
            EXPECT_EQ(CountText(TreeConnectedCount(net, plan, control)),
                      CountText(SumOfCounts(swept)));
        }
    }
}

// A partial 3-tree of 1,500 sites, far beyond the sweep: the count of its connected spanning
// subgraphs is R(1/2) * 2^m, so its leading digits are the tree engine's R at 1/2. The same
// between three of its sites, with a loop and a part apart whose links are free.
TEST(TreeCounts, CountWhatTheSweepCannotReach)
{
    Network between = PartialKTree(1500, 3, 0.8, 0.5, 74);
    between.sites.assign(between.vertexCount, Site{1, 0, false});
    for (const std::uint32_t t : {0u, 700u, 1499u})
        between.sites[t].terminal = true;
    between.vertexCount += 2;
    between.sites.resize(between.vertexCount, Site{1, 0, false});
    between.links.push_back(MakeLink(1500, 1501, 0.5));
    between.links.push_back(MakeLink(9, 9, 0.5));
    for (const Network& net : {PartialKTree(1500, 3, 0.8, 0.5, 74), between}) {
        SCOPED_TRACE(TerminalCount(net));
        const std::string count = CountText(ConnectedSubgraphCount(net, RunControl{}));
        const EngineResult r = TreeReliability(net, PlanTree(net), {});
        ASSERT_TRUE(r.exact);
        const double log10 =
            std::log10(r.value.rLow) + static_cast<double>(net.links.size()) * std::log10(2.0);
        EXPECT_EQ(count.size(), static_cast<std::size_t>(std::floor(log10)) + 1);
        const double leading = std::stod(count.substr(0, 15)) / 1e14;
        EXPECT_NEAR(leading, std::pow(10.0, log10 - std::floor(log10)), 1e-11);
    }
}

TEST(TreeCounts, SayWhatTheyCannotCount)
{
    const Network k16 = CompleteNetwork(16, 0.5);
    EXPECT_THROW(TreeConnectedCount(k16, PlanTreeDecomposition(k16), {}), RangeError);
    const Network tree = PartialKTree(200, 4, 0.8, 0.5, 75);
    const EliminationPlan plan = PlanTreeDecomposition(tree);
    RunControl tight;
    tight.memoryBytes = 4096;
    EXPECT_THROW(TreePolynomialCounts(tree, plan, tight), RangeError);  // its residues
    EXPECT_THROW(TreeConnectedCount(tree, plan, tight), RangeError);    // its tables
    const std::atomic<bool> cancel{true};
    RunControl cancelled;
    cancelled.cancel = &cancel;
    EXPECT_THROW(TreeConnectedCount(tree, plan, cancelled), Stopped);
}

}  // namespace
