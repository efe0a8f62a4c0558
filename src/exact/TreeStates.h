// The states of a bag that the tree engine and the tree counts share. Slot i stands for the
// i-th vertex of the bag (sorted) and holds its component's label in 4 bits, labels numbered
// in order of first occurrence, or Dead when its site failed; with terminals, bit
// FlagShift + l says that component l holds a terminal (bags of up to 12 then).
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "exact/Network.h"
#include "exact/TreeDecomposition.h"

namespace tree {

inline constexpr std::uint8_t Dead = 15;
inline constexpr unsigned FlagShift = 48;

inline std::uint32_t SlotOf(const std::vector<std::uint32_t>& bag, std::uint32_t v)
{
    return static_cast<std::uint32_t>(std::lower_bound(bag.begin(), bag.end(), v) - bag.begin());
}

// The labels of a state of width slots; its terminal flags by label when flagged.
inline std::uint32_t Decode(std::uint64_t key, std::uint32_t width, std::uint8_t* labels,
                            bool flagged)
{
    for (std::uint32_t i = 0; i < width; ++i)
        labels[i] = static_cast<std::uint8_t>((key >> (4 * i)) & 15u);
    return flagged ? static_cast<std::uint32_t>(key >> FlagShift) : 0;
}

// The key of labels (any numbers below 32, or Dead) relabelled in order of first occurrence,
// with the flags of flags (bit l for label l) moved along when flagged.
inline std::uint64_t Encode(const std::uint8_t* labels, std::uint32_t width, std::uint32_t flags,
                            bool flagged)
{
    std::uint8_t map[32];
    std::fill(std::begin(map), std::end(map), 0xff);
    std::uint32_t next = 0;
    std::uint64_t key = 0;
    std::uint32_t moved = 0;
    for (std::uint32_t i = 0; i < width; ++i) {
        const std::uint8_t label = labels[i];
        std::uint64_t value = Dead;
        if (label != Dead) {
            if (map[label] == 0xff) {
                map[label] = static_cast<std::uint8_t>(next);
                moved |= ((flags >> label) & 1u) << next;
                ++next;
            }
            value = map[label];
        }
        key |= value << (4 * i);
    }
    return flagged ? key | (std::uint64_t{moved} << FlagShift) : key;
}

// The slots whose sites failed (bit i: slot i).
inline std::uint32_t DeadPattern(const std::uint8_t* labels, std::uint32_t width)
{
    std::uint32_t pattern = 0;
    for (std::uint32_t i = 0; i < width; ++i)
        pattern |= std::uint32_t{labels[i] == Dead} << i;
    return pattern;
}

// The labels of a state with a slot put in at `at` (its label for the caller to set);
// returns the number of live labels.
inline std::uint32_t WithSlotAt(const std::uint8_t* old, std::uint32_t width, std::uint32_t at,
                                std::uint8_t* labels)
{
    std::uint32_t blocks = 0;
    for (std::uint32_t i = 0; i < width; ++i) {
        labels[i + (i >= at)] = old[i];
        if (old[i] != Dead)
            blocks = std::max<std::uint32_t>(blocks, old[i] + 1u);
    }
    return blocks;
}

// The slots above `at` move down over it.
inline void WithoutSlot(std::uint8_t* labels, std::uint32_t width, std::uint32_t at)
{
    for (std::uint32_t k = at; k + 1 < width; ++k)
        labels[k] = labels[k + 1];
}

// A working link between components a and b (live, apart): the later label merges into the
// earlier one and the labels above it move down, dead slots staying dead.
inline void MergeLabels(std::uint8_t* labels, std::uint32_t width, std::uint8_t a, std::uint8_t b)
{
    const std::uint8_t low = std::min(a, b);
    const std::uint8_t high = std::max(a, b);
    for (std::uint32_t k = 0; k < width; ++k) {
        const std::uint8_t label = labels[k];
        labels[k] = label == Dead   ? Dead
                    : label == high ? low
                                    : static_cast<std::uint8_t>(label - (label > high));
    }
}

// Where the slots of two tables go in the union of their bags.
struct Union {
    std::vector<std::uint32_t> bag;
    std::uint32_t width = 0, wa = 0, wb = 0;
    std::uint8_t inA[16], inB[16];      // bag slot of each slot of a, of b
    std::uint8_t fromA[16], fromB[16];  // slot of a (or 0xff) of each bag slot, of b
    std::uint32_t shared = 0;           // the bag slots of both

