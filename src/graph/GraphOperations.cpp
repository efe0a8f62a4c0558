#include "graph/GraphOperations.h"

#include <functional>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Errors.h"

namespace {

using Vertex = std::uint16_t;

// Removals that rebuild the whole graph before the reduction switches to editing lists in
// place, for graphs of more FO entries than MinLinkedEntries.
constexpr int MaxRebuilds = 8;
constexpr std::size_t MinLinkedEntries = 256;

// Probability that at least one of two parallel edges works: the sum first, then the
// product subtracted, so that every caller rounds the same way.
double Fold(double p1, double p2)
{
    return (p1 + p2) - p1 * p2;
}

// One series removal's arithmetic: multiplies factor by the probability that at least one
// of the two edges works, then returns the probability r of the edge that replaces them.
// Throws FloatingPointError, with factor already 0, when neither edge can work (0/0).
double SeriesEdge(double p1, double p2, double& factor)
{
    const double divisor = Fold(p1, p2);
    factor = divisor * factor;
    if (divisor == 0.0)
        throw FloatingPointError();
    return p1 * p2 / divisor;
}

// The replacing edge r folded into an existing edge q between the same two vertices.
double FoldSeries(double q, double r)
{
    return 1 - (1 - q) * (1 - r);
}

std::size_t ListBegin(const Graph& g, std::size_t x)
{
    return g.KAO[x - 1];
}

std::size_t ListEnd(const Graph& g, std::size_t x)
{
    return g.KAO[x];
}

void Clear(Graph& g)
{
    g.KAO.clear();
    g.FO.clear();
    g.P.clear();
}

// Per-thread tables indexed by vertex number, kept between calls so that the
// operations on the hot path of the decision allocate nothing once they are warm.
// Every user leaves the tables as it found them: all entries 0.
struct VertexTables {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> second;
    massiv markedFirst;
    massiv markedSecond;
    Graph buffer;
    Graph otherBuffer;

    void Fit(std::size_t n)
    {
        if (first.size() < n + 1) {
            first.resize(n + 1, 0);
            second.resize(n + 1, 0);
        }
    }
};

VertexTables& Tables()
{
    thread_local VertexTables tables;
    return tables;
}

// Sets entries of a table and clears them again when the scope ends, also when an
// allocation fails on the way, so that the next call finds the table all 0.
class TableMarks {
public:
    TableMarks(std::vector<std::uint32_t>& table, massiv& marked) : table_(table), marked_(marked)
    {
        marked_.clear();
    }
    ~TableMarks()
    {
        for (const std::size_t index : marked_)
            table_[index] = 0;
        marked_.clear();
    }
    TableMarks(const TableMarks&) = delete;
    TableMarks& operator=(const TableMarks&) = delete;

    void Set(std::size_t index, std::uint32_t value)
    {
        marked_.push_back(static_cast<std::uint16_t>(index));
        table_[index] = value;
    }

