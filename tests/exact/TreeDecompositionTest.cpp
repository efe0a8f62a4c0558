/*
 * Checks tree decompositions from three sides: the plans an elimination order yields, the .td text
 * they are written to and read from, and the messages given for bad input. A plan is turned into
 * bags and tree edges, tested against its network, and sent through text and back; random networks
 * and families of known width both take that path. Separately, the capped fill count is compared
 * with a brute-force count on an adjacency matrix. Malformed text has to be refused while reading,
 * whereas well-formed text that does not fit the network is read first and faulted afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <sstream>
#include <string>

#include "exact/TreeDecomposition.h"
#include "platform/Errors.h"
#include "support/SampleNetworks.h"
#include "support/TreeNetworks.h"

namespace {

// The decomposition an elimination makes is one of the network, as wide as the elimination
// says, and reads back from its .td text unchanged.
void ExpectValidPlan(const Network& net, const EliminationPlan& plan)
{
    // An empty fault means the bags and edges fit the network. The width is compared as well,
    // because a valid decomposition could still be wider than the plan claims.
    const TreeDecomposition td = DecompositionOf(plan);
    EXPECT_EQ(DecompositionFault(net, td), "");
    EXPECT_EQ(TreeWidth(td), plan.width);
    std::istringstream text(TreeDecompositionText(td));
    const TreeDecomposition read = ReadTreeDecomposition(text);
    EXPECT_EQ(read.vertices, td.vertices);
    EXPECT_EQ(read.bags, td.bags);
    EXPECT_EQ(read.edges, td.edges);
    // And the order read off it is no wider.
    EXPECT_LE(EliminationFromOrder(net, OrderOfDecomposition(td)).width, plan.width);
}

TEST(TreeDecomposition, EveryPlanIsADecompositionOfItsNetwork)
{
    std::mt19937 rng(34);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        // Sizes run from 1 to 30 vertices and start over, with 0 to 16 links asked for beyond n,
        // so trial 0 plans a single vertex.
        const auto n = static_cast<std::uint32_t>(1 + trial % 30);
        Network net =
            RandomTestNetwork(rng, n, n + static_cast<std::uint32_t>(trial % 17), trial % 3 != 0);
        if (trial % 5 == 0 && n > 0)  // a loop
            net.links.push_back(MakeLink(0, 0, 0.5));
        ExpectValidPlan(net, PlanTreeDecomposition(net));
    }
    // Priced dear, the plan is tried again with other ties: never dearer, still valid.
    const Network grid = GridNetwork(6, 7, 0.9);
    const EliminationPlan first = PlanTreeDecomposition(grid);
    const EliminationPlan improved = ImproveTreeDecomposition(grid, first, 1e-3);
    // Only the estimate is bound not to rise; the order may change, so the improved plan is
    // validated afresh.
    EXPECT_LE(improved.estimatedStates, first.estimatedStates);
    ExpectValidPlan(grid, improved);
}

TEST(TreeDecomposition, CountsTheFillOfAnEliminationExactlyUpToTheCap)
{
    // Hubs of 70 to 110 neighbours beside sparse and dense parts, parallel links and loops,
    // after a few eliminations (whose fill counts too), against the pairs counted one by one.
    std::mt19937 rng(2034);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const std::uint32_t n = 130;
        // Runs from 0.05 when trial % 8 is 0 to 0.95 when it is 7, and applies only among vertices
        // 3 to 59.
        const double density = 0.05 + 0.9 * (trial % 8) / 7.0;
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<std::vector<bool>> linked(n, std::vector<bool>(n, false));
        Network net;
        net.vertexCount = n;
        const auto add = [&](std::uint32_t u, std::uint32_t v) {
            net.links.push_back(MakeLink(u, v, 0.9));
            // The matrix records neighbours, not links: a parallel link sets the same entries
            // again, and a loop leaves the diagonal false, so no vertex counts as its own
            // neighbour.
            linked[u][v] = linked[v][u] = u != v;
        };
        // The chances are 0.55, 0.70 and 0.85 over 127 vertices, about 70, 89 and 108 neighbours.
        // Hubs are not linked to each other here, so pairs of them can be missing links too.
        for (std::uint32_t hub = 0; hub < 3; ++hub)
            for (std::uint32_t v = 3; v < n; ++v)
                if (unit(rng) < 0.55 + 0.15 * hub)
                    add(hub, v);
        for (std::uint32_t u = 3; u < n; ++u)
            for (std::uint32_t v = u; v < n; ++v)
                if (unit(rng) < (u < 60 && v < 60 ? density : 0.03))
                    add(u, v);
        add(5, 5);
        add(7, 8);
        add(8, 7);
        std::vector<std::uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        std::shuffle(order.begin(), order.end(), rng);
        // Takes 0 to 11 vertices from the shuffled order, so every twelfth trial measures the fill
        // of the untouched network.
        std::vector<std::uint32_t> eliminated(order.begin(), order.begin() + trial % 12);
        std::vector<bool> gone(n, false);
        // Order matters: each step sees the links added by the earlier ones. Marking w gone first
        // keeps it, like those before it, out of the clique.
        for (std::uint32_t w : eliminated) {  // its neighbours left become a clique
            gone[w] = true;
            std::vector<std::uint32_t> left;
            for (std::uint32_t a = 0; a < n; ++a)
                if (!gone[a] && linked[w][a])
                    left.push_back(a);
            for (std::uint32_t a : left)
                for (std::uint32_t b : left)
                    linked[a][b] = linked[a][b] || a != b;
        }
        for (std::uint32_t v : {0u, 1u, 2u, 4u, 20u, 70u, 100u}) {
            if (gone[v])
                continue;
            // Fill is the number of pairs of remaining neighbours of v not yet linked; b starts
            // above a so that each pair counts once.
            std::uint64_t fill = 0;
            for (std::uint32_t a = 0; a < n; ++a)
                for (std::uint32_t b = a + 1; b < n; ++b)
                    fill += !gone[a] && !gone[b] && linked[v][a] && linked[v][b] && !linked[a][b];
            // Past the cap the answer is cap + 1, meaning only "more than the cap". A fill of 57
            // gives 1 at cap 0, 41 at cap 40 and 57 at cap 1000. The last cap exceeds the 8,385
            // pairs that 130 vertices can form, so it demands the exact count.
            for (std::uint64_t cap :
                 {std::uint64_t{0}, std::uint64_t{40}, std::uint64_t{1000}, std::uint64_t{100000}})
                EXPECT_EQ(EliminationFill(net, eliminated, v, cap), std::min(fill, cap + 1))
                    << "vertex " << v << ", cap " << cap;
        }
    }
}

// Min-degree beside min-fill on two threads, where the network is large: the same plan as
// one after the other, the cheaper of the two kept in either case.
TEST(TreeDecomposition, PlansAlikeOnOneThreadOrTwo)
{
    RunControl two;
    two.threads = 2;
    for (const Network& net : {PartialKTree(20000, 3, 0.8, 0.9, 21), TwoSumTree(6000, 0.9, 22)}) {
        // Guards the premise of the test: smaller networks might not reach the planning on two
        // threads.
        ASSERT_GE(net.vertexCount, 20000u);
        const EliminationPlan one = PlanTreeDecomposition(net);
        const EliminationPlan both = PlanTreeDecomposition(net, &two);
        // Equal widths alone could hide a different plan, so the whole order is compared.
        EXPECT_EQ(one.order, both.order);
        EXPECT_EQ(one.width, both.width);
    }
}

TEST(TreeDecomposition, FindsTheWidthOfKnownFamilies)
{
    struct Case {
        const char* name;
        Network net;
        std::uint32_t width;
    };
    Network path = NetworkOf(6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}, 0.9);
    Network cycle = path;
    cycle.links.push_back(MakeLink(5, 0, 0.9));
    // Width is the largest number of neighbours met at an elimination: 1 from the end of a path, 2
    // once the path is closed, 4 in K5, and 3 in a wheel, whose hub joins a cycle's width of 2.
    const Case cases[] = {
        {"path", path, 1},
        {"cycle", cycle, 2},
        {"K5", CompleteNetwork(5, 0.9), 4},
        {"wheel", WheelNetwork(8, 0.9), 3},
        // A k-tree is chordal: eliminating a vertex whose neighbours are a clique adds no
        // link, and min-fill finds such a vertex every time.
        {"3-tree", PartialKTree(300, 3, 1.0, 0.9, 5), 3},
        {"6-tree", PartialKTree(200, 6, 1.0, 0.9, 6), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EliminationPlan plan = PlanTreeDecomposition(c.net);
        EXPECT_EQ(plan.width, c.width);
        ExpectValidPlan(c.net, plan);
    }
}

TEST(TreeDecomposition, RefusesTextThatIsNotADecomposition)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // Each message is a fragment to be found in the error. Faults known only at the end of the
    // text, a missing header or a bag never given, carry no line number.
    const Case cases[] = {
        {"b 1 1 2\n", "line 1: comes before the line 's td <bags> <largest bag> <vertices>'"},
        {"c nothing\n", "no line 's td <bags> <largest bag> <vertices>'"},
        {"s td 2 2\n", "line 1: the line 's td <bags> <largest bag> <vertices>' has four fields"},
        {"s td 2 2 3\ns td 2 2 3\n", "line 2: a second line 's td'"},
        {"s td x 2 3\n", "line 1: 'x' is not a count of bags"},
        {"s td 1 2 3\nb 2 1 2\n", "line 2: a bag 2 is not between 1 and 1"},
        {"s td 1 2 3\nb 1 1 4\n", "line 2: a vertex 4 is not between 1 and 3"},
        {"s td 1 2 3\nb 1 1 2 3\n", "line 2: bag 1 holds 3 vertices, more than the 2"},
        {"s td 2 2 3\nb 1 1 2\nb 1 2 3\n", "line 3: bag 1 is given twice"},
        {"s td 2 2 3\nb 1 1 2\n", "bag 2 is never given"},
        {"s td 100000000 2 3\nb 1 1 2\n", "bag 2 is never given"},  // nothing held for it
        {"s td 2 2 3\nb 1 1 2\nb 2 2 3\n1 2 3\n", "line 4: an edge of the tree is two bag numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        try {
            ReadTreeDecomposition(in);
            // Reached only when the text was accepted without an exception, which would otherwise
            // pass unnoticed.
            ADD_FAILURE() << "read";
        } catch (const AppError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(TreeDecomposition, SaysWhyADecompositionIsNotOneOfTheNetwork)
{
    // The path 1-2-3-4.
    const Network net = NetworkOf(4, {{0, 1}, {1, 2}, {2, 3}}, 0.9);
    struct Case {
        const char* text;
        const char* fault;
    };
    // The text numbers vertices from 1 and the network from 0, so link {1, 2} is reported as 2-3.
    // Each faulty case breaks one condition and keeps those before it: the edge 2-1 repeats 1-2,
    // yet two edges is the right count for three bags. In the connectivity case vertex 2 is in
    // bags 1 and 3 but not in bag 2 between them.
    const Case cases[] = {
        {"s td 3 2 4\nb 1 1 2\nb 2 2 3\nb 3 3 4\n1 2\n2 3\n", ""},
        {"s td 3 2 5\nb 1 1 2\nb 2 2 3\nb 3 3 4\n1 2\n2 3\n",
         "the decomposition is of a network of 5 vertices; this one has 4"},
        {"s td 3 2 4\nb 1 1 2\nb 2 2 3\nb 3 3 4\n1 2\n", "3 bags need 2 edges, not 1"},
        {"s td 3 2 4\nb 1 1 2\nb 2 2 3\nb 3 3 4\n1 2\n2 1\n", "the edge 2-1 closes a cycle"},
        {"s td 2 2 4\nb 1 1 2\nb 2 2 3\n1 2\n", "vertex 4 is in no bag"},
        {"s td 3 2 4\nb 1 1 2\nb 2 3 4\nb 3 2 3\n1 2\n2 3\n",
         "the bags holding vertex 2 are not connected in the tree"},
        {"s td 3 2 4\nb 1 1 2\nb 2 2 4\nb 3 3 4\n1 2\n2 3\n",
         "no bag holds both ends of the link 2-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        const std::string fault = DecompositionFault(net, ReadTreeDecomposition(in));
        // An empty string is found in any text, so the valid case needs an equality check; a
        // search would accept any fault.
        if (std::string(c.fault).empty())
            EXPECT_EQ(fault, "");
        else
            EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
}

}  // namespace
