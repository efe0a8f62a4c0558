#include <gtest/gtest.h>

#include <random>

#include "exact/ExactReliability.h"
#include "exact/Groups.h"
#include "platform/Errors.h"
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

TEST(GroupedReliability, RefusesMoreGroupsThanItCanEnumerate)
{
    const Network ring = CompleteNetwork(9, 0.9);
    std::vector<Group> groups;
    for (std::uint32_t e = 0; e <= MaxConditionedGroups; ++e)
        groups.push_back(MakeGroup(0.99, {e}));
    GroupedReport report;
    EXPECT_THROW(GroupedReliability(ring, groups, EngineChoice::Auto, RunControl{}, report),
                 RangeError);
}

// Importances with groups: each is R with the part perfect minus R with it failed, here by
// enumeration over every state; a group's is R without it minus R with its members down.
TEST(ImportancesWithGroups, MatchEnumeration)
{
    std::mt19937 rng(31);
    for (int trial = 0; trial < 6; ++trial) {
        Network net = RandomTestNetwork(rng, 5, 3, true);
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
