#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <new>
#include <numeric>
#include <random>
#include <string>

#include "exact/Analyses.h"
#include "exact/EngineList.h"
#include "exact/ExactReliability.h"
#include "exact/Factoring.h"
#include "exact/FrontierEngine.h"
#include "exact/SubsetEngine.h"
#include "platform/Errors.h"
#include "reliability/ReliabDecision.h"
#include "support/ExactExpect.h"
#include "support/SampleGraphs.h"
#include "support/SampleNetworks.h"
#include "support/Sampling.h"
#include "support/TreeNetworks.h"

namespace {

struct EngineCase {
    std::string name;
    std::function<EngineResult(const Network&, const RunControl&)> run;
    bool fullPrecision = true;
    std::string (*refusal)(const Network&) = nullptr;
};

void PrintTo(const EngineCase& c, std::ostream* out)
{
    *out << c.name;
}

EngineResult WithReductions(const Network& net, EngineChoice choice, const RunControl& control)
{
    ExactReport report;
    return ExactReliability(net, choice, control, report);
}

// The engines on their own, which take connected networks of two vertices or more, then
// every engine of the list, which takes any network it does not refuse.
std::vector<EngineCase> Engines()
{
    std::vector<EngineCase> cases{
        {"Frontier",
         [](const Network& net, const RunControl& control) {
             return FrontierReliability(net, PlanFrontier(net), control);
         }},
        {"Subset", SubsetReliability},
    };
    for (const ExactEngineEntry& engine : ExactEngines()) {
        std::string name(engine.name);
        name[0] = static_cast<char>(std::toupper(name[0]));
        cases.push_back({"Listed" + name, engine.run, engine.fullPrecision, engine.refusal});
    }
    return cases;
}

// What the engine promises on net: the exact value, or for the factoring, which sums R, R to
// within its rounding bound (1 - R then has only that absolute precision).
void ExpectPromised(const EngineCase& engine, const Network& net, const EngineResult& result,
                    double r, double u)
{
    if (engine.fullPrecision) {
        ExpectExact(result, r, u);
        return;
    }
    const double bound = FactoringRoundingBound(net.links.size(), result.work.steps);
    EXPECT_LE(result.value.rLow, r + bound);
    EXPECT_GE(result.value.rHigh, r - bound);
    EXPECT_NEAR(result.value.uLow, u, 2 * bound);
}

class ExactEngine : public testing::TestWithParam<EngineCase> {};

struct Enumerated {
    Network net;
    double r;
    double u;
};

// Random connected networks of 2 to 9 vertices with their enumerated values, made once
// for every engine.
const std::vector<Enumerated>& RandomCases()
{
    static const std::vector<Enumerated> cases = [] {
        std::mt19937 rng(2026);
        std::vector<Enumerated> made;
        for (int trial = 0; trial < 300; ++trial) {
            const std::uint32_t n = 2 + trial % 8;
            const Network net =
                RandomTestNetwork(rng, n, std::min<std::uint32_t>(12 - n / 2, n + trial % 5), true);
            const auto [r, u] = EnumeratedReliability(net);
            made.push_back({net, r, u});
        }
        return made;
    }();
    return cases;
}

TEST_P(ExactEngine, MatchesEnumerationOnRandomNetworks)
{
    RunControl control;
    control.threads = 2;
    for (std::size_t trial = 0; trial < RandomCases().size(); ++trial) {
        const Enumerated& c = RandomCases()[trial];
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const EngineCase& engine = GetParam();
        if (engine.refusal != nullptr && !engine.refusal(c.net).empty()) {
            EXPECT_THROW(engine.run(c.net, control), AppError);
            continue;
        }
        ExpectPromised(engine, c.net, engine.run(c.net, control), c.r, c.u);
    }
}

TEST_P(ExactEngine, MatchesKnownValues)
{
    struct Known {
        const char* name;
        Network net;
        double r;
    };
    const Known cases[] = {
        {"K7 at 0.9", CompleteNetwork(7, 0.9), 0.999992998287039},
        {"wheel of 12", WheelNetwork(12, 0.9), 0.987018953959444},
        {"Petersen", PetersenNetwork(0.9), 0.988566914643696},
    };
    for (const Known& c : cases) {
        SCOPED_TRACE(c.name);
        const EngineResult result = GetParam().run(c.net, RunControl{});
        if (!GetParam().fullPrecision) {
            ExpectPromised(GetParam(), c.net, result, c.r, 1 - c.r);
            continue;
        }
        ASSERT_TRUE(result.exact);
        // The published values have 15 significant digits.
        EXPECT_NEAR(result.value.rLow, c.r, 1e-15);
        // R and 1 - R are summed apart: each within a few ulps.
        EXPECT_NEAR(result.value.rLow + result.value.uLow, 1.0, 1e-14);
    }
}

TEST_P(ExactEngine, KeepsTheDigitsOfATinyUnreliability)
{
    // 1 - R of K8 at 0.999: eight isolated-vertex events of q^7 dominate.
    const EngineResult result = GetParam().run(CompleteNetwork(8, 0.999), RunControl{});
    if (!GetParam().fullPrecision) {  // the factoring says that its 1 - R is not exact
        EXPECT_FALSE(result.exact);
        EXPECT_LE(result.value.uLow, 8e-21);
        EXPECT_GE(result.value.uHigh, 8e-21);
        return;
    }
    ASSERT_TRUE(result.exact);
    EXPECT_NEAR(result.value.uLow, 8.000000000000028e-21, 8e-21 * RelativeTolerance);
    EXPECT_NEAR(result.value.rLow, 1.0, AbsoluteTolerance);
}

INSTANTIATE_TEST_SUITE_P(Engines, ExactEngine, testing::ValuesIn(Engines()),
                         [](const testing::TestParamInfo<EngineCase>& info) {
                             return info.param.name;
                         });

TEST(ExactReliability, EnginesAgreeOnLargerNetworks)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        const Network net = RandomTestNetwork(rng, 12 + trial % 5, 22, true);
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const EngineResult frontier = WithReductions(net, EngineChoice::Frontier, RunControl{});
        const EngineResult subset = SubsetReliability(net, RunControl{});
        EXPECT_NEAR(frontier.value.rLow, subset.value.rLow, AbsoluteTolerance);
        EXPECT_NEAR(frontier.value.uLow, subset.value.uLow, RelativeTolerance * subset.value.uLow);
    }
}

