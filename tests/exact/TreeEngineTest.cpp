#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>

#include "exact/FrontierEngine.h"
#include "exact/FrontierMoves.h"
#include "exact/TreeEngine.h"
#include "platform/Errors.h"
#include "support/ExactExpect.h"
#include "support/SampleNetworks.h"
#include "support/TreeNetworks.h"

namespace {

// The engine alone, along its own plan, whose decomposition must be one of the network.
EngineResult Tree(const Network& net, const RunControl& control = {})
{
    const EliminationPlan plan = PlanTree(net);
    EXPECT_EQ(DecompositionFault(net, DecompositionOf(plan)), "");
    return TreeReliability(net, plan, control);
}

// The engine on its own takes what the reductions would have removed first: loops, parallel
// links, links that never or always work, sites apart, terminals that fail.
TEST(TreeEngine, MatchesEnumerationOnSmallMultigraphs)
{
    std::mt19937 rng(3434);
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const auto n = static_cast<std::uint32_t>(1 + trial % 8);
        Network net = RandomTestNetwork(rng, n, std::min<std::uint32_t>(10 - n, n + trial % 4),
                                        trial % 4 != 0);
        if (trial % 6 == 0)
            net.links.push_back(MakeLink(n - 1, n - 1, 0.5));
        if (trial % 2 == 1)
            net = WithRandomSites(net, rng, 0.2 + 0.1 * (trial % 7), trial % 4 == 1);
        const auto [r, u] = EnumeratedTerminalReliability(net);
        ExpectExact(Tree(net), r, u);
    }
}

// R and 1 - R alike, to 1e-13, on networks the frontier engine sweeps too.
TEST(TreeEngine, MatchesTheFrontierEngine)
{
    std::mt19937 rng(43);
    const Network nets[] = {
        RandomNetwork(40, 70, 0.95, 1),
        PartialKTree(150, 3, 0.8, 0.99, 2),
        TwoSumTree(30, 0.9, 3),
        GridNetwork(5, 8, 0.9),
        WithRandomSites(RandomNetwork(35, 60, 0.9, 4), rng, 0.2, true),
        WithRandomSites(PartialKTree(120, 3, 0.8, 0.999, 5), rng, 0.05, true),
        WithRandomSites(TwoSumTree(25, 0.99, 6), rng, 0.1, false),
    };
    for (const Network& net : nets) {
        SCOPED_TRACE(testing::Message() << net.vertexCount << " vertices, " << net.links.size()
                                        << " links, " << net.sites.size() << " sites");
        const EngineResult frontier = FrontierReliability(net, PlanFrontier(net), {});
        const EngineResult tree = Tree(net);
        ASSERT_TRUE(frontier.exact);
        ASSERT_TRUE(tree.exact);
        EXPECT_NEAR(tree.value.rLow, frontier.value.rLow, 1e-13 * frontier.value.rLow);
        EXPECT_NEAR(tree.value.uLow, frontier.value.uLow, 1e-13 * frontier.value.uLow);
    }
}

// Large joins share their pairs among threads: the same value on one thread or two.
TEST(TreeEngine, ThreadsShareLargeJoins)
{
    std::mt19937 rng(44);
    for (const Network& net :
         {PartialKTree(100, 6, 0.9, 0.9, 17),
          WithRandomSites(PartialKTree(100, 5, 0.9, 0.95, 18), rng, 0.1, true)}) {
        RunControl one;
        one.threads = 1;
        RunControl two;
        two.threads = 2;
        const EliminationPlan plan = PlanTree(net);
        const EngineResult a = TreeReliability(net, plan, one);
        const EngineResult b = TreeReliability(net, plan, two);
        ASSERT_TRUE(a.exact && b.exact);
        // Tables of thousands of states: joins of millions of pairs, shared.
        EXPECT_GT(a.work.states, 100000u);
        EXPECT_NEAR(b.value.rLow, a.value.rLow, 1e-13 * a.value.rLow);
        EXPECT_NEAR(b.value.uLow, a.value.uLow, 1e-13 * a.value.uLow);
    }
}

