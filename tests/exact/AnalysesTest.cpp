#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "exact/Analyses.h"
#include "exact/ExactReliability.h"
#include "exact/Groups.h"
#include "platform/Errors.h"
#include "support/SampleNetworks.h"
#include "support/TreeNetworks.h"

namespace {

Network Cycle(std::uint32_t n, double p)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
    for (std::uint32_t i = 0; i < n; ++i)
        ends.push_back({i, (i + 1) % n});
    return NetworkOf(n, ends, p);
}

double CycleReliability(int n, double p)
{
    return std::pow(p, n) + n * std::pow(p, n - 1) * (1 - p);
}

Bounds ExactBoundsOf(const Network& net)
{
    ExactReport report;
    return ExactReliability(net, EngineChoice::Auto, RunControl{}, report).value;
}

double Exact(const Network& net)
{
    return ExactBoundsOf(net).rLow;
}

TEST(ShapeOf, CountsPartsBlocksAndBridgesOfTheLinksThatCanWork)
{
    struct Case {
        const char* name;
        Network net;
        NetworkShape shape;
    };
    // Two triangles joined by a bridge, with a pendant site; the same with the bridge at
    // p = 0 (two parts, the pendant link still a bridge); a doubled link, which is no bridge;
    // sites without links.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> ends{{0, 1}, {1, 2}, {2, 0}, {3, 4},
                                                                    {4, 5}, {5, 3}, {2, 3}, {5, 6}};
    Network cut = NetworkOf(7, ends, 0.9);
    cut.links[6] = MakeLink(2, 3, 0);
    const Case cases[] = {
        {"joined", NetworkOf(7, ends, 0.9), {7, 8, 1, 4, 2}},
        {"cut", cut, {7, 8, 2, 3, 1}},
        {"doubled", NetworkOf(2, {{0, 1}, {0, 1}}, 0.9), {2, 2, 1, 1, 0}},
        {"bare", NetworkOf(3, {}, 0.9), {3, 0, 3, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NetworkShape shape = ShapeOf(c.net);
        EXPECT_EQ(shape.sites, c.shape.sites);
        EXPECT_EQ(shape.links, c.shape.links);
        EXPECT_EQ(shape.parts, c.shape.parts);
        EXPECT_EQ(shape.blocks, c.shape.blocks);
        EXPECT_EQ(shape.bridges, c.shape.bridges);
    }
}

TEST(ReliabilityCurve, IsTheExactValueAtEachPoint)
{
    // The Petersen graph has nothing to reduce; the random networks have pendant trees,
    // series chains, parallel links and several blocks, and the curve replays their
    // reductions. Both R and 1 - R keep their digits (relative 1e-13).
    std::mt19937 rng(5);
    std::vector<Network> networks{PetersenNetwork(0.5)};
    for (int k = 0; k < 6; ++k)
        networks.push_back(RandomTestNetwork(rng, 12 + 3 * k, 8 + k, true));
    for (const Network& net : networks) {
        const std::vector<CurvePoint> curve = ReliabilityCurve(net, 0, 0.9999, 7, RunControl{});
        ASSERT_EQ(curve.size(), 7u);
        for (std::size_t i = 0; i < curve.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_DOUBLE_EQ(curve[i].p, 0.9999 * static_cast<double>(i) / 6);
            // Against the frontier sweep, which sums R as well as 1 - R from non-negative
            // terms: the subset engine, which the cost model may pick for small blocks,
            // keeps R's digits only to 1e-12 absolute where R itself is tiny.
            ExactReport report;
            const Bounds exact = ExactReliability(WithEveryLinkAt(net, curve[i].p),
                                                  EngineChoice::Frontier, RunControl{}, report)
                                     .value;
            EXPECT_NEAR(curve[i].value.rLow, exact.rLow, 1e-13 * exact.rLow);
            EXPECT_NEAR(curve[i].value.uLow, exact.uLow, 1e-13 * exact.uLow);
        }
    }
}

TEST(ThresholdReliability, FindsTheSmallestLinkReliability)
{
    for (const double requirement : {0.5, 0.9, 0.999, 0.9999999, 1 - 1e-12}) {
        SCOPED_TRACE(requirement);
        // Near 1, where 1 - R falls as a power of 1 - p, the search closes in a few steps
        // (over p itself: 24 to 33).
        const int most = requirement > 0.99999 ? 12 : 31;
        // The closed form of a cycle of 7 links, solved by its own bisection.
        double low = 0;
        double high = 1;
        while (high - low > 1e-13)
            (CycleReliability(7, (low + high) / 2) >= requirement ? high : low) = (low + high) / 2;
        const Threshold t = ThresholdReliability(Cycle(7, 0.5), requirement, RunControl{});
        EXPECT_NEAR(t.p, high, 1e-9);
        EXPECT_GE(t.value.rLow, requirement);
        EXPECT_LE(t.evaluations, most);  // bisection to 1e-9 takes 32
        // K5, and a 1,000-site partial 3-tree whose R rises steeply near 1: the answer reaches
        // the requirement, its bracket's low end does not, 1e-9 below it (told by 1 - R,
        // which near 1 keeps the digits that R's double has lost).
        for (const Network& net : {CompleteNetwork(5, 0.5), PartialKTree(1000, 3, 0.8, 0.5, 3)}) {
            const Threshold found = ThresholdReliability(net, requirement, RunControl{});
            EXPECT_LE(ExactBoundsOf(WithEveryLinkAt(net, found.p)).uHigh, 1 - requirement);
            EXPECT_GT(ExactBoundsOf(WithEveryLinkAt(net, found.low)).uLow, 1 - requirement);
            EXPECT_LE(found.p - found.low, 1e-9);
            EXPECT_LE(found.evaluations, most);
        }
    }
    EXPECT_EQ(ThresholdReliability(Cycle(5, 0.5), 1.0, RunControl{}).p, 1.0);
    for (const double bad : {0.0, -0.5, 1.5})
        EXPECT_THROW(ThresholdReliability(Cycle(5, 0.5), bad, RunControl{}), RangeError);
    EXPECT_THROW(ThresholdReliability(NetworkOf(3, {{0, 1}}, 0.5), 0.5, RunControl{}), RangeError);
}

TEST(LinkImportances, AgreeWithFiniteDifferencesAndTheBridgeRule)
{
    // A wheel with a pendant bridge at its hub, unequal reliabilities.
    Network net = WheelNetwork(5, 0.9);
    for (std::size_t e = 0; e < net.links.size(); ++e)
        net.links[e] =
            MakeLink(net.links[e].u, net.links[e].v, 0.8 + 0.015 * static_cast<double>(e));
    net.vertexCount = 7;
    net.links.push_back(MakeLink(0, 6, 0.95));
    const double r = Exact(net);
    const std::vector<LinkImportance> importances = LinkImportances(net, RunControl{});
    ASSERT_EQ(importances.size(), net.links.size());
    EXPECT_TRUE(importances.front().bridge);
    EXPECT_EQ(importances.front().link, net.links.size() - 1);
    EXPECT_NEAR(importances.front().importance, r / 0.95, 1e-12);
    for (std::size_t k = 1; k < importances.size(); ++k) {
        EXPECT_FALSE(importances[k].bridge);
        EXPECT_GE(importances[k - 1].importance, importances[k].importance);
    }
    // R is linear in each p: a finite difference of the exact engine is the derivative.
    constexpr double step = 1e-4;
    for (const LinkImportance& i : importances) {
        SCOPED_TRACE(i.link);
        Network up = net;
        Network down = net;
        const Link& link = net.links[i.link];
        up.links[i.link] = MakeLink(link.u, link.v, link.p + step);
        down.links[i.link] = MakeLink(link.u, link.v, link.p - step);
        EXPECT_NEAR(i.importance, (Exact(up) - Exact(down)) / (2 * step), 1e-8);
        EXPECT_NEAR(i.gain, i.importance * link.q, 1e-12);
    }
}

// The exact values with link e perfect and with it gone.
std::pair<Bounds, Bounds> WorksAndGone(const Network& net, std::uint32_t e)
{
    Network changed = net;
    const Link& link = net.links[e];
    changed.links[e] = MakeLink(link.u, link.v, 1);
    const Bounds works = ExactValue(changed, {});
    changed.links[e] = MakeLink(link.u, link.v, 0);
    return {works, ExactValue(changed, {})};
}

// A block too wide for the frontier's moves (a partial 3-tree of 3,000 sites: frontier
// beyond 25) takes its derivatives from the tree engine: each the value's change between the
// link perfect and the link gone (R is linear in each p).
TEST(LinkImportances, TakeTheTreeEngineWhereTheFrontierCannot)
{
    const Network net = PartialKTree(3000, 3, 0.8, 0.99, 21);
    const std::vector<LinkImportance> importances = LinkImportances(net, RunControl{});
    ASSERT_EQ(importances.size(), net.links.size());
    for (std::size_t k = 0; k < importances.size(); k += 997) {
        const LinkImportance& i = importances[k];
        SCOPED_TRACE(i.link);
        const auto [works, gone] = WorksAndGone(net, i.link);
        EXPECT_NEAR(i.importance, ReliabilityGain(works, gone), 1e-12);
    }
}

// A dense network is taken link by link (and site by site) by the subset engine's runs,
// whose differences of 1 - R keep every digit: on K13 every link matters alike, as does every
// link between the terminals' others and every site but the terminals. The moves' sums near
// R = 1 lost them (importances 5.6e-6 apart between all sites, between two terminals from 0
// to 4e-21 where all are 3.6e-21).
TEST(LinkImportances, TakeDenseNetworksLinkByLinkWithAllTheirDigits)
{
    Network net = CompleteNetwork(13, 0.9);
    const auto spread = [](const std::vector<double>& values) {
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        return (*high - *low) / *high;
    };
    std::vector<double> all;
    for (const LinkImportance& i : LinkImportances(net, RunControl{}))
        all.push_back(i.importance);
    EXPECT_LT(spread(all), 1e-13);
    const auto [works, gone] = WorksAndGone(net, 0);
    EXPECT_NEAR(all.front(), ReliabilityGain(works, gone), 1e-13 * all.front());

    net.sites.assign(13, Site{1, 0, false});
    net.sites[0].terminal = net.sites[1].terminal = true;
    const ElementImportances between = LinkAndSiteImportances(net, RunControl{});
    std::vector<double> others;
    for (const LinkImportance& i : between.links)
        if (net.links[i.link].u > 1 && net.links[i.link].v > 1)
            others.push_back(i.importance);
    ASSERT_EQ(others.size(), 55u);
    EXPECT_GT(others.front(), 0);
    EXPECT_LT(spread(others), 1e-12);
    std::vector<double> sites;
    for (const SiteImportance& i : between.sites)
        if (i.site > 1)
            sites.push_back(i.importance);
    EXPECT_LT(spread(sites), 1e-12);
}

// Between the terminals of a block beyond the moves' reach, the tree engine's pass back gives
// the derivatives, each the value's change between the link perfect and the link gone.
TEST(LinkImportances, TakeTheTreeEnginesPassBackBetweenTerminals)
{
    Network net = PartialKTree(1500, 3, 0.8, 0.99, 5);
    net.sites.assign(net.vertexCount, Site{1, 0, false});
    for (const std::uint32_t x : {0u, 700u, net.vertexCount - 1})
        net.sites[x].terminal = true;
    const std::vector<LinkImportance> importances = LinkImportances(net, RunControl{});
    ASSERT_EQ(importances.size(), net.links.size());
    // The most important (most links of a partial 3-tree do not matter between two of its
    // sites), then some of the rest.
    for (std::size_t k = 0; k < importances.size(); k += k < 12 ? 1 : 499) {
        const LinkImportance& i = importances[k];
        SCOPED_TRACE(i.link);
        const auto [works, gone] = WorksAndGone(net, i.link);
        // The two evaluations' difference keeps some 7 digits of a small importance.
        const double expected = ReliabilityGain(works, gone);
        EXPECT_NEAR(i.importance, expected, 1e-6 * std::abs(expected) + 1e-15);
        EXPECT_EQ(i.bridge, gone.rHigh == 0 && works.rLow > 0);
    }
}

// Between the terminals of a part beyond the moves' reach, the tree engine's pass back gives
// each site's derivative (with failing sites, each link's too): each importance and gain the
// value's change between the site or link working and failed, and as it is; the sites of a
// part apart from the terminals change nothing.
TEST(SiteImportances, TakeTheTreeEngineBetweenTerminals)
{
    for (const double siteP : {1.0, 0.99}) {
        SCOPED_TRACE(siteP);
        Network net = PartialKTree(siteP == 1 ? 800 : 400, 3, 0.8, 0.99, 5);
        const std::uint32_t apart = net.vertexCount;
        net.vertexCount += 3;
        for (std::uint32_t k = 0; k < 3; ++k)
            net.links.push_back(MakeLink(apart + k, apart + (k + 1) % 3, 0.5));
        net.sites.assign(net.vertexCount, Site{siteP, 1 - siteP, false});
        for (const std::uint32_t x : {0u, apart / 2, apart - 1})
            net.sites[x].terminal = true;
        const Bounds base = ExactValue(net, {});
        const std::vector<SiteImportance> sites = SiteImportances(net, RunControl{});
        ASSERT_EQ(sites.size(), net.vertexCount);
        for (std::size_t k = 0; k < sites.size(); k += k < 8 ? 1 : 131) {
            const SiteImportance& i = sites[k];
            SCOPED_TRACE(i.site);
            Network changed = net;
            changed.sites[i.site] = Site{1, 0, net.sites[i.site].terminal};
            const Bounds works = ExactValue(changed, {});
            changed.sites[i.site] = Site{0, 1, net.sites[i.site].terminal};
            const double expected = ReliabilityGain(works, ExactValue(changed, {}));
            EXPECT_NEAR(i.importance, expected, 1e-9 * std::abs(expected) + 1e-15);
            const double gain = ReliabilityGain(works, base);
            EXPECT_NEAR(i.gain, gain, 1e-9 * std::abs(gain) + 1e-15);
            if (i.site >= apart) {
                EXPECT_EQ(i.importance, 0.0);
            }
        }
        if (siteP == 1)
            continue;  // the links: the tree engine's pass back (above)
        const std::vector<LinkImportance> links = LinkImportances(net, RunControl{});
        ASSERT_EQ(links.size(), net.links.size());
        for (std::size_t k = 0; k < links.size(); k += k < 8 ? 1 : 401) {
            const LinkImportance& i = links[k];
            SCOPED_TRACE(i.link);
            const auto [works, gone] = WorksAndGone(net, i.link);
            const double expected = ReliabilityGain(works, gone);
            EXPECT_NEAR(i.importance, expected, 1e-9 * std::abs(expected) + 1e-15);
            const double gain = ReliabilityGain(works, base);
            EXPECT_NEAR(i.gain, gain, 1e-9 * std::abs(gain) + 1e-15);
            EXPECT_EQ(i.bridge, gone.rHigh == 0 && works.rLow > 0);
        }
    }
}

// With failing sites (one that never works among the sites asked for), the pairs of twenty
// sites of a 1,000-site partial 3-tree share one tree sweep, and those of three sites of a
// 40-site one that no link joins to it another: each as the exact run with the pair its
// terminals gives it, to 1e-12, and a pair with a site in each of the two networks 0.
TEST(PairReliabilities, ShareOneTreeSweepAPartWithFailingSites)
{
    Network net = PartialKTree(1000, 3, 0.8, 0.99, 9);
    const Network other = PartialKTree(40, 3, 0.8, 0.99, 10);
    for (const Link& link : other.links)
        net.links.push_back(MakeLink(link.u + 1000, link.v + 1000, link.p));
    net.vertexCount += other.vertexCount;
    net.sites.assign(net.vertexCount, Site{0.99, 0.01, false});
    std::vector<std::uint32_t> sites;
    for (std::uint32_t k = 0; k < 20; ++k)
        sites.push_back(k * 50 + 7);
    net.sites[sites[3]] = Site{0, 1, false};
    for (const std::uint32_t x : {1000u, 1020u, 1039u})
        sites.push_back(x);
    const PairTable table = PairReliabilities(net, sites, RunControl{});
    ASSERT_FALSE(table.interrupted);
    ASSERT_EQ(table.pairs.size(), 23u * 22 / 2);
    for (std::size_t k = 0; k < table.pairs.size(); k += 31) {
        const PairReliability& pair = table.pairs[k];
        SCOPED_TRACE(testing::Message() << pair.from << " - " << pair.to);
        Network two = net;
        two.sites[pair.from].terminal = two.sites[pair.to].terminal = true;
        const Bounds exact = ExactValue(two, {});
        EXPECT_NEAR(pair.value.rLow, exact.rLow, 1e-12 * exact.rLow);
        EXPECT_NEAR(pair.value.uLow, exact.uLow, 1e-12 * exact.uLow);
        if (pair.from == sites[3] || pair.to == sites[3] ||
            (pair.from >= 1000) != (pair.to >= 1000)) {
            EXPECT_EQ(pair.value.rLow, 0.0);
        }
    }
    std::size_t checked = 0;
    for (const PairReliability& pair : table.pairs)
        if (pair.from >= 1000 && pair.to >= 1000) {  // the other part's, from its own sweep
            Network two = net;
            two.sites[pair.from].terminal = two.sites[pair.to].terminal = true;
            EXPECT_NEAR(pair.value.uLow, ExactValue(two, {}).uLow, 1e-12 * pair.value.uLow);
            ++checked;
        }
    EXPECT_EQ(checked, 3u);
    EXPECT_EQ(table.pairs.front().value.rHigh, 0.0);  // least reliable first
}

TEST(LinkImportances, CarryTheChainRuleThroughReductionsAndBlocks)
{
    // Random networks with pendant trees, series chains, parallel links, loops, links that
    // never or always work, and some that are not connected, against enumeration.
    std::mt19937 rng(11);
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t n = 2 + round % 9;
        Network net = RandomTestNetwork(rng, n, round % 7, round % 10 != 0);
        if (round % 4 == 0)
            net.links.push_back(MakeLink(round % n, round % n, 0.5));
        if (net.links.size() > 16)
            continue;
        const std::vector<LinkImportance> importances = LinkImportances(net, RunControl{});
        ASSERT_EQ(importances.size(), net.links.size());
        for (const LinkImportance& i : importances) {
            Network changed = net;
            const Link& link = net.links[i.link];
            changed.links[i.link] = MakeLink(link.u, link.v, 1);
            const double works = EnumeratedReliability(changed).first;
            changed.links[i.link] = MakeLink(link.u, link.v, 0);
            const double absent = EnumeratedReliability(changed).first;
            EXPECT_NEAR(i.importance, works - absent, 1e-12) << i.link;
            EXPECT_NEAR(i.gain, works - EnumeratedReliability(net).first, 1e-12) << i.link;
        }
    }
}

