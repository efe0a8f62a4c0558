#include "exact/TreeDecomposition.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <numeric>
#include <queue>
#include <random>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include "exact/FrontierPlan.h"
#include "exact/FrontierState.h"
#include "platform/Errors.h"

namespace {

// A set of vertex pairs, open addressing: the links of the graph being eliminated, fill
// included. Pairs are never removed (an eliminated vertex is skipped by its flag).
class PairSet {
public:
    explicit PairSet(std::size_t expected)
    {
        std::size_t capacity = 64;
        while (capacity < 2 * expected)
            capacity *= 2;
        slots_.assign(capacity, Empty);
    }

    bool Contains(std::uint32_t a, std::uint32_t b) const
    {
        const std::uint64_t key = Key(a, b);
        for (std::size_t i = Hash(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == key)
                return true;
            if (slots_[i] == Empty)
                return false;
        }
    }

    // True when the pair was not there.
    bool Insert(std::uint32_t a, std::uint32_t b)
    {
        if (2 * (count_ + 1) > slots_.size())
            Grow();
        const std::uint64_t key = Key(a, b);
        std::size_t i = Hash(key) & (slots_.size() - 1);
        while (slots_[i] != Empty) {
            if (slots_[i] == key)
                return false;
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = key;
        ++count_;
        return true;
    }

private:
    static constexpr std::uint64_t Empty = ~std::uint64_t{0};

    static std::uint64_t Key(std::uint32_t a, std::uint32_t b)
    {
        return (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
    }

    static std::size_t Hash(std::uint64_t key)
    {
        return static_cast<std::size_t>(frontier::KeyCodec<std::uint64_t, 4>::Hash(key));
    }

    void Grow()
    {
        std::vector<std::uint64_t> old(slots_.size() * 2, Empty);
        old.swap(slots_);
        for (std::uint64_t key : old)
            if (key != Empty) {
                std::size_t i = Hash(key) & (slots_.size() - 1);
                while (slots_[i] != Empty)
                    i = (i + 1) & (slots_.size() - 1);
                slots_[i] = key;
            }
    }

    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

// The graph of a network as vertices are eliminated from it: each one's neighbours left
// become a clique.
class Eliminator {
public:
    explicit Eliminator(const Network& net)
        : lists_(Neighbours(net)),
          degree_(net.vertexCount),
          gone_(net.vertexCount, false),
          links_(net.links.size() + net.vertexCount),
          mark_(net.vertexCount, 0)
    {
        for (std::uint32_t v = 0; v < net.vertexCount; ++v) {
            std::erase(lists_[v], v);  // a loop joins nothing
            degree_[v] = static_cast<std::uint32_t>(lists_[v].size());
            for (std::uint32_t w : lists_[v])
                links_.Insert(v, w);
        }
    }

    std::uint32_t Degree(std::uint32_t v) const { return degree_[v]; }

    // The neighbours of v left, sorted.
    std::vector<std::uint32_t> Left(std::uint32_t v) const
    {
        std::vector<std::uint32_t> left;
        for (std::uint32_t w : lists_[v])
            if (!gone_[w])
                left.push_back(w);
        std::sort(left.begin(), left.end());
        return left;
    }

    // The neighbours of v left, in no order, appended to out.
    void AppendLeft(std::uint32_t v, std::vector<std::uint32_t>& out) const
    {
        for (std::uint32_t w : lists_[v])
            if (!gone_[w])
                out.push_back(w);
    }

    // The links that eliminating v would add; at most cap + 1 counted.
    std::uint64_t Fill(std::uint32_t v, std::uint64_t cap) const
    {
        std::vector<std::uint32_t>& left = scratch_;
        left.clear();
        AppendLeft(v, left);
        const std::size_t d = left.size();
        const std::uint64_t pairs = std::uint64_t{d} * (d - (d > 0)) / 2;
        // Each neighbour is linked to at most its degree of the others: when even that many
        // links leave more than cap pairs apart, the count ends before it starts (a hub's
        // neighbours are mostly apart).
        std::uint64_t most = 0;
        for (std::uint32_t a : left)
            most += std::min<std::uint64_t>(degree_[a], d - 1);
        if (pairs - most / 2 > cap)
            return cap + 1;
        if (d > MarkedFillDegree) {  // pair by pair, ended once more than cap are missing
            std::uint64_t fill = 0;
            for (std::size_t i = 0; i < d; ++i)
                for (std::size_t j = i + 1; j < d; ++j)
                    if (!links_.Contains(left[i], left[j]) && ++fill > cap)
                        return fill;
            return fill;
        }
        // The links among the neighbours, each seen from both ends: a short list is scanned
        // against the neighbours' marks, a long one (a hub's) asked pair by pair.
        if (++stamp_ == 0) {
            std::fill(mark_.begin(), mark_.end(), 0);
            stamp_ = 1;
        }
        for (std::uint32_t a : left)
            mark_[a] = stamp_;
        std::uint64_t seen = 0;
        for (std::uint32_t a : left) {
            if (lists_[a].size() <= d) {
                for (std::uint32_t b : lists_[a])
                    seen += mark_[b] == stamp_;
            } else {
                for (std::uint32_t b : left)
                    seen += b != a && links_.Contains(a, b);
            }
        }
        const std::uint64_t fill = pairs - seen / 2;
        return std::min(fill, cap + 1);
    }

    // Eliminates v: its neighbours left become a clique. Returns them, sorted; filled says
    // whether any link was added.
    std::vector<std::uint32_t> Eliminate(std::uint32_t v, bool* filled = nullptr)
    {
        std::vector<std::uint32_t> left = Left(v);
        gone_[v] = true;
        lists_[v] = {};
        for (std::uint32_t a : left)
            --degree_[a];
        if (filled != nullptr)
            *filled = false;
        for (std::size_t i = 0; i < left.size(); ++i)
            for (std::size_t j = i + 1; j < left.size(); ++j)
                if (links_.Insert(left[i], left[j])) {
                    if (filled != nullptr)
                        *filled = true;
                    lists_[left[i]].push_back(left[j]);
                    lists_[left[j]].push_back(left[i]);
                    ++degree_[left[i]];
                    ++degree_[left[j]];
                }
        for (std::uint32_t a : left)  // drop the eliminated vertices from long lists
            if (lists_[a].size() > 2 * degree_[a] + 16)
                lists_[a] = Left(a);
        return left;
    }

private:
    Adjacency lists_;                    // may hold eliminated vertices
    std::vector<std::uint32_t> degree_;  // the neighbours left
    std::vector<bool> gone_;
    PairSet links_;
    // Fill's working space: the neighbours counted, and their marks.
    static constexpr std::size_t MarkedFillDegree = 64;
    mutable std::vector<std::uint32_t> scratch_;
    mutable std::vector<std::uint32_t> mark_;
    mutable std::uint32_t stamp_ = 0;
};

// The states the tree engine is priced at along plan: each bag's partitions (the Bell
// number of its size), and at a vertex with several children, the pairs its joins combine:
// each child's table is over its bag less itself, and the join so far holds at most the
// partitions of the parent's bag.
double PlanStates(const EliminationPlan& plan)
{
    const std::size_t n = plan.order.size();
    const auto partitions = [](std::size_t size) {
        return Bell(std::min<std::uint32_t>(static_cast<std::uint32_t>(size), MaxFrontierWidth));
    };
    std::vector<double> joined(n, 0);  // the states of the join of the children so far
    double states = 0;
    for (std::uint32_t v : plan.order) {  // every child before its parent
        const double bag = partitions(plan.later[v].size() + 1);
        states += bag;
        const std::uint32_t parent = plan.parent[v];
        if (parent == NoParent)
            continue;
        const double table = partitions(plan.later[v].size());
        double& sofar = joined[parent];
        if (sofar > 0) {
            states += sofar * table;
            sofar = std::min(sofar * table, partitions(plan.later[parent].size() + 1));
        } else {
            sofar = table;
        }
    }
    return states;
}

// The plan of an elimination whose later[] is filled in.
EliminationPlan Finished(EliminationPlan plan)
{
    const std::size_t n = plan.order.size();
    const std::vector<std::uint32_t> position = EliminationPositions(plan);
    plan.parent.assign(n, NoParent);
    plan.width = 0;
    for (std::uint32_t v = 0; v < n; ++v) {
        plan.width = std::max(plan.width, static_cast<std::uint32_t>(plan.later[v].size()));
        for (std::uint32_t w : plan.later[v])
            if (plan.parent[v] == NoParent || position[w] < position[plan.parent[v]])
                plan.parent[v] = w;
    }
    plan.estimatedStates = PlanStates(plan);
    return plan;
}

// Eliminates greedily: each time the vertex of least score(v). A score changes with the
// vertex's neighbours (those of the vertex eliminated) and, with nearDepends, with the links
// among them (the neighbours of those, when links were added; not around vertices of more
// than NearDegree neighbours, whose scores wait either way). poll is called at each vertex
// eliminated.
template <class Score>
EliminationPlan GreedyElimination(const Network& net, bool nearDepends,
                                  const std::vector<std::uint32_t>& tie, Score&& score,
                                  StopPoll& poll)
{
    constexpr std::uint32_t NearDegree = 64;
    const std::uint32_t n = net.vertexCount;
    Eliminator graph(net);
    // Score, degree, tie-break, vertex.
    using Entry = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    std::vector<std::uint64_t> current(n);
    std::vector<bool> done(n, false);
    for (std::uint32_t v = 0; v < n; ++v) {
        current[v] = score(graph, v);
        queue.emplace(current[v], graph.Degree(v), tie[v], v);
    }
    EliminationPlan plan;
    plan.later.resize(n);
    while (!queue.empty()) {
        const auto [s, degree, rank, v] = queue.top();
        queue.pop();
        if (done[v] || s != current[v] || degree != graph.Degree(v))
            continue;
        poll();
        done[v] = true;
        plan.order.push_back(v);
        bool filled = false;
        plan.later[v] = graph.Eliminate(v, &filled);
        std::vector<std::uint32_t> changed = plan.later[v];
        if (nearDepends && filled) {
            for (std::uint32_t a : plan.later[v])
                if (graph.Degree(a) <= NearDegree)
                    graph.AppendLeft(a, changed);
            std::sort(changed.begin(), changed.end());
            changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        }
        for (std::uint32_t a : changed) {
            const std::uint64_t s = score(graph, a);
            if (s == current[a] &&
                !std::binary_search(plan.later[v].begin(), plan.later[v].end(), a))
                continue;
            current[a] = s;
            queue.emplace(current[a], graph.Degree(a), tie[a], a);
        }
    }
    return Finished(std::move(plan));
}

// Fills beyond this many links are not told apart: such a vertex waits either way.
constexpr std::uint64_t FillCap = 1000;
// A min-fill elimination's time per vertex and link, measured on random partial k-trees.
constexpr double SecondsPerEliminated = 1e-5;
constexpr double ImproveShare = 0.05;  // of the sweep's predicted time, for better orders
constexpr double MaxRandomTries = 16;

}  // namespace

std::uint32_t TreeWidth(const TreeDecomposition& td)
{
    std::size_t largest = 0;
    for (const auto& bag : td.bags)
        largest = std::max(largest, bag.size());
    return largest == 0 ? 0 : static_cast<std::uint32_t>(largest - 1);
}

std::vector<std::uint32_t> EliminationPositions(const EliminationPlan& plan)
{
    std::vector<std::uint32_t> position(plan.order.size(), 0);
    for (std::uint32_t i = 0; i < plan.order.size(); ++i)
        position[plan.order[i]] = i;
    return position;
}

EliminationPlan EliminationFromOrder(const Network& net, const std::vector<std::uint32_t>& order)
{
    Eliminator graph(net);
    EliminationPlan plan;
    plan.order = order;
    plan.later.resize(net.vertexCount);
    for (std::uint32_t v : order)
        plan.later[v] = graph.Eliminate(v);
    return Finished(std::move(plan));
}

std::uint64_t EliminationFill(const Network& net, const std::vector<std::uint32_t>& eliminated,
                              std::uint32_t v, std::uint64_t cap)
{
    Eliminator graph(net);
    for (std::uint32_t w : eliminated)
        graph.Eliminate(w);
    return graph.Fill(v, cap);
}

namespace {

std::uint64_t FillScore(const Eliminator& g, std::uint32_t v)
{
    return g.Fill(v, FillCap);
}

// plan, or the other when it is cheaper.
void KeepCheaper(EliminationPlan& plan, EliminationPlan other)
{
    if (std::tie(other.estimatedStates, other.width) < std::tie(plan.estimatedStates, plan.width))
        plan = std::move(other);
}

}  // namespace

EliminationPlan PlanTreeDecomposition(const Network& net, const RunControl* control)
{
    std::vector<std::uint32_t> tie(net.vertexCount);
    std::iota(tie.begin(), tie.end(), 0u);
    const auto minDegree = [&] {
        StopPoll poll(control);
        return GreedyElimination(
            net, false, tie,
            [](const Eliminator& g, std::uint32_t v) { return std::uint64_t{g.Degree(v)}; }, poll);
    };
    const auto minFill = [&] {
        StopPoll poll(control);
        return GreedyElimination(net, true, tie, FillScore, poll);
    };
    // On a large network with two threads to spare, min-degree runs beside min-fill.
    constexpr std::uint32_t ParallelVertices = 20000;
    if (control != nullptr && ThreadsFor(*control) >= 2 && net.vertexCount >= ParallelVertices) {
        std::future<EliminationPlan> degreeOrder = std::async(std::launch::async, minDegree);
        EliminationPlan fillOrder = minFill();
        EliminationPlan best = degreeOrder.get();
        KeepCheaper(best, std::move(fillOrder));
        return best;
    }
    EliminationPlan best = minDegree();
    KeepCheaper(best, minFill());
    return best;
}

EliminationPlan ImproveTreeDecomposition(const Network& net, EliminationPlan best,
                                         double secondsPerState, const RunControl* control)
{
    // Min-fill again with ties broken at random, for a few percent of the sweep's predicted
    // time (the tries counted from a model of their own time, so that every machine plans
    // alike).
    std::vector<std::uint32_t> tie(net.vertexCount);
    std::iota(tie.begin(), tie.end(), 0u);
    const double trySeconds =
        SecondsPerEliminated * static_cast<double>(net.vertexCount + net.links.size());
    const double tries = std::min(
        MaxRandomTries, ImproveShare * best.estimatedStates * secondsPerState / trySeconds);
    std::mt19937 rng(2027);
    StopPoll poll(control);
    for (int t = 0; t < static_cast<int>(tries); ++t) {
        std::shuffle(tie.begin(), tie.end(), rng);
        KeepCheaper(best, GreedyElimination(net, true, tie, FillScore, poll));
    }
    return best;
}

TreeDecomposition DecompositionOf(const EliminationPlan& plan)
{
    const auto n = static_cast<std::uint32_t>(plan.order.size());
    TreeDecomposition td;
    td.vertices = n;
    td.bags.resize(n);
    std::uint32_t lastRoot = NoParent;
    for (std::uint32_t v = 0; v < n; ++v) {
        std::vector<std::uint32_t>& bag = td.bags[v];
        bag = plan.later[v];
        bag.insert(std::lower_bound(bag.begin(), bag.end(), v), v);
        if (plan.parent[v] != NoParent) {
            td.edges.emplace_back(v, plan.parent[v]);
        } else {
            if (lastRoot != NoParent)
                td.edges.emplace_back(lastRoot, v);
            lastRoot = v;
        }
    }
    return td;
}

std::vector<std::uint32_t> OrderOfDecomposition(const TreeDecomposition& td)
{
    const std::size_t bags = td.bags.size();
    std::vector<std::vector<std::uint32_t>> tree(bags);
    for (const auto& [a, b] : td.edges) {
        tree[a].push_back(b);
        tree[b].push_back(a);
    }
    std::vector<std::uint32_t> depth(bags, NoParent);
    for (std::uint32_t root = 0; root < bags; ++root) {
        if (depth[root] != NoParent)
            continue;
        depth[root] = 0;
        std::vector<std::uint32_t> queue{root};
        for (std::size_t head = 0; head < queue.size(); ++head)
            for (std::uint32_t next : tree[queue[head]])
                if (depth[next] == NoParent) {
                    depth[next] = depth[queue[head]] + 1;
                    queue.push_back(next);
                }
    }
    std::vector<std::uint32_t> top(td.vertices, NoParent);  // the depth of the highest bag
    for (std::size_t b = 0; b < bags; ++b)
        for (std::uint32_t v : td.bags[b])
            top[v] = std::min(top[v], depth[b]);
    std::vector<std::uint32_t> order(td.vertices);
    for (std::uint32_t v = 0; v < td.vertices; ++v)
        order[v] = v;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return top[a] > top[b]; });
    return order;
}

std::string DecompositionFault(const Network& net, const TreeDecomposition& td)
{
    const auto name = [](std::uint32_t x) { return std::to_string(x + 1); };
    if (td.vertices != net.vertexCount)
        return "the decomposition is of a network of " + std::to_string(td.vertices) +
               " vertices; this one has " + std::to_string(net.vertexCount);
    const std::size_t bags = td.bags.size();
    std::vector<std::vector<std::uint32_t>> holding(net.vertexCount);  // each vertex's bags
    for (std::uint32_t b = 0; b < bags; ++b)
        for (std::uint32_t v : td.bags[b]) {
            if (v >= net.vertexCount)
                return "bag " + name(b) + " holds vertex " + name(v) + ", but the network has " +
                       std::to_string(net.vertexCount) + " vertices";
            holding[v].push_back(b);
        }
    // A tree: one edge fewer than bags, and every bag reached from the first.
    if (bags > 0 && td.edges.size() != bags - 1)
        return "the bags' edges do not make a tree: " + std::to_string(bags) + " bags need " +
               std::to_string(bags - 1) + " edges, not " + std::to_string(td.edges.size());
    VertexSets parts(static_cast<std::uint32_t>(bags));
    for (const auto& [a, b] : td.edges) {
        if (a >= bags || b >= bags)
            return "an edge of the tree joins bag " + name(std::max(a, b)) + ", but there are " +
                   std::to_string(bags) + " bags";
        if (parts.Find(a) == parts.Find(b))
            return "the bags' edges do not make a tree: the edge " + name(a) + "-" + name(b) +
                   " closes a cycle";
        parts.Join(a, b);
    }
    for (std::uint32_t v = 0; v < net.vertexCount; ++v)
        if (holding[v].empty())
            return "vertex " + name(v) + " is in no bag";
    // Each vertex's bags connected: as many tree edges between them as bags less one.
    std::vector<std::uint32_t> edgesHolding(net.vertexCount, 0);
    std::vector<std::uint32_t> stamp(net.vertexCount, NoParent);
    for (std::uint32_t e = 0; e < td.edges.size(); ++e) {
        const auto& [a, b] = td.edges[e];
        for (std::uint32_t v : td.bags[a])
            stamp[v] = e;
        for (std::uint32_t v : td.bags[b])
            edgesHolding[v] += stamp[v] == e;
    }
    for (std::uint32_t v = 0; v < net.vertexCount; ++v)
        if (edgesHolding[v] + 1 != holding[v].size())
            return "the bags holding vertex " + name(v) + " are not connected in the tree";
    std::vector<std::uint32_t> mark(bags, NoParent);
    for (std::uint32_t k = 0; k < net.links.size(); ++k) {
        const Link& link = net.links[k];
        const std::uint32_t a = holding[link.u].size() <= holding[link.v].size() ? link.u : link.v;
        const std::uint32_t b = a == link.u ? link.v : link.u;
        for (std::uint32_t bag : holding[b])
            mark[bag] = k;
        if (std::none_of(holding[a].begin(), holding[a].end(),
                         [&](std::uint32_t bag) { return mark[bag] == k; }))
            return "no bag holds both ends of the link " + name(link.u) + "-" + name(link.v);
    }
    return {};
}

namespace {

// A number of the .td form, 1 .. most, from token text; throws naming what it is.
std::uint32_t TdNumber(const std::string& text, std::size_t line, const char* what,
                       std::uint64_t most)
{
    std::uint64_t value = 0;
    bool digits = !text.empty() && text.size() <= 10;
    for (char c : text) {
        digits = digits && c >= '0' && c <= '9';
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits)
        throw AppError("line " + std::to_string(line) + ": '" + text + "' is not " + what);
    if (value < 1 || value > most)
        throw AppError("line " + std::to_string(line) + ": " + what + " " + text +
                       " is not between 1 and " + std::to_string(most));
    return static_cast<std::uint32_t>(value - 1);
}

}  // namespace

TreeDecomposition ReadTreeDecomposition(std::istream& in)
{
    TreeDecomposition td;
    // The bags as given, by number: a header may declare any number of them, so nothing is
    // held for bags the text does not give.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> given;
    std::uint32_t declaredBags = 0;
    std::uint64_t declaredBag = 0;
    bool header = false;
    std::string text;
    for (std::size_t line = 1; std::getline(in, text); ++line) {
        std::istringstream words(text);
        std::vector<std::string> tokens;
        for (std::string token; words >> token;)
            tokens.push_back(token);
        if (tokens.empty() || tokens[0] == "c")
            continue;
        const std::string at = "line " + std::to_string(line) + ": ";
        if (tokens[0] == "s") {
            if (header)
                throw AppError(at + "a second line 's td'");
            if (tokens.size() != 5 || tokens[1] != "td")
                throw AppError(at + "the line 's td <bags> <largest bag> <vertices>' has " +
                               "four fields after 's'");
            constexpr std::uint64_t Most = 100'000'000;
            declaredBags = TdNumber(tokens[2], line, "a count of bags", Most) + 1;
            declaredBag = TdNumber(tokens[3], line, "a bag size", Most) + 1;
            td.vertices = TdNumber(tokens[4], line, "a count of vertices", Most) + 1;
            header = true;
            continue;
        }
        if (!header)
            throw AppError(at + "comes before the line 's td <bags> <largest bag> <vertices>'");
        if (tokens[0] == "b") {
            if (tokens.size() < 2)
                throw AppError(at + "a bag line is 'b <bag> <vertex>...'");
            const std::uint32_t b = TdNumber(tokens[1], line, "a bag", declaredBags);
            const auto [place, fresh] = given.try_emplace(b);
            if (!fresh)
                throw AppError(at + "bag " + tokens[1] + " is given twice");
            std::vector<std::uint32_t>& bag = place->second;
            for (std::size_t i = 2; i < tokens.size(); ++i)
                bag.push_back(TdNumber(tokens[i], line, "a vertex", td.vertices));
            std::sort(bag.begin(), bag.end());
            bag.erase(std::unique(bag.begin(), bag.end()), bag.end());
            if (bag.size() > declaredBag)
                throw AppError(at + "bag " + tokens[1] + " holds " + std::to_string(bag.size()) +
                               " vertices, more than the " + std::to_string(declaredBag) +
                               " the line 's td' declares");
            continue;
        }
        if (tokens.size() != 2)
            throw AppError(at + "an edge of the tree is two bag numbers");
        td.edges.emplace_back(TdNumber(tokens[0], line, "a bag", declaredBags),
                              TdNumber(tokens[1], line, "a bag", declaredBags));
    }
    if (!header)
        throw AppError("no line 's td <bags> <largest bag> <vertices>'");
    if (given.size() < declaredBags) {
        std::uint32_t missing = 0;
        while (given.count(missing) > 0)
            ++missing;
        throw AppError("bag " + std::to_string(missing + 1) + " is never given");
    }
    td.bags.resize(declaredBags);
    for (auto& [b, bag] : given)
        td.bags[b] = std::move(bag);
    return td;
}

std::string TreeDecompositionText(const TreeDecomposition& td)
{
    std::ostringstream text;
    text << "s td " << td.bags.size() << ' ' << (td.bags.empty() ? 0 : TreeWidth(td) + 1) << ' '
         << td.vertices << '\n';
    for (std::size_t b = 0; b < td.bags.size(); ++b) {
        text << "b " << b + 1;
        for (std::uint32_t v : td.bags[b])
            text << ' ' << v + 1;
        text << '\n';
    }
    for (const auto& [a, b] : td.edges)
        text << a + 1 << ' ' << b + 1 << '\n';
    return text.str();
}
