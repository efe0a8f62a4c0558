/*
 * Tests which arrays CheckGraph accepts as a graph and which fault kind FindGraphFault gives for
 * the others. The table sends every graph through both functions, so the yes/no answer and the
 * kind are held to the same expectation. A graph consists of KAO, the offsets into FO, of FO, the
 * neighbour lists with vertices numbered from 1, and of P, one reliability per FO entry; an edge
 * therefore appears once at each end. RecordingMessages collects what the check shows, which tells
 * a silent refusal from a reported one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/GraphCheck.h"
#include "support/RecordingMessages.h"
#include "support/SampleGraphs.h"

namespace {

using Kind = GraphFault::Kind;

struct CheckCase {
    const char* name;
    Graph graph;
    Kind fault;
};

TEST(CheckGraph, TellsWellFormedFromMalformed)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Vertex v owns the FO entries from KAO[v-1] up to, but not including, KAO[v]. With KAO {0, 1,
    // 2} and FO {2, 1}, vertex 1 lists 2 and vertex 2 lists 1, which makes one edge.
    const CheckCase cases[] = {
        {"no KAO entry", Graph{}, Kind::TooShort},
        {"one KAO entry with an FO entry", Graph{{0}, {1}, {0.9}}, Kind::TooShort},
        {"one vertex", Graph{{0, 0}, {}, {}}, Kind::None},
        {"three vertices, no edge", Graph{{0, 0, 0, 0}, {}, {}}, Kind::None},
        {"initial network", InitialNetwork(), Kind::None},
        {"KAO[0] not 0", Graph{{1, 2}, {1, 1}, {0.9, 0.9}}, Kind::Offsets},
        {"decreasing KAO", Graph{{0, 2, 1}, {2, 1}, {0.9, 0.9}}, Kind::Offsets},
        {"FO too short", Graph{{0, 1, 2}, {2}, {0.9}}, Kind::FoLength},
        {"FO entry above n", Graph{{0, 1, 2}, {2, 3}, {0.9, 0.9}}, Kind::Lists},
        {"FO entry 0", Graph{{0, 1, 2}, {0, 1}, {0.9, 0.9}}, Kind::Lists},
        {"self-loop", Graph{{0, 1}, {1}, {0.9}}, Kind::Lists},
        {"edge at one end only", Graph{{0, 1, 1}, {2}, {0.9}}, Kind::Lists},
        {"empty first list lacks the mate", Graph{{0, 0, 1}, {1}, {0.9}}, Kind::Lists},
        {"repeated neighbour", Graph{{0, 2, 4}, {2, 2, 1, 1}, massiv2(4, 0.9)}, Kind::Lists},
        {"P too short", Graph{{0, 1, 2}, {2, 1}, {0.9}}, Kind::PLength},
        {"unequal ends", Graph{{0, 1, 2}, {2, 1}, {0.9, 0.8}}, Kind::Reliabilities},
        {"equal ends", Graph{{0, 1, 2}, {2, 1}, {0.9, 0.9}}, Kind::None},
        {"never works", Graph{{0, 1, 2}, {2, 1}, {0, 0}}, Kind::None},
        {"always works", Graph{{0, 1, 2}, {2, 1}, {1, 1}}, Kind::None},
        {"above 1", Graph{{0, 1, 2}, {2, 1}, {1.5, 1.5}}, Kind::Reliabilities},
        {"below 0", Graph{{0, 1, 2}, {2, 1}, {-0.1, -0.1}}, Kind::Reliabilities},
        {"not a number", Graph{{0, 1, 2}, {2, 1}, {nan, nan}}, Kind::Reliabilities},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingMessages messages;
        EXPECT_EQ(CheckGraph(c.graph, messages), c.fault == Kind::None);
        // These refusals are silent, even for a graph without any KAO entry; the message "Empty
        // Graph" belongs to a single KAO entry with an empty FO, as tested below.
        EXPECT_TRUE(messages.shown.empty());
        EXPECT_EQ(FindGraphFault(c.graph).kind, c.fault);
    }
}

TEST(CheckGraph, ReportsTheEmptyGraphWhateverItsOneOffset)
{
    // A first offset of 7 would be an offset fault in a longer KAO, but with no vertices the same
    // message must come out.
    for (const std::uint16_t offset : {0, 7}) {
        RecordingMessages messages;
        EXPECT_FALSE(CheckGraph(Graph{{offset}, {}, {}}, messages));
        EXPECT_EQ(messages.shown, std::vector<std::string>{"Empty Graph"});
    }
}

TEST(CheckGraph, RefusesArraysBeyondSixteenBits)
{
    RecordingMessages messages;
    // 65536 vertices without edges: every offset fits, but vertex numbers would wrap.
    const Graph tooManyVertices{massiv(MaxKaoEntries + 1, 0), {}, {}};
    EXPECT_FALSE(CheckGraph(tooManyVertices, messages));
    EXPECT_EQ(FindGraphFault(tooManyVertices).kind, Kind::TooLarge);
    // One entry fewer means 65535 vertices, the largest number a 16-bit entry can name, so the
    // limit itself is still accepted.
    EXPECT_EQ(FindGraphFault(Graph{massiv(MaxKaoEntries, 0), {}, {}}).kind, Kind::None);

    // KAO {0, 0} does not match the length of this FO either, so TooLarge also shows that the size
    // limit is reported ahead of the mismatch.
    Graph tooManyEntries{{0, 0}, massiv(MaxFoEntries + 1, 1), massiv2(MaxFoEntries + 1, 0.5)};
    EXPECT_EQ(FindGraphFault(tooManyEntries).kind, Kind::TooLarge);
    EXPECT_TRUE(messages.shown.empty());
}

TEST(FindGraphFault, SaysWhichConditionFailsInPlainWords)
{
    EXPECT_EQ(FindGraphFault(Graph{{0, 1, 1, 1}, {3}, {0.9}}).reason,
              "vertex 1 lists vertex 3, but vertex 3 does not list vertex 1");
    // The message counts KAO entries from 1: the value 1 at index 2 is entry 3.
    EXPECT_EQ(FindGraphFault(Graph{{0, 2, 1}, {2, 1}, {0.9, 0.9}}).reason,
              "KAO decreases from 2 to 1 at entry 3");
    EXPECT_EQ(FindGraphFault(Graph{{0, 1, 2}, {2, 1}, {0.9, 0.8}}).reason,
              "the edge 1-2 has reliability 0.9 at vertex 1 but 0.8 at vertex 2");
}

// Each leaf adds two FO entries, so 32767 leaves give 65534 and the last offset still fits in 16
// bits; one more leaf would need 65536.
TEST(CheckGraph, AcceptsAStarOfLargestDegree)
{
    // A hub of degree 32767, whose mates are found without scanning its list per leaf.
    const Graph star = StarGraph(32767, 0.9);
    RecordingMessages messages;
    EXPECT_TRUE(CheckGraph(star, messages));
}

}  // namespace