// A cycle of 3,000 sites, beyond any enumeration: R = p^n + n p^(n-1) q, and 1 - R the
// chance of two failures or more, summed term by term.
TEST(TreeEngine, KeepsEveryDigitOnALongCycle)
{
    const std::uint32_t n = 3000;
    const double p = 0.9999;
    const double q = 1 - p;
    Network net;
    net.vertexCount = n;
    for (std::uint32_t x = 0; x < n; ++x)
        net.links.push_back(MakeLink(x, (x + 1) % n, p));
    const double r = std::pow(p, n) + n * std::pow(p, n - 1) * q;
    double u = 0;
    for (std::uint32_t k = 2; k <= n; ++k)
        u += std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                      k * std::log(q) + (n - k) * std::log(p));
    const EngineResult result = Tree(net);
    EXPECT_EQ(result.work.treeWidth, 2u);
    EXPECT_NEAR(result.value.rLow, r, 1e-12);
    EXPECT_NEAR(result.value.uLow, u, 1e-11 * u);
}

// Under a memory limit that takes states away, and once stopped, the interval still holds R.
TEST(TreeEngine, AnIntervalHoldsRWhenStatesAreDroppedOrTheRunStops)
{
    std::mt19937 rng(7);
    for (const Network& net :
         {PartialKTree(300, 5, 0.8, 0.999, 8),
          WithRandomSites(PartialKTree(200, 4, 0.8, 0.99, 9), rng, 0.1, true)}) {
        const EngineResult exact = Tree(net);
        ASSERT_TRUE(exact.exact);
        const double r = exact.value.rLow;
        const double u = exact.value.uLow;
        RunControl tight;
        tight.memoryBytes = 4096;
        std::atomic<bool> cancel{true};
        RunControl stopped;
        stopped.cancel = &cancel;
        for (const RunControl& control : {tight, stopped}) {
            const EngineResult bounded = Tree(net, control);
            EXPECT_FALSE(bounded.exact);
            EXPECT_EQ(bounded.interrupted, control.cancel != nullptr);
            ExpectHolds(bounded.value, r, u);
            if (control.cancel == nullptr) {  // the states kept still say something
                EXPECT_LT(bounded.value.rHigh - bounded.value.rLow, 0.5);
            }
        }
    }
}

// A table being summed sheds its least probable states once it reaches the room the limit
// leaves (a join's threads hand theirs to the first as they fill their share): what the
// tables hold stays within the limit, and the interval holds R.
TEST(TreeEngine, TablesBeingSummedStayWithinTheLimit)
{
    std::mt19937 rng(45);
    for (const Network& net :
         {PartialKTree(100, 6, 0.9, 0.9, 17),
          WithRandomSites(PartialKTree(100, 5, 0.9, 0.95, 18), rng, 0.1, true)}) {
        const EliminationPlan plan = PlanTree(net);
        const EngineResult exact = TreeReliability(net, plan, RunControl{});
        ASSERT_TRUE(exact.exact);
        for (const int threads : {1, 2}) {
            RunControl tight;
            tight.threads = threads;
            tight.memoryBytes = exact.work.peakBytes / 4;
            const EngineResult bounded = TreeReliability(net, plan, tight);
            EXPECT_FALSE(bounded.exact);
            EXPECT_LE(bounded.work.peakBytes, tight.memoryBytes * 11 / 10) << threads << " threads";
            ExpectHolds(bounded.value, exact.value.rLow, exact.value.uLow);
            EXPECT_LT(bounded.value.uHigh - bounded.value.uLow, 0.2 * exact.value.uLow);
        }
    }
}

