/*
 * Prices an exact computation without running it. The network is stripped to its working links,
 * checked for connectivity, reduced, split into blocks and reduced again; each block still holding
 * two or more vertices is priced for a frontier sweep and, if small enough, a subset run. The
 * quicker price counts, and ExactFits holds the total against a budget.
 */
#include "estimate/ExactCost.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "exact/FrontierEngine.h"
#include "exact/Reductions.h"
#include "exact/SubsetEngine.h"

namespace {

constexpr double SecondsPerState = 2e-7;
constexpr double BytesPerState = 72;
constexpr double SecondsPerSubsetTerm = 2e-9;

// Each pass turns C(i) into C(i + 1): width 3 runs 1, 1, 2, 5.
double Catalan(std::uint32_t width)
{
    double value = 1;  // C(0)
    for (std::uint32_t i = 0; i < width; ++i)
        value = value * 2 * (2 * i + 1) / (i + 2);
    return value;
}

ExactCost BlockCost(const Network& block)
{
    const FrontierPlan plan = PlanFrontier(block);
    ExactCost frontier;
    if (plan.maxWidth > MaxFrontierWidth) {
        // Infinite, so a finite subset price wins below; without one, no finite budget fits.
        frontier.seconds = frontier.bytes = HUGE_VAL;
    } else {
        double widest = 0;
        for (const FrontierStep& step : plan.steps) {
            const double states = Catalan(step.width);
            frontier.seconds += states * SecondsPerState;
            widest = std::max(widest, states);
        }
        frontier.bytes = widest * BytesPerState;
    }
    if (block.vertexCount > MaxSubsetVertices)
        return frontier;
    ExactCost subset;
    subset.seconds = std::pow(3.0, block.vertexCount - 1) * SecondsPerSubsetTerm;
    subset.bytes = static_cast<double>(SubsetMemory(block.vertexCount, 2));
    // Chosen on time alone, even where its tables are larger; a tie keeps the frontier sweep.
    return subset.seconds < frontier.seconds ? subset : frontier;
}

}  // namespace

ExactCost EstimateExactCost(const Network& net)
{
    const Network working = WorkingLinks(net);
    ExactCost cost;
    if (ConnectedParts(working).size() > 1)
        return cost;
    ReductionReport report;
    const ReducedNetwork reduced = ReduceNetwork(working, report);
    if (reduced.network.vertexCount <= 1)
        return cost;
    for (const Network& block : SplitBlocks(reduced.network)) {
        ReductionReport more;
        const ReducedNetwork core = ReduceNetwork(block, more);
        if (core.network.vertexCount <= 1)
            continue;
        const ExactCost one = BlockCost(core.network);
        // Times add up but memory takes the maximum: blocks of 2 s and 3 s needing 10 and 40 bytes
        // cost 5 s and 40 bytes.
        cost.seconds += one.seconds;
        cost.bytes = std::max(cost.bytes, one.bytes);
    }
    return cost;
}

bool ExactFits(const ExactCost& cost, double seconds, std::size_t bytes)
{
    return cost.seconds <= seconds && cost.bytes <= static_cast<double>(bytes);
}
