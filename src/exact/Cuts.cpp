#include "exact/Cuts.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <unordered_map>

#include "platform/Assert.h"

namespace {

// Thrown inside the search when the run is stopped; MinimalCuts keeps what was found.
struct Halt {};

// A link of the part under study, by its local ends.
struct Edge {
    std::uint32_t u;
    std::uint32_t v;
    std::uint32_t link;  // index in the network's links
    bool fails;          // may belong to a cut: q > 0 and not a loop
};

// The part of the network that holds the terminals once some sites are down, its vertices
// numbered in ascending order of the network's.
struct Part {
    std::vector<std::uint32_t> vertex;  // local -> network vertex
    std::vector<Edge> edges;
    std::vector<std::uint32_t> start;  // incident edges of v: incident[start[v] .. start[v+1])
    std::vector<std::uint32_t> incident;
    std::vector<std::uint32_t> terminals;  // local, ascending

    std::uint32_t Size() const { return static_cast<std::uint32_t>(vertex.size()); }
    std::uint32_t Other(std::uint32_t e, std::uint32_t x) const
    {
        return edges[e].u == x ? edges[e].v : edges[e].u;
    }
};

using LocalCut = std::vector<std::uint32_t>;  // edge indices of a Part, ascending

// Fills part's incident lists from its vertices and edges (a loop is listed once).
void IndexEdges(Part& part)
{
    part.start.assign(part.vertex.size() + 1, 0);
    for (const Edge& edge : part.edges) {
        ++part.start[edge.u + 1];
        if (edge.v != edge.u)
            ++part.start[edge.v + 1];
    }
    for (std::size_t x = 0; x < part.vertex.size(); ++x)
        part.start[x + 1] += part.start[x];
    part.incident.resize(part.start.back());
    std::vector<std::uint32_t> fill(part.start.begin(), part.start.end() - 1);
    for (std::uint32_t e = 0; e < part.edges.size(); ++e) {
        part.incident[fill[part.edges[e].u]++] = e;
        if (part.edges[e].v != part.edges[e].u)
            part.incident[fill[part.edges[e].v]++] = e;
    }
}

// The sides a part falls into without the edges of a cut, found in the time of every side
// but the largest: a search starts at each end of the cut's edges, the searches take one
// vertex each in turn and merge where they meet, and they end once at most one is still
// going. Every side holds an end of the cut (the part is connected), so the finished
// searches are whole sides and the one still going, if any, is the rest of the part.
class SideFinder {
public:
    struct Side {
        std::vector<std::uint32_t> vertices;  // local
        std::uint32_t terminals = 0;
    };
    struct Sides {
        std::vector<Side> found;
        bool rest = false;  // one side more: the part less the sides found
    };

    explicit SideFinder(const Part& part)
        : part_(part),
          owner_(part.Size(), None),
          removed_(part.edges.size(), false),
          terminal_(part.Size(), false)
    {
        for (std::uint32_t t : part.terminals)
            terminal_[t] = true;
    }

    Sides Find(const LocalCut& cut)
    {
        for (std::uint32_t e : cut)
            removed_[e] = true;
        searches_.clear();
        for (std::uint32_t e : cut)
            for (std::uint32_t x : {part_.edges[e].u, part_.edges[e].v})
                if (owner_[x] == None) {
                    owner_[x] = static_cast<std::uint32_t>(searches_.size());
                    searches_.push_back({{x}, 0, static_cast<std::uint32_t>(searches_.size())});
                    touched_.push_back(x);
                }
        std::size_t going = searches_.size();
        while (going > 1) {
            going = 0;
            for (std::uint32_t s = 0; s < searches_.size(); ++s) {
                if (Root(s) != s || searches_[s].next == searches_[s].queue.size())
                    continue;
                Expand(s, searches_[s].queue[searches_[s].next++]);
                const std::uint32_t r = Root(s);
                going += searches_[r].next < searches_[r].queue.size() ? 1 : 0;
            }
        }
        Sides sides;
        for (std::uint32_t s = 0; s < searches_.size(); ++s) {
            if (Root(s) != s)
                continue;
            if (searches_[s].next < searches_[s].queue.size()) {
                sides.rest = true;
                continue;
            }
            Side side;
            side.vertices = std::move(searches_[s].queue);
            for (std::uint32_t x : side.vertices)
                side.terminals += terminal_[x] ? 1 : 0;
            sides.found.push_back(std::move(side));
        }
        for (std::uint32_t x : touched_)
            owner_[x] = None;
        touched_.clear();
        for (std::uint32_t e : cut)
            removed_[e] = false;
        return sides;
    }

    // True when the cut is a bond of the part (it leaves exactly two sides) with terminals
    // on both.
    bool PartsTerminals(const LocalCut& cut)
    {
        const Sides sides = Find(cut);
        if (sides.found.size() + (sides.rest ? 1 : 0) != 2)
            return false;
        const std::uint32_t first = sides.found.front().terminals;
        return first > 0 && first < part_.terminals.size();
    }

private:
    static constexpr std::uint32_t None = std::numeric_limits<std::uint32_t>::max();