// dR/dp of every link by the pass back through the tables: the frontier's moves give the
// same, to rounding of the largest (a derivative is a difference of adjoints), between all
// sites and between terminals.
TEST(TreeEngine, DerivativesMatchTheFrontierMoves)
{
    std::mt19937 rng(15);
    std::vector<Network> networks{RandomNetwork(30, 50, 0.9, 11),
                                  PartialKTree(120, 3, 0.8, 0.99, 12), TwoSumTree(20, 0.95, 13)};
    for (std::size_t k = 0; k < 3; ++k)
        networks.push_back(WithRandomSites(networks[k], rng, 0.05, false));
    for (const Network& net : networks) {
        SCOPED_TRACE(testing::Message() << net.vertexCount << " vertices");
        const FrontierPlan plan = PlanFrontier(net);
        const LinkDerivatives moved =
            MovedDerivatives(net, plan, BuildFrontierMoves(net, plan, {}));
        const std::optional<LinkDerivatives> tree = TreeDerivatives(net, PlanTree(net), {});
        ASSERT_TRUE(tree.has_value());
        EXPECT_NEAR(tree->reliability, moved.reliability, 1e-13);
        ASSERT_EQ(tree->derivative.size(), moved.derivative.size());
        for (std::size_t e = 0; e < moved.derivative.size(); ++e)
            EXPECT_NEAR(tree->derivative[e], moved.derivative[e], 1e-12) << "link " << e;
        if (AllTerminal(net))
            continue;
        // Between terminals, each perfect site's too: R less R with it failed.
        std::vector<double> sites;
        ASSERT_TRUE(TreeDerivatives(net, PlanTree(net), {}, &sites).has_value());
        const std::optional<TreeChanges> changed = TreeSitesChanged(net, PlanTree(net), {});
        ASSERT_TRUE(changed.has_value());
        for (std::uint32_t x = 0; x < net.vertexCount; ++x)
            EXPECT_NEAR(sites[x], changed->works[x].rLow - changed->fails[x].rLow, 1e-12)
                << "site " << x;
    }
    // Not where it does not hold: a link that always works.
    Network perfect = RandomNetwork(10, 15, 0.9, 14);
    perfect.links[3] = MakeLink(perfect.links[3].u, perfect.links[3].v, 1);
    EXPECT_FALSE(TreeDerivatives(perfect, PlanTree(perfect), {}).has_value());
}

// With sites that fail, every link's and every site's derivative is R with it working less R
// with it failed, by enumeration: on small multigraphs (loops, parallel links, sites that never
// or always fail, terminals among them), and on larger ones whose joins meet successes on both
// sides, against the frontier's moves and the tree's own changes.
TEST(TreeEngine, DerivativesOfLinksAndSitesThatFail)
{
    std::mt19937 rng(61);
    const auto expectDerivatives = [](const Network& net, const LinkDerivatives& tree,
                                      const std::vector<double>& sites, const auto& reliability) {
        Network changed = net;
        for (std::size_t e = 0; e < net.links.size(); ++e) {
            const Link link = net.links[e];
            changed.links[e] = MakeLink(link.u, link.v, 1);
            const double works = reliability(changed);
            changed.links[e] = MakeLink(link.u, link.v, 0);
            const double fails = reliability(changed);
            changed.links[e] = link;
            EXPECT_NEAR(tree.derivative[e], works - fails, 1e-12) << "link " << e;
        }
        for (std::uint32_t x = 0; x < net.vertexCount; ++x) {
            const Site site = net.sites[x];
            changed.sites[x] = Site{1, 0, site.terminal};
            const double works = reliability(changed);
            changed.sites[x] = Site{0, 1, site.terminal};
            const double fails = reliability(changed);
            changed.sites[x] = site;
            EXPECT_NEAR(sites[x], works - fails, 1e-12) << "site " << x;
        }
    };
    for (int trial = 0; trial < 120; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const auto n = static_cast<std::uint32_t>(2 + trial % 5);
        Network net =
            RandomTestNetwork(rng, n, std::min<std::uint32_t>(9 - n, n + trial % 3), true);
        if (trial % 5 == 0)
            net.links.push_back(MakeLink(n - 1, n - 1, 0.5));
        for (Link& link : net.links)  // the pass back takes links strictly between 0 and 1
            if (link.p == 0 || link.p == 1)
                link = MakeLink(link.u, link.v, link.p == 0 ? 0.3 : 0.8);
        net = WithRandomSites(net, rng, 0.3, true);
        std::vector<double> sites;
        const std::optional<LinkDerivatives> tree = TreeDerivatives(net, PlanTree(net), {}, &sites);
        ASSERT_TRUE(tree.has_value());
        EXPECT_NEAR(tree->reliability, EnumeratedTerminalReliability(net).first, 1e-13);
        expectDerivatives(net, *tree, sites, [](const Network& changed) {
            return EnumeratedTerminalReliability(changed).first;
        });
    }
    // Two terminals joined by paths of two links: the tables of the paths each join them,
    // and meet at the terminals' bag.
    Network theta;
    theta.vertexCount = 5;
    for (std::uint32_t x = 2; x < 5; ++x) {
        theta.links.push_back(MakeLink(0, x, 0.5 + 0.1 * x));
        theta.links.push_back(MakeLink(x, 1, 0.9 - 0.1 * x));
    }
    theta.sites = {
        {0.9, 0.1, true}, {0.8, 0.2, true}, {0.7, 0.3, false}, {1, 0, false}, {0.6, 0.4, false}};
    const Network nets[] = {theta,
                            WithRandomSites(PartialKTree(30, 3, 0.8, 0.95, 62), rng, 0.15, true),
                            WithRandomSites(TwoSumTree(6, 0.9, 63), rng, 0.2, true)};
    for (const Network& net : nets) {
        SCOPED_TRACE(testing::Message() << net.vertexCount << " vertices");
        const EliminationPlan plan = PlanTree(net);
        std::vector<double> sites;
        const std::optional<LinkDerivatives> tree = TreeDerivatives(net, plan, {}, &sites);
        ASSERT_TRUE(tree.has_value());
        const std::optional<LinkDerivatives> linksOnly = TreeDerivatives(net, plan, {});
        ASSERT_TRUE(linksOnly.has_value());
        EXPECT_EQ(linksOnly->reliability, tree->reliability);
        expectDerivatives(net, *tree, sites, [&](const Network& changed) {
            return TreeReliability(changed, plan, {}).value.rLow;
        });
        for (std::size_t e = 0; e < net.links.size(); ++e)
            EXPECT_NEAR(linksOnly->derivative[e], tree->derivative[e], 1e-13) << "link " << e;
    }
}