TEST(ExactReliability, KnowsLargerNetworks)
{
    struct Known {
        const char* name;
        Network net;
        double r;
        double tolerance;  // the digits published
    };
    const Known cases[] = {
        {"5x5 grid", GridNetwork(5, 5, 0.9), 0.939813132115204, 1e-15},
        {"10x10 grid", GridNetwork(10, 10, 0.9), 0.9143210468, 1e-10},
        {"dodecahedron", DodecahedronNetwork(0.9), 0.977130835938604, 1e-15},
    };
    for (const Known& c : cases) {
        SCOPED_TRACE(c.name);
        ExactReport report;
        const EngineResult result =
            ExactReliability(c.net, EngineChoice::Auto, RunControl{}, report);
        ASSERT_TRUE(result.exact);
        EXPECT_NEAR(result.value.rLow, c.r, c.tolerance);
    }
}

// R and 1 - R are each a sum of rounded terms; the larger is given as 1 minus the smaller,
// whose error is the smaller. All sites of a 10,000-site partial 3-tree at 0.9 have R of
// 1.7e-20 here (4e-44 on another), and 1 - R summed came to 1 - 3.2e-15 there; near R = 1
// the sums differed in the last place of R.
TEST(ExactReliability, GivesTheLargerOfRAndOneMinusRAsOneMinusTheSmaller)
{
    const Network tree = PartialKTree(10'000, 3, 0.8, 0.9, 5);
    const Network grid = GridNetwork(5, 5, 0.99);
    const Network between = WithTerminals(GridNetwork(4, 4, 0.6), {0, 15}, 0.9);
    for (const Network* net : {&tree, &grid, &between}) {
        ExactReport report;
        const Bounds value = ExactReliability(*net, EngineChoice::Auto, RunControl{}, report).value;
        SCOPED_TRACE(testing::Message() << net->vertexCount << " sites, R " << value.rLow);
        ASSERT_EQ(value.rLow, value.rHigh);
        if (value.rLow < value.uLow)
            EXPECT_EQ(value.uLow, 1 - value.rLow);
        else
            EXPECT_EQ(value.rLow, 1 - value.uLow);
    }
    ExactReport report;
    const Bounds tiny = ExactReliability(tree, EngineChoice::Auto, RunControl{}, report).value;
    EXPECT_GT(tiny.rLow, 0);
    EXPECT_LT(tiny.rLow, 1e-17);
    EXPECT_EQ(tiny.uLow, 1.0);
}

// Thousands of factors of plain size multiply to an R far below the doubles' range: a path
// of n sites has R = p^(n - 1) (2^-2999 exactly at 1/2), a chain of 2,000 rings of four the
// ring's R (5/16 at 1/2) to the 2,000th. The ends keep their digits scaled; their doubles
// round to 0, not to what a product of subnormals keeps (0.9 times the least subnormal
// rounds back to it).
TEST(ExactReliability, KeepsTheDigitsOfRBelowTheDoublesRange)
{
    const auto pathOf = [](std::uint32_t n, double p) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
        for (std::uint32_t v = 0; v + 1 < n; ++v)
            links.emplace_back(v, v + 1);
        return NetworkOf(n, links, p);
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rings;
    for (std::uint32_t r = 0; r < 2000; ++r)  // ring r: 3r, 3r + 1, 3r + 2, 3r + 3
        for (std::uint32_t k = 0; k < 4; ++k)
            rings.emplace_back(3 * r + k, k == 3 ? 3 * r : 3 * r + k + 1);
    // x^n as a fraction and a binary exponent, rescaled by exact powers of two.
    const auto power = [](double x, int n) {
        ScaledValue value{1, 0};
        for (int k = 0; k < n; ++k) {
            value.scaled *= x;
            if (value.scaled < 0x1p-500) {
                value.scaled *= 0x1p500;
                value.scale -= 500;
            }
        }
        return value;
    };
    const struct {
        Network net;
        ScaledValue r;
        double tolerance;
        std::string text;  // the shortest decimal, where R is known exactly
    } cases[] = {
        {pathOf(3000, 0.5), {1.0, -2999}, 0.0, "1.625709725111547e-903"},
        {pathOf(10000, 0.9), power(0.9, 9999), 2e-12, ""},
        {NetworkOf(6001, rings, 0.5), power(0.3125, 2000), 1e-12, ""},
    };
    for (const auto& c : cases) {
        ExactReport report;
        const EngineResult result =
            ExactReliability(c.net, EngineChoice::Auto, RunControl{}, report);
        SCOPED_TRACE(testing::Message() << c.net.vertexCount << " sites");
        ASSERT_TRUE(result.exact);
        for (const ScaledValue& end : {LowerEnd(result.value), UpperEnd(result.value)}) {
            EXPECT_NEAR(std::ldexp(end.scaled, static_cast<int>(end.scale - c.r.scale)), c.r.scaled,
                        c.tolerance * c.r.scaled);
        }
        EXPECT_EQ(result.value.rLow, 0.0);
        EXPECT_EQ(result.value.uLow, 1.0);
        if (!c.text.empty()) {
            EXPECT_EQ(LowerEndText(result.value), c.text);
        }
    }
}

// A 3 x 600 ladder at 0.3 has R = 1.40765511927504e-427 (a transfer matrix over the
// partitions of a column, in 60 digits, at the double nearest 0.3). The tree engine rescales
// its tables as their masses fall and keeps R's digits; the frontier sweep's sums lose them,
// and R, which is above 0, is given as the interval [0, 2^-1021] times what the reductions
// took out.
TEST(ExactReliability, KeepsOrBoundsAnEnginesRBelowTheDoublesRange)
{
    const Network ladder = GridNetwork(3, 600, 0.3);
    ExactReport report;
    const EngineResult tree = ExactReliability(ladder, EngineChoice::Tree, RunControl{}, report);
    ASSERT_TRUE(tree.exact);
    EXPECT_FALSE(tree.belowRange);
    const ScaledValue r = LowerEnd(tree.value);
    EXPECT_EQ(r.scale, -1417);
    EXPECT_NEAR(r.scaled, 0x1.0560ee09c2c67p-1, 1e-12);
    EXPECT_EQ(tree.value.uLow, 1.0);

    const EngineResult frontier =
        ExactReliability(ladder, EngineChoice::Frontier, RunControl{}, report);
    EXPECT_FALSE(frontier.exact);
    EXPECT_TRUE(frontier.belowRange);
    EXPECT_EQ(frontier.value.rLow, 0.0);
    EXPECT_GT(frontier.value.rHigh, 0.0);
    EXPECT_LE(frontier.value.rHigh, BelowRangeBound);

    // Between the ladder's far corners, 1,500 columns long, R is 3.60002214863517e-570 (the
    // same transfer matrix, with the terminals' components marked). The cost model takes the
    // frontier sweep, whose sum falls below the range; the tree engine then sweeps it again.
    // With the second terminal at column 900 (R = 9.26039123668163e-343) the terminals join
    // midway, after the tables were rescaled: the mass set aside as joined keeps their scale.
    const struct {
        std::uint32_t terminal;
        double scaled;
        std::int64_t scale;
    } between[] = {{4499, 0x1.460f3f221d07ap-1, -1891}, {3900, 0x1.ba8fefe5071a1p-1, -1136}};
    for (const auto& [terminal, scaled, scale] : between) {
        const Network corners = WithTerminals(GridNetwork(3, 1500, 0.3), {0, terminal}, 1.0);
        const EngineResult chosen =
            ExactReliability(corners, EngineChoice::Auto, RunControl{}, report);
        ASSERT_TRUE(chosen.exact);
        EXPECT_EQ(chosen.engine, "tree");
        EXPECT_EQ(LowerEnd(chosen.value).scale, scale);
        EXPECT_NEAR(LowerEnd(chosen.value).scaled, scaled, 1e-12);
    }

    // The pairs' shared tree sweep keeps each kept table's scale: the same two values.
    const PairTable table =
        PairReliabilities(GridNetwork(3, 1500, 0.3), {0, 3900, 4499}, RunControl{});
    ASSERT_EQ(table.pairs.size(), 3u);
    for (const auto& [terminal, scaled, scale] : between) {
        const auto pair =
            std::find_if(table.pairs.begin(), table.pairs.end(), [&](const PairReliability& x) {
                return std::min(x.from, x.to) == 0 && std::max(x.from, x.to) == terminal;
            });
        ASSERT_NE(pair, table.pairs.end());
        EXPECT_EQ(LowerEnd(pair->value).scale, scale);
        EXPECT_NEAR(LowerEnd(pair->value).scaled, scaled, 1e-12);
    }

    // Where R stays in range the tables are never rescaled, and the two engines agree.
    const Network plain = GridNetwork(3, 600, 0.5);
    const EngineResult inRange = ExactReliability(plain, EngineChoice::Tree, RunControl{}, report);
    EXPECT_TRUE(inRange.exact);
    EXPECT_EQ(inRange.value.rScale, 0);
    EXPECT_NEAR(inRange.value.rLow,
                ExactReliability(plain, EngineChoice::Frontier, RunControl{}, report).value.rLow,
                1e-13 * inRange.value.rLow);
}

TEST(ExactReliability, SaysWhichPartsAreApart)
{
    Network net = NetworkOf(6, {{0, 1}, {1, 2}, {3, 4}}, 0.9);
    net.links.push_back(MakeLink(2, 3, 0.0));  // never works: as if absent
    ExactReport report;
    const EngineResult result = ExactReliability(net, EngineChoice::Auto, RunControl{}, report);
    EXPECT_EQ(result.value.rHigh, 0.0);
    EXPECT_EQ(result.value.uLow, 1.0);
    EXPECT_THAT(report.parts,
                testing::ElementsAre(testing::ElementsAre(0u, 1u, 2u), testing::ElementsAre(3u, 4u),
                                     testing::ElementsAre(5u)));
}

TEST(ExactReliability, SmallNetworksNeedNoEngine)
{
    const std::pair<Network, double> cases[] = {
        {NetworkOf(1, {}, 0.9), 1.0},
        {NetworkOf(2, {{0, 1}, {1, 0}}, 0.9), 0.99},
        {NetworkOf(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, 0.5), 0.3125},
    };
    for (const auto& [net, r] : cases) {
        ExactReport report;
        const EngineResult result = ExactReliability(net, EngineChoice::Auto, RunControl{}, report);
        EXPECT_EQ(result.engine, "reductions");
        EXPECT_NEAR(result.value.rLow, r, 1e-15);
        EXPECT_TRUE(report.blocks.empty());
    }
}

// A network wide enough for the beam search over vertex orders: every plan sweeps each link
// once, never wider than the greedy orders' 11, and every order gives the same value.
TEST(PlanFrontier, EveryOrderSweepsEachLinkOnceToTheSameValue)
{
    const Network net = RandomNetwork(40, 80, 0.9, 1);
    std::mt19937 rng(3);
    std::vector<std::uint32_t> label(net.vertexCount);
    std::iota(label.begin(), label.end(), 0u);
    double first = -1;
    for (int trial = 0; trial < 3; ++trial) {
        Network relabelled = net;
        for (Link& link : relabelled.links)
            link = MakeLink(label[link.u], label[link.v], link.p);
        std::shuffle(relabelled.links.begin(), relabelled.links.end(), rng);
        const FrontierPlan plan = PlanFrontier(relabelled);
        EXPECT_LE(plan.maxWidth, 11u);
        std::vector<int> swept(relabelled.links.size(), 0);
        for (const FrontierStep& step : plan.steps)
            ++swept[step.link];
        EXPECT_TRUE(std::all_of(swept.begin(), swept.end(), [](int n) { return n == 1; }));
        const EngineResult result = FrontierReliability(relabelled, plan, RunControl{});
        ASSERT_TRUE(result.exact);
        if (first < 0)
            first = result.value.rLow;
        EXPECT_NEAR(result.value.rLow, first, AbsoluteTolerance);
        std::shuffle(label.begin(), label.end(), rng);
    }
}

TEST(FrontierReliability, IntervalUnderAMemoryLimitHoldsTheExactValue)
{
    const Network grid = GridNetwork(7, 7, 0.9);
    const EngineResult exact = FrontierReliability(grid, PlanFrontier(grid), RunControl{});
    ASSERT_TRUE(exact.exact);
    for (std::size_t bytes : {5'000, 20'000, 80'000}) {
        SCOPED_TRACE(bytes);
        RunControl control;
        control.memoryBytes = bytes;
        const EngineResult bounded = FrontierReliability(grid, PlanFrontier(grid), control);
        EXPECT_FALSE(bounded.exact);
        ExpectHolds(bounded.value, exact.value.rLow, exact.value.uLow);
        EXPECT_LT(bounded.value.rHigh - bounded.value.rLow, 0.5);
    }
}

// A 3x4x4 grid in three dimensions: under half the memory its sweep takes, the tables fill
// most of the limit before any state is dropped, and never pass it.
TEST(FrontierReliability, TablesFillTheMemoryLimitAndStayWithinIt)
{
    Network cube;
    cube.vertexCount = 3 * 4 * 4;
    const auto at = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return (x * 4 + y) * 4 + z;
    };
    for (std::uint32_t x = 0; x < 3; ++x)
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t z = 0; z < 4; ++z) {
                if (x + 1 < 3)
                    cube.links.push_back(MakeLink(at(x, y, z), at(x + 1, y, z), 0.9));
                if (y + 1 < 4)
                    cube.links.push_back(MakeLink(at(x, y, z), at(x, y + 1, z), 0.9));
                if (z + 1 < 4)
                    cube.links.push_back(MakeLink(at(x, y, z), at(x, y, z + 1), 0.9));
            }
    const FrontierPlan plan = PlanFrontier(cube);
    // Two threads, whatever the machine: each thread's tables count against the limit.
    RunControl two;
    two.threads = 2;
    const EngineResult exact = FrontierReliability(cube, plan, two);
    ASSERT_TRUE(exact.exact);
    RunControl half = two;
    half.memoryBytes = exact.work.peakBytes / 2;
    const EngineResult bounded = FrontierReliability(cube, plan, half);
    EXPECT_FALSE(bounded.exact);
    EXPECT_LE(bounded.value.uLow, exact.value.uLow);
    EXPECT_GE(bounded.value.uHigh, exact.value.uLow);
    EXPECT_LE(bounded.work.peakBytes, half.memoryBytes);
    EXPECT_GE(bounded.work.peakBytes, half.memoryBytes * 8 / 10);
}

