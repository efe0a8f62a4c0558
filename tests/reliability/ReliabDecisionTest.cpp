/*
 * Tests ReliabDecision, which answers whether the reliability of a graph reaches a requirement by
 * narrowing a lower and an upper bound until one of them settles it. DecisionState carries the
 * requirement in and the bounds and flags out; with Exhaustive set, the run goes on until the
 * bounds meet. RecursionCount is shared between runs and has to be cleared before a run whose
 * count is checked. Worked cases fix answers and counts, random graphs hold the bounds against
 * BruteForceReliability, and further tests cover disconnected graphs, deep recursion, zero
 * reliability and cancelling.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "model/GraphCheck.h"
#include "platform/Errors.h"
#include "reliability/ReliabDecision.h"
#include "support/BruteForce.h"
#include "support/RecordingMessages.h"
#include "support/SampleGraphs.h"

namespace {

// The worked bounds are ideal decimals; the decision rounds each update once.
constexpr double Tolerance = 1e-12;

// The count is the expected RecursionCount, so a change in how the graph is reduced or split shows
// up even when the answer stays right.
struct DecisionCase {
    const char* name;
    Graph graph;
    double requirement;
    bool answer;
    std::uint32_t count;
    std::optional<double> lower;  // nullopt: not fixed by a worked value
    std::optional<double> upper;
};

// Clears the shared counter first, so that RecursionCount afterwards belongs to this run alone.
DecisionState Decide(const Graph& g, double requirement, bool& answer)
{
    DecisionState state;
    state.Requirement = requirement;
    RecursionCount = 0;
    answer = ReliabDecision(g, state);
    return state;
}

TEST(ReliabDecision, WorkedCases)
{
    const Graph twoEdges{{0, 1, 2, 3, 4}, {2, 1, 4, 3}, massiv2(4, 0.9)};
    // In K4 at 0.9, contracting an edge leaves a triangle with 0.99, 0.99 and 0.9, whose
    // reliability is 0.99792. The lower bound becomes 0.9 * 0.99792 = 0.898128, and the open case
    // of the failed edge weighs 0.1, so the upper bound is 0.998128. That settles 0.5 and 0.999 in
    // two steps, but 0.99 lies between the bounds and needs the other case as well.
    const DecisionCase cases[] = {
        {"initial 0.5", InitialNetwork(), 0.5, true, 2, 0.78732, 0.78732},
        {"initial 0.8", InitialNetwork(), 0.8, false, 2, 0.78732, 0.78732},
        {"initial 0.999", InitialNetwork(), 0.999, false, 1, 0.0, 0.99},
        {"star 0.5", StarGraph(3, 0.9), 0.5, true, 2, 0.729, 0.729},
        {"star 0.8", StarGraph(3, 0.9), 0.8, false, 2, 0.729, 0.729},
        {"star 0.95", StarGraph(3, 0.9), 0.95, false, 1, 0.0, 0.9},
        {"two separate edges", twoEdges, 0.5, false, 2, 0.0, 0.0},
        {"triangle 0.95", CompleteGraph(3, 0.9), 0.95, true, 2, 0.972, 0.972},
        {"K4 0.5", CompleteGraph(4, 0.9), 0.5, true, 2, 0.898128, 0.998128},
        {"K4 0.99", CompleteGraph(4, 0.9), 0.99, true, 4, 0.995814, 0.995814},
        {"K4 0.999", CompleteGraph(4, 0.9), 0.999, false, 2, 0.898128, 0.998128},
        {"K7 0.5", CompleteGraph(7, 0.9), 0.5, true, 3, std::nullopt, std::nullopt},
        {"K7 0.99", CompleteGraph(7, 0.9), 0.99, true, 33, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool answer = false;
        const DecisionState state = Decide(c.graph, c.requirement, answer);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(RecursionCount, c.count);
        // The flag is expected after a no as well as after a yes: it says that the bounds settled
        // the question, not how.
        EXPECT_TRUE(state.StopFlag);
        if (c.lower) {
            EXPECT_NEAR(state.LowerBound, *c.lower, Tolerance);
        }
        if (c.upper) {
            EXPECT_NEAR(state.UpperBound, *c.upper, Tolerance);
        }
        // A yes has to rest on the lower bound having reached the requirement; the end of the
        // search is not enough.
        EXPECT_EQ(answer, state.LowerBound >= c.requirement);
    }
}

TEST(ReliabDecision, KeepsTheExactReliabilityOfK7BetweenItsBounds)
{
    const Graph k7 = CompleteGraph(7, 0.9);
    DecisionState exact;
    // Once the two bounds meet, either one is the exact value. This gives a reference for K7
    // without enumerating the 2^21 subsets of its 21 edges.
    exact.Exhaustive = true;
    ReliabDecision(k7, exact);
    EXPECT_NEAR(exact.LowerBound, exact.UpperBound, Tolerance);
    for (const double requirement : {0.5, 0.99}) {
        bool answer = false;
        const DecisionState state = Decide(k7, requirement, answer);
        // No tolerance here: the answer comes from this very comparison, whereas the two checks
        // below compare sums rounded in different runs.
        EXPECT_GE(state.LowerBound, requirement);
        EXPECT_LE(state.LowerBound, exact.LowerBound + Tolerance);
        EXPECT_GE(state.UpperBound, exact.LowerBound - Tolerance);
    }
}

TEST(ReliabDecision, EqualityWithRequirementOneAnswersYes)
{
    // Meeting the requirement includes equality, so certain edges must give a lower bound of
    // exactly 1. A rounding loss in a product or sum along the way would turn the answer into a
    // no.
    bool answer = false;
    for (const Graph& g : {InitialNetwork(1.0), CompleteGraph(7, 1.0), StarGraph(3, 1.0)}) {
        Decide(g, 1.0, answer);
        EXPECT_TRUE(answer);
    }
    for (const Graph& g : {InitialNetwork(0.9), CompleteGraph(7, 0.9), StarGraph(3, 0.9)}) {
        Decide(g, 1.0, answer);
        EXPECT_FALSE(answer);
    }
}

TEST(ReliabDecision, GraphsWithoutPivotEdge)
{
    // The last vertex has an empty list, because the final two offsets are equal, so there is no
    // edge to take there.
    const Graph isolatedLast{{0, 1, 2, 2}, {2, 1}, {0.9, 0.9}};
    const Graph single{{0, 0}, {}, {}};
    const Graph threeApart{{0, 0, 0, 0}, {}, {}};
    // Two triangles joined by nothing: contracting the second leaves an isolated vertex
    // at the end of a graph of six or more vertices further down.
    const Graph apart = GraphFromEdges(
        8, {{1, 2}, {2, 3}, {3, 1}, {1, 4}, {5, 6}, {6, 7}, {7, 8}, {8, 5}, {5, 7}}, 0.9);
    // A disconnected graph has reliability 0 and a single vertex has 1, so the requirement alone
    // decides: 0 is met even in separate pieces, and 1.5 is not met at all.
    const struct {
        const char* name;
        const Graph& graph;
        double requirement;
        bool answer;
    } cases[] = {
        {"isolated last vertex", isolatedLast, 0.5, false},
        {"isolated last vertex, requirement 0", isolatedLast, 0.0, true},
        {"single vertex", single, 1.0, true},
        {"single vertex", single, 0.5, true},
        {"single vertex above 1", single, 1.5, false},
        {"vertices without edges", threeApart, 0.1, false},
        {"two components", apart, 1e-9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool answer = false;
        const DecisionState state = Decide(c.graph, c.requirement, answer);
        EXPECT_EQ(answer, c.answer);
        // The bounds may meet but must not cross, even when there is no edge to work on.
        EXPECT_LE(state.LowerBound, state.UpperBound);
    }
}

TEST(ReliabDecision, DivesThousandsOfLevelsDeep)
{
    // A circular ladder has no degree-2 vertex, so requirement 0 makes one dive of
    // about one level per vertex down to the first exact evaluation.
    const Graph ladder = CircularLadder(1500, 0.9);
    bool answer = false;
    Decide(ladder, 0.0, answer);
    EXPECT_TRUE(answer);
    // The lower limit shows that the dive was really deep; the upper one would be passed if the
    // search branched out on its way instead of stopping at the first exact value.
    EXPECT_GT(RecursionCount, 1000u);
    EXPECT_LE(RecursionCount, 3000u);
}

TEST(ReliabDecision, ZeroReliabilityReachesTheCaller)
{
    RecursionCount = 0;
    // This call passes the requirement directly, without a state. The error must leave the
    // decision as it is and not turn into a yes or a no.
    EXPECT_THAT([] { ReliabDecision(InitialNetwork(0.0), 0.5); },
                testing::ThrowsMessage<FloatingPointError>(
                    testing::StrEq("Invalid floating point operation")));
    // The count of 1 shows that a step is counted before its reduction fails.
    EXPECT_EQ(RecursionCount, 1u);
}

TEST(ReliabDecision, AnswersRightJustAboveAndBelowTheReliability)
{
    std::mt19937 rng(77);
    int checked = 0;
    for (int trial = 0; checked < 60 && trial < 400; ++trial) {
        const int n = 6 + trial % 5;
        const Graph g = RandomGraph(rng, n, 0.12, true);
        // Enumeration doubles with each edge, and 15 edges already mean 32768 subsets. Larger
        // graphs are skipped, which is why up to 400 trials are allowed for 60 checks.
        if (EdgesOf(g).size() > 15)
            continue;
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const double reliability = BruteForceReliability(g);
        // The distance of 1e-9 is far above the rounding error in Tolerance, yet so small that the
        // bounds must nearly close before they can settle the answer.
        for (const double requirement : {reliability - 1e-9, reliability + 1e-9}) {
            bool answer = false;
            const DecisionState state = Decide(g, requirement, answer);
            EXPECT_EQ(answer, requirement < reliability);
            EXPECT_LE(state.LowerBound, reliability + Tolerance);
            EXPECT_GE(state.UpperBound, reliability - Tolerance);
        }
        DecisionState exact;
        exact.Exhaustive = true;
        ReliabDecision(g, exact);
        EXPECT_NEAR(exact.LowerBound, reliability, Tolerance);
        ++checked;
    }
    // Fails if too many trials were skipped, so a pass means that all 60 comparisons took place.
    EXPECT_EQ(checked, 60);
}

// Arbitrary arrays: whatever the check accepts, the decision takes without a fault,
// ending in an answer or in the error of a zero-reliability series reduction.
TEST(ReliabDecision, EveryGraphThatPassesTheCheckIsSafe)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> small(0, 9);
    // 1e-300 is above zero, but its square is too small for a double and becomes 0, so it can end
    // in the same error as a true zero.
    const double probabilities[] = {0.0, 1.0, 0.5, 0.9, 1e-300};
    int accepted = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        Graph g;
        if (trial % 2 == 0) {
            // Random well-formed graphs, often disconnected, with extreme reliabilities.
            g = RandomGraph(rng, 1 + small(rng), 0.1 * small(rng), false);
            const double p = probabilities[small(rng) % 5];
            for (double& q : g.P)
                q = p;
        } else {
            // Random arrays, which the check mostly refuses.
            const int n = small(rng);
            // Eight draws in ten start KAO at 0; otherwise most arrays would be refused for their
            // first offset and the later conditions would hardly be reached.
            g.KAO.push_back(static_cast<std::uint16_t>(small(rng) < 8 ? 0 : small(rng)));
            // Steps of 0 to 2 keep the offsets from decreasing, so these arrays get past that
            // condition and put the lists to the test.
            for (int i = 0; i < n; ++i)
                g.KAO.push_back(static_cast<std::uint16_t>(g.KAO.back() + small(rng) % 3));
            // Two draws in ten make FO one entry longer than the last offset. Its values run from
            // 0 to n + 1, so both numbers just outside the valid 1 to n occur.
            for (int i = 0, m = g.KAO.back() + small(rng) / 8; i < m; ++i)
                g.FO.push_back(static_cast<std::uint16_t>(small(rng) % (n + 2)));
            g.P.assign(g.FO.size() + small(rng) / 9, probabilities[small(rng) % 5]);
        }
        RecordingMessages messages;
        if (!CheckGraph(g, messages))
            continue;
        ++accepted;
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        DecisionState state;
        // The requirement runs from -0.1 to 0.98 in steps of 0.12; the negative one is met by
        // every graph, even a disconnected one.
        state.Requirement = -0.1 + 0.12 * small(rng);
        try {
            const bool answer = ReliabDecision(g, state);
            EXPECT_EQ(answer, state.LowerBound >= state.Requirement);
            // Twelve edges keep the enumeration at 4096 subsets at most; larger graphs are still
            // decided, only without a reference value.
            if (EdgesOf(g).size() <= 12) {
                const double reliability = BruteForceReliability(g);
                EXPECT_LE(state.LowerBound, reliability + Tolerance);
                EXPECT_GE(state.UpperBound, reliability - Tolerance);
            }
        } catch (const FloatingPointError&) {
            // Zero, or so small that a series product underflows to zero.
            EXPECT_LT(*std::min_element(g.P.begin(), g.P.end()), 1e-150);
        }
    }
    // Half of the 3000 trials are built well formed, so a lower number would mean that the check
    // refuses proper graphs and that little was decided.
    EXPECT_GT(accepted, 1000);
}

TEST(ReliabDecision, CancelStopsWithValidBounds)
{
    // The flag is already set when the run starts, so it must stop before its first counted step.
    std::atomic<bool> cancel{true};
    DecisionState state;
    state.Requirement = 0.999999;
    state.Cancel = &cancel;
    RecursionCount = 0;
    // The false is not a verdict on the graph here; Interrupted is what tells a cancelled run from
    // a settled no.
    EXPECT_FALSE(ReliabDecision(CompleteGraph(8, 0.9), state));
    EXPECT_TRUE(state.Interrupted);
    EXPECT_EQ(RecursionCount, 0u);
}

}  // namespace