    Union(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

    // A pattern of slots of one side (in: inA or inB) as bag slots.
    static std::uint32_t Spread(std::uint32_t pattern, const std::uint8_t* in, std::uint32_t w)
    {
        std::uint32_t out = 0;
        for (std::uint32_t i = 0; i < w; ++i)
            out |= ((pattern >> i) & 1u) << in[i];
        return out;
    }
};

// A state decoded for joining.
struct Side {
    std::uint8_t labels[16];
    std::uint32_t flags;
    std::uint32_t blocks;  // live labels
    std::uint32_t dead;    // its failed sites, as bag slots
};

// The state key of w slots, whose slot i is bag slot in[i].
inline Side Decoded(std::uint64_t key, std::uint32_t w, const std::uint8_t* in, bool flagged)
{
    Side side;
    side.flags = Decode(key, w, side.labels, flagged);
    side.blocks = 0;
    for (std::uint32_t i = 0; i < w; ++i)
        if (side.labels[i] != Dead)
            side.blocks = std::max<std::uint32_t>(side.blocks, side.labels[i] + 1u);
    side.dead = Union::Spread(DeadPattern(side.labels, w), in, w);
    return side;
}

// The state of a pair that agrees on the common sites: a common vertex joins the components
// holding it on both sides; labels and flags into joined and flags.
inline void JoinPair(const Union& u, const Side& x, const Side& y, std::uint8_t* joined,
                     std::uint32_t& flags)
{
    // Components: x's labels, then y's above them, joined at common vertices.
    std::uint8_t parent[32];
    for (std::uint32_t l = 0; l < x.blocks + y.blocks; ++l)
        parent[l] = static_cast<std::uint8_t>(l);
    const auto find = [&](std::uint8_t v) {
        while (parent[v] != v)
            v = parent[v] = parent[parent[v]];
        return v;
    };
    for (std::uint32_t k = 0; k < u.width; ++k) {
        if (((u.shared >> k) & 1u) == 0 || x.labels[u.fromA[k]] == Dead)
            continue;
        const std::uint8_t a = find(x.labels[u.fromA[k]]);
        const std::uint8_t b = find(static_cast<std::uint8_t>(x.blocks + y.labels[u.fromB[k]]));
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    }
    for (std::uint32_t k = 0; k < u.width; ++k) {
        if (u.fromA[k] != 0xff) {
            const std::uint8_t l = x.labels[u.fromA[k]];
            joined[k] = l == Dead ? Dead : find(l);
        } else {
            const std::uint8_t l = y.labels[u.fromB[k]];
            joined[k] = l == Dead ? Dead : find(static_cast<std::uint8_t>(x.blocks + l));
        }
    }
    flags = 0;
    for (std::uint32_t l = 0; l < x.blocks; ++l)
        flags |= ((x.flags >> l) & 1u) << find(static_cast<std::uint8_t>(l));
    for (std::uint32_t l = 0; l < y.blocks; ++l)
        flags |= ((y.flags >> l) & 1u) << find(static_cast<std::uint8_t>(x.blocks + l));
}

// The steps of vertex v of the elimination tree on table, its children's tables joined: v
// and the far end of each of its links to later vertices introduced where the bag lacks
// them, each link swept, then v forgotten (links: v's links to later vertices).
template <class Table, class Link, class Introduce, class Connect, class Forget>
Table Eliminate(Table table, std::uint32_t v, const std::vector<const Link*>& links,
                Introduce&& introduce, Connect&& connect, Forget&& forget)
{
    if (!std::binary_search(table.bag.begin(), table.bag.end(), v))
        table = introduce(std::move(table), v);
    for (const Link* link : links) {
        const std::uint32_t other = link->u == v ? link->v : link->u;
        if (!std::binary_search(table.bag.begin(), table.bag.end(), other))
            table = introduce(std::move(table), other);
        table = connect(std::move(table), *link);
    }
    return forget(std::move(table), v);
}

// The elimination tree of a plan as a sweep walks it.
struct Walk {
    std::vector<std::vector<const Link*>> incident;    // [v]: v's links to later vertices
    std::vector<std::vector<std::uint32_t>> children;  // [v]
    std::vector<std::uint32_t> roots;
};

// The walk of net along plan (an elimination of all its vertices); loops are left out, as
// they never join anything.
Walk WalkOf(const Network& net, const EliminationPlan& plan);

// Depth first over an elimination tree (walk's roots and children): a vertex's
// table is the join of its children's tables (unit() without children) put through
// eliminate(table, v), and the join of the roots' tables is the result. A child for which
// taken(child) gives a table is not swept: a copy of that table stands for its subtree.
// held counts the bytes (bytes(table)) of the tables waiting on the path.
template <class Table, class Unit, class Taken, class Eliminate, class Join, class Bytes>
Table SweepEliminationTree(const Walk& walk, Unit&& unit, Taken&& taken, Eliminate&& eliminate,
                           Join&& join, Bytes&& bytes, std::size_t& held)
{
    // A frame a vertex on the path, holding the join of its children's tables so far. The
    // first frame stands for the roots.
    constexpr std::uint32_t Roots = ~std::uint32_t{0};
    struct Frame {
        std::uint32_t v;
        std::size_t next = 0;
        bool joined = false;
        Table table;
    };
    std::vector<Frame> frames;
    frames.emplace_back().v = Roots;
    const auto joinInto = [&](Frame& parent, Table table) {
        if (parent.joined) {
            held -= bytes(parent.table);
            parent.table = join(std::move(parent.table), std::move(table));
        } else {
            parent.table = std::move(table);
            parent.joined = true;
        }
        held += bytes(parent.table);
    };
    while (true) {
        Frame& frame = frames.back();
        const std::vector<std::uint32_t>& below =
            frame.v == Roots ? walk.roots : walk.children[frame.v];
        if (frame.next < below.size()) {
            const std::uint32_t child = below[frame.next++];
            if (const Table* given = taken(child))
                joinInto(frame, *given);
            else
                frames.emplace_back().v = child;
            continue;
        }
        if (frame.joined)
            held -= bytes(frame.table);
        Table table = frame.joined ? std::move(frame.table) : unit();
        const std::uint32_t v = frame.v;
        frames.pop_back();
        if (frames.empty())
            return table;
        joinInto(frames.back(), eliminate(std::move(table), v));
    }
}

}  // namespace tree
