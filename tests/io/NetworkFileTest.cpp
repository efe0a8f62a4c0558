/*
 * Checks the two plain text inputs, a pair of comma-separated lines holding KAO and FO, or one
 * edge per line, and the DOT output. ReadNetworkText builds an adjacency graph from them, while
 * ReadNetworkLinks builds a plain list of links that may repeat pairs and use larger numbers. Both
 * report a bad line by its number in the input, with comments and blank lines counted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "io/NetworkFile.h"
#include "platform/Errors.h"
#include "support/SampleGraphs.h"

namespace {

TEST(ReadNetworkText, ReadsTheTextForm)
{
    EXPECT_EQ(
        ReadNetworkText("# the window's network\n0,2,3,4,8,10\n4,5,4,4,1,2,3,5,1,4\n", 0.9, true),
        InitialNetwork(0.9));
    // One vertex without edges: the blank second line stands for an empty FO.
    EXPECT_EQ(ReadNetworkText("0,0\n\n", std::nullopt, true), (Graph{{0, 0}, {}, {}}));
}

TEST(ReadNetworkText, ReadsAnEdgeListInLineOrder)
{
    const Graph g =
        ReadNetworkText("1 4\n1 5 0.5\n# comment\n2 4\n\n3 4  # trailing\n4 5\n", 0.9, true);
    Graph expected = InitialNetwork(0.9);
    // The 0.5 of edge 1-5 appears twice, at position 1 in the list of vertex 1 and at position 8
    // in the list of vertex 5.
    expected.P = {0.9, 0.5, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.5, 0.9};
    EXPECT_EQ(g, expected);
}

TEST(ReadNetworkText, NamesTheOffendingLine)
{
    // An edge counts as repeated in either direction: 2-1 clashes with 1 2. A comma does not by
    // itself select the comma-separated form, so 1 2 0,5 is still read as an edge with a malformed
    // reliability.
    const std::pair<const char*, const char*> cases[] = {
        {"1 2\n2 2\n", "line 2: self-loop at vertex 2"},
        {"1 2\n3 1\n2 1\n", "line 3: edge 2-1 repeats line 1"},
        {"1 2\n0 1\n", "line 2: vertex 0: vertices are numbered from 1"},
        {"1 2 1.5\n", "line 1: reliability 1.5 lies outside 0 to 1"},
        {"1 2 -0.1\n", "line 1: reliability -0.1 lies outside 0 to 1"},
        {"1 2\n1 x\n", "line 2: 'x' is not a valid integer value"},
        {"1 2 0,5\n", "line 1: '0,5' is not a valid floating point value"},
        {"1 2 3 4\n", "line 1: expected \"u v\" or \"u v p\""},
        {"0,1,x\n2,1\n", "line 1: 'x' is not a valid integer value"},
        {"# comment\n0,1,2\n2,y\n", "line 3: 'y' is not a valid integer value"},
        {"\n# nothing\n", "the network is empty"},
    };
    for (const auto& [content, message] : cases) {
        SCOPED_TRACE(content);
        EXPECT_THAT([&] { ReadNetworkText(content, 0.5, true); },
                    testing::ThrowsMessage<AppError>(testing::StrEq(message)));
    }
    // Without --p, every edge must bring its own reliability.
    for (const char* content : {"1 2 0.5\n2 3\n", "0,1,2\n2,1\n"})
        EXPECT_THAT([&] { ReadNetworkText(content, std::nullopt, true); },
                    testing::ThrowsMessage<AppError>(
                        testing::StrEq("line 2: no reliability: give --p or \"u v p\"")));
    // With false as the last argument a missing reliability is accepted and becomes 0.5.
    EXPECT_EQ(ReadNetworkText("1 2\n", std::nullopt, false).P, (massiv2{0.5, 0.5}));
}

TEST(ReadNetworkLinks, KeepsRepeatedPairsAndLargeNumbers)
{
    // Numbers beyond the factoring's 65535, on a path that gives every site a link.
    std::string path;
    // Links 3-4 up to 69999-70000, which is 69997 links. Leaving sites without a link would
    // trigger the refusal for large gaps tested below.
    for (int x = 3; x < 70000; ++x)
        path += std::to_string(x) + " " + std::to_string(x + 1) + "\n";
    const Network net = ReadNetworkLinks("1 2 0.9\n2 1 0.5\n2 70000\n" + path, 0.25);
    EXPECT_EQ(net.vertexCount, 70000u);
    ASSERT_EQ(net.links.size(), 3u + 69997u);
    // Links keep the direction in which they were written, with numbers shifted to start at 0, so
    // 2 1 becomes 1 and 0.
    EXPECT_EQ(net.links[1].u, 1u);
    EXPECT_EQ(net.links[1].v, 0u);
    EXPECT_EQ(net.links[1].q, 0.5);
    EXPECT_EQ(net.links[2].v, 69999u);
    EXPECT_EQ(net.links[2].p, 0.25);
    EXPECT_EQ(net.links[2].q, 0.75);
    // The text form goes through the graph check.
    EXPECT_EQ(ReadNetworkLinks("0,1,2\n2,1\n", 0.9).links.size(), 1u);
    struct Refusal {
        const char* content;
        std::optional<double> p;
        const char* message;
    };
    // Two links touch at most four sites, so a highest number of 3000 leaves at least 2996 without
    // one. In the last case KAO 0,1,1 gives vertex 2 an empty list although vertex 1 names it.
    const Refusal refusals[] = {
        {"1 16777217\n", 0.5, "line 1: vertex 16777217: vertices are numbered up to 16777216"},
        {"1 2\n2 3000\n", 0.5,
         "vertex 3000 is the highest of only 2 links: at least 2996 sites would have no link "
         "(R = 0); number the sites from 1 without large gaps"},
        {"1 2\n", std::nullopt, "line 1: no reliability: give --p or \"u v p\""},
        {"0,1,1\n2\n", 0.5,
         "the network is not well formed: vertex 1 lists vertex 2, but vertex 2 does not list "
         "vertex 1"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.content);
        EXPECT_THAT([&] { ReadNetworkLinks(r.content, r.p); },
                    testing::ThrowsMessage<AppError>(testing::StrEq(r.message)));
    }
}

TEST(ToDot, ListsEachEdgeOnce)
{
    // Vertex 3 has no edge to mention it, so it needs a line of its own to appear in the drawing.
    EXPECT_EQ(ToDot(Graph{{0, 1, 2, 2}, {2, 1}, {0.25, 0.25}}, true),
              "graph network {\n  1 -- 2 [label=\"0.25\"];\n  3;\n}\n");
    EXPECT_EQ(ToDot(CompleteGraph(3, 0.5), false),
              "graph network {\n  1 -- 2;\n  1 -- 3;\n  2 -- 3;\n}\n");
}

}  // namespace