    struct Search {
        std::vector<std::uint32_t> queue;  // the vertices reached, in order; those from next on
        std::size_t next;                  // still to be expanded
        std::uint32_t parent;              // the search it merged into, or itself
    };

    std::uint32_t Root(std::uint32_t s)
    {
        while (searches_[s].parent != s)
            s = searches_[s].parent = searches_[searches_[s].parent].parent;
        return s;
    }

    // Search s takes x's neighbours; one that another search holds merges the two, the
    // later-numbered into the earlier, its vertices still to expand joining the queue.
    void Expand(std::uint32_t s, std::uint32_t x)
    {
        for (std::uint32_t k = part_.start[x]; k < part_.start[x + 1]; ++k) {
            const std::uint32_t e = part_.incident[k];
            if (removed_[e])
                continue;
            const std::uint32_t y = part_.Other(e, x);
            if (owner_[y] == None) {
                const std::uint32_t r = Root(s);
                owner_[y] = r;
                touched_.push_back(y);
                searches_[r].queue.push_back(y);
                continue;
            }
            const std::uint32_t a = Root(s);
            const std::uint32_t b = Root(owner_[y]);
            if (a == b)
                continue;
            const std::uint32_t keep = std::min(a, b);
            const std::uint32_t gone = std::max(a, b);
            Search& into = searches_[keep];
            Search& from = searches_[gone];
            // The merged queue: every vertex of both (the side's list once it ends), those
            // not yet expanded last.
            std::vector<std::uint32_t> merged(
                into.queue.begin(), into.queue.begin() + static_cast<std::ptrdiff_t>(into.next));
            merged.insert(merged.end(), from.queue.begin(),
                          from.queue.begin() + static_cast<std::ptrdiff_t>(from.next));
            const std::size_t next = merged.size();
            merged.insert(merged.end(), into.queue.begin() + static_cast<std::ptrdiff_t>(into.next),
                          into.queue.end());
            merged.insert(merged.end(), from.queue.begin() + static_cast<std::ptrdiff_t>(from.next),
                          from.queue.end());
            into.queue = std::move(merged);
            into.next = next;
            from.queue.clear();
            from.next = 0;
            from.parent = keep;
        }
    }

    const Part& part_;
    std::vector<std::uint32_t> owner_;  // the search that reached each vertex (any of a merge)
    std::vector<bool> removed_;
    std::vector<bool> terminal_;
    std::vector<Search> searches_;
    std::vector<std::uint32_t> touched_;
};

// A random label for each edge such that a set of edges parts the (connected) part exactly
// when its labels XOR to zero, up to collisions of 64-bit labels: each edge off a spanning
// tree gets a random label, and each tree edge the XOR of those whose cycles pass through it.
std::vector<std::uint64_t> CycleLabels(const Part& part)
{
    std::mt19937_64 random(0x6a09e667f3bcc908ULL);
    const std::uint32_t n = part.Size();
    std::vector<std::uint64_t> labels(part.edges.size(), 0);
    std::vector<std::uint32_t> parentEdge(n, std::numeric_limits<std::uint32_t>::max());
    std::vector<bool> seen(n, false), tree(part.edges.size(), false);
    std::vector<std::uint32_t> order{0};
    seen[0] = true;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint32_t x = order[i];
        for (std::uint32_t k = part.start[x]; k < part.start[x + 1]; ++k) {
            const std::uint32_t e = part.incident[k];
            const std::uint32_t y = part.Other(e, x);
            if (!seen[y]) {
                seen[y] = true;
                tree[e] = true;
                parentEdge[y] = e;
                order.push_back(y);
            }
        }
    }
    std::vector<std::uint64_t> below(n, 0);  // XOR of the labels of off-tree edges at x
    for (std::uint32_t e = 0; e < part.edges.size(); ++e) {
        if (tree[e] || part.edges[e].u == part.edges[e].v)
            continue;
        std::uint64_t label = 0;
        while (label == 0)
            label = random();
        labels[e] = label;
        below[part.edges[e].u] ^= label;
        below[part.edges[e].v] ^= label;
    }
    for (std::size_t i = order.size(); i-- > 1;) {
        const std::uint32_t x = order[i];
        const std::uint32_t e = parentEdge[x];
        labels[e] = below[x];
        below[part.Other(e, x)] ^= below[x];
    }
    return labels;
}

