// The graph operations and the small-graph formulas against enumeration: factoring on an
// edge, the series reduction and the closed forms keep the reliability.
#include <cmath>

#include "FuzzGraphs.h"
#include "graph/GraphOperations.h"
#include "platform/Errors.h"
#include "reliability/AllTReliabCalculation.h"
#include "support/BruteForce.h"

namespace {

// Sums of at most 2^15 products: far below this.
constexpr double Tolerance = 1e-9;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const Graph g = FuzzGraph(input, 6, 15);
    const double r = BruteForceReliability(g);
    const std::uint16_t n = static_cast<std::uint16_t>(VertexCount(g));
    if (n >= 2) {
        const auto a = static_cast<std::uint16_t>(1 + input.Below(n - 1u));
        const auto b = static_cast<std::uint16_t>(a + 1 + input.Below(n - a));
        const std::uint16_t pos = EdgePos(g, a, b);
        if (pos < g.FO.size()) {
            Graph contracted;
            Graph deleted;
            ContractEdge(g, a, b, contracted);
            DeleteEdge(g, a, b, deleted);
            const double p = g.P[pos];
            const double split =
                p * BruteForceReliability(contracted) + (1 - p) * BruteForceReliability(deleted);
            FUZZ_REQUIRE(std::abs(split - r) <= Tolerance);
            FUZZ_REQUIRE(IsConnected(deleted) ==
                         (BruteForceReliability(deleted) > 0 || IsConnected(deleted)));
        }
    }
    try {
        double factor = 1;
        Graph reduced;
        SeriesReduction(g, factor, reduced);
        FUZZ_REQUIRE(std::abs(factor * BruteForceReliability(reduced) - r) <= Tolerance);
        if (n <= 5) {
            const double closed = AllTReliabCalc(g);
            FUZZ_REQUIRE(std::abs(closed - r) <= Tolerance);
        }
    } catch (const FloatingPointError&) {
        // Two edges that never work in series: the window's specified message.
    }
    return 0;
}
