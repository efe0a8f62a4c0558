#include <gtest/gtest.h>

#include "estimate/GroupSampling.h"
#include "support/SampleNetworks.h"

namespace {

Group MakeGroup(double p, std::vector<std::uint32_t> links, std::vector<std::uint32_t> sites = {})
{
    return Group{p, 1 - p, std::move(links), std::move(sites)};
}

// Intervals with groups, crude and by the permutation method, cover the exact value (from
// conditioning) at about their level: all-terminal, two terminals with failing sites, and
// overlapping groups holding sites.
TEST(EstimateGrouped, IntervalsCoverTheExactValue)
{
    struct Case {
        const char* name;
        Network net;
        std::vector<Group> groups;
    };
    Network terminals = WheelNetwork(5, 0.9);
    terminals.sites.assign(terminals.vertexCount, Site{0.95, 0.05, false});
    terminals.sites[1].terminal = terminals.sites[3].terminal = true;
    const Case cases[] = {
        {"grid", GridNetwork(3, 3, 0.9), {MakeGroup(0.9, {0, 5}), MakeGroup(0.95, {2, 3, 7})}},
        {"wheel, two terminals", terminals, {MakeGroup(0.9, {0, 1}, {2}), MakeGroup(0.8, {1, 4})}},
        {"dodecahedron",
         DodecahedronNetwork(0.95),
         {MakeGroup(0.97, {0, 10, 20}), MakeGroup(0.97, {10, 11}), MakeGroup(0.99, {5})}},
    };
    for (const Case& c : cases)
        for (const Sampler sampler : {Sampler::Crude, Sampler::Turnip}) {
            SCOPED_TRACE(std::string(c.name) + ", " + SamplerName(sampler));
            GroupedReport report;
            const double exact =
                GroupedReliability(c.net, c.groups, EngineChoice::Auto, RunControl{}, report)
                    .value.rLow;
            int covered = 0;
            constexpr int Runs = 40;
            for (int seed = 0; seed < Runs; ++seed) {
                EstimateOptions options;
                options.sampler = sampler;
                options.samplerAsked = true;
                options.samples = 2048;
                options.seed = static_cast<std::uint64_t>(seed);
                const Estimate e = EstimateGrouped(c.net, c.groups, options, RunControl{});
                EXPECT_EQ(e.engine, sampler == Sampler::Crude ? "crude" : "permutation");
                EXPECT_LE(e.reliabilityLow, e.reliability);
                EXPECT_GE(e.reliabilityHigh, e.reliability);
                covered += e.reliabilityLow <= exact && exact <= e.reliabilityHigh;
            }
            EXPECT_GE(covered, 35) << "of " << Runs;
        }
}

// Rare failures: the permutation method's relative error stays small where crude sampling
// sees almost no failure (a ring at 1 - 1e-6 whose opposite links share a duct).
TEST(EstimateGrouped, PermutationKeepsRareFailuresPrecise)
{
    const double q = 1e-6;
    const Network ring = NetworkOf(6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}}, 1 - q);
    const std::vector<Group> groups{MakeGroup(1 - q, {0, 3})};
    GroupedReport report;
    const double u =
        GroupedReliability(ring, groups, EngineChoice::Auto, RunControl{}, report).value.uLow;
    EstimateOptions options;
    options.samples = 4096;
    const Estimate e = EstimateGrouped(ring, groups, options, RunControl{});
    EXPECT_NEAR(e.unreliability, u, 0.05 * u);
    EXPECT_LE(e.unreliabilityLow, u);
    EXPECT_GE(e.unreliabilityHigh, u);
}

TEST(EstimateGrouped, SameSeedSameEstimateOnAnyNumberOfThreads)
{
    const Network grid = GridNetwork(4, 4, 0.95);
    const std::vector<Group> groups{MakeGroup(0.9, {0, 1, 2}), MakeGroup(0.9, {2, 9})};
    EstimateOptions options;
    options.samples = 8192;
    options.seed = 7;
    RunControl one;
    one.threads = 1;
    RunControl two;
    two.threads = 2;
    const Estimate a = EstimateGrouped(grid, groups, options, one);
    const Estimate b = EstimateGrouped(grid, groups, options, two);
    EXPECT_EQ(a.reliability, b.reliability);
    EXPECT_EQ(a.samples, b.samples);
}

}  // namespace

namespace {

// The sequential decision with groups says Yes well below the exact R, No well above it, by
// either sampler, and stops early on both sides; at R itself it may not say No.
TEST(DecideGrouped, DecidesOnEitherSideOfTheExactValue)
{
    const Network grid = GridNetwork(3, 3, 0.9);
    const std::vector<Group> groups{MakeGroup(0.9, {0, 5}), MakeGroup(0.95, {2, 3, 7})};
    GroupedReport report;
    const double exact =
        GroupedReliability(grid, groups, EngineChoice::Auto, RunControl{}, report).value.rLow;
    for (const Sampler sampler : {Sampler::Crude, Sampler::Turnip}) {
        SCOPED_TRACE(SamplerName(sampler));
        EstimateOptions options;
        options.sampler = sampler;
        options.samplerAsked = true;
        options.samples = 1 << 22;
        const double u = 1 - exact;
        const SequentialDecision yes =
            DecideGrouped(grid, groups, 1 - 1.5 * u, options, RunControl{});
        EXPECT_EQ(yes.verdict, Verdict::Yes);
        EXPECT_LT(yes.estimate.samples, options.samples);
        const SequentialDecision no = DecideGrouped(grid, groups, 1 - u / 1.5, options, RunControl{});
        EXPECT_EQ(no.verdict, Verdict::No);
        EXPECT_EQ(no.estimate.engine, sampler == Sampler::Crude ? "crude" : "permutation");
        EXPECT_LE(no.estimate.reliabilityLow, exact);
    }
}

}  // namespace

namespace {

// The turnip's not asked for, crude sampling runs where a first round shows 1 - R large
// (the grid at 0.9 with its groups: 1 - R about 0.2), the permutation method where it is
// rare (the dodecahedron at 0.999); asked for, the turnip's permutation method runs anyway.
TEST(EstimateGrouped, TakesCrudeSamplingWhereItCostsLess)
{
    const std::vector<Group> groups{MakeGroup(0.9, {0, 5}), MakeGroup(0.95, {2, 3, 7})};
    EstimateOptions options;
    options.samples = 4096;
    const Estimate large = EstimateGrouped(GridNetwork(3, 3, 0.9), groups, options, RunControl{});
    EXPECT_EQ(large.engine, "crude");
    EXPECT_TRUE(large.crudeChosen);
    const Estimate rare = EstimateGrouped(DodecahedronNetwork(0.999),
                                          {MakeGroup(0.9999, {0, 1})}, options, RunControl{});
    EXPECT_EQ(rare.engine, "permutation");
    EXPECT_FALSE(rare.crudeChosen);
    options.samplerAsked = true;
    const Estimate asked = EstimateGrouped(GridNetwork(3, 3, 0.9), groups, options, RunControl{});
    EXPECT_EQ(asked.engine, "permutation");
    EXPECT_FALSE(asked.crudeChosen);
    // The same seed, the same choice and estimate on any number of threads.
    options.samplerAsked = false;
    RunControl one;
    one.threads = 1;
    const Estimate again = EstimateGrouped(GridNetwork(3, 3, 0.9), groups, options, one);
    EXPECT_EQ(again.engine, "crude");
    EXPECT_EQ(again.unreliability, large.unreliability);
}

}  // namespace
