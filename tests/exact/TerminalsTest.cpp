#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "exact/Analyses.h"
#include "exact/Decomposition.h"
#include "exact/EngineList.h"
#include "exact/FrontierEngine.h"
#include "platform/Errors.h"
#include "support/ExactExpect.h"
#include "support/SampleNetworks.h"

namespace {

// The elements that enumeration goes through.
std::size_t Elements(const Network& net)
{
    std::size_t failing = 0;
    for (const Site& site : net.sites)
        failing += site.q > 0;
    return net.links.size() + failing;
}

// A ladder of two rows of n sites, some terminals and some failing, swept first along one
// row and then the other: its frontier holds a whole row, n + 1 sites, where a sweep across
// the rungs holds 3. Both sweeps give one value, so the wide states encode what the narrow
// ones do, in 64-bit keys (a frontier of 13 to 15) and in 128-bit ones.
TEST(TerminalFrontier, WideFrontiersMatchNarrowOnes)
{
    for (std::uint32_t n : {12u, 14u, 19u}) {
        SCOPED_TRACE(testing::Message() << "rows of " << n);
        Network net = GridNetwork(2, n, 0.9);
        std::mt19937 rng(n);
        net = WithRandomSites(net, rng, 0.3, true);
        net.sites[0].terminal = true;
        net.sites[2 * n - 1].terminal = true;
        std::vector<std::uint32_t> byRows(2 * n);
        std::iota(byRows.begin(), byRows.end(), 0u);
        const FrontierPlan wide = PlanFromOrder(net, byRows);
        ASSERT_GE(wide.maxWidth, n);
        const FrontierPlan narrow = PlanFrontier(net);
        ASSERT_LE(narrow.maxWidth, 4u);
        const EngineResult expected = FrontierReliability(net, narrow, {});
        ExpectExact(FrontierReliability(net, wide, {}), expected.value.rLow, expected.value.uLow);
    }
}

// Two terminals at the ends of a random sparse network: the order planned around them holds
// a fraction of the states of the order planned for all sites, is priced below it, and gives
// the same R and 1 - R.
TEST(TerminalFrontier, OrdersPlannedAroundTheTerminalsHoldFewerStates)
{
    const Network allSites = RandomNetwork(30, 60, 0.9, 1);
    const auto [from, to, least] = SweepStarts(Neighbours(allSites));
    Network net = allSites;
    net.sites.assign(net.vertexCount, Site{1, 0, false});
    net.sites[from].terminal = true;
    net.sites[to].terminal = true;
    const FrontierPlan plain = PlanFrontier(allSites);
    const FrontierPlan planned = PlanFrontier(net, NarrowFrontierWidthFor(net));
    EXPECT_LE(planned.maxWidth, NarrowFrontierWidthFor(net));
    EXPECT_LT(planned.markedShare, 1);
    EXPECT_LT(FrontierCost(planned, 1, SweepPricing::Crossing).seconds,
              FrontierCost(plain, 1, SweepPricing::Crossing).seconds);
    const EngineResult alongPlain = FrontierReliability(net, plain, {});
    const EngineResult alongPlanned = FrontierReliability(net, planned, {});
    EXPECT_LT(2 * alongPlanned.work.states, alongPlain.work.states);
    ExpectExact(alongPlanned, alongPlain.value.rLow, alongPlain.value.uLow);
}

// Random networks with random terminals, with and without failing sites, small enough to
// enumerate quickly.
std::vector<Network> SitedNetworks(bool failing, bool connected)
{
    std::mt19937 rng(failing ? 16 : 61);
    std::vector<Network> made;
    while (made.size() < 200) {
        const auto n = static_cast<std::uint32_t>(2 + made.size() % 7);
        const Network net = WithRandomSites(
            RandomTestNetwork(rng, n, std::min<std::uint32_t>(9 - n, n + made.size() % 5),
                              connected),
            rng, 0.2 + 0.1 * static_cast<double>(made.size() % 7), failing);
        if (Elements(net) <= 14)
            made.push_back(net);
    }
    return made;
}

TEST(TerminalFrontier, MatchesEnumeration)
{
    for (bool failing : {false, true}) {
        const std::vector<Network> nets = SitedNetworks(failing, true);
        for (std::size_t trial = 0; trial < nets.size(); ++trial) {
            const Network net = WorkingLinks(nets[trial]);
            if (ConnectedParts(net).size() > 1)
                continue;
            SCOPED_TRACE(testing::Message() << "failing " << failing << " trial " << trial);
            const auto [r, u] = EnumeratedTerminalReliability(net);
            ExpectExact(FrontierReliability(net, PlanFrontier(net), {}), r, u);
        }
    }
}

// Every listed engine on networks with terminals, some apart, after the reductions and
// the blocks between terminals: the value enumerated, or a refusal (the factoring always,
// the subset engine where sites fail).
TEST(Terminals, EveryEngineMatchesEnumeration)
{
    RunControl control;
    control.threads = 2;
    for (bool failing : {false, true}) {
        for (bool connected : {true, false}) {
            const std::vector<Network> nets = SitedNetworks(failing, connected);
            for (std::size_t trial = 0; trial < nets.size(); ++trial) {
                const Network& net = nets[trial];
                const auto [r, u] = EnumeratedTerminalReliability(net);
                for (const ExactEngineEntry& engine : ExactEngines()) {
                    SCOPED_TRACE(testing::Message()
                                 << engine.name << " failing " << failing << " connected "
                                 << connected << " trial " << trial);
                    if (!engine.refusal(net).empty()) {
                        EXPECT_TRUE(engine.name == "factoring" ||
                                    (engine.name == "subset" && failing));
                        EXPECT_THROW(engine.run(net, control), AppError);
                        continue;
                    }
                    ExpectExact(engine.run(net, control), r, u);
                }
            }
        }
    }
}

// Every site a perfect terminal is all-terminal reliability, to the last bit.
TEST(Terminals, EverySiteAPerfectTerminalIsAllTerminalReliability)
{
    for (const Network& plain :
         {GridNetwork(4, 5, 0.9), CompleteNetwork(7, 0.6), RandomNetwork(30, 45, 0.95, 3)}) {
        Network sited = plain;
        sited.sites.assign(plain.vertexCount, Site{});
        for (const ExactEngineEntry& engine : ExactEngines()) {
            SCOPED_TRACE(engine.name);
            if (!engine.refusal(plain).empty())
                continue;
            const EngineResult a = engine.run(plain, {});
            const EngineResult b = engine.run(sited, {});
            EXPECT_EQ(a.value.rLow, b.value.rLow);
            EXPECT_EQ(a.value.uLow, b.value.uLow);
        }
    }
}

// Every pair's value, with cores shared between pairs, is the pair's own R_K.
// Whether the terminals are joined by the links in subset (bit e: link e works) with site
// down failed (none: UINT32_MAX): a failed terminal leaves them apart, a failed site its links.
bool JoinedBy(const Network& net, std::uint32_t subset, std::uint32_t down)
{
    VertexSets sets(net.vertexCount);
    for (std::uint32_t e = 0; e < net.links.size(); ++e)
        if (((subset >> e) & 1u) != 0 && net.links[e].u != down && net.links[e].v != down)
            sets.Join(net.links[e].u, net.links[e].v);
    std::uint32_t root = UINT32_MAX;
    for (std::uint32_t x = 0; x < net.vertexCount; ++x)
        if (net.sites.empty() || net.sites[x].terminal) {
            if (x == down)
                return false;
            root = root == UINT32_MAX ? sets.Find(x) : root;
            if (sets.Find(x) != root)
                return false;
        }
    return true;
}

// A link or site matters when some state of the other links makes the terminals' being
// joined turn on its own state: by going through every state, on small multigraphs with
// loops, parallel links, parts apart, one terminal, a few and all.
TEST(RelevantToTerminals, MarksWhatSomeStateOfTheOthersTurnsOn)
{
    std::mt19937 rng(5);
    std::size_t irrelevant = 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t n = 2 + round % 8;
        Network net = RandomTestNetwork(rng, n, round % 5, round % 6 != 0);
        if (round % 4 == 0)
            net.links.push_back(MakeLink(round % n, round % n, 0.5));
        if (net.links.size() > 12)
            continue;
        if (round % 7 != 0)
            net = WithRandomSites(net, rng, round % 3 == 0 ? 0.1 : 0.4, false);
        if (round % 11 == 0 && !net.sites.empty())
            for (std::uint32_t x = 1; x < n; ++x)  // one terminal
                net.sites[x].terminal = false;
        const Relevance relevant = RelevantToTerminals(net);
        const std::uint32_t states = 1u << net.links.size();
        for (std::uint32_t e = 0; e < net.links.size(); ++e) {
            bool turns = false;
            for (std::uint32_t s = 0; s < states && !turns; ++s)
                turns = JoinedBy(net, s | (1u << e), UINT32_MAX) !=
                        JoinedBy(net, s & ~(1u << e), UINT32_MAX);
            EXPECT_EQ(relevant.links[e] != 0, turns) << "link " << e;
            irrelevant += !turns;
        }
        for (std::uint32_t x = 0; x < n; ++x) {
            bool turns = false;
            for (std::uint32_t s = 0; s < states && !turns; ++s)
                turns = JoinedBy(net, s, UINT32_MAX) != JoinedBy(net, s, x);
            EXPECT_EQ(relevant.sites[x] != 0, turns) << "site " << x;
        }
    }
    EXPECT_GT(irrelevant, 50u);  // the rounds hold links that do not matter
}