// With terminals and sites that work or have failed for certain, the analyses run on the moves
// of the terminal rule: each link's and site's importance, the bridge rule and the curve,
// against enumeration, on random networks with loops, parallel links, links that never or
// always work, failed sites and terminals apart (whose sites take one evaluation each).
// Terminals 0 and 1 in a triangle with site 2, and a square with a chord hanging from site 2:
// nothing in the square changes R between the terminals. Its links and sites are 0 exactly
// (the sweeps' differences round to 1e-16 either side), no importance is below 0, and with a
// shared-risk group the same holds, for a group of the square's members too.
TEST(Importances, AreZeroExactlyWhereNothingTurnsOnThem)
{
    const Network plain =
        NetworkOf(6, {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 2}, {3, 5}, {4, 4}}, 0.9);
    struct Case {
        const char* name;
        double siteP;
        bool groups;
    };
    for (const Case& c : {Case{"perfect sites", 1, false}, Case{"failing sites", 0.9, false},
                          Case{"groups", 0.95, true}}) {
        SCOPED_TRACE(c.name);
        Network net = plain;
        net.sites.assign(6, Site{c.siteP, 1 - c.siteP, false});
        net.sites[0].terminal = net.sites[1].terminal = true;
        std::vector<LinkImportance> links;
        std::vector<SiteImportance> sites;
        if (c.groups) {
            const std::vector<Group> groups{{0.9, 0.1, {1, 4}, {}}, {0.8, 0.2, {5}, {4}}};
            GroupedImportances got = ImportancesWithGroups(net, groups, RunControl{});
            links = got.links;
            sites = got.sites;
            ASSERT_EQ(got.groups.size(), 2u);
            for (const GroupImportance& g : got.groups)
                EXPECT_EQ(g.importance > 0, g.group == 0) << "group " << g.group;
        } else {
            links = LinkImportances(net, RunControl{});
            sites = SiteImportances(net, RunControl{});
        }
        ASSERT_EQ(links.size(), net.links.size());
        for (const LinkImportance& i : links) {
            if (i.link < 3) {
                EXPECT_GT(i.importance, 0.05) << "link " << i.link;
            } else {
                EXPECT_EQ(i.importance, 0.0) << "link " << i.link;
                EXPECT_EQ(i.gain, 0.0) << "link " << i.link;
            }
            EXPECT_FALSE(i.bridge);
        }
        ASSERT_EQ(sites.size(), 6u);
        for (const SiteImportance& i : sites) {
            EXPECT_EQ(i.importance > 0, i.site < 3) << "site " << i.site;
            EXPECT_GE(i.gain, 0.0);
            if (i.site >= 3) {
                EXPECT_EQ(i.gain, 0.0) << "site " << i.site;
            }
        }
    }
}

