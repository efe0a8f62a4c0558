#include "exact/TreeCounts.h"

#include <omp.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include "exact/FrontierState.h"
#include "exact/ModularArithmetic.h"
#include "platform/Errors.h"

namespace {

using Codec = frontier::KeyCodec<std::uint64_t, 4>;

// The states of one vertex of the elimination tree, over its bag (sorted: slot i holds
// bag[i]); each state's lanes in Montgomery form, lanes() a state.
struct CountTable {
    std::vector<std::uint32_t> bag;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> lanes;
    std::uint32_t forgotten = 0;           // the vertices forgotten below
    std::uint32_t forgottenTerminals = 0;  // of them, terminals
};

// A state's terminal flags (bit l: component l holds a terminal) above its 12 slots of 4
// bits; the state whose terminals are all joined already, which takes every later link
// either way.
constexpr unsigned FlagShift = 48;
constexpr std::uint64_t Joined = ~std::uint64_t{0};

}  // namespace

std::uint32_t MaxCountBagFor(bool terminals)
{
    return terminals ? 12 : 15;
}

namespace {

std::uint32_t SlotOf(const std::vector<std::uint32_t>& bag, std::uint32_t v)
{
    return static_cast<std::uint32_t>(std::lower_bound(bag.begin(), bag.end(), v) - bag.begin());
}

// The sweep for one set of lanes: lane l counts modulo its own prime, with a working link
// weighing weight[l] and a failed one 1.
class LaneSweep {
public:
    // With terminals (net's sites marked so, all perfect): the subgraphs that join them.
    LaneSweep(const Network& net, const EliminationPlan& plan, std::vector<Montgomery> moduli,
              const std::vector<std::uint64_t>& weights, bool terminals, const RunControl& control,
              std::size_t memory)
        : net_(net),
          control_(control),
          memory_(memory),
          moduli_(std::move(moduli)),
          width_(moduli_.size())
    {
        if (terminals) {
            for (const Site& site : net.sites)
                terminal_.push_back(site.terminal ? 1 : 0);
            terminals_ = TerminalCount(net);
        }
        for (std::size_t l = 0; l < width_; ++l) {
            one_.push_back(moduli_[l].In(1));
            weight_.push_back(moduli_[l].In(weights[l]));
        }
        const std::uint32_t n = net.vertexCount;
        std::vector<std::uint32_t> position(n, 0);
        for (std::uint32_t i = 0; i < plan.order.size(); ++i)
            position[plan.order[i]] = i;
        incident_.resize(n);
        for (const Link& link : net.links)
            incident_[position[link.u] < position[link.v] ? link.u : link.v].push_back(&link);
        children_.resize(n);
        for (std::uint32_t v : plan.order)
            (plan.parent[v] == NoParent ? roots_ : children_[plan.parent[v]]).push_back(v);
        total_.assign(width_, 0);
    }

    // The lanes' counts of the connected spanning subgraphs, out of Montgomery form.
    std::vector<std::uint64_t> Run()
    {
        struct Frame {
            std::uint32_t v;
            std::size_t next = 0;
            bool joined = false;
            CountTable table;
        };
        std::vector<Frame> frames;
        frames.emplace_back().v = NoParent;
        while (true) {
            Frame& frame = frames.back();
            const std::vector<std::uint32_t>& below =
                frame.v == NoParent ? roots_ : children_[frame.v];
            if (frame.next < below.size()) {
                frames.emplace_back().v = below[frame.next++];
                continue;
            }
            if (frame.joined)
                held_ -= Bytes(frame.table);
            CountTable table = frame.joined ? std::move(frame.table) : Unit();
            const std::uint32_t v = frame.v;
            frames.pop_back();
            if (frames.empty()) {
                // The roots' join: with terminals, the subgraphs that joined them; else what
                // is left never joined everything.
                for (std::size_t k = 0; k < table.keys.size(); ++k)
                    if (table.keys[k] == Joined)
                        Add(total_.data(), table.lanes.data() + k * width_);
                break;
            }
            table = Eliminate(std::move(table), v);
            Frame& parent = frames.back();
            if (parent.joined) {
                held_ -= Bytes(parent.table);
                parent.table = Join(std::move(parent.table), std::move(table));
            } else {
                parent.table = std::move(table);
                parent.joined = true;
            }
            held_ += Bytes(parent.table);
        }
        std::vector<std::uint64_t> counts(width_);
        for (std::size_t l = 0; l < width_; ++l)
            counts[l] = moduli_[l].Out(total_[l]);
        return counts;
    }

private:
    std::size_t Bytes(const CountTable& table) const
    {
        return (table.keys.capacity() + table.lanes.capacity()) * sizeof(std::uint64_t) +
               table.bag.capacity() * sizeof(std::uint32_t);
    }

