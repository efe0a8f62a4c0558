#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "estimate/Estimator.h"
#include "exact/ExactReliability.h"
#include "support/SampleNetworks.h"
#include "support/Sampling.h"

namespace {

double ExactUnreliability(const Network& net)
{
    ExactReport report;
    return ExactReliability(net, EngineChoice::Auto, RunControl{}, report).value.uLow;
}

EstimateOptions CutSampling(std::uint64_t samples, std::uint64_t seed, double confidence)
{
    EstimateOptions options = Sampling(Sampler::Cuts, samples, seed);
    options.confidence = confidence;
    return options;
}

TEST(CutSampler, IsUnbiasedOnNetworksThatBreakEngines)
{
    // Random multigraphs with loops, parallel links, p of 0 and 1, terminals and failing
    // sites (some perfect, some never working), all-terminal ones too. 99.9 % intervals on
    // 20,480 samples: of 60 networks, 4 or more misses has a chance near 3e-6.
    std::mt19937 rng(29);
    int missed = 0;
    for (int k = 0; k < 60; ++k) {
        Network net = RandomTestNetwork(rng, 5 + k % 6, 4 + k % 5, true);
        net.links.push_back(MakeLink(0, 0, 0.5));  // a loop never joins anything
        if (k % 4 != 0)
            net = WithRandomSites(net, rng, 0.4, k % 2 == 0);
        const double exact = ExactUnreliability(net);
        const Estimate e = EstimateReliability(net, CutSampling(20'480, k, 0.999), RunControl{});
        SCOPED_TRACE(k);
        EXPECT_TRUE(e.engine == "cuts" || e.engine == "crude" || e.engine == "exact");
        missed += !(e.unreliabilityLow <= exact && exact <= e.unreliabilityHigh);
    }
    EXPECT_LE(missed, 3);
}

TEST(CutSampler, KeepsItsRelativeErrorAsTwoTerminalNetworksGrow)
{
    // Random 3-regular networks at 0.9999 between two sites: 1 - R is the two sites' own
    // three links (2 q^3) up to a few parts in 10^4. The permutation method's relative
    // spread a sample grows with the network (15 on 500 links); the cut sampler's stays
    // where the mixture puts it, so 4,096 samples reach 2 % on any size.
    const double q = 1e-4;
    for (const std::uint32_t sites : {100u, 1000u}) {
        SCOPED_TRACE(sites);
        Network net = WithTerminals(RandomCubicNetwork(sites, 1 - q, 7), {0, sites / 2}, 1);
        const Estimate e = EstimateReliability(net, CutSampling(4096, 3, 0.95), RunControl{});
        EXPECT_EQ(e.engine, "cuts");
        EXPECT_LT(e.relativeError, 0.02);
        EXPECT_NEAR(e.unreliability / (2 * q * q * q), 1, 0.03);
        EXPECT_LT(e.relativeVariance, 1);
    }
}

TEST(CutSampler, IsChosenForTerminalsWhereItsSpreadIsSmall)
{
    // Not asked for a sampler: the turnip for all sites, the cut sampler for two
    // terminals at high reliability; asked for, the one asked for.
    EstimateOptions options;
    options.samples = 2048;
    options.exactBlocks = false;
    const Network cubic = RandomCubicNetwork(60, 0.999, 5);
    EXPECT_EQ(EstimateReliability(cubic, options, RunControl{}).engine, "turnip");
    const Estimate chosen =
        EstimateReliability(WithTerminals(cubic, {0, 30}, 1), options, RunControl{});
    EXPECT_EQ(chosen.engine, "cuts");
    EXPECT_TRUE(chosen.cutsChosen);
    options.samplerAsked = true;
    EXPECT_EQ(EstimateReliability(WithTerminals(cubic, {0, 30}, 1), options, RunControl{}).engine,
              "turnip");
}

}  // namespace
