#include <gtest/gtest.h>

#include <random>

#include "exact/ExactReliability.h"
#include "exact/Groups.h"
#include "platform/Errors.h"
#include "support/ExactExpect.h"
#include "support/SampleNetworks.h"

namespace {

// R and 1 - R by going through every state of the groups, links and sites together: a link
// (site) works when it and every group holding it work; the terminals (every site without
// sites) must work and be joined.
std::pair<double, double> EnumeratedGrouped(const Network& net, const std::vector<Group>& groups)
{
    const std::size_t g = groups.size();
    const std::size_t m = net.links.size();
    const std::size_t n = net.sites.size();
    const std::size_t elements = g + m + n;
    EXPECT_LE(elements, 22u);
    double r = 0;
    double u = 0;
    for (std::uint64_t state = 0; state < (std::uint64_t{1} << elements); ++state) {
        const auto up = [state](std::size_t k) { return ((state >> k) & 1) != 0; };
        double chance = 1;
        for (std::size_t k = 0; k < g; ++k)
            chance *= up(k) ? groups[k].p : groups[k].q;
        for (std::size_t e = 0; e < m; ++e)
            chance *= up(g + e) ? net.links[e].p : net.links[e].q;
        for (std::size_t x = 0; x < n; ++x)
            chance *= up(g + m + x) ? net.sites[x].p : net.sites[x].q;
        if (chance == 0)
            continue;
        std::vector<bool> linkUp(m), siteUp(net.vertexCount, true);
        for (std::size_t e = 0; e < m; ++e)
            linkUp[e] = up(g + e);
        for (std::size_t x = 0; x < n; ++x)
            siteUp[x] = up(g + m + x);
        for (std::size_t k = 0; k < g; ++k)
            if (!up(k)) {
                for (std::uint32_t e : groups[k].links)
                    linkUp[e] = false;
                for (std::uint32_t x : groups[k].sites)
                    siteUp[x] = false;
            }
        VertexSets sets(net.vertexCount);
        for (std::size_t e = 0; e < m; ++e) {
            const Link& link = net.links[e];
            if (linkUp[e] && siteUp[link.u] && siteUp[link.v])
                sets.Join(link.u, link.v);
        }
        bool joined = true;
        std::int64_t root = -1;
        for (std::uint32_t x = 0; x < net.vertexCount && joined; ++x) {
            if (n > 0 && !net.sites[x].terminal)
                continue;
            const auto r0 = static_cast<std::int64_t>(sets.Find(x));
            joined = siteUp[x] && (root < 0 || root == r0);
            root = r0;
        }
        (joined ? r : u) += chance;
    }
    return {r, u};
}

Group MakeGroup(double p, std::vector<std::uint32_t> links, std::vector<std::uint32_t> sites = {})
{
    return Group{p, 1 - p, std::move(links), std::move(sites)};
}

// Random groups of a few links and, with sites, a few sites: overlapping, some repeated,
// some that never fail.
std::vector<Group> RandomGroups(std::mt19937& rng, const Network& net, std::size_t count)
{
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Group> groups;
    for (std::size_t k = 0; k < count; ++k) {
        Group group = MakeGroup(unit(rng) < 0.15 ? 1.0 : 0.5 + 0.5 * unit(rng), {});
        const std::size_t members = 1 + rng() % 3;
        for (std::size_t j = 0; j < members && !net.links.empty(); ++j)
            group.links.push_back(static_cast<std::uint32_t>(rng() % net.links.size()));
        if (!net.sites.empty() && unit(rng) < 0.3)
            group.sites.push_back(static_cast<std::uint32_t>(rng() % net.vertexCount));
        groups.push_back(group);
        if (unit(rng) < 0.1)
            groups.push_back(group);  // the same members twice
    }
    return groups;
}

TEST(GroupedReliability, MatchesEnumerationOverGroupLinkAndSiteStates)
{
    std::mt19937 rng(2027);
    for (int trial = 0; trial < 60; ++trial) {
        const std::uint32_t n = 3 + rng() % 4;
        Network net = RandomTestNetwork(rng, n, 2 + rng() % 4, trial % 5 != 0);
        if (trial % 2 == 1)
            net = WithRandomSites(net, rng, 0.5, trial % 4 == 1);
        const std::size_t room = 22 - net.links.size() - net.sites.size();
        const std::vector<Group> groups = RandomGroups(rng, net, std::min<std::size_t>(4, room));
        if (net.links.size() + net.sites.size() + groups.size() > 22)
            continue;
        const auto [r, u] = EnumeratedGrouped(net, groups);
        GroupedReport report;
        const EngineResult got =
            GroupedReliability(net, groups, EngineChoice::Auto, RunControl{}, report);
        ASSERT_TRUE(got.exact);
        EXPECT_NEAR(got.value.rLow, r, 1e-12) << "trial " << trial;
        EXPECT_NEAR(got.value.uLow, u, 1e-12 + 1e-9 * u) << "trial " << trial;
    }
}

// The sweep with groups as variables of its states, on the same random networks with loops
// added, and on groups that span the whole network (a group open from first to last step).
TEST(GroupSweep, MatchesEnumerationOverGroupLinkAndSiteStates)
{
    std::mt19937 rng(4051);
    for (int trial = 0; trial < 80; ++trial) {
        const std::uint32_t n = 2 + rng() % 5;
        Network net = RandomTestNetwork(rng, n, 1 + rng() % 4, trial % 6 != 0);
        if (trial % 3 == 0)
            net.links.push_back(MakeLink(0, 0, 0.5));  // a loop never matters
        if (trial % 2 == 1)
            net = WithRandomSites(net, rng, 0.5, trial % 4 == 1);
        const std::size_t used = net.links.size() + net.sites.size();
        if (used >= 21)
            continue;
        std::vector<Group> groups = RandomGroups(rng, net, std::min<std::size_t>(5, 21 - used));
        if (trial % 5 == 2 && !net.links.empty())
            groups.back().links.push_back(static_cast<std::uint32_t>(net.links.size() - 1));
        if (used + groups.size() > 22)
            continue;
        const auto [r, u] = EnumeratedGrouped(net, groups);
        const GroupSweep sweep = PlanGroupSweep(net, RelevantGroups(net, groups), 1);
        ASSERT_EQ(sweep.refusal, "");
        const EngineResult got = RunGroupSweep(sweep, RunControl{});
        ASSERT_TRUE(got.exact);
        EXPECT_NEAR(got.value.rLow, r, 1e-12) << "trial " << trial;
        EXPECT_NEAR(got.value.uLow, u, 1e-12 + 1e-9 * u) << "trial " << trial;
    }
}

// Many groups of neighbouring links, beyond what conditioning enumerates: the sweep agrees
// with conditioning where both run, and the automatic choice takes the sweep for many.
TEST(GroupSweep, AgreesWithConditioningAndTakesManyGroups)
{
    const Network grid = GridNetwork(4, 5, 0.95);
    std::mt19937 rng(77);
    const auto neighbouring = [&](std::size_t count) {
        std::vector<Group> groups;
        for (std::size_t k = 0; k < count; ++k) {
            const auto e = static_cast<std::uint32_t>(rng() % grid.links.size());
            Group group = MakeGroup(0.9 + 0.09 * (rng() % 100) / 100.0, {e});
            for (std::uint32_t f = 0; f < grid.links.size() && group.links.size() < 3; ++f) {
                const Link& a = grid.links[e];
                const Link& b = grid.links[f];
                if (f != e && (a.u == b.u || a.u == b.v || a.v == b.u || a.v == b.v))
                    group.links.push_back(f);
            }
            groups.push_back(group);
        }
        return groups;
    };
    const std::vector<Group> ten = neighbouring(10);
    GroupedReport report;
    const Bounds conditioned =
        GroupedReliability(grid, ten, EngineChoice::Subset, RunControl{}, report).value;
    const Bounds swept =
        GroupedReliability(grid, ten, EngineChoice::Frontier, RunControl{}, report).value;
    EXPECT_GT(report.open, 0u);
    EXPECT_NEAR(swept.rLow, conditioned.rLow, 1e-13);
    EXPECT_NEAR(swept.uLow, conditioned.uLow, 1e-13 * conditioned.uLow);

    const std::vector<Group> many = neighbouring(40);
    const EngineResult automatic =
        GroupedReliability(grid, many, EngineChoice::Auto, RunControl{}, report);
    EXPECT_TRUE(automatic.exact);
    EXPECT_EQ(automatic.engine, "frontier with groups");
    EXPECT_LT(automatic.value.rLow, swept.rLow);
    EXPECT_NEAR(automatic.value.rLow + automatic.value.uLow, 1, 1e-14);
}

// Enough groups open at once for the two-word keys, cheaply: 29 copies of a group that never
// works, holding a link at either end of the sweep, stay open between them without adding
// states; with a group that can fail as well, R is that of the network with the two links
// down and the one group, by conditioning.
TEST(GroupSweep, WideKeysAgreeWithConditioning)
{
    const Network grid = GridNetwork(6, 8, 0.95);
    const auto last = static_cast<std::uint32_t>(grid.links.size() - 1);
    std::vector<Group> groups(29, MakeGroup(0, {0, last}));
    groups.push_back(MakeGroup(0.9, {5, 6, 7}));
    const GroupSweep sweep = PlanGroupSweep(grid, groups, 1);
    ASSERT_EQ(sweep.refusal, "");
    EXPECT_GT(5 * sweep.plan.maxWidth + sweep.schedule.bits, 63u);  // past one word
    const Bounds swept = RunGroupSweep(sweep, RunControl{}).value;
    Network down = grid;
    down.links[0] = MakeLink(down.links[0].u, down.links[0].v, 0);
    down.links[last] = MakeLink(down.links[last].u, down.links[last].v, 0);
    GroupedPlan plan = PlanGrouped(down, Decompose(down), {groups.back()}, EngineChoice::Auto, 1);
    plan.method = GroupMethod::Conditioning;
    GroupedReport report;
    const Bounds conditioned =
        GroupedReliability(down, plan, EngineChoice::Auto, RunControl{}, report).value;
    EXPECT_NEAR(swept.rLow, conditioned.rLow, 1e-13);
    EXPECT_NEAR(swept.uLow, conditioned.uLow, 1e-13 * conditioned.uLow);
}

// A memory limit too small for the layers, and a stop: the interval holds the exact value.
TEST(GroupSweep, NarrowsToAnIntervalThatHoldsR)
{
    const Network grid = GridNetwork(7, 7, 0.9);
    std::vector<Group> groups;
    for (std::uint32_t e = 0; e + 1 < grid.links.size(); e += 5)
        groups.push_back(MakeGroup(0.95, {e, e + 1}));
    const GroupSweep sweep = PlanGroupSweep(grid, RelevantGroups(grid, groups), 1);
    const EngineResult exact = RunGroupSweep(sweep, RunControl{});
    ASSERT_TRUE(exact.exact);
    RunControl tight;
    tight.memoryBytes = exact.work.peakBytes / 2;
    const EngineResult narrowed = RunGroupSweep(sweep, tight);
    EXPECT_FALSE(narrowed.exact);
    ExpectHolds(narrowed.value, exact.value.rLow, exact.value.uLow);
    std::atomic<bool> cancel{true};
    RunControl stopped;
    stopped.cancel = &cancel;
    const EngineResult none = RunGroupSweep(sweep, stopped);
    EXPECT_TRUE(none.interrupted);
    EXPECT_LE(none.value.rLow, exact.value.rLow);
    EXPECT_GE(none.value.rHigh, exact.value.rLow);
}

// The identities that hold whatever the engines: a group that never fails changes nothing;
// a group of one link is that link in series with one of the group's p; a group of every
// link multiplies R by its p.
TEST(GroupedReliability, KeepsTheIdentitiesOfTheModel)
{
    const Network grid = GridNetwork(3, 3, 0.9);
    ExactReport report;
    const double r = ExactReliability(grid, EngineChoice::Auto, RunControl{}, report).value.rLow;
    GroupedReport grouped;
    const auto with = [&](std::vector<Group> groups) {
        return GroupedReliability(grid, groups, EngineChoice::Auto, RunControl{}, grouped).value;
    };
    EXPECT_EQ(with({MakeGroup(1, {0, 1, 2})}).rLow, r);
    EXPECT_EQ(grouped.groups, 0u);
    Network series = grid;
    series.links[4] = MakeLink(series.links[4].u, series.links[4].v, 0.9 * 0.8);
    const double r4 = ExactReliability(series, EngineChoice::Auto, RunControl{}, report).value.rLow;
    EXPECT_NEAR(with({MakeGroup(0.8, {4})}).rLow, r4, 1e-15);
    std::vector<std::uint32_t> every(grid.links.size());
    for (std::uint32_t e = 0; e < every.size(); ++e)
        every[e] = e;
    const Bounds all = with({MakeGroup(0.7, every)});
    EXPECT_NEAR(all.rLow, 0.7 * r, 1e-15);
    EXPECT_NEAR(all.uLow, 1 - 0.7 * r, 1e-15);
    // Two groups over the same links are one that fails when either does.
    EXPECT_NEAR(with({MakeGroup(0.9, {1, 5}), MakeGroup(0.8, {5, 1})}).rLow,
                with({MakeGroup(0.72, {1, 5})}).rLow, 1e-15);
}

// 1 - R keeps its relative precision when it is tiny: two disjoint paths joined by a duct
// holding one link of each, every part at 1 - 1e-6.
TEST(GroupedReliability, KeepsTinyUnreliabilityPrecise)
{
    const double q = 1e-6;
    const Network ring = NetworkOf(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, 1 - q);
    GroupedReport report;
    const EngineResult got = GroupedReliability(ring, {MakeGroup(1 - q, {0, 2})},
                                                EngineChoice::Auto, RunControl{}, report);
    // The duct fails (q), or it works and two links fail, or one link... (enumerated).
    const auto [r, u] = EnumeratedGrouped(ring, {MakeGroup(1 - q, {0, 2})});
    EXPECT_NEAR(got.value.uLow, u, 1e-9 * u);
    EXPECT_GT(u, q);  // the duct alone cuts the ring
}

TEST(GroupedReliability, PrunesStatesThatCutTheTerminalsAndStopsWithAnInterval)
{
    // A path: any failed group cuts it, so no state below a failure is computed.
    const Network path = NetworkOf(4, {{0, 1}, {1, 2}, {2, 3}}, 0.9);
    GroupedReport report;
    const EngineResult got =
        GroupedReliability(path, {MakeGroup(0.9, {0}), MakeGroup(0.9, {1}), MakeGroup(0.9, {2})},
                           EngineChoice::Auto, RunControl{}, report);
    EXPECT_EQ(report.states, 1u);
    EXPECT_EQ(report.pruned, 3u);
    EXPECT_NEAR(got.value.rLow, std::pow(0.81, 3), 1e-15);
    std::atomic<bool> cancel{true};
    RunControl stopped;
    stopped.cancel = &cancel;
    const EngineResult none =
        GroupedReliability(path, {MakeGroup(0.9, {0})}, EngineChoice::Auto, stopped, report);
    EXPECT_TRUE(none.interrupted);
    EXPECT_FALSE(none.exact);
    EXPECT_LE(none.value.rLow, got.value.rLow);
    EXPECT_GE(none.value.rHigh, got.value.rLow);
}

// More groups than conditioning enumerates, each holding two opposite links of a ring, so
// that the sweep, whichever way it goes round, would hold more open at once than its states
// have room for: refused with both reasons.
TEST(GroupedReliability, RefusesGroupsNeitherMethodCanTake)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ring;
    const std::uint32_t n = 4 * (MaxOpenGroups + 6);
    for (std::uint32_t x = 0; x < n; ++x)
        ring.emplace_back(x, (x + 1) % n);
    const Network net = NetworkOf(n, ring, 0.9);
    std::vector<Group> groups;
    for (std::uint32_t g = 0; g < n / 2; ++g)
        groups.push_back(MakeGroup(0.99, {g, g + n / 2}));
    GroupedReport report;
    try {
        GroupedReliability(net, groups, EngineChoice::Auto, RunControl{}, report);
        FAIL() << "not refused";
    } catch (const RangeError& e) {
        EXPECT_NE(std::string(e.what()).find("at most 30 that can fail"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("groups open at once"), std::string::npos)
            << e.what();
    }
}

// Importances with groups: each is R with the part perfect minus R with it failed, here by
// enumeration over every state; a group's is R without it minus R with its members down.
TEST(ImportancesWithGroups, MatchEnumeration)
{
    std::mt19937 rng(31);
    for (int trial = 0; trial < 12; ++trial) {
        Network net = RandomTestNetwork(rng, 5, 3, trial % 4 != 3);
        if (trial % 2 == 1)
            net = WithRandomSites(net, rng, 0.6, true);
        const std::vector<Group> groups = RandomGroups(rng, net, 3);
        if (net.links.size() + net.sites.size() + groups.size() > 20)
            continue;
        const GroupedImportances got = ImportancesWithGroups(net, groups, RunControl{});
        ASSERT_EQ(got.links.size(), net.links.size());
        for (const LinkImportance& i : got.links) {
            Network up = net;
            Network down = net;
            up.links[i.link] = MakeLink(net.links[i.link].u, net.links[i.link].v, 1);
            down.links[i.link] = MakeLink(net.links[i.link].u, net.links[i.link].v, 0);
            EXPECT_NEAR(i.importance,
                        EnumeratedGrouped(up, groups).first - EnumeratedGrouped(down, groups).first,
                        1e-12);
        }
        ASSERT_EQ(got.sites.size(), net.sites.size());
        for (const SiteImportance& i : got.sites) {
            Network up = net;
            Network down = net;
            up.sites[i.site].p = down.sites[i.site].q = 1;
            up.sites[i.site].q = down.sites[i.site].p = 0;
            const double r = EnumeratedGrouped(up, groups).first;
            EXPECT_NEAR(i.importance, r - EnumeratedGrouped(down, groups).first, 1e-12);
            EXPECT_NEAR(i.gain, r - EnumeratedGrouped(net, groups).first, 1e-12);
        }
        ASSERT_EQ(got.groups.size(), groups.size());
        for (const GroupImportance& i : got.groups) {
            std::vector<Group> perfect = groups;
            std::vector<Group> failed = groups;
            perfect[i.group].p = 1;
            perfect[i.group].q = 0;
            failed[i.group].p = 0;
            failed[i.group].q = 1;
            const double up = EnumeratedGrouped(net, perfect).first;
            EXPECT_NEAR(i.importance, up - EnumeratedGrouped(net, failed).first, 1e-12);
            EXPECT_NEAR(i.gain, up - EnumeratedGrouped(net, groups).first, 1e-12);
        }
    }
}

}  // namespace