// Calls visit with every set of `size` (1 to 3) failing edges whose labels XOR to zero and
// none of whose proper subsets do: the candidates for bonds of that size.
template <class Visit>
void LabelledCuts(const Part& part, std::size_t size, Visit&& visit)
{
    const std::vector<std::uint64_t> labels = CycleLabels(part);
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> classes;
    for (std::uint32_t e = 0; e < part.edges.size(); ++e)
        if (part.edges[e].fails)
            classes[labels[e]].push_back(e);
    if (size == 1) {
        if (const auto bridges = classes.find(0); bridges != classes.end())
            for (std::uint32_t e : bridges->second)
                visit(LocalCut{e});
        return;
    }
    classes.erase(0);  // a bridge is a cut alone, so no larger cut holds one
    std::vector<std::uint64_t> keys;
    for (const auto& [label, members] : classes)
        keys.push_back(label);
    std::sort(keys.begin(), keys.end());
    if (size == 2) {
        for (std::uint64_t key : keys) {
            const std::vector<std::uint32_t>& members = classes[key];
            for (std::size_t i = 0; i < members.size(); ++i)
                for (std::size_t j = i + 1; j < members.size(); ++j)
                    visit(LocalCut{members[i], members[j]});
        }
        return;
    }
    // Three edges of three classes (two of one class would be a cut of two).
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            const std::uint64_t third = keys[i] ^ keys[j];
            if (third <= keys[j])
                continue;  // each triple once, its keys ascending
            const auto found = classes.find(third);
            if (found == classes.end())
                continue;
            for (std::uint32_t a : classes[keys[i]])
                for (std::uint32_t b : classes[keys[j]])
                    for (std::uint32_t c : found->second) {
                        LocalCut cut{a, b, c};
                        std::sort(cut.begin(), cut.end());
                        visit(cut);
                    }
        }
    }
}

// The search over the two sides of a part for its bonds of one size that part the
// terminals: the first terminal on one side, and, taking each other terminal t in turn,
// t on the other with the terminals before it on the first; then each other vertex in turn
// on either side. A unit-capacity flow (links that cannot fail carry size + 1) bounds the
// smallest cut that the choices so far allow; a branch above size is dropped, so every
// branch followed ends in a cut of at most size links.
class SideSearch {
public:
    SideSearch(const Part& part, std::size_t size, const RunControl& control)
        : part_(part),
          size_(static_cast<int>(size)),
          control_(control),
          side_(part.Size(), Free),
          flow_(part.edges.size(), 0),
          reach_(part.Size(), false),
          from_(part.Size(), 0)
    {
    }

    template <class Visit>
    void Run(Visit&& visit)
    {
        const std::vector<std::uint32_t>& terminals = part_.terminals;
        for (std::size_t t = 1; t < terminals.size(); ++t) {
            std::fill(side_.begin(), side_.end(), Free);
            for (std::size_t before = 0; before < t; ++before)
                side_[terminals[before]] = Source;
            side_[terminals[t]] = Sink;
            std::vector<std::uint32_t> free;
            for (std::uint32_t x = 0; x < part_.Size(); ++x)
                if (side_[x] == Free)
                    free.push_back(x);
            Branch(free, visit);
        }
    }

    // The smallest cut between s and t alone, at most size + 1.
    std::size_t SmallestCutBetween(std::uint32_t s, std::uint32_t t)
    {
        std::fill(side_.begin(), side_.end(), Free);
        side_[s] = Source;
        side_[t] = Sink;
        return static_cast<std::size_t>(SmallestCut());
    }

private:
    static constexpr std::int8_t Free = -1;
    static constexpr std::int8_t Source = 0;
    static constexpr std::int8_t Sink = 1;

    // The smallest cut that the sides chosen allow, at most size + 1; reach_ holds the
    // source side of one such cut.
    int SmallestCut()
    {
        if ((++checks_ & 255) == 0 && StopRequested(control_))
            throw Halt();
        std::fill(flow_.begin(), flow_.end(), 0);
        int value = 0;
        while (value <= size_ && Augment())
            ++value;
        return value;
    }

    // Room left to push from x along e.
    int Room(std::uint32_t e, std::uint32_t x) const
    {
        const int capacity = part_.edges[e].fails ? 1 : size_ + 1;
        return part_.edges[e].u == x ? capacity - flow_[e] : capacity + flow_[e];
    }