    CountTable Unit() const
    {
        CountTable table;
        table.keys.push_back(0);
        table.lanes = one_;
        return table;
    }

    // The lanes of the state key in the table being built, zero when new.
    std::uint64_t* Row(std::uint64_t key)
    {
        const auto [at, added] = rows_.try_emplace(key, keys_.size());
        if (added) {
            keys_.push_back(key);
            lanes_.resize(lanes_.size() + width_, 0);
            const std::size_t bytes =
                held_ + (keys_.capacity() + lanes_.capacity()) * 8 + rows_.size() * 32;
            if (bytes > memory_)
                throw RangeError("the counts would need more than the " +
                                 std::to_string(memory_ / 1000000) + " MB allowed (--memory)");
        }
        return lanes_.data() + at->second * width_;
    }

    // into += from, or into += from * weight lane by lane.
    void Add(std::uint64_t* into, const std::uint64_t* from) const
    {
        for (std::size_t l = 0; l < width_; ++l) {
            const std::uint64_t p = moduli_[l].p;
            const std::uint64_t sum = into[l] + from[l];
            into[l] = sum >= p ? sum - p : sum;
        }
    }
    void AddWeighed(std::uint64_t* into, const std::uint64_t* from) const
    {
        for (std::size_t l = 0; l < width_; ++l) {
            const std::uint64_t p = moduli_[l].p;
            const std::uint64_t sum = into[l] + moduli_[l].Mul(from[l], weight_[l]);
            into[l] = sum >= p ? sum - p : sum;
        }
    }
    void AddProduct(std::uint64_t* into, const std::uint64_t* a, const std::uint64_t* b) const
    {
        for (std::size_t l = 0; l < width_; ++l) {
            const std::uint64_t p = moduli_[l].p;
            const std::uint64_t sum = into[l] + moduli_[l].Mul(a[l], b[l]);
            into[l] = sum >= p ? sum - p : sum;
        }
    }

    // The table built by Row, over in's bag (as the step left it), in its place.
    CountTable Take(CountTable in)
    {
        if ((++swept_ & 15) == 0 && StopRequested(control_))
            throw Stopped();
        in.keys.swap(keys_);
        in.lanes.swap(lanes_);
        keys_.clear();
        lanes_.clear();
        rows_.clear();
        return in;
    }

    CountTable Eliminate(CountTable table, std::uint32_t v)
    {
        if (!std::binary_search(table.bag.begin(), table.bag.end(), v))
            table = Introduce(std::move(table), v);
        for (const Link* link : incident_[v]) {
            const std::uint32_t other = link->u == v ? link->v : link->u;
            if (!std::binary_search(table.bag.begin(), table.bag.end(), other))
                table = Introduce(std::move(table), other);
            table = Connect(std::move(table), *link);
        }
        return Forget(std::move(table), v);
    }

    bool Terminal(std::uint32_t v) const { return !terminal_.empty() && terminal_[v] != 0; }

    std::uint32_t BagTerminals(const std::vector<std::uint32_t>& bag) const
    {
        std::uint32_t count = 0;
        for (std::uint32_t v : bag)
            count += Terminal(v);
        return count;
    }

    // The labels (and their terminal flags) of a state of width slots.
    static std::uint32_t Decode(std::uint64_t key, std::uint32_t width, std::uint8_t* labels)
    {
        Codec::Decode(key, width, labels);
        return static_cast<std::uint32_t>(key >> FlagShift);
    }

    // The key of labels relabelled in order of first occurrence, the flags moved along; Joined
    // once the domain holds every terminal and one component holds them all.
    std::uint64_t Encode(const std::uint8_t* labels, std::uint32_t width, std::uint32_t flags,
                         std::uint32_t domainTerminals) const
    {
        if (!terminal_.empty() && domainTerminals == terminals_ && flags != 0 &&
            (flags & (flags - 1)) == 0)
            return Joined;
        std::uint8_t map[32];
        std::fill(std::begin(map), std::end(map), 0xff);
        std::uint32_t next = 0;
        std::uint64_t key = 0;
        std::uint32_t moved = 0;
        for (std::uint32_t i = 0; i < width; ++i) {
            if (map[labels[i]] == 0xff) {
                map[labels[i]] = static_cast<std::uint8_t>(next);
                moved |= ((flags >> labels[i]) & 1u) << next;
                ++next;
            }
            key |= std::uint64_t{map[labels[i]]} << (4 * i);
        }
        return key | std::uint64_t{moved} << FlagShift;
    }

