// The exact engines on small networks against enumeration, all-terminal or with terminals
// and failing sites: a disagreement beyond 1e-9 is a finding.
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
    const bool sited = input.Byte() % 2 == 1;
    Network net = FuzzNetwork(input, 8, sited ? 10 : 14);
    if (sited) {
        for (std::uint32_t x = 0; x < net.vertexCount; ++x) {
            const std::uint8_t kind = input.Byte();
            const double p = kind % 4 == 0 ? input.Probability() : 1.0;
            net.sites.push_back(Site{p, 1 - p, kind % 3 == 0});
        }
        if (TerminalCount(net) == 0)
            net.sites[0].terminal = true;
    }
    const auto [r, u] = sited ? EnumeratedTerminalReliability(net) : EnumeratedReliability(net);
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
        if (SubsetRefusal(net).empty())
            Require(SubsetReliability(net, control), r, u);
    }
    return 0;
}