// net with the two sites a and b its terminals, every site as it is (perfect without sites).
Network Between(const Network& net, std::uint32_t a, std::uint32_t b)
{
    Network pair = net;
    if (pair.sites.empty())
        pair.sites.assign(net.vertexCount, Site{1, 0, false});
    for (Site& site : pair.sites)
        site.terminal = false;
    pair.sites[a].terminal = pair.sites[b].terminal = true;
    return pair;
}

// Every pair from one sweep of the subtrees off their paths: each as the engine gives it
// with the pair its terminals, to 1e-13, and the same on one thread or two; with perfect
// sites and with failing ones (some never working, some terminals among them).
TEST(TreeEngine, PairsShareTheSubtreesOffTheirPaths)
{
    std::mt19937 rng(51);
    std::vector<Network> nets = {PartialKTree(300, 3, 0.8, 0.99, 52), TwoSumTree(40, 0.9, 53),
                                 PartialKTree(50, 4, 0.7, 0.9, 54)};
    for (int trial = 0; trial < 30; ++trial) {  // loops, parallel links, p of 0 and 1
        Network net = RandomTestNetwork(rng, 3 + trial % 6, 4 + trial % 5, true);
        net.links.push_back(MakeLink(0, 0, 0.5));
        nets.push_back(net);
    }
    const std::size_t perfect = nets.size();
    for (std::size_t k = 0; k < perfect; ++k)
        nets.push_back(WithRandomSites(nets[k], rng, 0.5, true));
    for (const Network& net : nets) {
        SCOPED_TRACE(testing::Message() << net.vertexCount << " vertices, " << net.links.size()
                                        << " links");
        std::vector<std::uint32_t> sites;
        for (std::uint32_t v = 0; v < net.vertexCount; v += 1 + net.vertexCount / 9)
            sites.push_back(v);
        const EliminationPlan plan = PlanTree(net);
        RunControl one;
        one.threads = 1;
        const SweptPairs a = TreePairReliabilities(net, plan, sites, one);
        RunControl two;
        two.threads = 2;
        const SweptPairs b = TreePairReliabilities(net, plan, sites, two);
        ASSERT_FALSE(a.interrupted);
        const std::size_t k = sites.size();
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = 0; j < k; ++j) {
                ASSERT_TRUE(a.values[i * k + j] && b.values[i * k + j]);
                const Bounds& value = *a.values[i * k + j];
                EXPECT_EQ(value.rLow, b.values[i * k + j]->rLow);
                EXPECT_EQ(value.uLow, b.values[i * k + j]->uLow);
                EXPECT_EQ(value.rLow, a.values[j * k + i]->rLow);
                if (i == j) {
                    EXPECT_EQ(value.rLow, 1.0);
                }
                if (i >= j)
                    continue;
                const EngineResult alone = Tree(Between(net, sites[i], sites[j]));
                ASSERT_TRUE(alone.exact);
                EXPECT_EQ(value.rLow, value.rHigh);
                EXPECT_NEAR(value.rLow, alone.value.rLow, 1e-13 * alone.value.rLow + 1e-300)
                    << sites[i] << " - " << sites[j];
                EXPECT_NEAR(value.uLow, alone.value.uLow, 1e-13 * alone.value.uLow + 1e-300)
                    << sites[i] << " - " << sites[j];
            }
    }
}