    // One more unit from the source side to the sink side, along a shortest path with room;
    // false, with reach_ the vertices still reached, when there is none.
    bool Augment()
    {
        std::fill(reach_.begin(), reach_.end(), false);
        queue_.clear();
        for (std::uint32_t x = 0; x < part_.Size(); ++x)
            if (side_[x] == Source) {
                reach_[x] = true;
                queue_.push_back(x);
            }
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            const std::uint32_t x = queue_[i];
            for (std::uint32_t k = part_.start[x]; k < part_.start[x + 1]; ++k) {
                const std::uint32_t e = part_.incident[k];
                const std::uint32_t y = part_.Other(e, x);
                if (reach_[y] || x == y || Room(e, x) <= 0)
                    continue;
                reach_[y] = true;
                from_[y] = e;
                if (side_[y] == Sink) {
                    for (std::uint32_t z = y; side_[z] != Source;) {
                        const std::uint32_t along = from_[z];
                        const std::uint32_t back = part_.Other(along, z);
                        flow_[along] += part_.edges[along].u == back ? 1 : -1;
                        z = back;
                    }
                    return true;
                }
                queue_.push_back(y);
            }
        }
        return false;
    }

    // Follows every choice of sides for the free vertices whose smallest cut stays within
    // size. The side that the last flow's cut gives a vertex needs no new flow: that cut
    // still fits.
    template <class Visit>
    void Branch(const std::vector<std::uint32_t>& free, Visit& visit)
    {
        if (SmallestCut() > size_)
            return;
        struct Frame {
            std::uint8_t stage = 0;
            std::int8_t preferred = Source;
        };
        std::vector<Frame> frames(free.size() + 1);
        std::size_t depth = 0;
        while (true) {
            if (depth == free.size()) {
                Leaf(visit);
                if (depth == 0)
                    return;
                --depth;
                continue;
            }
            Frame& frame = frames[depth];
            const std::uint32_t x = free[depth];
            if (frame.stage == 0) {
                frame.preferred = reach_[x] ? Source : Sink;
                side_[x] = frame.preferred;
                frame.stage = 1;
                frames[++depth].stage = 0;
                continue;
            }
            if (frame.stage == 1) {
                frame.stage = 2;
                side_[x] = frame.preferred == Source ? Sink : Source;
                if (SmallestCut() <= size_) {
                    frames[++depth].stage = 0;
                    continue;
                }
            }
            side_[x] = Free;
            if (depth == 0)
                return;
            --depth;
        }
    }

    // Every vertex has its side: a bond of exactly size links is passed on.
    template <class Visit>
    void Leaf(Visit& visit)
    {
        LocalCut cut;
        for (std::uint32_t e = 0; e < part_.edges.size(); ++e)
            if (side_[part_.edges[e].u] != side_[part_.edges[e].v])
                cut.push_back(e);
        // A leaf followed is a cut that the flows allowed: never more than size links.
        NETREL_ASSERT(cut.size() <= static_cast<std::size_t>(size_));
        if (cut.size() == static_cast<std::size_t>(size_))
            visit(cut);
    }

    const Part& part_;
    const int size_;
    const RunControl& control_;
    std::vector<std::int8_t> side_;
    std::vector<int> flow_;  // along each edge from u to v
    std::vector<bool> reach_;
    std::vector<std::uint32_t> from_;
    std::vector<std::uint32_t> queue_;
    std::uint64_t checks_ = 0;
};

// What parts a part's terminals: its sites whose removal does, and its biconnected blocks
// with terminals on two or more sides, where every link cut that parts the terminals lies.
struct PartShape {
    std::vector<std::uint32_t> parting;  // local sites: at least two pieces hold a terminal
    std::vector<Part> blocks;            // each block's terminals: the vertices with terminals
                                         // on them or hanging from them outside the block
};

// The part of `part` on the given edges, its terminals where hanging[x] > 0.
Part BlockPart(const Part& part, const std::vector<std::uint32_t>& edges,
               const std::vector<std::uint32_t>& hanging)
{
    std::vector<std::uint32_t> vertices;
    for (std::uint32_t e : edges) {
        vertices.push_back(part.edges[e].u);
        vertices.push_back(part.edges[e].v);
    }
    std::sort(vertices.begin(), vertices.end());
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
    Part block;
    const auto local = [&](std::uint32_t x) {
        return static_cast<std::uint32_t>(std::lower_bound(vertices.begin(), vertices.end(), x) -
                                          vertices.begin());
    };
    for (std::uint32_t x : vertices) {
        block.vertex.push_back(part.vertex[x]);
        if (hanging[x] > 0)
            block.terminals.push_back(local(x));
    }
    std::vector<std::uint32_t> sorted = edges;
    std::sort(sorted.begin(), sorted.end());
    for (std::uint32_t e : sorted) {
        const Edge& edge = part.edges[e];
        block.edges.push_back({local(edge.u), local(edge.v), edge.link, edge.fails});
    }
    IndexEdges(block);
    return block;
}