    // The indices set so far, in the order they were set.
    const massiv& Marked() const { return marked_; }

private:
    std::vector<std::uint32_t>& table_;
    massiv& marked_;
};

// The contraction of b into a, written into next (which must not be g).
void ContractInto(const Graph& g, Vertex a, Vertex b, Graph& next)
{
    const std::size_t n = VertexCount(g);
    const auto newNumber = [b, a](std::size_t x) {
        return static_cast<Vertex>(x < b ? x : (x == b ? a : x - 1));
    };
    // 1 + the position of each neighbour in b's list, and a mark for each of a's: the
    // edge lookups of the survivor's two passes in constant time.
    VertexTables& tables = Tables();
    tables.Fit(n);
    const auto& inB = tables.first;
    const auto& inA = tables.second;
    TableMarks marksB(tables.first, tables.markedFirst);
    TableMarks marksA(tables.second, tables.markedSecond);
    for (std::size_t k = ListBegin(g, b); k < ListEnd(g, b); ++k)
        marksB.Set(g.FO[k], static_cast<std::uint32_t>(k + 1));
    for (std::size_t k = ListBegin(g, a); k < ListEnd(g, a); ++k)
        marksA.Set(g.FO[k], 1);

    // Class of x: 1 the survivor, 2 the merged vertex, 3 a neighbour of both (its list
    // holds a and b, as every edge is stored at both ends), 4 any other vertex.
    const auto vertexRole = [&](std::size_t x) {
        if (x == a)
            return 1;
        if (x == b)
            return 2;
        return inA[x] != 0 && inB[x] != 0 ? 3 : 4;
    };

    Clear(next);
    next.KAO.reserve(n);
    next.FO.reserve(g.FO.size());
    next.P.reserve(g.FO.size());
    next.KAO.push_back(0);
    for (std::size_t x = 1; x <= n; ++x) {
        switch (vertexRole(x)) {
        case 2:
            continue;
        case 1:
            for (std::size_t k = ListBegin(g, a); k < ListEnd(g, a); ++k) {
                const Vertex y = g.FO[k];
                if (y == b)
                    continue;
                next.FO.push_back(newNumber(y));
                next.P.push_back(inB[y] == 0 ? g.P[k] : Fold(g.P[k], g.P[inB[y] - 1]));
            }
            for (std::size_t k = ListBegin(g, b); k < ListEnd(g, b); ++k) {
                const Vertex y = g.FO[k];
                if (y == a || inA[y] != 0)
                    continue;
                next.FO.push_back(newNumber(y));
                next.P.push_back(g.P[k]);
            }
            break;
        case 3: {
            double toB = 0;
            for (std::size_t k = ListEnd(g, x); k > ListBegin(g, x); --k)
                if (g.FO[k - 1] == b)
                    toB = g.P[k - 1];  // the first entry for b wins
            for (std::size_t k = ListBegin(g, x); k < ListEnd(g, x); ++k) {
                const Vertex y = g.FO[k];
                if (y == b)
                    continue;
                next.FO.push_back(newNumber(y));
                next.P.push_back(y == a ? Fold(g.P[k], toB) : g.P[k]);
            }
            break;
        }
        default:
            for (std::size_t k = ListBegin(g, x); k < ListEnd(g, x); ++k) {
                next.FO.push_back(newNumber(g.FO[k]));
                next.P.push_back(g.P[k]);
            }
            break;
        }
        next.KAO.push_back(static_cast<std::uint16_t>(next.FO.size()));
    }
}

// One removal of the series reduction, written into next (which must not be g): the graph
// without v, its two edges replaced by an edge w1-w2 of probability r, folded into w1-w2
// when that edge exists already.
void BypassVertex(const Graph& g, Vertex v, Vertex w1, Vertex w2, double r, Graph& next)
{
    const std::size_t n = VertexCount(g);
    const std::size_t length = g.FO.size();
    const std::uint16_t existing = EdgePos(g, w1, w2);
    const bool adjacent = existing < length;
    if (adjacent)
        r = FoldSeries(g.P[existing], r);

    Clear(next);
    next.KAO.reserve(n);
    next.FO.reserve(length);
    next.P.reserve(length);
    next.KAO.push_back(0);
    const auto newNumber = [v](Vertex x) { return static_cast<Vertex>(x > v ? x - 1 : x); };
    for (std::size_t x = 1; x <= n; ++x) {
        if (x == v)
            continue;
        const bool end = x == w1 || x == w2;
        if (!end) {
            for (std::size_t k = ListBegin(g, x); k < ListEnd(g, x); ++k) {
                next.FO.push_back(newNumber(g.FO[k]));
                next.P.push_back(g.P[k]);
            }
        } else {
            const Vertex other = x == w1 ? w2 : w1;
            if (!adjacent) {
                next.FO.push_back(newNumber(other));
                next.P.push_back(r);
            }
            for (std::size_t k = ListBegin(g, x); k < ListEnd(g, x); ++k) {
                const Vertex y = g.FO[k];
                if (y == v)
                    continue;
                next.FO.push_back(newNumber(y));
                next.P.push_back(adjacent && y == other ? r : g.P[k]);
            }
        }
        next.KAO.push_back(static_cast<std::uint16_t>(next.FO.size()));
    }
}

// The lowest vertex of degree 2, or 0 when there is none.
std::size_t FirstOfDegreeTwo(const Graph& g)
{
    const std::size_t n = VertexCount(g);
    for (std::size_t x = 1; x <= n; ++x)
        if (g.KAO[x] - g.KAO[x - 1] == 2)
            return x;
    return 0;
}

// The series reduction on neighbour lists that are edited in place, for graphs where
// rebuilding the whole graph for every removal would cost too much (long chains of
// degree-2 vertices). It makes the same removals in the same order, with the same
// arithmetic, and so gives the same graph and factor as the rebuilding one.
class LinkedReduction {
public:
    explicit LinkedReduction(const Graph& g)
        : n_(VertexCount(g)), head_(n_ + 1, None), tail_(n_ + 1, None), degree_(n_ + 1, 0)
    {
        nodes_.reserve(g.FO.size() + 64);
        index_.reserve(g.FO.size() * 2);
        for (std::size_t x = 1; x <= n_; ++x)
            for (std::size_t k = ListBegin(g, x); k < ListEnd(g, x); ++k)
                Append(static_cast<Vertex>(x), g.FO[k], g.P[k]);
    }

