#include <gtest/gtest.h>

#include <cmath>

#include "estimate/Poisson.h"

namespace {

// Garwood's exact 95 % intervals on a Poisson mean, as found by summing the Poisson
// probabilities of integer counts and bisecting.
TEST(PoissonInterval, MatchesTheExactIntervalsOfIntegerCounts)
{
    struct Row {
        double count;
        double low;
        double high;
    };
    const Row rows[] = {{0, 0, 3.6888794541139363},
                        {1, 0.025317807984289842, 5.571643390938899},
                        {2, 0.242209278543965, 7.224687667723961},
                        {10, 4.795388696132434, 18.39035604201778},
                        {100, 81.363991250922, 121.62679379242635}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        const auto [low, high] = PoissonInterval(row.count, 0.025);
        EXPECT_NEAR(low, row.low, 1e-10 * row.high);
        EXPECT_NEAR(high, row.high, 1e-10 * row.high);
    }
    // A fraction of a count lies between its neighbours.
    const auto [low, high] = PoissonInterval(1.5, 0.025);
    EXPECT_GT(low, 0.025317808);
    EXPECT_LT(high, 7.224687667723961);
}

// Each tail is computed directly: far tails keep their digits, and the two add to 1.
TEST(GammaFunctions, KeepTheirTailsAndComplementEachOther)
{
    EXPECT_NEAR(GammaUpper(1, 50), std::exp(-50.0), 1e-14 * std::exp(-50.0));
    EXPECT_NEAR(GammaLower(1, 1e-20), 1e-20, 1e-34);
    for (const double a : {0.3, 1.0, 4.5, 40.0})
        for (const double x : {0.1, 1.0, 5.0, 60.0})
            EXPECT_NEAR(GammaLower(a, x) + GammaUpper(a, x), 1, 1e-14) << a << " " << x;
}

// Clopper-Pearson ends against the binomial tails they solve, from one failure in ten
// draws to two in 10^12; and each end is where its tail reaches the level exactly.
TEST(BinomialInterval, EachEndLeavesItsTailAtTheLevel)
{
    struct Row {
        std::uint64_t k;
        std::uint64_t n;
        double low;
        double high;
    };
    // 95 % intervals from the binomial probabilities summed exactly (integer binomial
    // coefficients) and bisected, apart from this code.
    const Row rows[] = {{0, 10, 0, 0.3084971078187607},
                        {1, 10, 0.0025285785444618125, 0.4450161170281953},
                        {5, 10, 0.18708602844739858, 0.8129139715526015}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.k);
        const auto [low, high] = BinomialInterval(row.k, row.n, 0.025);
        EXPECT_NEAR(low, row.low, 1e-9);
        EXPECT_NEAR(high, row.high, 1e-9);
    }
    for (const auto& [k, n] : {std::pair<std::uint64_t, std::uint64_t>{2, 8448},
                               {7, 188160},
                               {2, 1'000'000'000'000}}) {
        SCOPED_TRACE(k);
        const auto [low, high] = BinomialInterval(k, n, 0.025);
        const double kk = static_cast<double>(k);
        const double nn = static_cast<double>(n);
        EXPECT_NEAR(BinomialAtMost(kk, nn, high), 0.025, 1e-9);
        EXPECT_NEAR(1 - BinomialAtMost(kk - 1, nn, low), 0.025, 1e-9);
        // Beside the Poisson interval on the same count, for these rare events.
        const auto [poissonLow, poissonHigh] = PoissonInterval(kk, 0.025);
        EXPECT_NEAR(low * nn, poissonLow, 1e-3 * poissonLow);
        EXPECT_NEAR(high * nn, poissonHigh, 1e-3 * poissonHigh);
    }
}

}  // namespace
