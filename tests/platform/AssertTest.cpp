#include <gtest/gtest.h>

#include "platform/Assert.h"

namespace {

// In the builds the tests run in (Debug, sanitizers) a broken invariant aborts naming itself;
// a kept one does nothing, and its condition is evaluated once.
TEST(NetrelAssert, AbortsNamingTheBrokenInvariant)
{
#ifdef NETREL_CHECKS
    int evaluated = 0;
    NETREL_ASSERT(++evaluated == 1);
    EXPECT_EQ(evaluated, 1);
    const int slots = 17;
    EXPECT_DEATH(NETREL_ASSERT(slots <= 16), "internal check failed: slots <= 16 \\(.*AssertTest");
#else
    GTEST_SKIP() << "invariants are compiled away in this build";
#endif
}

}  // namespace
