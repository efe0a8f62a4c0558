/*
 * Tests that MersenneRandom draws below the given bound, replays its sequence after Reseed when
 * built with a fixed seed, and differs between two sources built without one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/Random.h"

namespace {

std::vector<std::uint32_t> Draws(RandomSource& random, std::uint32_t k, int count)
{
    std::vector<std::uint32_t> draws;
    for (int i = 0; i < count; ++i)
        draws.push_back(random.Below(k));
    return draws;
}

TEST(MersenneRandom, FixedSeedReplaysAfterReseed)
{
    MersenneRandom random(42);
    const auto first = Draws(random, 1000, 50);
    random.Reseed();
    EXPECT_EQ(Draws(random, 1000, 50), first);
    MersenneRandom other(43);
    EXPECT_NE(Draws(other, 1000, 50), first);
}

TEST(MersenneRandom, DrawsStayInRangeAndCoverIt)
{
    MersenneRandom random(7);
    for (const std::uint32_t k : {1u, 2u, 3u, 10u, 65535u}) {
        // Sixteen counters are enough because coverage is checked only for bounds up to 10; for
        // 65535 larger draws are checked for range alone.
        std::vector<int> seen(k < 16 ? k : 16, 0);
        for (int i = 0; i < 2000; ++i) {
            const std::uint32_t x = random.Below(k);
            ASSERT_LT(x, k);
            if (x < seen.size())
                ++seen[x];
        }
        if (k <= 10) {
            for (std::uint32_t x = 0; x < k; ++x)
                EXPECT_GT(seen[x], 0) << "k=" << k << " never drew " << x;
        }
    }
}

TEST(MersenneRandom, ClockSeededSourcesDiffer)
{
    MersenneRandom a;
    MersenneRandom b;
    // Four draws out of 2^30 values agree by chance once in 2^120, so equal lists would point to
    // equal seeds.
    EXPECT_NE(Draws(a, 1u << 30, 4), Draws(b, 1u << 30, 4));
}

}  // namespace