TEST(FrontierReliability, AgreesAcrossThreadCounts)
{
    const Network grid = GridNetwork(9, 9, 0.9);
    const FrontierPlan plan = PlanFrontier(grid);
    RunControl one;
    one.threads = 1;
    RunControl two;
    two.threads = 2;
    const EngineResult a = FrontierReliability(grid, plan, one);
    const EngineResult b = FrontierReliability(grid, plan, two);
    EXPECT_NEAR(a.value.rLow, b.value.rLow, 1e-14 * a.value.rLow);
    EXPECT_NEAR(a.value.uLow, b.value.uLow, 1e-14 * a.value.uLow);
}

// Each set's sum is one thread's, added in the same order: the bits do not depend on the
// threads, with terminals or without.
TEST(SubsetReliability, GivesTheSameBitsOnOneThreadOrTwo)
{
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        Network net = RandomNetwork(14, 50, 0.7 + 0.05 * seed, seed);
        if (seed == 3) {
            net.sites.resize(net.vertexCount);
            for (std::uint32_t x = 0; x < net.vertexCount; ++x)
                net.sites[x].terminal = x % 4 == 1;
        }
        RunControl one;
        one.threads = 1;
        RunControl two;
        two.threads = 2;
        const EngineResult a = SubsetReliability(net, one);
        const EngineResult b = SubsetReliability(net, two);
        EXPECT_EQ(a.value.rLow, b.value.rLow) << seed;
        EXPECT_EQ(a.value.uLow, b.value.uLow) << seed;
        EXPECT_GT(a.value.uLow, 0) << seed;
    }
}

