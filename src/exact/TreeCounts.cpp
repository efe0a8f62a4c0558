#include "exact/TreeCounts.h"

#include <omp.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "exact/FrontierState.h"
#include "exact/ModularArithmetic.h"
#include "exact/TreeStates.h"
#include "platform/Errors.h"

namespace {

using tree::SlotOf;

// The states of one vertex of the elimination tree, over its bag (sorted: slot i holds
// bag[i]), and each state's lanes in Montgomery form, one after the other.
struct CountTable {
    std::vector<std::uint32_t> bag;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> lanes;
    std::uint32_t forgotten = 0;           // the vertices forgotten below
    std::uint32_t forgottenTerminals = 0;  // of them, terminals
};

// The state whose terminals are all joined already, which takes every later link either way
// (no partition's key: its slots would hold labels of 15).
constexpr std::uint64_t Joined = ~std::uint64_t{0};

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
          width_(moduli_.size()),
          walk_(tree::WalkOf(net, plan))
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
        total_.assign(width_, 0);
    }

    // The lanes' counts of the connected spanning subgraphs (with terminals, of the subgraphs
    // that join them), out of Montgomery form.
    std::vector<std::uint64_t> Run()
    {
        const CountTable roots = tree::SweepEliminationTree<CountTable>(
            walk_, [this] { return Unit(); },
            [](std::uint32_t) -> const CountTable* { return nullptr; },
            [this](CountTable table, std::uint32_t v) { return Eliminate(std::move(table), v); },
            [this](CountTable a, CountTable b) { return Join(std::move(a), std::move(b)); },
            [this](const CountTable& table) { return Bytes(table); }, held_);
        // The roots' join: with terminals, the subgraphs that joined them; else what is left
        // never joined everything (the whole network counted when its last vertex went).
        for (std::size_t k = 0; k < roots.keys.size(); ++k)
            if (roots.keys[k] == Joined)
                Add(total_.data(), roots.lanes.data() + k * width_);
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
                held_ + inHand_ + (keys_.capacity() + lanes_.capacity()) * 8 + rows_.size() * 32;
            if (bytes > memory_)
                throw RangeError("the counts would need more than the " +
                                 std::to_string(MemoryFor(control_) / 1000000) +
                                 " MB allowed (--memory)");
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
        return tree::Eliminate(
            std::move(table), v, walk_.incident[v],
            [this](CountTable t, std::uint32_t u) { return Introduce(std::move(t), u); },
            [this](CountTable t, const Link& link) { return Connect(std::move(t), link); },
            [this](CountTable t, std::uint32_t u) { return Forget(std::move(t), u); });
    }

    bool Terminal(std::uint32_t v) const { return !terminal_.empty() && terminal_[v] != 0; }

    std::uint32_t BagTerminals(const std::vector<std::uint32_t>& bag) const
    {
        std::uint32_t count = 0;
        for (std::uint32_t v : bag)
            count += Terminal(v);
        return count;
    }

    // The labels (and with terminals, their flags) of a state of width slots.
    std::uint32_t Decode(std::uint64_t key, std::uint32_t width, std::uint8_t* labels) const
    {
        return tree::Decode(key, width, labels, !terminal_.empty());
    }

    // The key of labels with flags; Joined once the domain holds every terminal and one
    // component holds them all.
    std::uint64_t Encode(const std::uint8_t* labels, std::uint32_t width, std::uint32_t flags,
                         std::uint32_t domainTerminals) const
    {
        if (!terminal_.empty() && domainTerminals == terminals_ && flags != 0 &&
            (flags & (flags - 1)) == 0)
            return Joined;
        return tree::Encode(labels, width, flags, !terminal_.empty());
    }

    // u in its own component.
    CountTable Introduce(CountTable in, std::uint32_t u)
    {
        inHand_ = Bytes(in);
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
            const std::uint32_t blocks = tree::WithSlotAt(old, width, at, labels);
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
        inHand_ = Bytes(in);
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
            const std::uint8_t high = std::max(labels[a], labels[b]);
            std::uint32_t merged = frontier::WithoutBit(flags, high);
            merged |= ((flags >> high) & 1u) << std::min(labels[a], labels[b]);
            tree::MergeLabels(labels, width, labels[a], labels[b]);
            AddWeighed(Row(Encode(labels, width, merged, domain)), from);
        }
        return Take(std::move(in));
    }

    // A component that closes with u is cut off: the end of the state if it holds a
    // terminal, or (all sites) unless it was everything, when it counts.
    CountTable Forget(CountTable in, std::uint32_t u)
    {
        inHand_ = Bytes(in);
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
            tree::WithoutSlot(labels, width, at);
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
        inHand_ = Bytes(a) + Bytes(b);
        const tree::Union u(a.bag, b.bag);
        const std::uint32_t domain =
            a.forgottenTerminals + b.forgottenTerminals + BagTerminals(u.bag);
        const bool flagged = !terminal_.empty();
        for (std::size_t x = 0; x < a.keys.size(); ++x) {
            const tree::Side sa = tree::Decoded(a.keys[x], u.wa, u.inA, flagged);
            for (std::size_t y = 0; y < b.keys.size(); ++y) {
                const std::uint64_t* lanesA = a.lanes.data() + x * width_;
                const std::uint64_t* lanesB = b.lanes.data() + y * width_;
                if (a.keys[x] == Joined || b.keys[y] == Joined) {
                    AddProduct(Row(Joined), lanesA, lanesB);
                    continue;
                }
                std::uint8_t labels[16];
                std::uint32_t flags = 0;
                tree::JoinPair(u, sa, tree::Decoded(b.keys[y], u.wb, u.inB, flagged), labels,
                               flags);
                AddProduct(Row(Encode(labels, u.width, flags, domain)), lanesA, lanesB);
            }
        }
        a.bag = u.bag;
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
    tree::Walk walk_;
    std::unordered_map<std::uint64_t, std::size_t> rows_;  // the table being built
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint64_t> lanes_;
    std::vector<std::uint64_t> total_;
    std::vector<char> terminal_;  // [vertex]; empty for all sites
    std::uint32_t terminals_ = 0;
    std::size_t held_ = 0;    // the tables waiting on the path
    std::size_t inHand_ = 0;  // the tables a step reads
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

std::uint32_t MaxCountBagFor(bool terminals)
{
    return terminals ? 12 : 15;
}

Count TreeConnectedCount(const Network& net, const EliminationPlan& plan, const RunControl& control)
{
    const bool terminals = !AllTerminal(net);
    CheckReach(plan, terminals);
    const std::size_t m = net.links.size();
    const std::vector<std::uint64_t> primes = PrimesBelow2To61(m / 61 + 1);
    std::vector<std::uint64_t> residues(primes.size());
    Shared(primes.size(), control, [&](std::size_t first, std::size_t last, std::size_t memory) {
        std::vector<Montgomery> moduli;
        for (std::size_t i = first; i < last; ++i)
            moduli.emplace_back(primes[i]);
        const std::vector<std::uint64_t> ones(last - first, 1);
        const std::vector<std::uint64_t> found =
            LaneSweep(net, plan, std::move(moduli), ones, terminals, control, memory).Run();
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
    // Every prime's m + 1 coefficients are held until the digits are put together, beside
    // the counts made of them and the caller's copy.
    const double residues = 8.0 * static_cast<double>(m / 61 + 1) * static_cast<double>(m + 1);
    const double counts = 8.0 * static_cast<double>(m + 1) * static_cast<double>(m / 64 + 1);
    if (residues + 2 * counts > static_cast<double>(MemoryFor(control)))
        throw RangeError("the polynomial's counts would need " +
                         std::to_string(static_cast<long long>((residues + 2 * counts) / 1e6)) +
                         " MB, more than the " + std::to_string(MemoryFor(control) / 1000000) +
                         " MB allowed (--memory)");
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
    std::vector<Count> found;
    std::vector<std::uint64_t> column(primes.size());
    for (std::size_t k = 0; k <= m; ++k) {
        for (std::size_t i = 0; i < primes.size(); ++i)
            column[i] = coefficients[i][k];
        found.push_back(FromResidues(column, primes, m / 64 + 1));
    }
    return found;
}