    // u in its own component.
    CountTable Introduce(CountTable in, std::uint32_t u)
    {
        const std::uint32_t at = SlotOf(in.bag, u);
        const auto width = static_cast<std::uint32_t>(in.bag.size());
        const std::uint32_t domain = in.forgottenTerminals + BagTerminals(in.bag) + Terminal(u);
        for (std::size_t k = 0; k < in.keys.size(); ++k) {
            const std::uint64_t* from = in.lanes.data() + k * width_;
            if (in.keys[k] == Joined) {
                Add(Row(Joined), from);
                continue;
            }
            std::uint8_t old[16];
            std::uint8_t labels[16];
            const std::uint32_t flags = Decode(in.keys[k], width, old);
            std::uint32_t blocks = 0;
            for (std::uint32_t i = 0; i < width; ++i) {
                labels[i + (i >= at)] = old[i];
                blocks = std::max<std::uint32_t>(blocks, old[i] + 1u);
            }
            labels[at] = static_cast<std::uint8_t>(blocks);
            Add(Row(Encode(labels, width + 1, flags | std::uint32_t{Terminal(u)} << blocks,
                           domain)),
                from);
        }
        in.bag.insert(in.bag.begin() + at, u);
        return Take(std::move(in));
    }

    // The link failed (weight 1) or working (weight x): its ends' components merge.
    CountTable Connect(CountTable in, const Link& link)
    {
        const std::uint32_t a = SlotOf(in.bag, link.u);
        const std::uint32_t b = SlotOf(in.bag, link.v);
        const auto width = static_cast<std::uint32_t>(in.bag.size());
        const std::uint32_t domain = in.forgottenTerminals + BagTerminals(in.bag);
        for (std::size_t k = 0; k < in.keys.size(); ++k) {
            const std::uint64_t* from = in.lanes.data() + k * width_;
            Add(Row(in.keys[k]), from);
            std::uint8_t labels[16];
            const std::uint32_t flags =
                in.keys[k] == Joined ? 0 : Decode(in.keys[k], width, labels);
            if (in.keys[k] == Joined || labels[a] == labels[b]) {
                AddWeighed(Row(in.keys[k]), from);
                continue;
            }
            const std::uint8_t low = std::min(labels[a], labels[b]);
            const std::uint8_t high = std::max(labels[a], labels[b]);
            for (std::uint32_t i = 0; i < width; ++i)
                if (labels[i] == high)
                    labels[i] = low;
            const std::uint32_t merged = flags | ((flags >> high) & 1u) << low;
            AddWeighed(Row(Encode(labels, width, merged, domain)), from);
        }
        return Take(std::move(in));
    }

    // A component that closes with u is cut off: the end of the state if it holds a
    // terminal, or (all sites) unless it was everything, when it counts.
    CountTable Forget(CountTable in, std::uint32_t u)
    {
        const std::uint32_t at = SlotOf(in.bag, u);
        const auto width = static_cast<std::uint32_t>(in.bag.size());
        const bool whole = in.forgotten + width == net_.vertexCount && width == 1;
        const std::uint32_t domain = in.forgottenTerminals + BagTerminals(in.bag);
        for (std::size_t k = 0; k < in.keys.size(); ++k) {
            const std::uint64_t* from = in.lanes.data() + k * width_;
            if (in.keys[k] == Joined) {
                Add(Row(Joined), from);
                continue;
            }
            std::uint8_t labels[16] = {};
            const std::uint32_t flags = Decode(in.keys[k], width, labels);
            bool alone = true;
            for (std::uint32_t i = 0; i < width && alone; ++i)
                alone = i == at || labels[i] != labels[at];
            if (alone && terminal_.empty()) {
                if (whole)
                    Add(total_.data(), from);
                continue;
            }
            if (alone && ((flags >> labels[at]) & 1u) != 0)
                continue;  // a terminal cut off from the others
            for (std::uint32_t i = at; i + 1 < width; ++i)
                labels[i] = labels[i + 1];
            Add(Row(Encode(labels, width - 1, flags, domain)), from);
        }
        in.forgottenTerminals += Terminal(u);
        ++in.forgotten;
        in.bag.erase(in.bag.begin() + at);
        return Take(std::move(in));
    }