TEST(FrontierReliability, StopsWhenCancelledWithAnInterval)
{
    const std::atomic<bool> cancel{true};
    RunControl control;
    control.cancel = &cancel;
    const Network grid = GridNetwork(4, 4, 0.9);
    const EngineResult result = FrontierReliability(grid, PlanFrontier(grid), control);
    EXPECT_TRUE(result.interrupted);
    EXPECT_FALSE(result.exact);
    EXPECT_LE(result.value.rLow, 0.0);
    EXPECT_GE(result.value.rHigh, 1.0);
}

TEST(FrontierReliability, RefusesAFrontierTooWide)
{
    const Network dense = CompleteNetwork(40, 0.9);
    EXPECT_THAT([&] { FrontierReliability(dense, PlanFrontier(dense), RunControl{}); },
                testing::Throws<RangeError>());
}

TEST(PlanFrontier, KeepsAGridFrontierNearItsShortSide)
{
    const FrontierPlan plan = PlanFrontier(GridNetwork(6, 30, 0.9));
    EXPECT_LE(plan.maxWidth, 8u);
    EXPECT_EQ(plan.steps.size(), 6u * 29 + 5u * 30);
}

}  // namespace

namespace {

TEST(ExhaustiveFactoring, RunsTheDecisionTreeToItsEnd)
{
    // The decision's own network and a grid: the value of the bounds, and the steps of the
    // decision run with Exhaustive set.
    for (const Graph& g : {InitialNetwork(0.9), GridGraph(3, 3, 0.8)}) {
        const Network net = NetworkFromGraph(g);
        const auto [r, u] = EnumeratedReliability(net);
        DecisionState state;
        state.Exhaustive = true;
        RecursionCount = 0;
        ReliabDecision(g, state);
        const std::uint32_t steps = RecursionCount;
        RecursionCount = 0;
        const EngineResult result = ExhaustiveFactoring(g, RunControl{});
        EXPECT_EQ(result.engine, "factoring");
        EXPECT_TRUE(result.exact);
        EXPECT_EQ(result.value.rLow, state.LowerBound);
        EXPECT_NEAR(result.value.rLow, r, 1e-12);
        EXPECT_NEAR(result.value.uLow, u, 1e-12);
        EXPECT_EQ(result.work.steps, steps);
        EXPECT_EQ(RecursionCount, steps);
    }
}

TEST(ExhaustiveFactoring, StopsAtTheDeadlineWithItsBounds)
{
    RunControl control;
    control.deadline = std::chrono::steady_clock::now();
    const EngineResult result = ExhaustiveFactoring(GridGraph(6, 6, 0.9), control);
    EXPECT_TRUE(result.interrupted);
    EXPECT_FALSE(result.exact);
    EXPECT_LE(result.value.rLow, 0.935087698650615794);
    EXPECT_GE(result.value.rHigh, 0.935087698650615794);
}

TEST(ParallelFailure, CarriesAnExceptionOutOfAParallelLoop)
{
    // Out of memory inside an OpenMP loop would end the process; it is thrown after it.
    ParallelFailure failure;
    int finished = 0;
#pragma omp parallel for num_threads(2) reduction(+ : finished)
    for (int i = 0; i < 64; ++i)
        failure.Run([&] {
            if (i == 37)
                throw std::bad_alloc();
            ++finished;
        });
    EXPECT_EQ(finished, 63);
    EXPECT_THROW(failure.Rethrow(), std::bad_alloc);
}

}  // namespace