// The shape of part by one depth-first search from its first terminal (Tarjan's blocks with
// a stack of edges; loops belong to none). O(n + m).
PartShape ShapeOfPart(const Part& part)
{
    const std::uint32_t n = part.Size();
    constexpr std::uint32_t Unseen = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> order(n, Unseen), low(n, 0), below(n, 0);
    std::vector<std::uint32_t> held(n, 0);  // terminals in pieces that x's removal parts off
    std::vector<std::uint32_t> pieces(n, 0);
    std::vector<bool> terminal(n, false);
    for (std::uint32_t t : part.terminals)
        terminal[t] = true;
    const auto total = static_cast<std::uint32_t>(part.terminals.size());
    struct Frame {
        std::uint32_t x;
        std::uint32_t parentEdge;
        std::uint32_t next;
    };
    PartShape shape;
    std::vector<std::uint32_t> edges;  // edges of the blocks not yet closed
    std::vector<std::uint32_t> hanging(n, 0);
    std::vector<bool> counted(n, false);  // the block's sides counted so far
    const std::uint32_t root = part.terminals.front();
    std::vector<Frame> stack{{root, Unseen, part.start[root]}};
    std::uint32_t counter = 0;
    order[root] = low[root] = counter++;
    below[root] = terminal[root] ? 1 : 0;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const std::uint32_t x = frame.x;
        if (frame.next < part.start[x + 1]) {
            const std::uint32_t e = part.incident[frame.next++];
            if (e == frame.parentEdge)
                continue;
            const std::uint32_t y = part.Other(e, x);
            if (order[y] == Unseen) {
                order[y] = low[y] = counter++;
                below[y] = terminal[y] ? 1 : 0;
                edges.push_back(e);
                stack.push_back({y, e, part.start[y]});
            } else if (order[y] < order[x]) {
                low[x] = std::min(low[x], order[y]);
                edges.push_back(e);
            }
            continue;
        }
        const std::uint32_t treeEdge = frame.parentEdge;
        stack.pop_back();
        if (stack.empty())
            break;
        const std::uint32_t parent = stack.back().x;
        low[parent] = std::min(low[parent], low[x]);
        below[parent] += below[x];
        if (low[x] < order[parent])
            continue;
        // x's subtree hangs from parent alone: the edges since the tree edge make a block.
        if (below[x] > 0) {
            held[parent] += below[x];
            ++pieces[parent];
        }
        std::vector<std::uint32_t> block;
        while (true) {
            const std::uint32_t e = edges.back();
            edges.pop_back();
            block.push_back(e);
            if (e == treeEdge)
                break;
        }
        // The terminals on each vertex of the block or hanging from it elsewhere: below the
        // others, the pieces they part off; at the parent, everything outside x's subtree.
        std::uint32_t sides = 0;
        for (std::uint32_t e : block)
            for (std::uint32_t end : {part.edges[e].u, part.edges[e].v})
                hanging[end] =
                    end == parent ? total - below[x] : (terminal[end] ? 1 : 0) + held[end];
        for (std::uint32_t e : block)
            for (std::uint32_t end : {part.edges[e].u, part.edges[e].v})
                if (hanging[end] > 0 && !counted[end]) {
                    counted[end] = true;
                    ++sides;
                }
        for (std::uint32_t e : block)
            counted[part.edges[e].u] = counted[part.edges[e].v] = false;
        if (sides >= 2)
            shape.blocks.push_back(BlockPart(part, block, hanging));
    }
    for (std::uint32_t x = 0; x < n; ++x) {
        if (terminal[x] || x == root)
            continue;
        const std::uint32_t rest = total - held[x] > 0 ? 1 : 0;
        if (pieces[x] + rest >= 2)
            shape.parting.push_back(x);
    }
    return shape;
}

// A block with its chains of sites of degree two each made one edge: a cut of three links or
// more holds at most one link of a chain (two would part the chain's sites alone), so the
// search over the sides runs on the sites where chains meet. The reduced edges' link is the
// chain's index in `chains`, each chain its block edges that can fail; every site is a
// terminal when a chain passes through one (the cuts found are checked on the block).
Part SeriesReduced(const Part& block, std::vector<std::vector<std::uint32_t>>& chains)
{
    const std::uint32_t n = block.Size();
    std::vector<bool> inner(n);
    for (std::uint32_t x = 0; x < n; ++x)
        inner[x] = block.start[x + 1] - block.start[x] == 2 &&
                   block.Other(block.incident[block.start[x]], x) !=
                       block.Other(block.incident[block.start[x] + 1], x);
    std::vector<std::uint32_t> kept;
    std::vector<std::uint32_t> local(n, std::numeric_limits<std::uint32_t>::max());
    for (std::uint32_t x = 0; x < n; ++x)
        if (!inner[x]) {
            local[x] = static_cast<std::uint32_t>(kept.size());
            kept.push_back(x);
        }
    Part reduced;
    chains.clear();
    if (kept.empty())
        return reduced;  // a cycle: no cut of three links
    bool terminalInside = false;
    for (std::uint32_t t : block.terminals)
        terminalInside = terminalInside || inner[t];
    for (std::uint32_t x : kept) {
        reduced.vertex.push_back(block.vertex[x]);
        if (terminalInside || std::binary_search(block.terminals.begin(), block.terminals.end(), x))
            reduced.terminals.push_back(local[x]);
    }
    // Each chain from a kept site, along sites of degree two to the next kept one, once.
    std::vector<bool> used(block.edges.size(), false);
    for (std::uint32_t x : kept)
        for (std::uint32_t k = block.start[x]; k < block.start[x + 1]; ++k) {
            std::uint32_t e = block.incident[k];
            if (used[e])
                continue;
            std::vector<std::uint32_t> chain;
            std::uint32_t at = x;
            bool fails = false;
            while (true) {
                used[e] = true;
                if (block.edges[e].fails) {
                    chain.push_back(e);
                    fails = true;
                }
                at = block.Other(e, at);
                if (!inner[at])
                    break;
                const std::uint32_t first = block.incident[block.start[at]];
                e = first == e ? block.incident[block.start[at] + 1] : first;
            }
            reduced.edges.push_back(
                {local[x], local[at], static_cast<std::uint32_t>(chains.size()), fails});
            chains.push_back(std::move(chain));
        }
    IndexEdges(reduced);
    return reduced;
}

