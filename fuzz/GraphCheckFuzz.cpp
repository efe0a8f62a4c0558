// The graph check on arbitrary arrays: an answer, never a crash; a graph it passes is safe
// for the connectivity test and the series reduction.
#include <cmath>
#include <limits>

#include "FuzzInput.h"
#include "graph/GraphOperations.h"
#include "model/GraphCheck.h"
#include "platform/Errors.h"
#include "support/RecordingMessages.h"

// KAO, FO and P get lengths and values of their own, so a graph may break several rules at once.
// One that passes the check goes on to the operations that rely on it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    Graph g;
    const std::uint32_t kaoCount = input.Below(14);
    for (std::uint32_t i = 0; i < kaoCount; ++i)
        g.KAO.push_back(static_cast<std::uint16_t>(input.Byte() % 40));
    const std::uint32_t foCount = input.Below(40);
    for (std::uint32_t i = 0; i < foCount; ++i)
        g.FO.push_back(static_cast<std::uint16_t>(input.Byte() % 16));
    // About a third of the byte values give P a length of its own; the rest match FO's, so that
    // well-formed graphs turn up too.
    const std::uint32_t pCount = input.Byte() % 3 == 0 ? input.Below(40) : foCount;
    for (std::uint32_t i = 0; i < pCount; ++i) {
        const std::uint8_t kind = input.Byte();
        g.P.push_back(kind == 0   ? std::numeric_limits<double>::quiet_NaN()
                      : kind == 1 ? -0.5
                      : kind == 2 ? 1.5
                                  : input.Probability());
    }
    RecordingMessages messages;
    const bool wellFormed = CheckGraph(g, messages);
    // The reporting check and the silent search for a fault must give the same answer.
    FUZZ_REQUIRE(wellFormed == (FindGraphFault(g).kind == GraphFault::Kind::None));
    if (wellFormed) {
        IsConnected(g);
        double factor = 1;
        Graph reduced;
        try {
            SeriesReduction(g, factor, reduced);
            FUZZ_REQUIRE(FindGraphFault(reduced).kind == GraphFault::Kind::None);
        } catch (const FloatingPointError&) {
            // The reduction may give up by exception, but then it must have left the factor at 0.
            FUZZ_REQUIRE(factor == 0);
        }
    }
    return 0;
}