    // Every pair of states: a vertex of both bags joins the components holding it on both
    // sides; the counts multiply.
    CountTable Join(CountTable a, CountTable b)
    {
        std::vector<std::uint32_t> bag;
        std::set_union(a.bag.begin(), a.bag.end(), b.bag.begin(), b.bag.end(),
                       std::back_inserter(bag));
        const auto width = static_cast<std::uint32_t>(bag.size());
        const auto wa = static_cast<std::uint32_t>(a.bag.size());
        const auto wb = static_cast<std::uint32_t>(b.bag.size());
        const std::uint32_t domain =
            a.forgottenTerminals + b.forgottenTerminals + BagTerminals(bag);
        std::uint8_t fromA[16];
        std::uint8_t fromB[16];
        std::fill(std::begin(fromA), std::end(fromA), 0xff);
        std::fill(std::begin(fromB), std::end(fromB), 0xff);
        for (std::uint32_t i = 0; i < wa; ++i)
            fromA[SlotOf(bag, a.bag[i])] = static_cast<std::uint8_t>(i);
        for (std::uint32_t i = 0; i < wb; ++i)
            fromB[SlotOf(bag, b.bag[i])] = static_cast<std::uint8_t>(i);
        for (std::size_t x = 0; x < a.keys.size(); ++x) {
            std::uint8_t la[16];
            const std::uint32_t flagsA = a.keys[x] == Joined ? 0 : Decode(a.keys[x], wa, la);
            std::uint32_t blocksA = 0;
            for (std::uint32_t i = 0; i < wa && a.keys[x] != Joined; ++i)
                blocksA = std::max<std::uint32_t>(blocksA, la[i] + 1u);
            for (std::size_t y = 0; y < b.keys.size(); ++y) {
                const std::uint64_t* lanesA = a.lanes.data() + x * width_;
                const std::uint64_t* lanesB = b.lanes.data() + y * width_;
                if (a.keys[x] == Joined || b.keys[y] == Joined) {
                    AddProduct(Row(Joined), lanesA, lanesB);
                    continue;
                }
                std::uint8_t lb[16];
                const std::uint32_t flagsB = Decode(b.keys[y], wb, lb);
                std::uint32_t blocksB = 0;
                for (std::uint32_t i = 0; i < wb; ++i)
                    blocksB = std::max<std::uint32_t>(blocksB, lb[i] + 1u);
                // a's labels, then b's above them, joined at the common vertices.
                std::uint8_t parent[32];
                for (std::uint32_t l = 0; l < blocksA + blocksB; ++l)
                    parent[l] = static_cast<std::uint8_t>(l);
                const auto find = [&parent](std::uint8_t l) {
                    while (parent[l] != l)
                        l = parent[l] = parent[parent[l]];
                    return l;
                };
                for (std::uint32_t k = 0; k < width; ++k) {
                    if (fromA[k] != 0xff && fromB[k] != 0xff) {
                        const std::uint8_t p = find(la[fromA[k]]);
                        const std::uint8_t q =
                            find(static_cast<std::uint8_t>(blocksA + lb[fromB[k]]));
                        parent[std::max(p, q)] = std::min(p, q);
                    }
                }
                std::uint8_t labels[16];
                for (std::uint32_t k = 0; k < width; ++k)
                    labels[k] = fromA[k] != 0xff
                                    ? find(la[fromA[k]])
                                    : find(static_cast<std::uint8_t>(blocksA + lb[fromB[k]]));
                std::uint32_t flags = 0;
                for (std::uint32_t l = 0; l < blocksA; ++l)
                    flags |= ((flagsA >> l) & 1u) << find(static_cast<std::uint8_t>(l));
                for (std::uint32_t l = 0; l < blocksB; ++l)
                    flags |= ((flagsB >> l) & 1u) << find(static_cast<std::uint8_t>(blocksA + l));
                AddProduct(Row(Encode(labels, width, flags, domain)), lanesA, lanesB);
            }
        }
        a.bag = std::move(bag);
        a.forgotten += b.forgotten;
        a.forgottenTerminals += b.forgottenTerminals;
        return Take(std::move(a));
    }

