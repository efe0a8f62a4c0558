// What the exact engines promise about their values, as test assertions.
#pragma once

#include <gtest/gtest.h>

#include "exact/Engine.h"

// Sums of non-negative terms: R within 1e-12 absolute, 1 - R within 1e-9 relative.
inline constexpr double AbsoluteTolerance = 1e-12;
inline constexpr double RelativeTolerance = 1e-9;

// result is exact and holds R = r and 1 - R = u to the promised precision.
inline void ExpectExact(const EngineResult& result, double r, double u)
{
    ASSERT_TRUE(result.exact);
    EXPECT_NEAR(result.value.rLow, r, AbsoluteTolerance);
    EXPECT_NEAR(result.value.uLow, u, RelativeTolerance * u + 1e-300);
    EXPECT_EQ(result.value.rLow, result.value.rHigh);
    EXPECT_EQ(result.value.uLow, result.value.uHigh);
}

// The interval value holds R = r and 1 - R = u.
inline void ExpectHolds(const Bounds& value, double r, double u)
{
    EXPECT_LE(value.rLow, r);
    EXPECT_GE(value.rHigh, r);
    EXPECT_LE(value.uLow, u);
    EXPECT_GE(value.uHigh, u);
}