    void Run(double& factor)
    {
        std::priority_queue<Vertex, std::vector<Vertex>, std::greater<>> candidates;
        for (std::size_t x = 1; x <= n_; ++x)
            if (degree_[x] == 2)
                candidates.push(static_cast<Vertex>(x));
        // The lowest vertex of degree 2 is removed first, as in the rebuilding reduction;
        // entries whose degree has changed since they were queued are skipped.
        while (!candidates.empty()) {
            const Vertex v = candidates.top();
            candidates.pop();
            if (degree_[v] != 2)
                continue;
            const int first = head_[v];
            const int second = nodes_[first].next;
            const Vertex w1 = nodes_[first].to;
            const Vertex w2 = nodes_[second].to;
            double r = SeriesEdge(nodes_[first].p, nodes_[second].p, factor);
            Unlink(w1, v);
            Unlink(w2, v);
            Unlink(v, w1);
            Unlink(v, w2);
            removed_.push_back(v);
            const auto existing = index_.find(Key(w1, w2));
            if (existing != index_.end()) {
                r = FoldSeries(nodes_[existing->second].p, r);
                nodes_[existing->second].p = r;
                nodes_[index_.at(Key(w2, w1))].p = r;
                for (const Vertex w : {w1, w2})
                    if (degree_[w] == 2)
                        candidates.push(w);
            } else {
                Prepend(w1, w2, r);
                Prepend(w2, w1, r);
            }
        }
    }

    // The reduced graph with the vertices renumbered densely.
    void Write(Graph& result) const
    {
        massiv newNumber(n_ + 1, 0);
        std::vector<bool> gone(n_ + 1, false);
        for (const Vertex v : removed_)
            gone[v] = true;
        Vertex count = 0;
        for (std::size_t x = 1; x <= n_; ++x)
            if (!gone[x])
                newNumber[x] = ++count;
        Clear(result);
        result.KAO.push_back(0);
        for (std::size_t x = 1; x <= n_; ++x) {
            if (gone[x])
                continue;
            for (int k = head_[x]; k != None; k = nodes_[k].next) {
                result.FO.push_back(newNumber[nodes_[k].to]);
                result.P.push_back(nodes_[k].p);
            }
            result.KAO.push_back(static_cast<std::uint16_t>(result.FO.size()));
        }
    }

private:
    static constexpr int None = -1;
    struct Node {
        Vertex to;
        double p;
        int prev;
        int next;
    };

    static std::uint32_t Key(Vertex x, Vertex y) { return (std::uint32_t{x} << 16) | y; }

    int NewNode(Vertex x, Vertex y, double p)
    {
        nodes_.push_back({y, p, None, None});
        const int k = static_cast<int>(nodes_.size()) - 1;
        index_[Key(x, y)] = k;
        ++degree_[x];
        return k;
    }

    void Append(Vertex x, Vertex y, double p)
    {
        const int k = NewNode(x, y, p);
        nodes_[k].prev = tail_[x];
        (tail_[x] == None ? head_[x] : nodes_[tail_[x]].next) = k;
        tail_[x] = k;
    }

    void Prepend(Vertex x, Vertex y, double p)
    {
        const int k = NewNode(x, y, p);
        nodes_[k].next = head_[x];
        (head_[x] == None ? tail_[x] : nodes_[head_[x]].prev) = k;
        head_[x] = k;
    }

    // Takes the entry for y out of x's list.
    void Unlink(Vertex x, Vertex y)
    {
        const auto found = index_.find(Key(x, y));
        const Node& node = nodes_[found->second];
        (node.prev == None ? head_[x] : nodes_[node.prev].next) = node.next;
        (node.next == None ? tail_[x] : nodes_[node.next].prev) = node.prev;
        index_.erase(found);
        --degree_[x];
    }

    std::size_t n_;
    std::vector<Node> nodes_;
    std::vector<int> head_;
    std::vector<int> tail_;
    std::vector<std::uint32_t> degree_;
    std::unordered_map<std::uint32_t, int> index_;
    massiv removed_;
};

}  // namespace

