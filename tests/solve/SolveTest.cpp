#include <gtest/gtest.h>

#include <atomic>

#include "solve/Solve.h"
#include "support/TreeNetworks.h"

namespace {

TEST(Solve, StoppedWhileTakingTheNetworkApartGivesTheWholeInterval)
{
    // Every engine choice, with and without a requirement: stopped before any engine ran, the
    // run neither samples nor throws, and says that nothing is known yet.
    const Network net = PartialKTree(3000, 3, 0.8, 0.9, 11);
    const std::atomic<bool> cancel{true};
    RunControl stopped;
    stopped.cancel = &cancel;
    for (const EngineChoice choice : {EngineChoice::Auto, EngineChoice::Tree})
        for (const std::optional<double> requirement : {std::optional<double>{}, {0.5}}) {
            SolveOptions options;
            options.engine = choice;
            options.requirement = requirement;
            options.timeLimit = 10;
            const Solution solution = Solve(net, options, stopped);
            EXPECT_FALSE(solution.estimated);
            EXPECT_TRUE(solution.exact.interrupted);
            EXPECT_FALSE(solution.exact.exact);
            EXPECT_EQ(solution.exact.value.rLow, 0);
            EXPECT_EQ(solution.exact.value.rHigh, 1);
            EXPECT_EQ(solution.exact.engine, choice == EngineChoice::Auto ? "none" : "tree");
        }
    // Not stopped, the same run is exact.
    const Solution whole = Solve(net, SolveOptions{}, RunControl{});
    EXPECT_TRUE(whole.exact.exact);
    EXPECT_GT(whole.exact.value.rLow, 0);
}

}  // namespace