// The links' and the sites' importances together are each as they are alone, to the last
// bit, on one thread and on three (the sites' passes over the moves shared among them):
// between three terminals of a grid, with a failed site, and between every site.
TEST(LinkAndSiteImportances, AreEachAsAlone)
{
    Network between = GridNetwork(6, 6, 0.9);
    between.sites.assign(between.vertexCount, Site{1, 0, false});
    for (const std::uint32_t t : {0u, 14u, 35u})
        between.sites[t].terminal = true;
    Network failed = between;
    failed.sites[7] = Site{0, 1, false};
    for (const Network& net : {between, failed, GridNetwork(5, 5, 0.9)}) {
        RunControl one;
        one.threads = 1;
        const std::vector<LinkImportance> links = LinkImportances(net, one);
        const std::vector<SiteImportance> sites =
            AllTerminal(net) ? std::vector<SiteImportance>{} : SiteImportances(net, one);
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << net.vertexCount << " sites, " << threads);
            RunControl control;
            control.threads = threads;
            const ElementImportances both = LinkAndSiteImportances(net, control);
            ASSERT_EQ(both.links.size(), links.size());
            for (std::size_t i = 0; i < links.size(); ++i) {
                EXPECT_EQ(both.links[i].link, links[i].link);
                EXPECT_EQ(both.links[i].importance, links[i].importance) << links[i].link;
                EXPECT_EQ(both.links[i].gain, links[i].gain) << links[i].link;
            }
            ASSERT_EQ(both.sites.size(), sites.size());
            for (std::size_t i = 0; i < sites.size(); ++i) {
                EXPECT_EQ(both.sites[i].site, sites[i].site);
                EXPECT_EQ(both.sites[i].importance, sites[i].importance) << sites[i].site;
                EXPECT_EQ(both.sites[i].gain, sites[i].gain) << sites[i].site;
            }
        }
    }
}