std::uint16_t EdgePos(const Graph& g, std::uint16_t v, std::uint16_t w)
{
    // Scanning backwards and stopping at the first match finds the last position.
    for (std::size_t k = ListEnd(g, v); k > ListBegin(g, v); --k)
        if (g.FO[k - 1] == w)
            return static_cast<std::uint16_t>(k - 1);
    return static_cast<std::uint16_t>(g.FO.size());
}

bool IsConnected(const Graph& g)
{
    if (g.KAO.empty())
        return false;
    const std::size_t n = g.KAO.size() - 1;
    if (n == 0)
        return true;
    // A breadth-first search from vertex 1: the marked vertices, in the order they were
    // reached, are also the queue of the search.
    VertexTables& tables = Tables();
    tables.Fit(n);
    const auto& marks = tables.first;
    TableMarks reached(tables.first, tables.markedFirst);
    reached.Set(1, 1);
    for (std::size_t i = 0; i < reached.Marked().size(); ++i) {
        const Vertex f = reached.Marked()[i];
        for (std::size_t k = ListBegin(g, f); k < ListEnd(g, f); ++k)
            if (marks[g.FO[k]] == 0)
                reached.Set(g.FO[k], 1);
    }
    return reached.Marked().size() == n;
}

void DeleteEdge(const Graph& g, std::uint16_t u, std::uint16_t v, Graph& result)
{
    const std::size_t pu = EdgePos(g, u, v);
    const std::size_t pv = EdgePos(g, v, u);
    if (pu == g.FO.size() || pv == g.FO.size())
        return;
    const Vertex lo = pu < pv ? u : v;
    const Vertex hi = pu < pv ? v : u;
    const std::size_t plo = pu < pv ? pu : pv;
    const std::size_t phi = pu < pv ? pv : pu;

    Graph local;
    Graph& out = &result == &g ? local : result;
    out.KAO.assign(g.KAO.begin(), g.KAO.end());
    for (std::size_t i = lo; i < out.KAO.size(); ++i)
        out.KAO[i] = static_cast<std::uint16_t>(out.KAO[i] - (i < hi ? 1 : 2));
    // Everything but the two entries at plo and phi, in order.
    const auto fo = g.FO.begin();
    const auto p = g.P.begin();
    const auto at = [](auto begin, std::size_t k) {
        return begin + static_cast<std::ptrdiff_t>(k);
    };
    out.FO.assign(fo, at(fo, plo));
    out.FO.insert(out.FO.end(), at(fo, plo + 1), at(fo, phi));
    out.FO.insert(out.FO.end(), at(fo, phi + 1), g.FO.end());
    out.P.assign(p, at(p, plo));
    out.P.insert(out.P.end(), at(p, plo + 1), at(p, phi));
    out.P.insert(out.P.end(), at(p, phi + 1), g.P.end());
    if (&out != &result)
        result = std::move(out);
}

void ContractEdge(const Graph& g, std::uint16_t a, std::uint16_t b, Graph& result)
{
    if (&result != &g) {
        ContractInto(g, a, b, result);
        return;
    }
    Graph next;
    ContractInto(g, a, b, next);
    result = std::move(next);
}

void SeriesReduction(const Graph& g, double& factor, Graph& result)
{
    std::size_t v = FirstOfDegreeTwo(g);
    if (v == 0) {
        if (&result != &g)
            result = g;
        return;
    }
    // Each removal reads one buffer and writes the other; the input is never written.
    VertexTables& tables = Tables();
    Graph* buffers[2] = {&tables.buffer, &tables.otherBuffer};
    const Graph* source = &g;
    Graph* reduced = buffers[0];
    for (int removals = 1; v != 0; ++removals) {
        // Long chains of removals on a large graph: edit the lists in place instead.
        if (removals > MaxRebuilds && source->FO.size() > MinLinkedEntries) {
            LinkedReduction linked(*source);
            linked.Run(factor);
            linked.Write(result);
            return;
        }
        const std::size_t first = source->KAO[v - 1];
        const double r = SeriesEdge(source->P[first], source->P[first + 1], factor);
        reduced = buffers[removals % 2];
        BypassVertex(*source, static_cast<Vertex>(v), source->FO[first], source->FO[first + 1], r,
                     *reduced);
        source = reduced;
        v = FirstOfDegreeTwo(*reduced);
    }
    // The result's old arrays become a buffer of the next reduction.
    std::swap(result, *reduced);
}