// The search itself: what the network allows, and the cuts of one size at a time.
class CutSearch {
public:
    CutSearch(const Network& net, const RunControl& control) : net_(net), control_(control)
    {
        const std::uint32_t n = net.vertexCount;
        terminal_.assign(n, net.sites.empty());
        alive_.assign(n, true);
        for (std::uint32_t x = 0; x < n && !net.sites.empty(); ++x) {
            terminal_[x] = net.sites[x].terminal;
            alive_[x] = net.sites[x].p > 0;
        }
        start_.assign(n + 1, 0);
        for (const Link& link : net.links)
            if (link.p > 0) {
                ++start_[link.u + 1];
                if (link.v != link.u)  // a loop is listed once
                    ++start_[link.v + 1];
            }
        for (std::uint32_t x = 0; x < n; ++x)
            start_[x + 1] += start_[x];
        incident_.resize(start_[n]);
        std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
        for (std::uint32_t i = 0; i < net.links.size(); ++i) {
            const Link& link = net.links[i];
            if (link.p <= 0)
                continue;
            incident_[fill[link.u]++] = i;
            if (link.v != link.u)
                incident_[fill[link.v]++] = i;
        }
        down_.assign(n, false);
        for (std::uint32_t x = 0; x < n; ++x)
            if (terminal_[x])
                terminals_.push_back(x);
        whole_ = BuildPart();
    }

    // False when no failure is needed to part the terminals, or there are none.
    bool Possible() const { return whole_.has_value(); }

    // The vertices of the terminals' part, by network number.
    const std::vector<std::uint32_t>& Reach() const { return whole_->vertex; }

    // The members that can fail: links and sites with q > 0 in the terminals' part.
    std::size_t Members() const
    {
        std::size_t members = 0;
        for (const Edge& edge : whole_->edges)
            members += edge.fails ? 1 : 0;
        for (std::uint32_t x : whole_->vertex)
            members += Fails(x) ? 1 : 0;
        return members;
    }

    // True when some site other than a terminal can fail.
    bool SitesFail() const
    {
        return std::any_of(whole_->vertex.begin(), whole_->vertex.end(),
                           [&](std::uint32_t x) { return Fails(x) && !terminal_[x]; });
    }

    // The smallest number of links (no sites) that part the terminals, or nothing when
    // links that cannot fail join them.
    std::optional<std::size_t> SmallestLinkCut() const
    {
        const Part& part = *whole_;
        SideSearch flows(part, part.edges.size(), control_);
        std::optional<std::size_t> smallest;
        // One flow per other terminal from the first: the smallest is the least of them.
        for (std::size_t t = 1; t < part.terminals.size(); ++t) {
            const std::size_t value =
                flows.SmallestCutBetween(part.terminals.front(), part.terminals[t]);
            if (value <= part.edges.size())
                smallest = std::min(smallest.value_or(value), value);
        }
        return smallest;
    }

    // Adds every minimal cut of exactly `size` members to cuts.
    void Cuts(std::size_t size, std::vector<MinimalCut>& cuts)
    {
        if (size == 1)
            for (std::uint32_t t : terminals_)
                if (Fails(t))
                    Record({}, {t}, cuts);
        std::vector<std::uint32_t> sites;
        SiteSets(*whole_, sites, 0, size, cuts);
    }

private:
    bool Fails(std::uint32_t x) const { return !net_.sites.empty() && net_.sites[x].q > 0; }

    // The part holding the terminals with the sites in down_ gone; nothing when they are
    // apart (or there are none).
    std::optional<Part> BuildPart() const
    {
        if (terminals_.empty())
            return std::nullopt;
        const std::uint32_t n = net_.vertexCount;
        std::vector<bool> seen(n, false);
        std::vector<std::uint32_t> reached{terminals_.front()};
        if (!alive_[reached[0]] || down_[reached[0]])
            return std::nullopt;
        seen[reached[0]] = true;
        for (std::size_t i = 0; i < reached.size(); ++i) {
            const std::uint32_t x = reached[i];
            for (std::uint32_t k = start_[x]; k < start_[x + 1]; ++k) {
                const Link& link = net_.links[incident_[k]];
                const std::uint32_t y = link.u == x ? link.v : link.u;
                if (!seen[y] && alive_[y] && !down_[y]) {
                    seen[y] = true;
                    reached.push_back(y);
                }
            }
        }
        for (std::uint32_t t : terminals_)
            if (!seen[t])
                return std::nullopt;
        std::sort(reached.begin(), reached.end());
        Part part;
        part.vertex = reached;
        std::vector<std::uint32_t> local(n, 0);
        for (std::uint32_t i = 0; i < reached.size(); ++i)
            local[reached[i]] = i;
        for (std::uint32_t i = 0; i < net_.links.size(); ++i) {
            const Link& link = net_.links[i];
            if (link.p > 0 && seen[link.u] && seen[link.v])
                part.edges.push_back(
                    {local[link.u], local[link.v], i, link.q > 0 && link.u != link.v});
        }
        IndexEdges(part);
        for (std::uint32_t t : terminals_)
            part.terminals.push_back(local[t]);
        return part;
    }

