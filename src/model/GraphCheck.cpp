/*
 * Looks for the first rule that an adjacency-array graph breaks and words it for the user.
 * FindGraphFault tests sizes, then offsets, then the contents of the lists, then the
 * reliabilities; the order matters, because later stages index arrays with values that earlier
 * ones have proved in range. One sorted index of the entries is built once the offsets have
 * passed, and CheckLists and CheckReliabilities share it. CheckGraph reduces the result to yes or
 * no and shows a message only for the empty graph.
 */
#include "model/GraphCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/Conversions.h"

namespace {

using Kind = GraphFault::Kind;

GraphFault Fault(Kind kind, std::string reason)
{
    return GraphFault{kind, std::move(reason)};
}

std::string Num(std::size_t value)
{
    return std::to_string(value);
}

// Index of every FO entry by (vertex, neighbour), so that the mate of an entry, the
// entry for j in u's list, is found in logarithmic time instead of by scanning u's list.
class EntryIndex {
public:
    explicit EntryIndex(const Graph& g)
    {
        const std::size_t n = g.KAO.size() - 1;
        keys_.reserve(g.FO.size());
        for (std::size_t j = 1; j <= n; ++j)
            for (std::size_t k = g.KAO[j - 1]; k < g.KAO[j]; ++k)
                keys_.push_back(Key(j, g.FO[k], k));
        std::sort(keys_.begin(), keys_.end());
    }

    // Position of some entry for neighbour u in j's list, or -1 when there is none.
    long Find(std::size_t j, std::size_t u) const
    {
        // Position 0 gives the smallest key a pair can have, so the search lands on the pair's
        // first entry if it has one. With KAO 0,1,2 and FO 2,1 the keys are (1,2,0) and (2,1,1):
        // Find(2, 1) returns 1, and Find(2, 2) reaches the end and returns -1.
        const auto it = std::lower_bound(keys_.begin(), keys_.end(), Key(j, u, 0));
        if (it == keys_.end() || (*it >> 16) != ((j << 16) | u))
            return -1;
        return static_cast<long>(*it & 0xFFFF);
    }

private:
    // Packs vertex, neighbour and position into 16-bit fields, highest first, so that plain
    // numeric order sorts by vertex, then neighbour, then position. The size limits tested in
    // FindGraphFault keep a position from spilling into the neighbour's field.
    static std::uint64_t Key(std::size_t j, std::size_t u, std::size_t position)
    {
        return (static_cast<std::uint64_t>(j) << 32) | (static_cast<std::uint64_t>(u) << 16) |
               position;
    }

    std::vector<std::uint64_t> keys_;
};

GraphFault CheckLists(const Graph& g, std::size_t n, const EntryIndex& index)
{
    // Ranges come first: the marks further down are indexed by FO's values and have room only for
    // 0 to n.
    for (std::size_t k = 0; k < g.FO.size(); ++k)
        if (g.FO[k] < 1 || g.FO[k] > n)
            return Fault(Kind::Lists, "FO entry " + Num(k + 1) + " is vertex " + Num(g.FO[k]) +
                                          ", outside 1 to " + Num(n));

    for (std::size_t j = 1; j <= n; ++j) {
        for (std::size_t k = g.KAO[j - 1]; k < g.KAO[j]; ++k) {
            const std::size_t u = g.FO[k];
            if (u == j)
                return Fault(Kind::Lists, "vertex " + Num(j) + " lists itself");
            if (index.Find(u, j) < 0)
                return Fault(Kind::Lists, "vertex " + Num(j) + " lists vertex " + Num(u) +
                                              ", but vertex " + Num(u) + " does not list vertex " +
                                              Num(j));
        }
    }

    // Marks set for one list and cleared again, so that the test stays linear in FO.
    std::vector<bool> marks(n + 1, false);
    for (std::size_t j = 1; j <= n; ++j) {
        for (std::size_t k = g.KAO[j - 1]; k < g.KAO[j]; ++k) {
            if (marks[g.FO[k]])
                return Fault(Kind::Lists,
                             "vertex " + Num(j) + " lists vertex " + Num(g.FO[k]) + " twice");
            marks[g.FO[k]] = true;
        }
        for (std::size_t k = g.KAO[j - 1]; k < g.KAO[j]; ++k)
            marks[g.FO[k]] = false;
    }
    return {};
}

GraphFault CheckReliabilities(const Graph& g, std::size_t n, const EntryIndex& index)
{
    // NaN has to be caught here: it is unequal even to itself, so the comparison below would
    // report it as two ends that disagree.
    for (std::size_t k = 0; k < g.P.size(); ++k)
        if (!(g.P[k] >= 0.0 && g.P[k] <= 1.0))  // also refuses NaN
            return Fault(Kind::Reliabilities, "P entry " + Num(k + 1) + " is " +
                                                  FloatToStr(g.P[k]) + ", outside 0 to 1");

    for (std::size_t j = 1; j <= n; ++j) {
        for (std::size_t k = g.KAO[j - 1]; k < g.KAO[j]; ++k) {
            const std::size_t u = g.FO[k];
            // CheckLists has already proved that every entry has exactly one mate, so Find cannot
            // return -1 here, which the cast would turn into a huge index.
            const double mate = g.P[static_cast<std::size_t>(index.Find(u, j))];
            if (g.P[k] != mate)
                return Fault(Kind::Reliabilities, "the edge " + Num(j) + "-" + Num(u) +
                                                      " has reliability " + FloatToStr(g.P[k]) +
                                                      " at vertex " + Num(j) + " but " +
                                                      FloatToStr(mate) + " at vertex " + Num(u));
        }
    }
    return {};
}

}  // namespace