// Under a tight memory limit each pair's interval holds its R; stopped, no pair is given;
// a bag beyond the engine's reach with terminals is refused.
TEST(TreeEngine, PairsHoldUnderALimitAndStop)
{
    const Network net = PartialKTree(200, 5, 0.8, 0.99, 55);
    const std::vector<std::uint32_t> sites{0, 50, 199};
    const EliminationPlan plan = PlanTree(net);
    RunControl tight;
    tight.memoryBytes = 4096;
    const SweptPairs bounded = TreePairReliabilities(net, plan, sites, tight);
    bool narrowed = false;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = i + 1; j < 3; ++j) {
            const EngineResult exact = Tree(Between(net, sites[i], sites[j]));
            ASSERT_TRUE(bounded.values[i * 3 + j].has_value());
            const Bounds& value = *bounded.values[i * 3 + j];
            narrowed = narrowed || value.rLow < value.rHigh;
            ExpectHolds(value, exact.value.rLow, exact.value.uLow);
        }
    EXPECT_TRUE(narrowed);
    std::atomic<bool> cancel{true};
    RunControl stopped;
    stopped.cancel = &cancel;
    const SweptPairs none = TreePairReliabilities(net, plan, sites, stopped);
    EXPECT_TRUE(none.interrupted);
    EXPECT_FALSE(none.values[1].has_value());
    const Network k13 = CompleteNetwork(13, 0.9);
    EXPECT_THROW(TreePairReliabilities(k13, PlanTree(k13), {0, 1}, {}), RangeError);
}

// What the engine gives for net with one site or link changed.
Bounds Changed(Network net, std::optional<Site> site, std::uint32_t at, double p = 0)
{
    if (site)
        net.sites[at] = *site;
    else
        net.links[at] = MakeLink(net.links[at].u, net.links[at].v, p);
    const EngineResult result = Tree(net);
    EXPECT_TRUE(result.exact);
    return result.value;
}

void ExpectClose(const Bounds& value, const Bounds& expected)
{
    EXPECT_EQ(value.rLow, value.rHigh);
    EXPECT_NEAR(value.rLow, expected.rLow, 1e-13 * expected.rLow + 1e-300);
    EXPECT_NEAR(value.uLow, expected.uLow, 1e-13 * expected.uLow + 1e-300);
}

