// The decision on checked graphs of at most 10 vertices: its bounds hold the enumerated
// reliability and its answer agrees with them.
#include <cmath>

#include "FuzzGraphs.h"
#include "platform/Errors.h"
#include "reliability/ReliabDecision.h"
#include "support/BruteForce.h"

namespace {

// The bounds are sums of at most 2^16 products rounded once each.
constexpr double Tolerance = 1e-9;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const double requirement = input.Probability();
    const Graph g = FuzzGraph(input, 10, 16);
    const double r = BruteForceReliability(g);
    DecisionState state;
    state.Requirement = requirement;
    try {
        const bool answer = ReliabDecision(g, state);
        FUZZ_REQUIRE(state.LowerBound <= r + Tolerance);
        FUZZ_REQUIRE(state.UpperBound >= r - Tolerance);
        FUZZ_REQUIRE(answer == (state.LowerBound >= requirement));
        if (answer)
            FUZZ_REQUIRE(r >= requirement - Tolerance);
        else
            FUZZ_REQUIRE(r <= requirement + Tolerance);
    } catch (const FloatingPointError&) {
        // Two edges that never work in series: the window's specified message.
    }
    return 0;
}
