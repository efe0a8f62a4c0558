#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>

#include "exact/Cuts.h"
#include "support/SampleNetworks.h"
#include "support/TreeNetworks.h"

namespace {

using Members = std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>;  // links, sites

// True when the terminals are not all up and joined with these links and sites down (and
// those that never work).
bool Parts(const Network& net, const std::vector<bool>& linkDown, const std::vector<bool>& siteDown)
{
    const auto up = [&](std::uint32_t x) {
        return !siteDown[x] && (net.sites.empty() || net.sites[x].p > 0);
    };
    VertexSets sets(net.vertexCount);
    for (std::size_t l = 0; l < net.links.size(); ++l) {
        const Link& link = net.links[l];
        if (!linkDown[l] && link.p > 0 && up(link.u) && up(link.v))
            sets.Join(link.u, link.v);
    }
    std::optional<std::uint32_t> root;
    for (std::uint32_t x = 0; x < net.vertexCount; ++x) {
        if (!net.sites.empty() && !net.sites[x].terminal)
            continue;
        if (!up(x))
            return true;
        if (!root)
            root = sets.Find(x);
        if (sets.Find(x) != *root)
            return true;
    }
    return false;
}

// Every minimal cut of at most maxSize members, by trying every set of members that can fail.
std::set<Members> EnumeratedCuts(const Network& net, std::size_t maxSize)
{
    std::vector<std::uint32_t> links, sites;
    for (std::uint32_t l = 0; l < net.links.size(); ++l)
        if (net.links[l].q > 0 && net.links[l].p > 0)
            links.push_back(l);
    for (std::uint32_t x = 0; x < net.vertexCount && !net.sites.empty(); ++x)
        if (net.sites[x].q > 0 && net.sites[x].p > 0)
            sites.push_back(x);
    std::set<Members> cuts;
    std::vector<bool> linkDown(net.links.size(), false), siteDown(net.vertexCount, false);
    if (Parts(net, linkDown, siteDown))
        return cuts;
    const std::size_t total = links.size() + sites.size();
    std::vector<std::size_t> chosen;
    const auto set = [&](std::size_t member, bool down) {
        if (member < links.size())
            linkDown[links[member]] = down;
        else
            siteDown[sites[member - links.size()]] = down;
    };
    const auto check = [&] {
        if (!Parts(net, linkDown, siteDown))
            return;
        for (std::size_t member : chosen) {
            set(member, false);
            const bool parts = Parts(net, linkDown, siteDown);
            set(member, true);
            if (parts)
                return;
        }
        Members cut;
        for (std::size_t member : chosen)
            (member < links.size() ? cut.first : cut.second)
                .push_back(member < links.size() ? links[member] : sites[member - links.size()]);
        cuts.insert(cut);
    };
    const auto extend = [&](auto&& self, std::size_t from) -> void {
        if (!chosen.empty())
            check();
        if (chosen.size() == maxSize)
            return;
        for (std::size_t member = from; member < total; ++member) {
            chosen.push_back(member);
            set(member, true);
            self(self, member + 1);
            set(member, false);
            chosen.pop_back();
        }
    };
    extend(extend, 0);
    return cuts;
}

std::set<Members> Found(const CutTable& table)
{
    std::set<Members> found;
    for (const MinimalCut& cut : table.cuts)
        EXPECT_TRUE(found.insert({cut.links, cut.sites}).second) << "a cut listed twice";
    return found;
}

// Small multigraphs with links that never or always work, parallel links and loops; some
// with terminals and failing sites; and shapes whose cuts are large: a grid, a wheel, K5.
std::vector<Network> CutNetworks()
{
    std::vector<Network> nets = {GridNetwork(3, 4, 0.9), WheelNetwork(5, 0.8),
                                 CompleteNetwork(5, 0.7), PetersenNetwork(0.9)};
    std::mt19937 rng(11);
    for (int i = 0; i < 45; ++i) {
        const auto n = static_cast<std::uint32_t>(3 + i % 6);
        Network net = RandomTestNetwork(rng, n, n + 1, i % 5 != 0);
        if (i % 7 == 3)
            net.links.push_back(MakeLink(0, 0, 0.5));  // a loop
        if (i % 3 == 1)
            net = WithRandomSites(net, rng, 0.4, true);
        else if (i % 3 == 2)
            net = WithRandomSites(net, rng, 0.5, false);
        nets.push_back(net);
    }
    return nets;
}

TEST(MinimalCuts, EveryMinimalCutUpToTheSizeAskedAndNoOther)
{
    int index = 0;
    for (const Network& net : CutNetworks()) {
        SCOPED_TRACE("network " + std::to_string(index++));
        const std::size_t maxSize = net.vertexCount <= 6 ? 5 : 4;
        const CutTable table = MinimalCuts(net, maxSize, {});
        const std::set<Members> truth = EnumeratedCuts(net, maxSize);
        EXPECT_FALSE(table.interrupted);
        EXPECT_EQ(Found(table), truth);
        for (const MinimalCut& cut : table.cuts) {
            double probability = 1;
            for (std::uint32_t l : cut.links)
                probability *= net.links[l].q;
            for (std::uint32_t x : cut.sites)
                probability *= net.sites[x].q;
            EXPECT_DOUBLE_EQ(cut.probability, probability);
        }
        // Smallest first, then the most probable.
        EXPECT_TRUE(std::is_sorted(
            table.cuts.begin(), table.cuts.end(), [](const MinimalCut& a, const MinimalCut& b) {
                return CutSize(a) < CutSize(b) ||
                       (CutSize(a) == CutSize(b) && a.probability > b.probability);
            }));
    }
}

TEST(MinimalCuts, ByDefaultTheSmallestSizeAndOneMore)
{
    int index = 0;
    for (const Network& net : CutNetworks()) {
        SCOPED_TRACE("network " + std::to_string(index++));
        const CutTable table = MinimalCuts(net, 0, {});
        std::set<Members> truth = EnumeratedCuts(net, 6);
        std::size_t smallest = 0;
        for (const Members& cut : truth)
            if (smallest == 0 || cut.first.size() + cut.second.size() < smallest)
                smallest = cut.first.size() + cut.second.size();
        EXPECT_EQ(table.smallest, smallest);
        if (smallest == 0 || smallest + 1 > 6)
            continue;
        std::erase_if(truth, [&](const Members& cut) {
            return cut.first.size() + cut.second.size() > smallest + 1;
        });
        EXPECT_EQ(Found(table), truth);
        EXPECT_EQ(table.maxSize, smallest + 1);
    }
}

// K7: every cut of six links is a site's star, found past the sizes that hold none.
TEST(MinimalCuts, LargeSmallestCutsOfADenseNetwork)
{
    const CutTable table = MinimalCuts(CompleteNetwork(7, 0.9), 0, {});
    EXPECT_EQ(table.smallest, 6u);
    EXPECT_EQ(table.cuts.size(), 7u);  // no cut of seven links: two sites part ten
    for (const MinimalCut& cut : table.cuts)
        EXPECT_EQ(cut.cutsOff.size(), 1u);
}

// A triangle 0-1-2 with site 3 hanging from 2: the bridge cuts off 3, two triangle links
// cut off the site between them; a failing terminal cuts off itself.
TEST(MinimalCuts, WhatEachCutCutsOff)
{
    Network net = NetworkOf(4, {{0, 1}, {1, 2}, {2, 0}, {2, 3}}, 0.9);
    const CutTable links = MinimalCuts(net, 2, {});
    ASSERT_EQ(links.cuts.size(), 4u);
    EXPECT_EQ(links.cuts[0].links, (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(links.cuts[0].cutsOff, (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(links.cuts[1].links, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(links.cuts[1].cutsOff, (std::vector<std::uint32_t>{1}));
    // Two sites a side: the side of site 0 is the main one.
    EXPECT_EQ(links.cuts[3].links, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(links.cuts[3].cutsOff, (std::vector<std::uint32_t>{2, 3}));

    // Terminals 0 and 3 with every site at 0.99: site 2 parts them, and so does terminal 3.
    net.sites.assign(4, Site{0.99, 1 - 0.99, false});
    net.sites[0].terminal = net.sites[3].terminal = true;
    const CutTable sites = MinimalCuts(net, 1, {});
    ASSERT_EQ(sites.cuts.size(), 4u);  // the bridge, site 2 and the two terminals
    std::set<Members> found = Found(sites);
    EXPECT_TRUE(found.count({{}, {2}}));
    EXPECT_TRUE(found.count({{3}, {}}));
    for (const MinimalCut& cut : sites.cuts) {
        if (cut.sites == std::vector<std::uint32_t>{3} ||
            cut.sites == std::vector<std::uint32_t>{2}) {
            EXPECT_EQ(cut.cutsOff, (std::vector<std::uint32_t>{3}));
        } else if (cut.sites == std::vector<std::uint32_t>{0}) {
            EXPECT_EQ(cut.cutsOff, (std::vector<std::uint32_t>{0}));
        }
    }
}

// What a cut of links cuts off, from its definition: the sites of the terminals' part off
// its main side without the cut (the most terminals, then the most sites, then the lowest).
std::vector<std::uint32_t> CutOffByDefinition(const Network& net, const MinimalCut& cut)
{
    const std::uint32_t n = net.vertexCount;
    const auto terminal = [&](std::uint32_t x) {
        return net.sites.empty() || net.sites[x].terminal;
    };
    VertexSets whole(n), without(n);
    for (std::uint32_t l = 0; l < net.links.size(); ++l) {
        whole.Join(net.links[l].u, net.links[l].v);
        if (!std::binary_search(cut.links.begin(), cut.links.end(), l))
            without.Join(net.links[l].u, net.links[l].v);
    }
    std::uint32_t first = 0;
    while (!terminal(first))
        ++first;
    std::vector<std::uint32_t> terminals(n, 0), sites(n, 0);
    for (std::uint32_t x = 0; x < n; ++x)
        if (whole.Find(x) == whole.Find(first)) {
            terminals[without.Find(x)] += terminal(x) ? 1 : 0;
            ++sites[without.Find(x)];
        }
    std::uint32_t main = n;
    for (std::uint32_t x = 0; x < n; ++x) {
        const std::uint32_t r = without.Find(x);
        if (whole.Find(x) == whole.Find(first) &&
            (main == n || terminals[r] > terminals[main] ||
             (terminals[r] == terminals[main] && sites[r] > sites[main])))
            main = r;
    }
    std::vector<std::uint32_t> off;
    for (std::uint32_t x = 0; x < n; ++x)
        if (whole.Find(x) == whole.Find(first) && without.Find(x) != main)
            off.push_back(x);
    return off;
}

// Tree-like networks, whose cuts part sides of every size: each side found from the cut's
// ends agrees with the whole network's, with every site a terminal and with three, two of
// them on a path hung from the rest (whose bridge leaves them the main side).
TEST(MinimalCuts, CutsOffWhatTheWholeNetworkLeavesApart)
{
    for (const std::uint32_t seed : {3u, 4u}) {
        const Network tree = PartialKTree(400, 2, 0.7, 0.9, seed);
        const Network three = [&] {
            Network net = tree;
            net.links.push_back(MakeLink(123, 400, 0.9));
            net.links.push_back(MakeLink(400, 401, 0.9));
            net.vertexCount = 402;
            net.sites.assign(net.vertexCount, Site{1, 0, false});
            for (const std::uint32_t t : {0u, 400u, 401u})
                net.sites[t].terminal = true;
            return net;
        }();
        for (const Network* net : {&tree, &three}) {
            const CutTable table = MinimalCuts(*net, 3, {});
            ASSERT_GE(table.cuts.size(), net == &tree ? 50u : 2u);
            for (const MinimalCut& cut : table.cuts)
                EXPECT_EQ(cut.cutsOff, CutOffByDefinition(*net, cut));
        }
    }
}

TEST(MinimalCuts, NoCutWhereTheTerminalsAreApartOrNothingFails)
{
    // Apart already: no failure is needed.
    EXPECT_TRUE(MinimalCuts(NetworkOf(4, {{0, 1}, {2, 3}}, 0.9), 0, {}).cuts.empty());
    // Links that never fail.
    const CutTable perfect = MinimalCuts(CompleteNetwork(4, 1), 0, {});
    EXPECT_TRUE(perfect.cuts.empty());
    EXPECT_EQ(perfect.smallest, 0u);
    // One site.
    EXPECT_TRUE(MinimalCuts(NetworkOf(1, {}, 0.9), 0, {}).cuts.empty());
    // A site joined by a link that never works only, beside a loop that works.
    Network looped = NetworkOf(3, {{0, 1}, {0, 1}}, 0.3);
    looped.links.insert(looped.links.begin(), MakeLink(2, 1, 0));
    looped.links.push_back(MakeLink(0, 0, 0.3));
    EXPECT_TRUE(MinimalCuts(looped, 3, {}).cuts.empty());
}

TEST(MinimalCuts, StoppedKeepsWhatWasFound)
{
    std::atomic<bool> cancel{true};
    RunControl control;
    control.cancel = &cancel;
    const CutTable table = MinimalCuts(GridNetwork(6, 6, 0.9), 6, control);
    EXPECT_TRUE(table.interrupted);
}

}  // namespace