// R with each site working and failed, and each link perfect and absent, in turn, each change
// sweeping only the bags that hold it and the path to the root: as the engine gives it with
// that change, to 1e-13, and the same on one thread or two; with terminals, perfect sites or
// failing ones.
TEST(TreeEngine, ChangesSweepOnlyTheirPaths)
{
    std::mt19937 rng(61);
    std::vector<Network> nets = {
        WithRandomSites(PartialKTree(120, 3, 0.8, 0.99, 62), rng, 0.02, false),
        WithRandomSites(TwoSumTree(20, 0.9, 63), rng, 0.05, true),
        WithRandomSites(PartialKTree(40, 4, 0.7, 0.9, 64), rng, 0.1, true)};
    for (int trial = 0; trial < 40; ++trial) {  // loops, parallel links, p of 0 and 1
        Network net = RandomTestNetwork(rng, 3 + trial % 7, 3 + trial % 6, true);
        net.links.push_back(MakeLink(0, 0, 0.5));
        net = WithRandomSites(net, rng, 0.3, trial % 2 == 0);
        if (AllTerminal(net))  // not every site a terminal
            net.sites.back().terminal = false;
        nets.push_back(net);
    }
    for (const Network& net : nets) {
        SCOPED_TRACE(testing::Message()
                     << net.vertexCount << " vertices, " << net.links.size() << " links");
        const EliminationPlan plan = PlanTree(net);
        RunControl one;
        one.threads = 1;
        RunControl two;
        two.threads = 2;
        const Bounds whole = Tree(net).value;
        // Every site and link of the small ones, some of the others'.
        const std::uint32_t stride = net.vertexCount > 30 ? 7 : 1;
        for (const bool links : {false, true}) {
            const auto changed = [&](const RunControl& control) {
                return links ? TreeLinksChanged(net, plan, control)
                             : TreeSitesChanged(net, plan, control);
            };
            const std::optional<TreeChanges> a = changed(one);
            const std::optional<TreeChanges> b = changed(two);
            ASSERT_TRUE(a && b);
            ExpectClose(a->value, whole);
            const std::uint32_t count = links ? net.links.size() : net.vertexCount;
            ASSERT_EQ(a->works.size(), count);
            for (std::uint32_t i = 0; i < count; i += stride) {
                SCOPED_TRACE(testing::Message() << (links ? "link " : "site ") << i);
                EXPECT_EQ(a->works[i].rLow, b->works[i].rLow);
                EXPECT_EQ(a->fails[i].uLow, b->fails[i].uLow);
                if (links) {
                    ExpectClose(a->works[i], Changed(net, std::nullopt, i, 1));
                    ExpectClose(a->fails[i], Changed(net, std::nullopt, i, 0));
                    continue;
                }
                const bool terminal = net.sites[i].terminal;
                ExpectClose(a->works[i], Changed(net, Site{1, 0, terminal}, i));
                if (terminal)
                    EXPECT_EQ(a->fails[i].rHigh, 0.0);
                else
                    ExpectClose(a->fails[i], Changed(net, Site{0, 1, false}, i));
            }
        }
    }
    // Not between all sites; none when states are dropped, and stopped, it says so.
    const Network all = PartialKTree(50, 3, 0.8, 0.9, 65);
    EXPECT_FALSE(TreeSitesChanged(all, PlanTree(all), {}).has_value());
    EXPECT_FALSE(TreeLinksChanged(all, PlanTree(all), {}).has_value());
    const Network between = WithRandomSites(PartialKTree(200, 5, 0.8, 0.99, 66), rng, 0.1, false);
    RunControl tight;
    tight.memoryBytes = 4096;
    EXPECT_FALSE(TreeSitesChanged(between, PlanTree(between), tight).has_value());
    std::atomic<bool> cancel{true};
    RunControl stopped;
    stopped.cancel = &cancel;
    EXPECT_THROW(TreeLinksChanged(between, PlanTree(between), stopped), Stopped);
}

TEST(TreeEngine, RefusesBagsBeyondItsReach)
{
    const Network k17 = CompleteNetwork(17, 0.9);
    const EliminationPlan plan = PlanTree(k17);
    EXPECT_EQ(plan.width, 16u);
    EXPECT_NE(TreeRefusal(k17, plan).find("tree decomposition of width 16; the tree engine "
                                          "reaches 14"),
              std::string::npos);
    EXPECT_THROW(TreeReliability(k17, plan, {}), RangeError);
}

}  // namespace