// A regional network beyond the moves' 300 sites: twelve rings of 30 sites with chords, each
// joined to the next by two links, and chains of three sites hanging from every tenth; the
// terminals in two far rings and at the end of a chain. Reduced (chains, pendant sites, the
// terminal's chain), it leaves a core the moves take: the importances and the curve against
// exact evaluations.
TEST(TerminalAnalyses, ReduceARegionalNetworkBeyondTheMovesReach)
{
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> p(0.9, 0.999);
    Network net;
    const auto link = [&](std::uint32_t u, std::uint32_t v) {
        net.links.push_back(MakeLink(u, v, p(rng)));
    };
    constexpr std::uint32_t Rings = 12;
    constexpr std::uint32_t RingSites = 30;
    net.vertexCount = Rings * RingSites;
    for (std::uint32_t r = 0; r < Rings; ++r) {
        const std::uint32_t first = r * RingSites;
        for (std::uint32_t x = 0; x < RingSites; ++x)
            link(first + x, first + (x + 1) % RingSites);
        link(first, first + RingSites / 2);
        link(first + 5, first + 20);
        const std::uint32_t next = (r + 1) % Rings * RingSites;
        link(first + 7, next + 3);
        link(first + 22, next + 18);
    }
    std::uint32_t tip = 0;
    for (std::uint32_t x = 0; x < Rings * RingSites; x += 10) {
        std::uint32_t at = x;
        for (int k = 0; k < 3; ++k) {
            link(at, net.vertexCount);
            at = net.vertexCount++;
        }
        tip = at;
    }
    net.sites.assign(net.vertexCount, Site{1, 0, false});
    for (const std::uint32_t t : {1u, 6 * RingSites + 14, tip})
        net.sites[t].terminal = true;
    ASSERT_GT(net.vertexCount, 300u);
    const Bounds base = ExactValue(net, {});
    const ElementImportances both = LinkAndSiteImportances(net, RunControl{});
    for (std::size_t k = 0; k < both.links.size(); k += 11) {
        const LinkImportance& i = both.links[k];
        SCOPED_TRACE(i.link);
        const auto [works, gone] = WorksAndGone(net, i.link);
        const double expected = ReliabilityGain(works, gone);
        EXPECT_NEAR(i.importance, expected, 1e-9 * std::abs(expected) + 1e-15);
        EXPECT_NEAR(i.gain, ReliabilityGain(works, base), 1e-9 * std::abs(expected) + 1e-15);
    }
    for (std::size_t k = 0; k < both.sites.size(); k += 9) {
        const SiteImportance& i = both.sites[k];
        SCOPED_TRACE(i.site);
        Network changed = net;
        changed.sites[i.site] = Site{0, 1, net.sites[i.site].terminal};
        const double expected = ReliabilityGain(base, ExactValue(changed, {}));
        EXPECT_NEAR(i.importance, expected, 1e-9 * std::abs(expected) + 1e-15);
    }
    for (const CurvePoint& point : ReliabilityCurve(net, 0.9, 0.99, 4, RunControl{})) {
        const Bounds exact = ExactValue(WithEveryLinkAt(net, point.p), {});
        EXPECT_NEAR(point.value.rLow, exact.rLow, 1e-13) << point.p;
        EXPECT_NEAR(point.value.uLow, exact.uLow, 1e-12 * exact.uLow) << point.p;
    }
}

