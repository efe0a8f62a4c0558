/*
 * Checks the random graph generator and the conversion of an edge list to adjacency form: KAO
 * holds running list ends, FO the neighbours and P the probabilities. Scripted draws pin down
 * which random numbers are asked for and where the resulting edges land. Seeded draws then compare
 * the generator with a slow reference that must consume the draws in the same order. The remaining
 * tests check shape, connectivity and the accepted ranges of both counts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>

#include "generator/GenerateKGraphUnit.h"
#include "graph/GraphOperations.h"
#include "model/GraphCheck.h"
#include "platform/Errors.h"
#include "support/RecordingMessages.h"

namespace {

// Replays a fixed list of draws (each must lie below its k) and records every k asked.
class ScriptedRandom : public RandomSource {
public:
    explicit ScriptedRandom(std::deque<std::uint32_t> draws) : draws_(std::move(draws)) {}
    void Reseed() override { ++reseeds; }
    std::uint32_t Below(std::uint32_t k) override
    {
        // The request is recorded before either check can throw, so asked also shows the k of a
        // failing call.
        asked.push_back(k);
        if (draws_.empty())
            throw std::logic_error("script ran out of draws");
        const std::uint32_t x = draws_.front();
        draws_.pop_front();
        if (x >= k)
            throw std::logic_error("scripted draw out of range");
        return x;
    }
    std::vector<std::uint32_t> asked;
    int reseeds = 0;

private:
    std::deque<std::uint32_t> draws_;
};

TEST(GenerateGraph, TwoVerticesGiveOneEdge)
{
    // With n = 2 there is one tree step, i = 1, which draws r1 below 1 and r2 below 2 - 1 = 1.
    // Both draws can only be 0.
    ScriptedRandom random({0, 0});
    Graph g;
    GenerateGraph(2, 1, g, random);
    EXPECT_EQ(g, (Graph{{0, 1, 2}, {2, 1}, {0.5, 0.5}}));
    EXPECT_EQ(random.asked, (std::vector<std::uint32_t>{1, 1}));
    EXPECT_EQ(random.reseeds, 1);
}

TEST(EdgeListToGraph, ListsSecondEndsThenFirstEnds)
{
    Graph g;
    // The edges are 2-1, 3-1 and 3-2. Vertex 2 is the first end of 2-1 and the second end of 3-2,
    // so its list is 1, then 3.
    EdgeListToGraph(3, {2, 3, 3}, {1, 1, 2}, g);
    EXPECT_EQ(g, (Graph{{0, 2, 4, 6}, {2, 3, 1, 3, 1, 2}, massiv2(6, 0.5)}));
}

// The generator as first written: a scan of every stored edge per attempt and two scans
// of the edge list per vertex. The fast generator must give the same graph entry for entry.
Graph ReferenceGenerate(int n, int m, RandomSource& random)
{
    random.Reseed();
    massiv first(m), second(m), order(n + 1);
    for (int i = 1; i <= n; ++i)
        order[i] = static_cast<std::uint16_t>(i);
    // Puts vertex n first and vertex 1 last, so vertex 1 is the one the tree grows from.
    std::swap(order[1], order[n]);
    // Positions i + 1 to n of order hold the vertices already in the tree, positions 1 to i the
    // rest. Each step links one of the rest to a tree vertex, which gives n - 1 edges without a
    // cycle.
    for (int i = n - 1; i >= 1; --i) {
        // r1 and r2 are drawn in separate statements because the order of the two calls decides
        // which draw each one gets.
        const auto r1 = random.Below(i) + 1;
        const auto r2 = random.Below(n - i) + i + 1;
        first[i - 1] = order[r1];
        second[i - 1] = order[r2];
        // Moves the joined vertex to position i, which belongs to the tree part once i drops by
        // one.
        std::swap(order[r1], order[i]);
    }
    // t advances only when a pair is accepted, while a rejected pair still uses up two draws. The
    // loop ends only if m is at most n * (n - 1) / 2, as otherwise no new pair would be left to
    // find.
    for (int t = n - 1; t < m;) {
        const auto u = random.Below(n) + 1;
        const auto v = random.Below(n) + 1;
        bool reject = u == v;
        for (int s = 0; s < t && !reject; ++s)
            reject = (first[s] == u && second[s] == v) || (first[s] == v && second[s] == u);
        if (reject)
            continue;
        first[t] = static_cast<std::uint16_t>(u);
        second[t] = static_cast<std::uint16_t>(v);
        ++t;
    }
    Graph g;
    g.KAO.push_back(0);
    for (int i = 1; i <= n; ++i) {
        // The end of list i starts as the end of list i - 1 and grows with each entry, so a vertex
        // without edges gets an empty list.
        g.KAO.push_back(g.KAO.back());
        for (int k = 0; k < m; ++k)
            if (first[k] == i) {
                g.FO.push_back(second[k]);
                ++g.KAO.back();
            }
        for (int k = 0; k < m; ++k)
            if (second[k] == i) {
                g.FO.push_back(first[k]);
                ++g.KAO.back();
            }
    }
    g.P.assign(g.FO.size(), 0.5);
    return g;
}

TEST(GenerateGraph, ScriptedRejectionsLandWhereExpected)
{
    // N = 4. Tree steps i = 3, 2, 1 draw (r1, r2) with k = (3, 1), (2, 2), (1, 3) and store
    // the edges 4-1 at position 2, 2-4 at position 1 and 3-1 at position 0.
    std::deque<std::uint32_t> draws = {0, 0, 1, 0, 0, 2};
    for (std::uint32_t x : {1u, 1u,   // 2-2: a self-loop, drawn again
                            3u, 0u,   // 4-1: the tree edge at position 2
                            0u, 3u,   // 1-4: the same edge reversed
                            1u, 2u,   // 2-3: stored at position 3
                            2u, 1u,   // 3-2: repeats position 3
                            2u, 3u})  // 3-4: stored at position 4
        draws.push_back(x);
    ScriptedRandom random(draws);
    Graph g;
    GenerateGraph(4, 5, g, random);
    // Edge list 3-1, 2-4, 4-1, 2-3, 3-4.
    EXPECT_EQ(g, (Graph{{0, 2, 4, 7, 10}, {3, 4, 4, 3, 1, 4, 2, 1, 2, 3}, massiv2(10, 0.5)}));
    // Six draws for the three tree steps, then six attempts with two draws below 4 each, of which
    // two are stored.
    EXPECT_EQ(random.asked,
              (std::vector<std::uint32_t>{3, 1, 2, 2, 1, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}));
}

TEST(GenerateGraph, MatchesTheReferenceOnSeededDraws)
{
    // 5/4 is a bare tree, 10/45 is complete and 7/20 is one edge short of complete, so the last
    // two reject many pairs.
    const std::pair<int, int> sizes[] = {{2, 1}, {5, 4}, {15, 35}, {10, 45}, {40, 300}, {7, 20}};
    for (const auto& [n, m] : sizes) {
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE(testing::Message() << n << "/" << m << " seed " << seed);
            // Two generators with the same seed, because a shared one would hand the second call
            // the draws that follow the first call's.
            MersenneRandom fast(seed);
            MersenneRandom reference(seed);
            Graph g;
            GenerateGraph(n, m, g, fast);
            EXPECT_EQ(g, ReferenceGenerate(n, m, reference));
        }
    }
}

TEST(GenerateGraph, GivesConnectedWellFormedGraphsOfTheAskedSize)
{
    const std::pair<int, int> sizes[] = {{2, 1},    {3, 2},   {3, 3},    {15, 35},   {15, 14},
                                         {15, 105}, {30, 29}, {60, 400}, {200, 2000}};
    for (const auto& [n, m] : sizes) {
        for (std::uint64_t seed = 10; seed < 16; ++seed) {
            SCOPED_TRACE(testing::Message() << n << "/" << m << " seed " << seed);
            MersenneRandom random(seed);
            Graph g;
            GenerateGraph(n, m, g, random);
            RecordingMessages messages;
            EXPECT_TRUE(CheckGraph(g, messages));
            EXPECT_TRUE(IsConnected(g));
            EXPECT_EQ(g.KAO.size(), static_cast<std::size_t>(n + 1));
            EXPECT_EQ(g.FO.size(), static_cast<std::size_t>(2 * m));
            // The edge count equals that of the complete graph, so each vertex must list all n - 1
            // others.
            if (m == n * (n - 1) / 2) {
                for (int x = 1; x <= n; ++x)
                    EXPECT_EQ(g.KAO[x] - g.KAO[x - 1], n - 1);
            }
        }
    }
}

TEST(GenerateGraph, RefusesCountsOutsideTheLimits)
{
    // For 15 vertices the edge limits are 14, a tree, and 15 * 14 / 2 = 105. For 300 vertices the
    // complete graph would have 44850 edges, so the fixed limit 32767 applies; it keeps the 2 * m
    // list entries at 65534, within 16 bits.
    const struct {
        std::int64_t n, m;
        const char* message;
    } refused[] = {
        {1, 0, "The number of vertices must lie between 2 and 32768"},
        {0, 0, "The number of vertices must lie between 2 and 32768"},
        {-5, 3, "The number of vertices must lie between 2 and 32768"},
        {32769, 32768, "The number of vertices must lie between 2 and 32768"},
        {70000, 35, "The number of vertices must lie between 2 and 32768"},
        {15, 13, "The number of edges must lie between 14 and 105 for 15 vertices"},
        {15, 106, "The number of edges must lie between 14 and 105 for 15 vertices"},
        {2, 2, "The number of edges must lie between 1 and 1 for 2 vertices"},
        {300, 32768, "The number of edges must lie between 299 and 32767 for 300 vertices"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c.n << "/" << c.m);
        // The empty script throws on any draw, and the marker 7 in g would reveal a write. A
        // refusal must therefore come before the reseed, the first draw and any output.
        ScriptedRandom random({});
        Graph g{{7}, {}, {}};
        EXPECT_THAT([&] { GenerateGraph(c.n, c.m, g, random); },
                    testing::ThrowsMessage<RangeError>(testing::StrEq(c.message)));
        EXPECT_EQ(g, (Graph{{7}, {}, {}}));
        EXPECT_EQ(random.reseeds, 0);
    }
    // Each limit itself is accepted.
    const std::pair<std::int64_t, std::int64_t> accepted[] = {
        {2, 1}, {15, 14}, {15, 105}, {300, 32767}, {32768, 32767}};
    for (const auto& [n, m] : accepted) {
        MersenneRandom random(1);
        Graph g;
        GenerateGraph(n, m, g, random);
        EXPECT_EQ(g.FO.size(), static_cast<std::size_t>(2 * m));
    }
}

}  // namespace
