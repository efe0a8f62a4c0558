/*
 * Checks the operations on graphs in adjacency form: finding an entry, testing connectivity,
 * deleting or contracting an edge, and removing degree-2 vertices by series reduction. Small cases
 * compare whole results, including the order of entries in the lists. Longer chains and cycles are
 * compared with a slow reduction that rebuilds the graph after each removal. The last test ties
 * the operations together: deletion and contraction must split the reliability correctly, and a
 * reduced graph times its factor must keep it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "graph/GraphOperations.h"
#include "model/GraphCheck.h"
#include "platform/Errors.h"
#include "support/BruteForce.h"
#include "support/RecordingMessages.h"
#include "support/SampleGraphs.h"

namespace {

// D with vertex 1 removed by series reduction: KAO 0,1,2,5,6  FO 3,3,1,2,4,3.
Graph ReducedInitialNetwork()
{
    // The path 4-1-5 in series gives 0.81 / 0.99 = 9/11. Folded with the edge 4-5 it becomes 1 -
    // 0.1 * 2/11, about 0.9818.
    const double r = 1 - (1 - 0.9) * (1 - 0.9 * 0.9 / ((0.9 + 0.9) - 0.9 * 0.9));
    return Graph{{0, 1, 2, 5, 6}, {3, 3, 1, 2, 4, 3}, {0.9, 0.9, 0.9, 0.9, r, r}};
}

struct EdgePosCase {
    std::uint16_t v, w, expected;
};

TEST(EdgePos, FindsEntryOrReturnsLength)
{
    const Graph d = InitialNetwork();
    // The list of vertex 4 is 1, 2, 3, 5 and starts at position 4, so neighbour 5 sits at 7. A
    // missing pair gives 10, the length of FO, which no real entry can have.
    const EdgePosCase cases[] = {{4, 5, 7}, {5, 4, 9}, {1, 4, 0}, {2, 3, 10}, {1, 1, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << "-" << c.w);
        EXPECT_EQ(EdgePos(d, c.v, c.w), c.expected);
    }
    // An empty list at the very start of FO holds nothing.
    EXPECT_EQ(EdgePos(Graph{{0, 0, 1, 2}, {3, 2}, {0.5, 0.5}}, 1, 3), 2);
}

TEST(IsConnected, ReachesEveryVertexFromVertexOne)
{
    EXPECT_TRUE(IsConnected(InitialNetwork()));
    EXPECT_TRUE(IsConnected(Graph{{0, 0}, {}, {}}));
    // A KAO holding just the leading 0 describes zero vertices and counts as connected, whereas a
    // graph with no KAO entry at all does not.
    EXPECT_TRUE(IsConnected(Graph{{0}, {}, {}}));
    EXPECT_FALSE(IsConnected(Graph{}));
    EXPECT_FALSE(IsConnected(Graph{{0, 0, 0}, {}, {}}));
    EXPECT_FALSE(IsConnected(Graph{{0, 1, 2, 3, 4}, {2, 1, 4, 3}, massiv2(4, 0.9)}));
}

TEST(DeleteEdge, RemovesBothEntriesInEitherOrder)
{
    const Graph d = InitialNetwork();
    // Deleting 4-5 drops positions 7 and 9 of FO. The end of list 4 therefore falls by one, from 8
    // to 7, and the end of list 5 by two, from 10 to 8.
    const Graph without45{{0, 2, 3, 4, 7, 8}, {4, 5, 4, 4, 1, 2, 3, 1}, massiv2(8, 0.9)};
    const Graph without14{{0, 1, 2, 3, 6, 8}, {5, 4, 4, 2, 3, 5, 1, 4}, massiv2(8, 0.9)};
    const struct {
        std::uint16_t u, v;
        const Graph& expected;
    } cases[] = {{5, 4, without45}, {4, 5, without45}, {1, 4, without14}, {4, 1, without14}};
    for (const auto& c : cases) {
        Graph result;
        DeleteEdge(d, c.u, c.v, result);
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(IsConnected(result));
    }
    EXPECT_EQ(d, InitialNetwork());
}

TEST(DeleteEdge, ReducedNetworkLosesTheRightEntries)
{
    Graph result;
    // Vertex 4 loses its last neighbour but stays as an empty list, so the vertex count is
    // unchanged and the graph falls apart.
    DeleteEdge(ReducedInitialNetwork(), 3, 4, result);
    EXPECT_EQ(result, (Graph{{0, 1, 2, 4, 4}, {3, 3, 1, 2}, massiv2(4, 0.9)}));
    EXPECT_FALSE(IsConnected(result));

    DeleteEdge(Graph{{0, 1, 2}, {2, 1}, {0.9, 0.9}}, 2, 1, result);
    EXPECT_EQ(result, (Graph{{0, 0, 0}, {}, {}}));
}

TEST(DeleteEdge, WritesNothingForAMissingEdge)
{
    Graph result;
    DeleteEdge(InitialNetwork(), 2, 3, result);
    EXPECT_EQ(result, Graph{});
    // Starting from a non-empty result tells an untouched output from one that was cleared.
    const Graph marker{{0, 0}, {}, {}};
    result = marker;
    DeleteEdge(Graph{{0, 1, 2, 2}, {2, 1}, {0.9, 0.9}}, 1, 3, result);
    EXPECT_EQ(result, marker);
}

double FoldOf(double p1, double p2)
{
    // Probability that at least one of two parallel edges works, 0.99 for 0.9 and 0.9. Keep the
    // grouping: the tests compare factors for exact equality, and another order of operations can
    // round differently.
    return (p1 + p2) - p1 * p2;
}

struct ContractCase {
    const char* name;
    Graph graph;
    std::uint16_t a, b;
    Graph expected;
};

TEST(ContractEdge, MergesTheEndsAndFoldsParallelEdges)
{
    const double f = FoldOf(0.9, 0.9);
    // The merged vertex takes the lower number and higher numbers move down by one: contracting 1
    // and 4 turns vertex 5 into 4. A neighbour of both ends keeps one entry with the folded
    // probability, and the edge between the ends disappears. The ends need not be adjacent.
    const ContractCase cases[] = {
        {"D, 4 and 5", InitialNetwork(), 4, 5,
         Graph{{0, 1, 2, 3, 6}, {4, 4, 4, 1, 2, 3}, {f, 0.9, 0.9, f, 0.9, 0.9}}},
        {"D, 1 and 4", InitialNetwork(), 1, 4,
         Graph{{0, 3, 4, 5, 6}, {4, 2, 3, 1, 1, 1}, {f, 0.9, 0.9, 0.9, 0.9, f}}},
        {"D, 2 and 4 (not adjacent)", InitialNetwork(), 2, 4,
         Graph{{0, 2, 5, 6, 8}, {2, 4, 1, 3, 4, 2, 1, 2}, massiv2(8, 0.9)}},
        {"reduced D, 3 and 4", ReducedInitialNetwork(), 3, 4,
         Graph{{0, 1, 2, 4}, {3, 3, 1, 2}, massiv2(4, 0.9)}},
        {"triangle", CompleteGraph(3, 0.9), 2, 3, Graph{{0, 1, 2}, {2, 1}, {f, f}}},
        {"single edge", Graph{{0, 1, 2}, {2, 1}, {0.9, 0.9}}, 1, 2, Graph{{0, 0}, {}, {}}},
        {"isolated last vertex", Graph{{0, 1, 2, 2}, {2, 1}, {0.3, 0.3}}, 1, 3,
         Graph{{0, 1, 2}, {2, 1}, {0.3, 0.3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The leftover entries must be replaced, not appended to.
        Graph result{{9}, {9}, {9}};
        ContractEdge(c.graph, c.a, c.b, result);
        EXPECT_EQ(result, c.expected);
    }
}

TEST(ContractEdge, ResultMayAliasTheInput)
{
    Graph g = InitialNetwork();
    // Input and output are the same object, so the input must not be overwritten while it is still
    // being read.
    ContractEdge(g, 4, 5, g);
    EXPECT_EQ(g.KAO, (massiv{0, 1, 2, 3, 6}));
}

TEST(SeriesReduction, InitialNetworkLosesVertexOne)
{
    double factor = 1;
    Graph result;
    // Vertices 1 and 5 both have degree 2 at first. Removing 1 folds its path into the edge 4-5,
    // which leaves old vertex 5 with one neighbour, so the reduction stops after one step.
    SeriesReduction(InitialNetwork(), factor, result);
    EXPECT_EQ(factor, FoldOf(0.9, 0.9) * 1.0);
    EXPECT_EQ(result, ReducedInitialNetwork());
}

TEST(SeriesReduction, PathBecomesOneEdge)
{
    double factor = 1;
    Graph result;
    SeriesReduction(PathGraph(3, 0.9), factor, result);
    const double r = 0.9 * 0.9 / FoldOf(0.9, 0.9);
    EXPECT_EQ(result, (Graph{{0, 1, 2}, {2, 1}, {r, r}}));
    EXPECT_EQ(factor, FoldOf(0.9, 0.9));
}

TEST(SeriesReduction, TriangleFoldsIntoTheRemainingEdge)
{
    // Starting from 0.5 shows that the factor passed in is multiplied, not reset: 0.99 * 0.5 =
    // 0.495.
    double factor = 0.5;
    Graph result;
    SeriesReduction(CompleteGraph(3, 0.9), factor, result);
    const double r = 1 - (1 - 0.9) * (1 - 0.9 * 0.9 / FoldOf(0.9, 0.9));
    EXPECT_EQ(result, (Graph{{0, 1, 2}, {2, 1}, {r, r}}));
    EXPECT_EQ(factor, FoldOf(0.9, 0.9) * 0.5);
}

TEST(SeriesReduction, FourCycleTakesTwoRemovals)
{
    double factor = 1;
    Graph result;
    const Graph cycle{{0, 2, 4, 6, 8}, {2, 4, 1, 3, 2, 4, 1, 3}, massiv2(8, 0.9)};
    SeriesReduction(cycle, factor, result);
    // First removal: v = 1 between 2 and 4, not adjacent. Second: v = 1 (old 2) between
    // 3 and 2 with p1 = 9/11 and p2 = 0.9, folded into the edge 3-2.
    const double r1 = 0.9 * 0.9 / FoldOf(0.9, 0.9);
    const double f1 = FoldOf(0.9, 0.9) * 1.0;
    const double f2 = FoldOf(r1, 0.9) * f1;
    const double r2 = 1 - (1 - 0.9) * (1 - r1 * 0.9 / FoldOf(r1, 0.9));
    EXPECT_EQ(factor, f2);
    EXPECT_EQ(result, (Graph{{0, 1, 2}, {2, 1}, {r2, r2}}));
    // A cycle of four stays connected when at most one edge fails: 0.9^4 + 4 * 0.9^3 * 0.1 =
    // 0.6561 + 0.2916 = 0.9477.
    EXPECT_NEAR(factor * r2, 0.9477, 1e-15);
}

TEST(SeriesReduction, LeavesGraphsWithoutDegreeTwoAlone)
{
    double factor = 0.25;
    Graph result;
    SeriesReduction(CompleteGraph(4, 0.9), factor, result);
    EXPECT_EQ(result, CompleteGraph(4, 0.9));
    EXPECT_EQ(factor, 0.25);
}

TEST(SeriesReduction, SkipsAnEmptyListAtTheStart)
{
    double factor = 1;
    Graph result;
    // Vertex 1 is isolated and 2, 3, 4 form a triangle. Vertex 2 is removed, while the empty list
    // of vertex 1 must survive in front.
    SeriesReduction(Graph{{0, 0, 2, 4, 6}, {3, 4, 2, 4, 2, 3}, massiv2(6, 0.9)}, factor, result);
    const double r = 1 - (1 - 0.9) * (1 - 0.9 * 0.9 / FoldOf(0.9, 0.9));
    EXPECT_EQ(result, (Graph{{0, 0, 1, 2}, {3, 2}, {r, r}}));
    EXPECT_EQ(factor, FoldOf(0.9, 0.9));
}

TEST(SeriesReduction, ZeroProbabilitiesRaiseAfterZeroingTheFactor)
{
    double factor = 1;
    Graph result{{5}, {}, {}};
    // With p1 = p2 = 0 the series formula divides 0 by 0. The factor has already been multiplied
    // by 0 at that point, and the result has not been written.
    EXPECT_THAT([&] { SeriesReduction(InitialNetwork(0.0), factor, result); },
                testing::ThrowsMessage<FloatingPointError>(
                    testing::StrEq("Invalid floating point operation")));
    EXPECT_EQ(factor, 0.0);
    EXPECT_EQ(result, (Graph{{5}, {}, {}}));
}

// The series reduction as first written: find the lowest degree-2 vertex, rebuild the
// whole graph without it, start again from vertex 1.
Graph ReferenceSeriesReduction(Graph g, double& factor)
{
    for (;;) {
        const std::size_t n = VertexCount(g);
        std::size_t v = 0;
        // The scan stops at the lowest degree-2 vertex. The choice matters because it decides the
        // order of the list entries and of the rounded products.
        for (std::size_t x = 1; x <= n && v == 0; ++x)
            if (g.KAO[x] - g.KAO[x - 1] == 2)
                v = x;
        if (v == 0)
            return g;
        const std::size_t first = g.KAO[v - 1];
        const int w1 = g.FO[first];
        const int w2 = g.FO[first + 1];
        const double p1 = g.P[first];
        const double p2 = g.P[first + 1];
        factor = ((p1 + p2) - p1 * p2) * factor;
        double r = p1 * p2 / ((p1 + p2) - p1 * p2);
        const std::size_t existing =
            EdgePos(g, static_cast<std::uint16_t>(w1), static_cast<std::uint16_t>(w2));
        // EdgePos returns the length of FO when the pair is missing. If the neighbours are already
        // joined, the new edge is parallel to that one and is folded into it.
        const bool adjacent = existing < g.FO.size();
        if (adjacent)
            r = 1 - (1 - g.P[existing]) * (1 - r);
        // Closes the gap left by v. The number v itself does not reach this function, since its
        // entries occur only in the lists of w1 and w2 and are skipped there.
        const auto renumber = [v](int x) {
            return static_cast<std::uint16_t>(x > (int)v ? x - 1 : x);
        };
        Graph next;
        next.KAO.push_back(0);
        for (std::size_t x = 1; x <= n; ++x) {
            if (x == v)
                continue;
            const bool end = (int)x == w1 || (int)x == w2;
            const int other = (int)x == w1 ? w2 : w1;
            // A new edge goes to the front of both end lists, not into the place where v stood.
            if (end && !adjacent) {
                next.FO.push_back(renumber(other));
                next.P.push_back(r);
            }
            for (std::size_t k = g.KAO[x - 1]; k < g.KAO[x]; ++k) {
                if (end && g.FO[k] == v)
                    continue;
                next.FO.push_back(renumber(g.FO[k]));
                // In the adjacent case the folded probability replaces the old one in both end
                // lists, so the two entries of the edge stay equal.
                next.P.push_back(end && adjacent && g.FO[k] == other ? r : g.P[k]);
            }
            next.KAO.push_back(static_cast<std::uint16_t>(next.FO.size()));
        }
        g = std::move(next);
    }
}

// Random graphs whose edges are subdivided into chains, with every vertex number shuffled:
// long runs of removals, folds into existing edges, and removals that make new degree-2
// vertices below the last one removed.
TEST(SeriesReduction, LongChainsMatchTheRebuildingReduction)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const Graph base = RandomGraph(rng, 8 + trial % 40, 0.15, true);
        std::vector<Edge> edges;
        std::vector<double> p;
        int n = static_cast<int>(VertexCount(base));
        for (const auto& e : EdgesOf(base)) {
            int from = e.u;
            // Puts 0 to 5 new vertices on the edge. With two, u-v becomes u, n + 1, n + 2, v; the
            // new links get random probabilities and the last link keeps that of the edge.
            for (int i = static_cast<int>(rng() % 6); i > 0; --i) {
                edges.push_back({from, ++n});
                p.push_back(std::uniform_real_distribution<double>(0.05, 1.0)(rng));
                from = n;
            }
            edges.push_back({from, e.v});
            p.push_back(e.p);
        }
        std::vector<int> name(n + 1);
        std::iota(name.begin(), name.end(), 0);
        // Index 0 stays out of the shuffle because vertices are numbered from 1.
        std::shuffle(name.begin() + 1, name.end(), rng);
        for (auto& e : edges)
            e = {name[e.first], name[e.second]};
        std::shuffle(edges.begin(), edges.end(), rng);
        const Graph g = GraphFromEdges(n, edges, p);

        double factor = 0.75;
        double expectedFactor = 0.75;
        Graph result;
        SeriesReduction(g, factor, result);
        EXPECT_EQ(result, ReferenceSeriesReduction(g, expectedFactor));
        // Exact equality, so both reductions must remove the vertices in an order that rounds the
        // same way.
        EXPECT_EQ(factor, expectedFactor);
    }
}

TEST(SeriesReduction, LongCycleBecomesOneEdge)
{
    double factor = 1;
    double expectedFactor = 1;
    Graph result;
    // Takes 2998 removals to get from 3000 vertices down to two.
    const Graph cycle = CycleGraph(3000, 0.999);
    SeriesReduction(cycle, factor, result);
    EXPECT_EQ(result, ReferenceSeriesReduction(cycle, expectedFactor));
    EXPECT_EQ(factor, expectedFactor);
    EXPECT_EQ(result.KAO, (massiv{0, 1, 2}));
}

// Over random small graphs: every operation keeps a graph well formed, and the
// factoring and reduction identities hold against brute-force enumeration.
TEST(GraphOperations, PreserveShapeAndReliabilityOnRandomGraphs)
{
    std::mt19937 rng(20261215);
    constexpr double tolerance = 1e-12;  // sums of up to 2^16 rounded products
    int checked = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int n = 2 + trial % 6;
        const Graph g = RandomGraph(rng, n, 0.5, trial % 5 != 0);
        // Enumeration doubles with each edge, so 16 edges already mean 65536 states. A graph
        // without edges has nothing to contract or delete.
        if (EdgesOf(g).size() > 16 || g.FO.empty())
            continue;
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        RecordingMessages messages;
        ASSERT_TRUE(CheckGraph(g, messages));
        const double reliability = BruteForceReliability(g);

        const auto last = static_cast<std::uint16_t>(n);
        // The last vertex needs a neighbour. Its list closes FO, so the last entries of FO and P
        // then describe one of its edges.
        if (g.KAO[n] > g.KAO[n - 1]) {
            const std::uint16_t u = g.FO.back();
            const double p = g.P.back();
            Graph contracted;
            Graph deleted;
            ContractEdge(g, u, last, contracted);
            DeleteEdge(g, u, last, deleted);
            ASSERT_TRUE(CheckGraph(contracted, messages));
            ASSERT_TRUE(CheckGraph(deleted, messages));
            EXPECT_EQ(VertexCount(contracted), static_cast<std::size_t>(n - 1));
            EXPECT_EQ(IsConnected(deleted), BruteForceReliability(deleted) > 0);
            // Factoring on one edge: with probability p it works and its ends merge, otherwise it
            // is gone.
            EXPECT_NEAR(
                reliability,
                p * BruteForceReliability(contracted) + (1 - p) * BruteForceReliability(deleted),
                tolerance);
        }

        double factor = 1;
        Graph reduced;
        SeriesReduction(g, factor, reduced);
        ASSERT_TRUE(CheckGraph(reduced, messages));
        EXPECT_NEAR(reliability, factor * BruteForceReliability(reduced), tolerance);
        EXPECT_TRUE(messages.shown.empty());
        ++checked;
    }
    // Guards against the skip above quietly emptying the test: more than 300 of the 400 trials
    // must get through.
    EXPECT_GT(checked, 300);
}

}  // namespace