    // The cuts of `size` members that hold the sites in `sites` (down_, all needed so far
    // with the terminals still joined in `part`) and sites numbered from `first` on.
    void SiteSets(const Part& part, std::vector<std::uint32_t>& sites, std::uint32_t first,
                  std::size_t size, std::vector<MinimalCut>& cuts)
    {
        if (StopRequested(control_))
            throw Halt();
        const std::size_t left = size - sites.size();
        const PartShape shape = ShapeOfPart(part);
        std::vector<bool> parts(part.Size(), false);
        for (std::uint32_t x : shape.parting)
            parts[x] = true;
        if (left == 1)
            for (std::uint32_t x : shape.parting) {
                const std::uint32_t site = part.vertex[x];
                if (site < first || !Fails(site))
                    continue;
                sites.push_back(site);
                if (SitesNeeded(sites, {}))
                    Record({}, sites, cuts);
                sites.pop_back();
            }
        // A link cut lies within one block and parts the terminals there.
        for (const Part& block : shape.blocks) {
            SideFinder sides(block);
            const auto visit = [&](const LocalCut& local) {
                if (!sides.PartsTerminals(local))
                    return;
                std::vector<std::uint32_t> links;
                for (std::uint32_t e : local)
                    links.push_back(block.edges[e].link);
                std::sort(links.begin(), links.end());
                if (SitesNeeded(sites, links))
                    Record(links, sites, cuts);
            };
            if (left <= 3) {
                LabelledCuts(block, left, visit);
                continue;
            }
            // Each reduced cut stands for every choice of one failing link in each chain.
            std::vector<std::vector<std::uint32_t>> chains;
            const Part reduced = SeriesReduced(block, chains);
            if (reduced.terminals.size() < 2)
                continue;
            SideSearch search(reduced, left, control_);
            search.Run([&](const LocalCut& chosen) {
                std::vector<std::size_t> at(chosen.size(), 0);
                while (true) {
                    LocalCut local;
                    for (std::size_t i = 0; i < chosen.size(); ++i)
                        local.push_back(chains[reduced.edges[chosen[i]].link][at[i]]);
                    std::sort(local.begin(), local.end());
                    visit(local);
                    std::size_t i = 0;
                    while (i < chosen.size() &&
                           ++at[i] == chains[reduced.edges[chosen[i]].link].size())
                        at[i++] = 0;
                    if (i == chosen.size())
                        break;
                }
            });
        }
        if (left < 2)
            return;
        for (std::uint32_t x = 0; x < part.Size(); ++x) {
            const std::uint32_t site = part.vertex[x];
            if (site < first || !Fails(site) || terminal_[site] || parts[x])
                continue;
            down_[site] = true;
            sites.push_back(site);
            if (const std::optional<Part> rest = BuildPart())
                SiteSets(*rest, sites, site + 1, size, cuts);
            sites.pop_back();
            down_[site] = false;
        }
    }

    // The sites joined by the working links but those in `links` (ascending), through sites
    // that work and are not gone.
    VertexSets JoinedWithout(const std::vector<bool>& gone,
                             const std::vector<std::uint32_t>& links) const
    {
        VertexSets sets(net_.vertexCount);
        std::size_t next = 0;
        for (std::uint32_t l = 0; l < net_.links.size(); ++l) {
            if (next < links.size() && links[next] == l) {
                ++next;
                continue;
            }
            const Link& link = net_.links[l];
            if (link.p > 0 && alive_[link.u] && alive_[link.v] && !gone[link.u] && !gone[link.v])
                sets.Join(link.u, link.v);
        }
        return sets;
    }

    // True when each of the sites is needed: with it back (the links still down), the
    // terminals are joined.
    bool SitesNeeded(const std::vector<std::uint32_t>& sites,
                     const std::vector<std::uint32_t>& links) const
    {
        for (std::size_t i = 0; i < sites.size(); ++i) {
            std::vector<bool> gone(net_.vertexCount, false);
            for (std::size_t j = 0; j < sites.size(); ++j)
                gone[sites[j]] = j != i;
            VertexSets sets = JoinedWithout(gone, links);
            const std::uint32_t root = sets.Find(terminals_.front());
            for (std::uint32_t t : terminals_)
                if (sets.Find(t) != root)
                    return false;
        }
        return true;
    }

