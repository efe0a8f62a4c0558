#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "exact/Augment.h"
#include "platform/Errors.h"
#include "support/SampleNetworks.h"

namespace {

// R and 1 - R agree with enumeration to 1e-12 relative (of the smaller one).
void ExpectEnumerated(const Bounds& value, const Network& net)
{
    const auto [r, u] = EnumeratedTerminalReliability(net);
    EXPECT_NEAR(value.rLow, r, 1e-12 * r + 1e-300);
    EXPECT_NEAR(value.uLow, u, 1e-12 * u + 1e-300);
}

// Small networks, all-terminal and with terminals and failing sites, some not connected.
std::vector<Network> AugmentNetworks()
{
    std::vector<Network> nets = {NetworkOf(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, 0.9),
                                 WheelNetwork(4, 0.7)};
    std::mt19937 rng(5);
    for (int i = 0; i < 12; ++i) {
        const auto n = static_cast<std::uint32_t>(3 + i % 4);
        Network net = RandomTestNetwork(rng, n, 2, i % 4 != 3);
        if (i % 2 == 1)
            net = WithRandomSites(net, rng, 0.5, true);
        nets.push_back(net);
    }
    return nets;
}

TEST(Augment, EachRowIsTheReliabilityWithTheLinkAdded)
{
    int index = 0;
    for (const Network& net : AugmentNetworks()) {
        SCOPED_TRACE("network " + std::to_string(index++));
        const std::vector<NewLink> candidates = UnlinkedPairs(net, 0.8);
        const AugmentTable table = AugmentedReliabilities(net, candidates, false, {});
        EXPECT_FALSE(table.interrupted);
        ExpectEnumerated(table.base, net);
        ASSERT_EQ(table.rows.size(), candidates.size());
        for (const AugmentRow& row : table.rows) {
            const Network with = WithLink(net, row.link);
            ExpectEnumerated(row.value, with);
            EXPECT_NEAR(row.gain, row.value.rLow - table.base.rLow, 1e-12);
            EXPECT_GE(row.gain, -1e-15);
        }
        for (std::size_t k = 1; k < table.rows.size(); ++k)
            EXPECT_GE(table.rows[k - 1].gain, table.rows[k].gain);
    }
}

TEST(Augment, UnlinkedPairsSkipLinkedAndDeadLinks)
{
    Network net = NetworkOf(4, {{0, 1}, {1, 0}, {2, 3}}, 0.9);
    net.links.push_back(MakeLink(0, 2, 0));  // never works: no link
    net.links.push_back(MakeLink(3, 3, 0.9));  // a loop links no pair
    const std::vector<NewLink> pairs = UnlinkedPairs(net, 0.5);
    ASSERT_EQ(pairs.size(), 4u);  // 6 pairs, 0-1 and 2-3 linked
    EXPECT_EQ(UnlinkedPairCount(net), 4u);
    EXPECT_EQ(UnlinkedPairCount(Network{1, {}, {}}), 0u);
    EXPECT_EQ(UnlinkedPairCount(Network{0, {}, {}}), 0u);
    for (const NewLink& link : pairs) {
        EXPECT_FALSE(link.u == 0 && link.v == 1);
        EXPECT_FALSE(link.u == 2 && link.v == 3);
        EXPECT_EQ(link.p, 0.5);
    }
}

// By cost: a cheap small gain beats a dear large one.
TEST(Augment, ByCostRanksGainPerCost)
{
    const Network path = NetworkOf(4, {{0, 1}, {1, 2}, {2, 3}}, 0.9);
    const std::vector<NewLink> candidates = {{0, 3, 0.9, 10}, {0, 2, 0.9, 1}};
    const AugmentTable byGain = AugmentedReliabilities(path, candidates, false, {});
    const AugmentTable byCost = AugmentedReliabilities(path, candidates, true, {});
    EXPECT_EQ(byGain.rows.front().link.v, 3u);  // closing the whole ring gains most
    EXPECT_EQ(byCost.rows.front().link.v, 2u);
}

TEST(Augment, GreedyAddsUntilTheRequirementIsMet)
{
    // A path of five sites at 0.9: R = 0.6561.
    const Network path = NetworkOf(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, 0.9);
    const std::vector<NewLink> candidates = UnlinkedPairs(path, 0.9);
    const AugmentPlan plan = GreedyAugmentation(path, candidates, 0.95, false, {});
    ASSERT_TRUE(plan.reached);
    ASSERT_FALSE(plan.steps.empty());
    Network built = path;
    double before = plan.base.rLow;
    for (const AugmentRow& step : plan.steps) {
        built = WithLink(built, step.link);
        ExpectEnumerated(step.value, built);
        EXPECT_GT(step.value.rLow, before);
        before = step.value.rLow;
    }
    EXPECT_GE(plan.steps.back().value.rLow, 0.95);
    // One link fewer falls short: the greedy stops as soon as the requirement is met.
    if (plan.steps.size() > 1) {
        EXPECT_LT(plan.steps[plan.steps.size() - 2].value.rLow, 0.95);
    }

    // A requirement no candidate can reach: every gain taken, then the plan says so.
    const AugmentPlan short_ = GreedyAugmentation(path, {{0, 4, 0.9, 1}}, 0.999, false, {});
    EXPECT_FALSE(short_.reached);
    EXPECT_EQ(short_.steps.size(), 1u);
    // Already met: nothing to add.
    const AugmentPlan met = GreedyAugmentation(path, candidates, 0.5, false, {});
    EXPECT_TRUE(met.reached);
    EXPECT_TRUE(met.steps.empty());
}

TEST(Augment, StoppedBeforeTheBaseThrows)
{
    std::atomic<bool> cancel{true};
    RunControl control;
    control.cancel = &cancel;
    const Network grid = GridNetwork(3, 3, 0.9);
    EXPECT_THROW(AugmentedReliabilities(grid, UnlinkedPairs(grid, 0.9), false, control), Stopped);
}

}  // namespace
