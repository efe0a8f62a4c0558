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
    std::uint32_t forgotten = 0;  // the vertices forgotten below
};

std::uint32_t SlotOf(const std::vector<std::uint32_t>& bag, std::uint32_t v)
{
    return static_cast<std::uint32_t>(std::lower_bound(bag.begin(), bag.end(), v) - bag.begin());
}

// The sweep for one set of lanes: lane l counts modulo its own prime, with a working link
// weighing weight[l] and a failed one 1.
class LaneSweep {
public:
    LaneSweep(const Network& net, const EliminationPlan& plan, std::vector<Montgomery> moduli,
              const std::vector<std::uint64_t>& weights, const RunControl& control,
              std::size_t memory)
        : net_(net),
          control_(control),
          memory_(memory),
          moduli_(std::move(moduli)),
          width_(moduli_.size())
    {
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
            if (frames.empty())
                break;  // the roots' join: what is left of it never joined everything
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

    // The table built by Row, over bag.
    CountTable Take(std::vector<std::uint32_t> bag, std::uint32_t forgotten)
    {
        if ((++swept_ & 15) == 0 && StopRequested(control_))
            throw Stopped();
        CountTable table;
        table.bag = std::move(bag);
        table.forgotten = forgotten;
        table.keys.swap(keys_);
        table.lanes.swap(lanes_);
        rows_.clear();
        return table;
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

    // u in its own component.
    CountTable Introduce(CountTable in, std::uint32_t u)
    {
        const std::uint32_t at = SlotOf(in.bag, u);
        const auto width = static_cast<std::uint32_t>(in.bag.size());
        for (std::size_t k = 0; k < in.keys.size(); ++k) {
            std::uint8_t old[16];
            std::uint8_t labels[16];
            const std::uint32_t blocks = Codec::Decode(in.keys[k], width, old);
            for (std::uint32_t i = 0; i < width; ++i)
                labels[i + (i >= at)] = old[i];
            labels[at] = static_cast<std::uint8_t>(blocks);
            Add(Row(Codec::Encode(labels, width + 1)), in.lanes.data() + k * width_);
        }
        in.bag.insert(in.bag.begin() + at, u);
        return Take(std::move(in.bag), in.forgotten);
    }

    // The link failed (weight 1) or working (weight x): its ends' components merge.
    CountTable Connect(CountTable in, const Link& link)
    {
        const std::uint32_t a = SlotOf(in.bag, link.u);
        const std::uint32_t b = SlotOf(in.bag, link.v);
        const auto width = static_cast<std::uint32_t>(in.bag.size());
        for (std::size_t k = 0; k < in.keys.size(); ++k) {
            const std::uint64_t* from = in.lanes.data() + k * width_;
            std::uint8_t labels[16];
            Codec::Decode(in.keys[k], width, labels);
            const std::uint8_t la = labels[a];
            const std::uint8_t lb = labels[b];
            Add(Row(in.keys[k]), from);
            if (la == lb) {
                AddWeighed(Row(in.keys[k]), from);
                continue;
            }
            for (std::uint32_t i = 0; i < width; ++i)
                if (labels[i] == std::max(la, lb))
                    labels[i] = std::min(la, lb);
            const std::uint64_t merged = Codec::Encode(labels, width);
            AddWeighed(Row(merged), in.lanes.data() + k * width_);
        }
        return Take(std::move(in.bag), in.forgotten);
    }

    // A component that closes with u is cut off, unless it was everything: then it counts.
    CountTable Forget(CountTable in, std::uint32_t u)
    {
        const std::uint32_t at = SlotOf(in.bag, u);
        const auto width = static_cast<std::uint32_t>(in.bag.size());
        const bool whole = in.forgotten + width == net_.vertexCount && width == 1;
        for (std::size_t k = 0; k < in.keys.size(); ++k) {
            std::uint8_t labels[16];
            Codec::Decode(in.keys[k], width, labels);
            bool alone = true;
            for (std::uint32_t i = 0; i < width && alone; ++i)
                alone = i == at || labels[i] != labels[at];
            if (alone) {
                if (whole)
                    Add(total_.data(), in.lanes.data() + k * width_);
                continue;
            }
            for (std::uint32_t i = at; i + 1 < width; ++i)
                labels[i] = labels[i + 1];
            Add(Row(Codec::Encode(labels, width - 1)), in.lanes.data() + k * width_);
        }
        in.bag.erase(in.bag.begin() + at);
        return Take(std::move(in.bag), in.forgotten + 1);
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
            const std::uint32_t blocksA = Codec::Decode(a.keys[x], wa, la);
            for (std::size_t y = 0; y < b.keys.size(); ++y) {
                std::uint8_t lb[16];
                const std::uint32_t blocksB = Codec::Decode(b.keys[y], wb, lb);
                // a's labels, then b's above them, joined at the common vertices.
                std::uint8_t parent[32];
                for (std::uint32_t l = 0; l < blocksA + blocksB; ++l)
                    parent[l] = static_cast<std::uint8_t>(l);
                const auto find = [&parent](std::uint8_t l) {
                    while (parent[l] != l)
                        l = parent[l] = parent[parent[l]];
                    return l;
                };
                std::uint8_t labels[16];
                for (std::uint32_t k = 0; k < width; ++k) {
                    if (fromA[k] != 0xff && fromB[k] != 0xff) {
                        const std::uint8_t p = find(la[fromA[k]]);
                        const std::uint8_t q =
                            find(static_cast<std::uint8_t>(blocksA + lb[fromB[k]]));
                        parent[std::max(p, q)] = std::min(p, q);
                    }
                }
                for (std::uint32_t k = 0; k < width; ++k)
                    labels[k] = fromA[k] != 0xff
                                    ? find(la[fromA[k]])
                                    : find(static_cast<std::uint8_t>(blocksA + lb[fromB[k]]));
                AddProduct(Row(Codec::Encode(labels, width)), a.lanes.data() + x * width_,
                           b.lanes.data() + y * width_);
            }
        }
        return Take(std::move(bag), a.forgotten + b.forgotten);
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
    std::size_t held_ = 0;
    std::uint64_t swept_ = 0;
};

void CheckReach(const EliminationPlan& plan)
{
    if (plan.width + 1 > MaxCountBag)
        throw RangeError("a tree decomposition of width " + std::to_string(plan.width) +
                         " is wider than the counts reach (" + std::to_string(MaxCountBag - 1) +
                         ")");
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
    CheckReach(plan);
    const std::size_t m = net.links.size();
    const std::vector<std::uint64_t> primes = PrimesBelow2To61(m / 61 + 1);
    std::vector<std::uint64_t> residues(primes.size());
    Shared(primes.size(), control, [&](std::size_t first, std::size_t last, std::size_t memory) {
        std::vector<Montgomery> moduli;
        for (std::size_t i = first; i < last; ++i)
            moduli.emplace_back(primes[i]);
        const std::vector<std::uint64_t> ones(last - first, 1);
        const std::vector<std::uint64_t> found =
            LaneSweep(net, plan, std::move(moduli), ones, control, memory).Run();
        std::copy(found.begin(), found.end(),
                  residues.begin() + static_cast<std::ptrdiff_t>(first));
    });
    return FromResidues(residues, primes, m / 64 + 1);
}

std::vector<Count> TreePolynomialCounts(const Network& net, const EliminationPlan& plan,
                                        const RunControl& control)
{
    CheckReach(plan);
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
                LaneSweep(net, plan, moduli, points, control, memory).Run(), primes[i]);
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
