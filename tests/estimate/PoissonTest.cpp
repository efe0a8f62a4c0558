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

}  // namespace
