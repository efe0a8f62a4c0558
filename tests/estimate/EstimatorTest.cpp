#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "estimate/Sequential.h"
#include "exact/ExactReliability.h"
#include "platform/Errors.h"
#include "support/SampleNetworks.h"
#include "support/Sampling.h"

namespace {

double ExactUnreliability(const Network& net)
{
    ExactReport report;
    return ExactReliability(net, EngineChoice::Auto, RunControl{}, report).value.uLow;
}

TEST(EstimateReliability, IntervalsCoverTheExactValueAtTheirNominalRate)
{
    // 200 seeds, 95 % intervals: under the nominal rate the number that miss is
    // Binomial(200, 0.05), mean 10; 30 or more misses has a chance below 1e-6.
    const Network net = PetersenNetwork(0.9);
    const double exact = ExactUnreliability(net);
    for (const Sampler sampler : {Sampler::Turnip, Sampler::Crude}) {
        SCOPED_TRACE(SamplerName(sampler));
        int missed = 0;
        for (std::uint64_t seed = 0; seed < 200; ++seed) {
            const Estimate e =
                EstimateReliability(net, Sampling(sampler, 4096, seed), RunControl{});
            EXPECT_EQ(e.engine, SamplerName(sampler));
            EXPECT_EQ(e.samples, 4096u);
            missed += !(e.unreliabilityLow <= exact && exact <= e.unreliabilityHigh);
        }
        EXPECT_LT(missed, 30);
    }
}

TEST(EstimateReliability, IntervalsCoverRKWithTerminalsAndFailingSites)
{
    // 100 seeds, 95 % intervals: 16 or more misses has a chance near 2e-5.
    const Network nets[] = {WithTerminals(PetersenNetwork(0.9), {0, 7}, 1),
                            WithTerminals(GridNetwork(3, 4, 0.8), {0, 5, 11}, 0.95)};
    for (const Network& net : nets) {
        const double exact = ExactUnreliability(net);
        for (const Sampler sampler : {Sampler::Turnip, Sampler::Crude, Sampler::Cuts}) {
            SCOPED_TRACE(SamplerName(sampler));
            int missed = 0;
            for (std::uint64_t seed = 0; seed < 100; ++seed) {
                const Estimate e =
                    EstimateReliability(net, Sampling(sampler, 2048, seed), RunControl{});
                missed += !(e.unreliabilityLow <= exact && exact <= e.unreliabilityHigh);
            }
            EXPECT_LT(missed, 16);
        }
    }
}

TEST(EstimateReliability, TurnipWithFailingSitesKeepsItsRelativeErrorAsElementsImprove)
{
    std::vector<double> errors;
    for (const double p : {0.99, 0.9999}) {
        SCOPED_TRACE(p);
        const Network net = WithTerminals(DodecahedronNetwork(p), {0, 9, 14}, p);
        const double exact = ExactUnreliability(net);
        const Estimate t =
            EstimateReliability(net, Sampling(Sampler::Turnip, 8192, 5), RunControl{});
        EXPECT_NEAR(t.unreliability, exact, 4 * (t.unreliabilityHigh - t.unreliability));
        errors.push_back(t.relativeError);
    }
    EXPECT_LT(errors[1], 2 * errors[0]);
}

TEST(EstimateReliability, TurnipRelativeErrorStaysBoundedAsLinksImprove)
{
    // At a fixed sample count the turnip's relative error hardly moves from p = 0.99 to
    // 0.9999, while crude sampling sees fewer and fewer failures (none at 0.9999).
    std::vector<double> turnip;
    for (const double p : {0.99, 0.999, 0.9999}) {
        SCOPED_TRACE(p);
        const Network net = DodecahedronNetwork(p);
        const double exact = ExactUnreliability(net);
        const Estimate t =
            EstimateReliability(net, Sampling(Sampler::Turnip, 8192, 3), RunControl{});
        EXPECT_NEAR(t.unreliability, exact, 4 * (t.unreliabilityHigh - t.unreliability));
        EXPECT_LT(t.relativeError, 0.1);
        turnip.push_back(t.relativeError);
        const Estimate c =
            EstimateReliability(net, Sampling(Sampler::Crude, 8192, 3), RunControl{});
        if (p == 0.99) {
            EXPECT_GT(c.relativeError, 5 * t.relativeError);
        } else if (p == 0.9999) {
            // No failure in 8192 samples: the binomial bound, not a zero-width interval.
            EXPECT_EQ(c.unreliability, 0.0);
            EXPECT_TRUE(std::isinf(c.relativeError));
            EXPECT_NEAR(c.unreliabilityHigh, 1 - std::pow(0.025, 1.0 / 8192), 1e-12);
        }
    }
    EXPECT_LT(turnip[2], 2 * turnip[0]);
}

TEST(EstimateReliability, TurnipDrawsTheFastStagesWithoutBias)
{
    // A 3 x 60 grid's core has about 300 links and a last cut of 3: its first stages run far
    // above SlowStageFactor times the last one's rate, and their times are drawn. Across
    // seeds the estimates centre on the exact value and the intervals hold it.
    const Network net = GridNetwork(3, 60, 0.99);
    const double exact = ExactUnreliability(net);
    double sum = 0;
    double variance = 0;  // of the mean of the estimates, from their intervals
    int covered = 0;
    constexpr int Seeds = 8;
    for (int seed = 0; seed < Seeds; ++seed) {
        const Estimate e =
            EstimateReliability(net, Sampling(Sampler::Turnip, 4096, seed), RunControl{});
        sum += e.unreliability;
        const double sd = (e.unreliabilityHigh - e.unreliability) / 1.96;
        variance += sd * sd / (Seeds * Seeds);
        covered += e.unreliabilityLow <= exact && exact <= e.unreliabilityHigh;
        EXPECT_LT(e.relativeError, 0.1);
    }
    EXPECT_NEAR(sum / Seeds, exact, 4 * std::sqrt(variance));
    EXPECT_GE(covered, Seeds - 2);
}

TEST(EstimateReliability, SameSeedSameResultWithAnyThreadCount)
{
    const Network net = GridNetwork(4, 5, 0.95);
    RunControl one;
    one.threads = 1;
    RunControl two;
    two.threads = 2;
    const Estimate a = EstimateReliability(net, Sampling(Sampler::Turnip, 3000, 9), one);
    const Estimate b = EstimateReliability(net, Sampling(Sampler::Turnip, 3000, 9), two);
    EXPECT_EQ(a.unreliability, b.unreliability);
    EXPECT_EQ(a.unreliabilityHigh, b.unreliabilityHigh);
    const Estimate c = EstimateReliability(net, Sampling(Sampler::Turnip, 3000, 10), two);
    EXPECT_NE(a.unreliability, c.unreliability);
}

TEST(EstimateReliability, StopsAtTheRelativeErrorAndComputesCheapBlocksExactly)
{
    const Network net = DodecahedronNetwork(0.999);
    EstimateOptions options = Sampling(Sampler::Turnip, 0, 1);
    options.relativeError = 0.05;
    const Estimate e = EstimateReliability(net, options, RunControl{});
    EXPECT_LE(e.relativeError, 0.05);
    EXPECT_NEAR(e.unreliability, 2.003001183933776e-8, 0.1 * 2.003001183933776e-8);
    options.exactBlocks = true;
    const Estimate exact = EstimateReliability(net, options, RunControl{});
    EXPECT_EQ(exact.engine, "exact");
    EXPECT_NEAR(exact.unreliability, 2.003001183933776e-8, 1e-12 * 2.003001183933776e-8);
    options.confidence = 1;
    EXPECT_THROW(EstimateReliability(net, options, RunControl{}), RangeError);
    // Apart: R = 0 without a sample, and the decision says No.
    const Network apart = NetworkOf(3, {{0, 1}}, 0.9);
    const Estimate none =
        EstimateReliability(apart, Sampling(Sampler::Turnip, 10, 1), RunControl{});
    EXPECT_EQ(none.engine, "exact");
    EXPECT_EQ(none.reliability, 0.0);
    EXPECT_EQ(none.unreliabilityHigh, 1.0);
    EXPECT_EQ(DecideByEstimate(apart, 0.5, Sampling(Sampler::Turnip, 10, 1), RunControl{}).verdict,
              Verdict::No);
}

TEST(DecideByEstimate, DecidesNearTheRequirementAtTheCostOfAFixedSizeTest)
{
    // 1 - R at 1.2 and 1 / 1.2 times the allowed 1 - requirement, 40 seeds each. At most
    // 1 - confidence of the answers may be wrong (2 expected at most), and the median run
    // stops within 3 times the samples of a fixed-size test with the same error rates:
    // n = ((z(0.975) + z(0.95)) cv / (1 - 1 / 1.2))^2 for samples of relative spread cv.
    const Network net = DodecahedronNetwork(0.99);
    const double u = ExactUnreliability(net);
    const Estimate spread =
        EstimateReliability(net, Sampling(Sampler::Turnip, 100'000, 99), RunControl{});
    const double cv = spread.relativeError / NormalQuantile(0.975) * std::sqrt(100'000.0);
    const double gap = 1 - 1 / 1.2;
    const double fixedSize = std::pow((NormalQuantile(0.975) + NormalQuantile(0.95)) * cv / gap, 2);
    for (const double factor : {1.2, 1 / 1.2}) {
        SCOPED_TRACE(factor);
        const Verdict right = factor > 1 ? Verdict::Yes : Verdict::No;
        int wrong = 0;
        int unknown = 0;
        std::vector<double> samples;
        for (std::uint64_t seed = 0; seed < 40; ++seed) {
            const SequentialDecision d = DecideByEstimate(
                net, 1 - u * factor, Sampling(Sampler::Turnip, 10'000'000, seed), RunControl{});
            wrong += d.verdict != right && d.verdict != Verdict::Unknown;
            unknown += d.verdict == Verdict::Unknown;
            samples.push_back(static_cast<double>(d.estimate.samples));
        }
        EXPECT_LE(wrong, 2);
        EXPECT_LE(unknown, 2);
        std::sort(samples.begin(), samples.end());
        EXPECT_LE(samples[20], 3 * fixedSize) << "fixed-size test: " << fixedSize;
    }
}

TEST(DecideByEstimate, EndsWithinTheToleranceAtTheRequirement)
{
    // Exactly at the requirement no answer is right: the run ends Unknown once the
    // interval fits in the tolerance band, long before its sample limit.
    const Network net = DodecahedronNetwork(0.99);
    const double u = ExactUnreliability(net);
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
        const SequentialDecision d = DecideByEstimate(
            net, 1 - u, Sampling(Sampler::Turnip, 100'000'000, seed), RunControl{}, 0.1);
        EXPECT_EQ(d.verdict, Verdict::Unknown);
        EXPECT_TRUE(d.withinTolerance);
        EXPECT_LT(d.estimate.samples, 100'000u);
    }
}

TEST(EstimateReliability, CrudeIntervalsKeepTheirLevelWithFewFailures)
{
    // About 6 failures in 256 samples: the normal interval missed 1 - R in 9.5 % of the
    // seeds. Wilson's keeps 95 %: of 1000 seeds at most 70 may miss (Binomial(1000, 0.05)
    // passes 70 with a chance of 0.3 %).
    const Network net = DodecahedronNetwork(0.9);
    const double exact = ExactUnreliability(net);
    int missed = 0;
    for (std::uint64_t seed = 0; seed < 1000; ++seed) {
        const Estimate e =
            EstimateReliability(net, Sampling(Sampler::Crude, 256, seed), RunControl{});
        missed += !(e.unreliabilityLow <= exact && exact <= e.unreliabilityHigh);
    }
    EXPECT_LE(missed, 70);
}

TEST(EstimateReliability, KeepsTheIntervalWithinZeroAndOne)
{
    // A factor taken exactly (its R and 1 - R summed apart) beside a sampled part whose
    // interval reaches 1: 1 - R's upper end, the factor's 1 - R plus its R, came to 1 + 2^-52.
    Network net;
    net.vertexCount = 8;
    for (const auto& [u, v, p] :
         std::vector<std::tuple<std::uint32_t, std::uint32_t, double>>{{7, 3, 0.256},
                                                                       {5, 1, 0.264},
                                                                       {7, 6, 0.308},
                                                                       {0, 7, 0.308},
                                                                       {2, 0, 0.472},
                                                                       {1, 4, 0.128},
                                                                       {6, 5, 0.232},
                                                                       {0, 6, 0.388},
                                                                       {4, 0, 0.44},
                                                                       {7, 4, 0.128},
                                                                       {6, 5, 0.408},
                                                                       {1, 2, 0.128}})
        net.links.push_back(MakeLink(u, v, p));
    EstimateOptions options = Sampling(Sampler::Turnip, 256, 117);
    options.samplerAsked = false;
    RunControl one;
    one.threads = 1;
    const Estimate e = EstimateReliability(net, options, one);
    EXPECT_LE(e.unreliabilityHigh, 1.0);
    EXPECT_LE(e.unreliabilityLow, e.unreliability);
    EXPECT_LE(e.unreliability, e.unreliabilityHigh);
    EXPECT_GE(e.reliabilityLow, 0.0);
}

// Where few samples carry the mean: crude runs that see one or two failures or none (a
// normal or Wilson interval misses every run with one or two), and a turnip stopped early on
// about 45 effective samples (the normal interval lay too low in 9.5 % of the runs). Of 400
// seeds at most 28 may miss (coverage 0.93; 5 % misses pass 28 with a chance near 1 %).
TEST(EstimateReliability, IntervalsKeepTheirLevelOnFewEffectiveSamples)
{
    struct Case {
        const char* name;
        Network net;
        Sampler sampler;
        std::uint64_t samples;
    };
    const Case cases[] = {
        {"dodecahedron, crude", DodecahedronNetwork(0.99), Sampler::Crude, 8448},
        {"5x5 grid, crude", GridNetwork(5, 5, 0.99), Sampler::Crude, 2560},
        {"dodecahedron, two terminals, sites, turnip",
         WithTerminals(DodecahedronNetwork(0.99), {0, 15}, 0.99), Sampler::Turnip, 256},
        {"dodecahedron, two terminals, sites, cuts",
         WithTerminals(DodecahedronNetwork(0.99), {0, 15}, 0.99), Sampler::Cuts, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double exact = ExactUnreliability(c.net);
        int missed = 0;
        for (std::uint64_t seed = 0; seed < 400; ++seed) {
            const Estimate e =
                EstimateReliability(c.net, Sampling(c.sampler, c.samples, seed), RunControl{});
            missed += !(e.unreliabilityLow <= exact && exact <= e.unreliabilityHigh);
            EXPECT_LE(e.reliabilityLow, e.reliability);
            EXPECT_GE(e.reliabilityHigh, e.reliability);
        }
        EXPECT_LE(missed, 28);
    }
}

// The goal is judged on the whole 1 - R: where the exact factor holds most of it, a few
// failures of the sampled part settle it (before, 300 of them were drawn: 17.8 M samples).
TEST(EstimateReliability, AnExactFactorThatDominatesStopsCrudeSamplingEarly)
{
    const Network grid = GridNetwork(5, 5, 0.99);
    const double exact = ExactUnreliability(grid);
    int off = 0;
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        EstimateOptions options;
        options.sampler = Sampler::Crude;
        options.relativeError = 0.1;
        options.seed = seed;
        options.exactBlocks = false;
        const Estimate e = EstimateReliability(grid, options, RunControl{});
        EXPECT_EQ(e.engine, "crude");
        EXPECT_LT(e.samples, 2'000'000u);
        EXPECT_LE(e.relativeError, 0.1);
        off += !(e.unreliabilityLow <= exact && exact <= e.unreliabilityHigh);
    }
    EXPECT_LE(off, 3);
}

// An 8x8 grid with three terminals and sites at 0.999: sampling to 1 % takes about 700k
// turnip samples, the exact engines well under a second. After the first rounds the two
// are priced and the exact value comes first; every block sampled, or a sample count
// already drawn, keeps sampling. (The cut sampler reaches the goal in a few thousand
// samples: asked for the turnip.)
TEST(EstimateReliability, GoesExactWhereThatCostsLessThanSamplingToTheGoal)
{
    const Network net = WithTerminals(GridNetwork(8, 8, 0.999), {0, 32, 63}, 0.999);
    const double exact = ExactUnreliability(net);
    EstimateOptions options;
    options.samplerAsked = true;
    options.relativeError = 0.01;
    const Estimate e = EstimateReliability(net, options, RunControl{});
    // Priced cheaper, the exact engines run; on a loaded machine they may pass their budget
    // (wall time), and the estimate says so and samples on.
    ASSERT_TRUE(e.engine == "exact" || e.exactFailed) << e.engine;
    if (e.engine == "exact") {
        EXPECT_NEAR(e.unreliability, exact, 1e-12 * exact);
        EXPECT_EQ(e.unreliabilityLow, e.unreliability);
        EXPECT_EQ(e.reliabilityHigh, e.reliability);
    }
    EXPECT_LT(e.exactSeconds, e.samplingSeconds);

    options.samples = 4096;
    const Estimate counted = EstimateReliability(net, options, RunControl{});
    EXPECT_EQ(counted.engine, "turnip");
    EXPECT_EQ(counted.samples, 4096u);

    options.exactBlocks = false;
    const Estimate sampled = EstimateReliability(net, options, RunControl{});
    EXPECT_EQ(sampled.engine, "turnip");
    EXPECT_TRUE(std::isnan(sampled.samplingSeconds));
}

TEST(EstimateReliability, GoalsCountOnlyOnEnoughEffectiveSamples)
{
    // K16 at 0.9 with a satellite on three links at 0.999: 1 - R is mostly the satellite's
    // 1e-9, and a few samples carry the mean. With the goal met at two rounds in a row on
    // at least 300 effective samples, the runs stop where they are right: of 20 seeds at
    // most 3 may be off by more than the goal, and their mean is not biased.
    constexpr int Sites = 16;
    Network net = CompleteNetwork(Sites, 0.9);
    const double satellite = 1e-9;
    net.vertexCount = Sites + 1;
    for (const std::uint32_t x : {0u, 7u, 13u})
        net.links.push_back(MakeLink(Sites, x, 0.999));
    const double exact = ExactUnreliability(net);
    EXPECT_NEAR(exact, satellite, 0.05 * satellite);
    int off = 0;
    double ratios = 0;
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        EstimateOptions options = Sampling(Sampler::Turnip, 0, seed);
        options.relativeError = 0.12;
        const Estimate e = EstimateReliability(net, options, RunControl{});
        EXPECT_GE(e.samples, 2 * BlockSamples * 2);  // two rounds at the least
        off += std::abs(e.unreliability / exact - 1) > 0.12;
        ratios += e.unreliability / exact;
    }
    EXPECT_LE(off, 3);
    EXPECT_NEAR(ratios / 20, 1, 0.05);
}

TEST(ConfidenceSequence, IsWiderThanTheFixedSampleIntervalAndShrinks)
{
    const double fixed = NormalQuantile(0.975) * std::sqrt(1.0 / 10000);
    const double sequence = ConfidenceSequenceHalfWidth(1, 10000, 0.05, 10000);
    EXPECT_GT(sequence, fixed);
    EXPECT_LT(sequence, 3 * fixed);
    EXPECT_LT(ConfidenceSequenceHalfWidth(1, 1000000, 0.05, 10000), sequence / 5);
    EXPECT_NEAR(NormalQuantile(0.975), 1.959963984540054, 1e-12);
}

}  // namespace
