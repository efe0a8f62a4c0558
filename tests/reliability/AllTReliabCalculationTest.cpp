/*
 * Checks the exact reliability of graphs of up to five vertices, that is, the chance that the
 * working edges still join all vertices. It is compared with worked values, with exactly 1 where
 * all edges are certain, and with BruteForceReliability on random graphs.
 */
#include <gtest/gtest.h>

#include <random>

#include "reliability/AllTReliabCalculation.h"
#include "support/BruteForce.h"
#include "support/SampleGraphs.h"

namespace {

// The closed forms and the enumeration add the same terms in different orders.
constexpr double Tolerance = 1e-12;

struct ExactCase {
    const char* name;
    Graph graph;
    double expected;
};

std::vector<Edge> AllPairs(int n)
{
    // The order is 1-2, 1-3 and so on, and it pairs each edge with a reliability in the unequal
    // rows: in K4, 0.9 goes to 1-2 and 0.4 to 3-4.
    std::vector<Edge> edges;
    for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j)
            edges.push_back({i, j});
    return edges;
}

TEST(AllTReliabCalc, MatchesTheWorkedValues)
{
    // The triangle holds together with all three edges or with exactly two: 0.729 + 3 * 0.081 =
    // 0.972.
    const ExactCase cases[] = {
        {"two separate edges", Graph{{0, 1, 2, 3, 4}, {2, 1, 4, 3}, massiv2(4, 0.9)}, 0.0},
        {"one vertex", Graph{{0, 0}, {}, {}}, 1.0},
        {"one edge", Graph{{0, 1, 2}, {2, 1}, {0.9, 0.9}}, 0.9},
        {"triangle", CompleteGraph(3, 0.9), 0.972},
        {"4-cycle", CycleGraph(4, 0.9), 0.9477},
        {"initial network", InitialNetwork(), 0.78732},
        {"K5 at 0.9", CompleteGraph(5, 0.9), 0.9994922424},
        {"K5 at 0.5", CompleteGraph(5, 0.5), 91.0 / 128},
        {"K5 unequal",
         GraphFromEdges(5, AllPairs(5), {0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 0.95}),
         0.857146128},
        {"K4 at 0.9", CompleteGraph(4, 0.9), 0.995814},
        {"K4 at 0.5", CompleteGraph(4, 0.5), 19.0 / 32},
        {"K4 unequal", GraphFromEdges(4, AllPairs(4), {0.9, 0.8, 0.7, 0.6, 0.5, 0.4}), 0.84176},
        {"star of three", StarGraph(3, 0.9), 0.729},
        {"K5 certain", CompleteGraph(5, 1.0), 1.0},
        {"K4 certain", CompleteGraph(4, 1.0), 1.0},
        {"initial network certain", InitialNetwork(1.0), 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // RecursionCount is shared and not reset here, so its growth is measured; a call adds
        // exactly one, even for a graph in separate pieces.
        const std::uint32_t before = RecursionCount;
        EXPECT_NEAR(AllTReliabCalc(c.graph), c.expected, Tolerance);
        EXPECT_EQ(RecursionCount, before + 1);
    }
}

TEST(AllTReliabCalc, CertainEdgesGiveExactlyOne)
{
    // Exact equality is needed, since a result a hair below 1 would fail a requirement of 1.
    for (const Graph& g : {CompleteGraph(5, 1.0), CompleteGraph(4, 1.0), InitialNetwork(1.0),
                           StarGraph(4, 1.0), CycleGraph(5, 1.0)})
        EXPECT_EQ(AllTReliabCalc(g), 1.0);
}

TEST(AllTReliabCalc, AgreesWithEnumerationOnRandomGraphs)
{
    std::mt19937 rng(5);
    for (int trial = 0; trial < 400; ++trial) {
        // Vertex counts run from 1 to 5, and every fourth graph may be disconnected, so a
        // reliability of 0 can come up too.
        const int n = 1 + trial % 5;
        const Graph g = RandomGraph(rng, n, 0.3 + 0.1 * (trial % 7), trial % 4 != 0);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " n=" << n);
        EXPECT_NEAR(AllTReliabCalc(g), BruteForceReliability(g), Tolerance);
    }
}

TEST(SmallGraphReliab, FourVertexStarCountsAbsentEdgesAsFailed)
{
    // The second argument scales the result. The star has three of the six edges of K4 and needs
    // them all, hence 0.9^3 = 0.729.
    EXPECT_NEAR(SmallGraphReliab(StarGraph(3, 0.9), 0.5), 0.5 * 0.729, Tolerance);
}

}  // namespace
