#include "graph/GraphOperations.h"

#include <utility>
#include <vector>

#include "platform/Errors.h"

namespace {

using Vertex = std::uint16_t;

// Probability that at least one of two parallel edges works: the sum first, then the
// product subtracted, so that every caller rounds the same way.
double Fold(double p1, double p2)
{
    return (p1 + p2) - p1 * p2;
}

std::size_t ListBegin(const Graph& g, std::size_t x)
{
    return g.KAO[x - 1];
}

std::size_t ListEnd(const Graph& g, std::size_t x)
{
    return g.KAO[x];
}

// Class of x for the contraction of b into a: 1 the survivor, 2 the merged vertex,
// 3 a neighbour of both, 4 any other vertex.
int VertexRole(const Graph& g, Vertex a, Vertex b, std::size_t x)
{
    if (x == a)
        return 1;
    if (x == b)
        return 2;
    int count = 0;
    for (std::size_t k = ListBegin(g, x); k < ListEnd(g, x); ++k)
        if (g.FO[k] == a || g.FO[k] == b)
            ++count;
    return count == 2 ? 3 : 4;
}

// One removal of the series reduction: the graph without v, its two edges replaced by
// an edge w1-w2 of probability r (folded into w1-w2 when that edge exists already).
Graph BypassVertex(const Graph& g, Vertex v, Vertex w1, Vertex w2, double r)
{
    const std::size_t n = VertexCount(g);
    const std::size_t length = g.FO.size();
    const std::uint16_t existing = EdgePos(g, w1, w2);
    const bool adjacent = existing < length;
    if (adjacent) {
        const double q = g.P[existing];
        r = 1 - (1 - q) * (1 - r);
    }

    Graph next;
    next.KAO.reserve(n);
    next.KAO.push_back(0);
    const std::size_t entries = adjacent ? length - 4 : length - 2;
    next.FO.reserve(entries);
    next.P.reserve(entries);
    const auto newNumber = [v](Vertex x) { return static_cast<Vertex>(x > v ? x - 1 : x); };
    for (std::size_t x = 1; x <= n; ++x) {
        if (x == v)
            continue;
        const bool end1 = x == w1;
        const bool end2 = x == w2;
        const Vertex other = end1 ? w2 : w1;
        if ((end1 || end2) && !adjacent) {
            next.FO.push_back(newNumber(other));
            next.P.push_back(r);
        }
        for (std::size_t k = ListBegin(g, x); k < ListEnd(g, x); ++k) {
            const Vertex y = g.FO[k];
            if ((end1 || end2) && y == v)
                continue;
            next.FO.push_back(newNumber(y));
            next.P.push_back((end1 || end2) && adjacent && y == other ? r : g.P[k]);
        }
        next.KAO.push_back(static_cast<std::uint16_t>(next.FO.size()));
    }
    return next;
}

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
    std::vector<bool> marks(n + 1, false);
    massiv current{1};
    massiv next;
    marks[1] = true;
    std::size_t reached = 1;
    while (!current.empty()) {
        next.clear();
        for (const Vertex f : current) {
            for (std::size_t k = ListBegin(g, f); k < ListEnd(g, f); ++k) {
                const Vertex w = g.FO[k];
                if (!marks[w]) {
                    next.push_back(w);
                    marks[w] = true;
                    ++reached;
                }
            }
        }
        std::swap(current, next);
    }
    return reached == n;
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

    massiv kao(g.KAO);
    for (std::size_t i = lo; i < kao.size(); ++i)
        kao[i] = static_cast<std::uint16_t>(kao[i] - (i < hi ? 1 : 2));
    massiv fo;
    massiv2 p;
    fo.reserve(g.FO.size() - 2);
    p.reserve(g.FO.size() - 2);
    for (std::size_t k = 0; k < g.FO.size(); ++k) {
        if (k == plo || k == phi)
            continue;
        fo.push_back(g.FO[k]);
        p.push_back(g.P[k]);
    }
    result = Graph{std::move(kao), std::move(fo), std::move(p)};
}

void ContractEdge(const Graph& g, std::uint16_t a, std::uint16_t b, Graph& result)
{
    const std::size_t n = VertexCount(g);
    const std::size_t length = g.FO.size();
    const auto newNumber = [b, a](std::size_t x) {
        return static_cast<Vertex>(x < b ? x : (x == b ? a : x - 1));
    };

    massiv kao;
    kao.reserve(n);
    kao.push_back(0);
    massiv fo;
    massiv2 p;
    fo.reserve(length);
    p.reserve(length);
    for (std::size_t x = 1; x <= n; ++x) {
        switch (VertexRole(g, a, b, x)) {
        case 2:
            continue;
        case 1:
            for (std::size_t k = ListBegin(g, a); k < ListEnd(g, a); ++k) {
                const Vertex y = g.FO[k];
                if (y == b)
                    continue;
                const std::size_t inB = EdgePos(g, b, y);
                fo.push_back(newNumber(y));
                p.push_back(inB == length ? g.P[k] : Fold(g.P[k], g.P[inB]));
            }
            for (std::size_t k = ListBegin(g, b); k < ListEnd(g, b); ++k) {
                const Vertex y = g.FO[k];
                if (y == a || EdgePos(g, a, y) < length)
                    continue;
                fo.push_back(newNumber(y));
                p.push_back(g.P[k]);
            }
            break;
        case 3: {
            double toB = 0;
            bool seenB = false;
            for (std::size_t k = ListBegin(g, x); k < ListEnd(g, x); ++k)
                if (g.FO[k] == b && !seenB) {
                    toB = g.P[k];
                    seenB = true;
                }
            for (std::size_t k = ListBegin(g, x); k < ListEnd(g, x); ++k) {
                const Vertex y = g.FO[k];
                if (y == b)
                    continue;
                fo.push_back(newNumber(y));
                p.push_back(y == a ? Fold(g.P[k], toB) : g.P[k]);
            }
            break;
        }
        default:
            for (std::size_t k = ListBegin(g, x); k < ListEnd(g, x); ++k) {
                fo.push_back(newNumber(g.FO[k]));
                p.push_back(g.P[k]);
            }
            break;
        }
        kao.push_back(static_cast<std::uint16_t>(fo.size()));
    }
    result = Graph{std::move(kao), std::move(fo), std::move(p)};
}

void SeriesReduction(const Graph& g, double& factor, Graph& result)
{
    Graph current = g;
    for (;;) {
        const std::size_t n = VertexCount(current);
        std::size_t v = 0;
        for (std::size_t x = 1; x <= n; ++x)
            if (current.KAO[x] - current.KAO[x - 1] == 2) {
                v = x;
                break;
            }
        if (v == 0)
            break;
        const std::size_t first = current.KAO[v - 1];
        const double p1 = current.P[first];
        const double p2 = current.P[first + 1];
        const double divisor = (p1 + p2) - p1 * p2;
        factor = divisor * factor;
        // Both edges never work: 0/0 has no value, and the calculation cannot go on.
        if (divisor == 0.0)
            throw FloatingPointError();
        const double r = p1 * p2 / divisor;
        current = BypassVertex(current, static_cast<Vertex>(v), current.FO[first],
                               current.FO[first + 1], r);
    }
    result = std::move(current);
}