    // Adds the cut of these links and sites, with its probability and what it cuts off.
    void Record(const std::vector<std::uint32_t>& links, const std::vector<std::uint32_t>& sites,
                std::vector<MinimalCut>& cuts)
    {
        NETREL_ASSERT(!links.empty() || !sites.empty());
        MinimalCut cut{links, sites, 1, {}};
        for (std::uint32_t l : links)
            cut.probability *= net_.links[l].q;
        for (std::uint32_t x : sites)
            cut.probability *= net_.sites[x].q;
        if (sites.empty() && SmallSidesCutOff(cut)) {
            cuts.push_back(std::move(cut));
            return;
        }
        const std::uint32_t n = net_.vertexCount;
        std::vector<bool> gone(n, false);
        for (std::uint32_t x : sites)
            gone[x] = true;
        VertexSets sets = JoinedWithout(gone, links);
        // The main side: the most terminals, then the most sites, then the lowest number.
        std::vector<std::uint32_t> terminalsOf(n, 0), sitesOf(n, 0);
        for (std::uint32_t x : Reach()) {
            if (gone[x])
                continue;
            ++sitesOf[sets.Find(x)];
            terminalsOf[sets.Find(x)] += terminal_[x] ? 1 : 0;
        }
        std::uint32_t main = n;
        for (std::uint32_t x : Reach()) {
            if (gone[x])
                continue;
            const std::uint32_t r = sets.Find(x);
            if (main == n || terminalsOf[r] > terminalsOf[main] ||
                (terminalsOf[r] == terminalsOf[main] && sitesOf[r] > sitesOf[main]))
                main = r;
        }
        for (std::uint32_t x : Reach())
            if (gone[x] ? terminal_[x] : sets.Find(x) != main)
                cut.cutsOff.push_back(x);
        cuts.push_back(std::move(cut));
    }

    // A cut of links alone whose main side is the one its sides' search leaves unexplored
    // (more terminals, or as many and more sites, than every other side): what it cuts off
    // is the sides explored, in the time of those. False, with cut untouched, otherwise.
    bool SmallSidesCutOff(MinimalCut& cut)
    {
        const Part& whole = *whole_;
        if (!wholeSides_) {
            wholeSides_.emplace(whole);
            localEdge_.assign(net_.links.size(), std::numeric_limits<std::uint32_t>::max());
            for (std::uint32_t e = 0; e < whole.edges.size(); ++e)
                localEdge_[whole.edges[e].link] = e;
        }
        LocalCut local;
        for (std::uint32_t l : cut.links) {
            if (localEdge_[l] == std::numeric_limits<std::uint32_t>::max())
                return false;
            local.push_back(localEdge_[l]);
        }
        std::sort(local.begin(), local.end());
        const SideFinder::Sides sides = wholeSides_->Find(local);
        if (!sides.rest)
            return false;
        std::size_t terminals = whole.terminals.size();
        std::size_t size = whole.Size();
        for (const SideFinder::Side& side : sides.found) {
            terminals -= side.terminals;
            size -= side.vertices.size();
        }
        for (const SideFinder::Side& side : sides.found)
            if (side.terminals > terminals ||
                (side.terminals == terminals && side.vertices.size() >= size))
                return false;
        for (const SideFinder::Side& side : sides.found)
            for (std::uint32_t x : side.vertices)
                cut.cutsOff.push_back(whole.vertex[x]);
        std::sort(cut.cutsOff.begin(), cut.cutsOff.end());
        return true;
    }

    const Network& net_;
    const RunControl& control_;
    std::optional<SideFinder> wholeSides_;  // the sides of whole_, once a cut asks
    std::vector<std::uint32_t> localEdge_;  // each link's edge in whole_
    std::vector<bool> terminal_;
    std::vector<bool> alive_;
    std::vector<std::uint32_t> terminals_;
    std::vector<std::uint32_t> start_;  // the network's working links at each vertex
    std::vector<std::uint32_t> incident_;
    std::vector<bool> down_;  // sites taken down by the search
    std::optional<Part> whole_;
};

}  // namespace

CutTable MinimalCuts(const Network& net, std::size_t maxSize, const RunControl& control)
{
    CutTable table;
    CutSearch search(net, control);
    if (!search.Possible())
        return table;
    const std::size_t members = search.Members();
    try {
        // Without links alone below some size, and no sites that could make a smaller
        // cut, the sizes in between are skipped.
        std::optional<std::size_t> linkBound;
        for (std::size_t size = 1; size <= members; ++size) {
            if (maxSize != 0 && size > maxSize)
                break;
            if (maxSize == 0 && table.smallest != 0 && size > table.smallest + 1)
                break;
            if (table.smallest == 0 && size == 4) {
                linkBound = search.SmallestLinkCut();
                if (!search.SitesFail()) {
                    if (!linkBound)
                        break;
                    size = std::max(size, *linkBound);
                    if (maxSize != 0 && size > maxSize)
                        break;
                }
            }
            table.maxSize = size;
            search.Cuts(size, table.cuts);
            if (table.smallest == 0 && !table.cuts.empty())
                table.smallest = size;
        }
    } catch (const Halt&) {
        table.interrupted = true;
    }
    std::sort(table.cuts.begin(), table.cuts.end(), [](const MinimalCut& a, const MinimalCut& b) {
        if (CutSize(a) != CutSize(b))
            return CutSize(a) < CutSize(b);
        if (a.probability != b.probability)
            return a.probability > b.probability;
        if (a.links != b.links)
            return a.links < b.links;
        return a.sites < b.sites;
    });
    if (table.smallest == 0 && !table.cuts.empty())
        table.smallest = CutSize(table.cuts.front());
    return table;
}
