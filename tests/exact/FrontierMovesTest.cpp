#include <gtest/gtest.h>

#include "exact/FrontierEngine.h"
#include "exact/FrontierMoves.h"
#include "exact/FrontierPlan.h"
#include "support/SampleNetworks.h"

namespace {

// The moves of layers of tens of thousands of states, between all sites and between three
// terminals: the same moves on one thread and on two, and R from them as the sweep gives it.
TEST(FrontierMoves, LargeLayersGiveTheSweepsReliability)
{
    Network grid = GridNetwork(9, 9, 0.9);
    Network corners = grid;
    corners.sites.assign(grid.vertexCount, Site{1, 0, false});
    for (const std::uint32_t t : {0u, 40u, 80u})
        corners.sites[t].terminal = true;
    for (const Network& net : {grid, corners}) {
        SCOPED_TRACE(net.sites.empty() ? "all sites" : "terminals");
        const FrontierPlan plan = PlanFrontier(net);
        RunControl one;
        one.threads = 1;
        RunControl two;
        two.threads = 2;
        std::size_t widest = 0;
        const FrontierMoves moves = BuildFrontierMoves(
            net, plan, one,
            [&](std::size_t, std::size_t states) { widest = std::max(widest, states); });
        EXPECT_GT(widest, 16384u / 2);
        const FrontierMoves again = BuildFrontierMoves(net, plan, two);
        ASSERT_EQ(moves.steps.size(), again.steps.size());
        for (std::size_t s = 0; s < moves.steps.size(); ++s) {
            EXPECT_EQ(moves.steps[s].fail, again.steps[s].fail) << "step " << s;
            EXPECT_EQ(moves.steps[s].work, again.steps[s].work) << "step " << s;
        }
        const EngineResult swept = FrontierReliability(net, plan, one);
        ASSERT_TRUE(swept.exact);
        const Bounds moved = MovedReliabilities({net}, plan, moves).front();
        EXPECT_NEAR(moved.rLow, swept.value.rLow, 1e-13 * swept.value.rLow);
        EXPECT_NEAR(moved.uLow, swept.value.uLow, 1e-13 * swept.value.uLow);
    }
}

}  // namespace