TEST(TerminalAnalyses, MatchEnumerationOnTheTerminalRulesMoves)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t n = 3 + round % 7;
        Network net =
            WithRandomSites(RandomTestNetwork(rng, n, round % 6, round % 8 != 0), rng, 0.3, false);
        if (round % 5 == 0)
            net.links.push_back(MakeLink(round % n, round % n, 0.5));
        for (std::uint32_t x = 0; x < n; ++x)  // a few sites failed, never a terminal's
            if (round % 3 == 0 && !net.sites[x].terminal && x % 4 == 1)
                net.sites[x] = Site{0, 1, false};
        if (net.links.size() > 14)
            continue;
        const auto exact = [](const Network& changed) {
            return EnumeratedTerminalReliability(changed).first;
        };
        const double r = exact(net);
        for (const LinkImportance& i : LinkImportances(net, RunControl{})) {
            Network changed = net;
            const Link& link = net.links[i.link];
            changed.links[i.link] = MakeLink(link.u, link.v, 1);
            const double works = exact(changed);
            changed.links[i.link] = MakeLink(link.u, link.v, 0);
            const double absent = exact(changed);
            EXPECT_NEAR(i.importance, works - absent, 1e-12) << i.link;
            EXPECT_NEAR(i.gain, works - r, 1e-12) << i.link;
            EXPECT_EQ(i.bridge, absent == 0 && works > 0) << i.link;
        }
        for (const SiteImportance& i : SiteImportances(net, RunControl{})) {
            Network changed = net;
            changed.sites[i.site] = Site{1, 0, net.sites[i.site].terminal};
            const double works = exact(changed);
            changed.sites[i.site] = Site{0, 1, net.sites[i.site].terminal};
            EXPECT_NEAR(i.importance, works - exact(changed), 1e-12) << i.site;
            EXPECT_NEAR(i.gain, works - r, 1e-12) << i.site;
        }
        for (const CurvePoint& point : ReliabilityCurve(net, 0.1, 0.9, 3, RunControl{})) {
            const auto [rp, up] = EnumeratedTerminalReliability(WithEveryLinkAt(net, point.p));
            EXPECT_NEAR(point.value.rLow, rp, 1e-13) << point.p;
            EXPECT_NEAR(point.value.uLow, up, 1e-13 * std::max(up, 1e-300)) << point.p;
        }
    }
}

}  // namespace
