/*
 * Draws a random edge list and lays it out as adjacency arrays. A spanning tree grown one vertex
 * at a time makes the graph connected; one set of pair keys, filled by the tree and the extra
 * edges alike, keeps it simple. The finished list then goes through a counting sort that stores
 * each edge at both ends.
 */
#include "generator/GenerateKGraphUnit.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/Errors.h"

namespace {

void CheckLimits(std::int64_t n, std::int64_t m)
{
    // n - 1 <= m <= 32767 bounds n by 32768.
    constexpr std::int64_t maxVertices = MaxGeneratedEdges + 1;
    if (n < 2 || n > maxVertices)
        throw RangeError("The number of vertices must lie between 2 and " +
                         std::to_string(maxVertices));
    // n is bounded by now, so the product cannot overflow. For n = 4, m must lie in 3..6.
    const std::int64_t most = std::min(n * (n - 1) / 2, MaxGeneratedEdges);
    if (m < n - 1 || m > most)
        throw RangeError("The number of edges must lie between " + std::to_string(n - 1) + " and " +
                         std::to_string(most) + " for " + std::to_string(n) + " vertices");
}

std::uint32_t PairKey(std::uint32_t u, std::uint32_t v)
{
    // The smaller end takes the high half, so 1-3 and 3-1 share the key 65539.
    return u < v ? (u << 16) | v : (v << 16) | u;
}

}  // namespace

void GenerateGraph(std::int64_t n, std::int64_t m, Graph& g, RandomSource& random)
{
    CheckLimits(n, m);
    // Comes after the check, so a refused request leaves random untouched.
    random.Reseed();
    const auto vertices = static_cast<std::uint32_t>(n);
    const auto edges = static_cast<std::size_t>(m);
    massiv first(edges);
    massiv second(edges);
    massiv order(vertices + 1);
    for (std::uint32_t i = 1; i <= vertices; ++i)
        order[i] = static_cast<std::uint16_t>(i);
    // Puts vertex 1 at position n, where it is the whole tree when the loop starts.
    std::swap(order[1], order[vertices]);

    // Positions i+1..n of order hold the tree so far, 1..i the vertices outside it.
    std::unordered_set<std::uint32_t> stored;
    stored.reserve(edges);
    for (std::uint32_t i = vertices - 1; i >= 1; --i) {
        // r1 falls in 1..i, outside the tree, and r2 in i+1..n, inside it, so no tree edge can
        // close a cycle.
        const std::uint32_t r1 = random.Below(i) + 1;
        const std::uint32_t r2 = random.Below(vertices - i) + i + 1;
        first[i - 1] = order[r1];
        second[i - 1] = order[r2];
        stored.insert(PairKey(order[r1], order[r2]));
        // The attached vertex moves to position i, which counts as tree once i drops.
        std::swap(order[r1], order[i]);
    }

    // A rejected pair is drawn again for the same position; the set of stored pairs
    // answers in constant time what a scan of every stored edge would.
    for (std::size_t t = vertices - 1; t < edges; ++t) {
        // Ends because m is at most n(n-1)/2, which leaves an unused pair for each position.
        for (;;) {
            const std::uint32_t u = random.Below(vertices) + 1;
            const std::uint32_t v = random.Below(vertices) + 1;
            if (u == v || !stored.insert(PairKey(u, v)).second)
                continue;
            first[t] = static_cast<std::uint16_t>(u);
            second[t] = static_cast<std::uint16_t>(v);
            break;
        }
    }
    EdgeListToGraph(static_cast<std::uint16_t>(vertices), first, second, g);
}

void EdgeListToGraph(std::uint16_t n, const massiv& first, const massiv& second, Graph& g)
{
    // Counting sort by first end, then by second end, keeps the list order of each part.
    std::vector<std::size_t> asFirst(n + 1, 0);
    std::vector<std::size_t> asSecond(n + 1, 0);
    for (std::size_t k = 0; k < first.size(); ++k) {
        ++asFirst[first[k]];
        ++asSecond[second[k]];
    }
    massiv kao(n + 1, 0);
    std::vector<std::size_t> nextFirst(n + 1, 0);
    std::vector<std::size_t> nextSecond(n + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        nextFirst[i] = kao[i - 1];
        // Vertex i's block starts with the edges it begins, followed by those it ends. Edges 1-2
        // and 3-1 give kao 0,2,3,4 and fo 2,3,1,1.
        nextSecond[i] = kao[i - 1] + asFirst[i];
        kao[i] = static_cast<std::uint16_t>(kao[i - 1] + asFirst[i] + asSecond[i]);
    }
    massiv fo(2 * first.size());
    for (std::size_t k = 0; k < first.size(); ++k) {
        fo[nextFirst[first[k]]++] = second[k];
        fo[nextSecond[second[k]]++] = first[k];
    }
    massiv2 p(fo.size(), 0.5);
    g = Graph{std::move(kao), std::move(fo), std::move(p)};
}