GraphFault FindGraphFault(const Graph& g)
{
    if (g.KAO.size() == 1 && g.FO.empty() && g.P.empty())
        return Fault(Kind::EmptyGraph, "the network has no vertex: KAO holds a single entry");
    if (g.KAO.empty())
        return Fault(Kind::TooShort, "KAO is empty");
    if (g.KAO.size() == 1)
        return Fault(Kind::TooShort, "KAO holds a single entry, so there is no vertex");
    // Vertex numbers and offsets are 16-bit: larger arrays would wrap and send later
    // routines outside their arrays.
    if (g.KAO.size() > MaxKaoEntries)
        return Fault(Kind::TooLarge, "KAO has " + Num(g.KAO.size()) + " entries; at most " +
                                         Num(MaxKaoEntries) + " are allowed");
    if (g.FO.size() > MaxFoEntries || g.P.size() > MaxFoEntries)
        return Fault(Kind::TooLarge, "FO and P may hold at most " + Num(MaxFoEntries) + " entries");

    const std::size_t n = g.KAO.size() - 1;
    if (g.KAO[0] != 0)
        return Fault(Kind::Offsets, "KAO starts with " + Num(g.KAO[0]) + " instead of 0");
    // With a start of 0 and no decrease, the last offset is the largest, so matching it to FO's
    // length below keeps every vertex's list inside FO.
    for (std::size_t i = 1; i <= n; ++i)
        if (g.KAO[i] < g.KAO[i - 1])
            return Fault(Kind::Offsets, "KAO decreases from " + Num(g.KAO[i - 1]) + " to " +
                                            Num(g.KAO[i]) + " at entry " + Num(i + 1));
    if (g.FO.size() != g.KAO[n])
        return Fault(Kind::FoLength, "FO has " + Num(g.FO.size()) +
                                         " entries, but the last KAO entry says " + Num(g.KAO[n]));
    const auto pLengthFault = [&] {
        return Fault(Kind::PLength, "P has " + Num(g.P.size()) +
                                        " entries, but the last KAO entry says " + Num(g.KAO[n]));
    };
    // Vertices without edges are well formed: KAO 0,0,0 with FO and P empty is two isolated
    // vertices.
    if (g.FO.empty())
        return g.P.empty() ? GraphFault{} : pLengthFault();

    // One index serves the list tests and the reliability tests.
    const EntryIndex index(g);
    if (GraphFault fault = CheckLists(g, n, index); fault.kind != Kind::None)
        return fault;
    // Tested after the lists, so a graph with both faults reports the list fault, but before
    // CheckReliabilities, which reads P at FO's positions.
    if (g.P.size() != g.KAO[n])
        return pLengthFault();
    return CheckReliabilities(g, n, index);
}

bool CheckGraph(const Graph& g, MessageSink& messages)
{
    const GraphFault fault = FindGraphFault(g);
    if (fault.kind == Kind::EmptyGraph)
        messages.ShowMessage("Empty Graph");
    return fault.kind == Kind::None;
}