    const Network& net_;
    const RunControl& control_;
    std::size_t memory_;
    std::vector<Montgomery> moduli_;
    std::size_t width_;  // lanes
    std::vector<std::uint64_t> one_;
    std::vector<std::uint64_t> weight_;
    std::vector<std::vector<const Link*>> incident_;  // links swept at each vertex
    std::vector<std::vector<std::uint32_t>> children_;
    std::vector<std::uint32_t> roots_;
    std::unordered_map<std::uint64_t, std::size_t> rows_;  // the table being built
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint64_t> lanes_;
    std::vector<std::uint64_t> total_;
    std::vector<char> terminal_;  // [vertex]; empty for all sites
    std::uint32_t terminals_ = 0;
    std::size_t held_ = 0;
    std::uint64_t swept_ = 0;
};

void CheckReach(const EliminationPlan& plan, bool terminals)
{
    const std::uint32_t reach = MaxCountBagFor(terminals);
    if (plan.width + 1 > reach)
        throw RangeError("a tree decomposition of width " + std::to_string(plan.width) +
                         " is wider than the counts reach (" + std::to_string(reach - 1) +
                         (terminals ? " with terminals)" : ")"));
}

// Runs sweep(first, last, memory) for the groups [first, last) of count jobs that the
// threads share, a group and an equal share of the memory limit a thread; rethrows what any
// of them threw.
template <class Sweep>
void Shared(std::size_t count, const RunControl& control, Sweep&& sweep)
{
    const auto threads = static_cast<std::size_t>(
        std::max<int>(1, std::min<int>(ThreadsFor(control), static_cast<int>(count))));
    const std::size_t memory = MemoryFor(control) / threads;
    ParallelFailure failure;
#pragma omp parallel for num_threads(static_cast <int>(threads)) schedule(static, 1)
    for (std::size_t t = 0; t < threads; ++t)
        failure.Run([&] { sweep(count * t / threads, count * (t + 1) / threads, memory); });
    failure.Rethrow();
}

}  // namespace

Count TreeConnectedCount(const Network& net, const EliminationPlan& plan, const RunControl& control)
{
    CheckReach(plan, false);
    const std::size_t m = net.links.size();
    const std::vector<std::uint64_t> primes = PrimesBelow2To61(m / 61 + 1);
    std::vector<std::uint64_t> residues(primes.size());
    Shared(primes.size(), control, [&](std::size_t first, std::size_t last, std::size_t memory) {
        std::vector<Montgomery> moduli;
        for (std::size_t i = first; i < last; ++i)
            moduli.emplace_back(primes[i]);
        const std::vector<std::uint64_t> ones(last - first, 1);
        const std::vector<std::uint64_t> found =
            LaneSweep(net, plan, std::move(moduli), ones, false, control, memory).Run();
        std::copy(found.begin(), found.end(),
                  residues.begin() + static_cast<std::ptrdiff_t>(first));
    });
    return FromResidues(residues, primes, m / 64 + 1);
}

std::vector<Count> TreePolynomialCounts(const Network& net, const EliminationPlan& plan,
                                        const RunControl& control)
{
    const bool terminals = !AllTerminal(net);
    CheckReach(plan, terminals);
    const std::size_t m = net.links.size();
    const std::vector<std::uint64_t> primes = PrimesBelow2To61(m / 61 + 1);
    std::vector<std::vector<std::uint64_t>> coefficients(primes.size());  // [prime][k]
    std::vector<std::uint64_t> points(m + 1);
    for (std::size_t x = 0; x <= m; ++x)
        points[x] = x;
    Shared(primes.size(), control, [&](std::size_t first, std::size_t last, std::size_t memory) {
        for (std::size_t i = first; i < last; ++i) {
            const std::vector<Montgomery> moduli(m + 1, Montgomery(primes[i]));
            coefficients[i] = CoefficientsFromValues(
                LaneSweep(net, plan, moduli, points, terminals, control, memory).Run(), primes[i]);
        }
    });
    std::vector<Count> counts;
    std::vector<std::uint64_t> column(primes.size());
    for (std::size_t k = 0; k <= m; ++k) {
        for (std::size_t i = 0; i < primes.size(); ++i)
            column[i] = coefficients[i][k];
        counts.push_back(FromResidues(column, primes, m / 64 + 1));
    }
    return counts;
}