TEST(PairReliabilities, EachPairIsItsTwoTerminalReliability)
{
    const std::vector<Network> nets = SitedNetworks(true, false);
    for (std::size_t trial = 0; trial < nets.size(); trial += 5) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const Network& net = nets[trial];
        std::vector<std::uint32_t> sites(net.vertexCount);
        std::iota(sites.begin(), sites.end(), 0u);
        // Under a memory limit too small for the tree engine's tables and the cache of
        // cores, pair by pair with no core kept.
        RunControl tight;
        tight.memoryBytes = 1;
        for (const RunControl& control : {RunControl{}, tight}) {
            const PairTable table = PairReliabilities(net, sites, control);
            EXPECT_FALSE(table.interrupted);
            const std::vector<PairReliability>& pairs = table.pairs;
            ASSERT_EQ(pairs.size(), sites.size() * (sites.size() - 1) / 2);
            for (const PairReliability& pair : pairs) {
                Network two = net;
                for (std::uint32_t x = 0; x < net.vertexCount; ++x)
                    two.sites[x].terminal = x == pair.from || x == pair.to;
                const auto [r, u] = EnumeratedTerminalReliability(two);
                EXPECT_NEAR(pair.value.rLow, r, AbsoluteTolerance);
                EXPECT_NEAR(pair.value.uLow, u, RelativeTolerance * u + 1e-300);
            }
            for (std::size_t k = 1; k < pairs.size(); ++k)
                EXPECT_LE(pairs[k - 1].value.rLow, pairs[k].value.rLow);
        }
        // Three sites go pair by pair: the cores an earlier pair left give the values they
        // give with no cache.
        const std::vector<std::uint32_t> three(
            sites.begin(),
            sites.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, sites.size())));
        const PairTable cached = PairReliabilities(net, three, {});
        const PairTable uncached = PairReliabilities(net, three, tight);
        ASSERT_EQ(uncached.pairs.size(), cached.pairs.size());
        for (std::size_t k = 0; k < cached.pairs.size(); ++k)
            EXPECT_EQ(uncached.pairs[k].value.rLow, cached.pairs[k].value.rLow);
    }
}

}  // namespace
