// The exact engines on small networks against enumeration: a disagreement beyond 1e-9 is a
// finding.
#include <cmath>

#include "FuzzGraphs.h"
#include "exact/EngineList.h"
#include "exact/ExactReliability.h"
#include "exact/FrontierEngine.h"
#include "exact/SubsetEngine.h"
#include "support/SampleNetworks.h"

namespace {

constexpr double Tolerance = 1e-9;

void Require(const EngineResult& result, double r, double u)
{
    FUZZ_REQUIRE(result.exact);
    FUZZ_REQUIRE(std::abs(result.value.rLow - r) <= Tolerance);
    FUZZ_REQUIRE(std::abs(result.value.uLow - u) <= Tolerance * u + 1e-300);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const Network net = FuzzNetwork(input, 8, 14);
    const auto [r, u] = EnumeratedReliability(net);
    RunControl control;
    control.threads = 1;
    for (const ExactEngineEntry& engine : ExactEngines()) {
        if (!engine.refusal(net).empty())
            continue;
        const EngineResult result = engine.run(net, control);
        if (engine.fullPrecision) {
            Require(result, r, u);
        } else {  // the factoring: R within its rounding bound
            FUZZ_REQUIRE(result.value.rLow <= r + Tolerance && result.value.rHigh >= r - Tolerance);
        }
    }
    // The engines on their own, where they apply: connected, at least two vertices.
    if (net.vertexCount >= 2 && ConnectedParts(net).size() == 1) {
        Require(FrontierReliability(net, PlanFrontier(net), control), r, u);
        Require(SubsetReliability(net, control), r, u);
    }
    return 0;
}
