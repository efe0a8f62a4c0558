#include "reliability/ReliabDecision.h"

#include <utility>
#include <vector>

#include "graph/GraphOperations.h"
#include "platform/DeepStack.h"
#include "reliability/AllTReliabCalculation.h"

namespace {

// The bound updates are evaluated in extended precision from 64-bit operands and
// rounded once, when stored.
using Wide = long double;

double Stored(Wide value)
{
    return static_cast<double>(value);
}

void Publish(const DecisionState& s)
{
    if (s.Progress != nullptr) {
        s.Progress->lowerBound.store(s.LowerBound, std::memory_order_relaxed);
        s.Progress->upperBound.store(s.UpperBound, std::memory_order_relaxed);
    }
}

// Raises StopFlag when the bounds settle the answer: the lower bound reaches the
// requirement, or the upper bound falls below it. An upper bound equal to the
// requirement does not settle it, since a reliability equal to it answers yes.
bool Settled(DecisionState& s, bool testLower)
{
    if (s.Exhaustive)
        return false;
    if ((testLower && s.LowerBound >= s.Requirement) || s.UpperBound < s.Requirement)
        s.StopFlag = true;
    return s.StopFlag;
}

// Graphs released by finished steps, handed to new ones: their arrays keep their
// capacity, so that a warm search builds its branches without allocating.
class GraphPool {
public:
    Graph Take()
    {
        if (free_.empty())
            return Graph{};
        Graph g = std::move(free_.back());
        free_.pop_back();
        g.KAO.clear();
        g.FO.clear();
        g.P.clear();
        return g;
    }

    // A step takes two graphs right after its parent gave one back, so a few pooled
    // graphs serve a whole search; the bound keeps a pool that outlives one decision
    // from holding on to every graph of the deepest search it has seen.
    void Give(Graph&& g)
    {
        if (free_.size() < MaxFree)
            free_.push_back(std::move(g));
    }

private:
    static constexpr std::size_t MaxFree = 64;
    std::vector<Graph> free_;
};

// One factoring step on g (owned by the step) standing for edge states of probability w.
void BoundedFactoring(Graph g, double w, DecisionState& s, GraphPool& pool)
{
    if (s.StopFlag)
        return;
    if (s.Cancel != nullptr && s.Cancel->load(std::memory_order_relaxed)) {
        s.Interrupted = true;
        s.StopFlag = true;
        return;
    }
    ++RecursionCount;
    if (s.Progress != nullptr)
        s.Progress->steps.store(RecursionCount, std::memory_order_relaxed);

    double f = 1;
    SeriesReduction(g, f, g);
    s.UpperBound = Stored(Wide{s.UpperBound} - (1 - Wide{f}) * Wide{w});
    Publish(s);
    if (Settled(s, false))
        return;
    const double weight = Stored(Wide{w} * Wide{f});

    const std::size_t n = VertexCount(g);
    if (g.KAO[n] == g.KAO[n - 1]) {
        // The last vertex has no neighbour, so there is no pivot edge: the branch is a
        // single vertex (reliability 1) or a network that is not connected (0).
        if (n == 1)
            s.LowerBound = Stored(Wide{s.LowerBound} + Wide{weight});
        else
            s.UpperBound = Stored(Wide{s.UpperBound} - Wide{weight});
        Publish(s);
        Settled(s, true);
        pool.Give(std::move(g));
        return;
    }

    const auto u = g.FO.back();
    const double p = g.P.back();
    const auto last = static_cast<std::uint16_t>(n);
    Graph contracted = pool.Take();
    Graph deleted = pool.Take();
    ContractEdge(g, u, last, contracted);
    DeleteEdge(g, u, last, deleted);
    if (s.Observer != nullptr)
        s.Observer->OnStep(g, contracted, deleted);
    pool.Give(std::move(g));  // the reduced graph is not needed once both branches exist
    const bool connected = IsConnected(deleted);
    // Ends the step, handing the deleted branch to the next step when it is to be searched.
    const auto searchDeleted = [&](double failWeight) {
        if (connected)
            BoundedFactoring(std::move(deleted), failWeight, s, pool);
        else
            pool.Give(std::move(deleted));
    };

    if (!connected) {
        const double lost = Stored((1 - Wide{p}) * Wide{weight});
        s.UpperBound = Stored(Wide{s.UpperBound} - Wide{lost});
        Publish(s);
        if (Settled(s, false)) {
            pool.Give(std::move(contracted));
            pool.Give(std::move(deleted));
            return;
        }
    }

    const double workWeight = Stored(Wide{weight} * Wide{p});
    const double failWeight = Stored((1 - Wide{p}) * Wide{weight});
    if (contracted.KAO.size() >= 7) {
        BoundedFactoring(std::move(contracted), workWeight, s, pool);
        searchDeleted(failWeight);
        return;
    }

    const double r = AllTReliabCalc(contracted);
    pool.Give(std::move(contracted));
    s.LowerBound = Stored(Wide{s.LowerBound} + Wide{workWeight} * Wide{r});
    s.UpperBound = Stored(Wide{s.UpperBound} - (1 - Wide{r}) * Wide{workWeight});
    Publish(s);
    if (Settled(s, true)) {
        pool.Give(std::move(deleted));
        return;
    }
    searchDeleted(failWeight);
}

}  // namespace

bool ReliabDecision(const Graph& g, DecisionState& state)
{
    state.LowerBound = 0;
    state.UpperBound = 1;
    state.StopFlag = false;
    state.Interrupted = false;
    Publish(state);
    // Each level holds its graphs on the heap, but every level removes only one edge, so
    // the recursion can be as deep as the network has edges. Small networks fit any stack;
    // larger ones get a thread whose stack fits the deepest possible recursion.
    constexpr std::size_t edgesForAnyStack = 1000;
    if (g.FO.size() / 2 <= edgesForAnyStack) {
        // Small graphs only: the pool keeps their arrays warm for the next decision.
        thread_local GraphPool pool;
        Graph first = pool.Take();
        first = g;
        BoundedFactoring(std::move(first), 1, state, pool);
    } else {
        GraphPool pool;
        RunWithDeepStack([&] { BoundedFactoring(g, 1, state, pool); });
    }
    return state.LowerBound >= state.Requirement;
}

bool ReliabDecision(const Graph& g, double requirement)
{
    DecisionState state;
    state.Requirement = requirement;
    return ReliabDecision(g, state);
}
