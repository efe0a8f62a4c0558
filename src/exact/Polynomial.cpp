#include "exact/Polynomial.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "exact/Decomposition.h"
#include "exact/FrontierMoves.h"
#include "exact/FrontierPlan.h"
#include "exact/FrontierState.h"
#include "exact/FrontierSweep.h"
#include "exact/ModularArithmetic.h"
#include "exact/Shards.h"
#include "exact/SubsetCounts.h"
#include "exact/TreeCounts.h"
#include "exact/TreeEngine.h"
#include "platform/Errors.h"

namespace {

// Counts by number of working links, N_low .. N_degree, each of `words` words, for a row of
// states side by side.
struct Counts {
    std::size_t low = 0;
    std::size_t degree = 0;
    std::size_t words = 1;
    std::vector<std::uint64_t> data;

    std::size_t Stride() const { return (degree - low + 1) * words; }
    std::uint64_t* Row(std::size_t i) { return data.data() + i * Stride(); }
    const std::uint64_t* Row(std::size_t i) const { return data.data() + i * Stride(); }
};

// The counts of degree below top (a single row) times (1 + x): each subgraph counted takes
// one more link or not.
void TakeOrNot(Counts& counts, std::size_t top)
{
    for (std::size_t k = top; k-- > 0;)
        AddWords(counts.Row(0) + (k + 1) * counts.words, counts.words,
                 counts.Row(0) + k * counts.words, counts.words);
}

// Adds the counts `from` (a row of source) into the row `into` of target, shifted up by
// `shift` working links. Counts below target.low are zero wherever a state survives.
void Send(const Counts& source, const std::uint64_t* from, const Counts& target,
          std::uint64_t* into, std::size_t shift)
{
    for (std::size_t t = std::max(target.low, source.low + shift); t <= source.degree + shift; ++t)
        AddWords(into + (t - target.low) * target.words, target.words,
                 from + (t - shift - source.low) * source.words, source.words);
}

// ---- The number of connected spanning subgraphs: one count a state ---------------------

// A successor of a state: its key, the state it came from, and the links within one
// component on the way, each of which doubles the count (working or not, it changes nothing).
struct CountEntry {
    std::uint64_t key;
    std::uint32_t source;
    std::uint32_t doublings;
};

// into (words words) += from * 2^doublings; the sum fits (so the words of from that would
// move past the last are 0).
void AddShifted(std::uint64_t* into, const std::uint64_t* from, std::size_t words,
                std::uint32_t doublings)
{
    const std::size_t skip = doublings / 64;
    const std::uint32_t bits = doublings % 64;
    std::uint64_t carry = 0;
    std::uint64_t spill = 0;  // the bits shifted out of the word below
    for (std::size_t w = skip; w < words; ++w) {
        const std::uint64_t word = from[w - skip];
        const std::uint64_t shifted = bits == 0 ? word : (word << bits) | spill;
        spill = bits == 0 ? 0 : word >> (64 - bits);
        const DoubleWord sum = static_cast<DoubleWord>(into[w]) + shifted + carry;
        into[w] = static_cast<std::uint64_t>(sum);
        carry = static_cast<std::uint64_t>(sum >> 64);
    }
}

// A state that has joined what must be joined, found while sweeping a group: the state it
// came from, and the doublings of its count (the links within one component on the way, and
// every link still to come: joined, a state counts them either way).
struct CountSuccess {
    std::uint32_t source;
    std::uint32_t doublings;
};

// The count sweep over one group of steps: each state's successors, by part of their hash,
// by a frontier rule (all-terminal, or the terminals'), which carries the doublings on the
// way. The links swept so far in the group ride along in the value's upper half: a rule that
// succeeds before the plan's last link (the terminals joined) leaves the links after it free.
template <class Rule>
class CountExpander {
public:
    using Value = std::uint32_t;  // the doublings so far, and the group's links swept << 16
    static constexpr bool SplitsFreeLinks = false;

    CountExpander(const Rule& rule, const FrontierStep* first, const FrontierStep* end,
                  std::size_t linksLeft, bool endsPlan, unsigned partShift,
                  std::vector<std::vector<CountEntry>>& buckets,
                  std::vector<CountSuccess>& connected)
        : endsPlan(endsPlan),
          rule_(rule),
          end_(end),
          first_(first),
          linksLeft_(static_cast<std::uint32_t>(linksLeft)),
          partShift_(partShift),
          buckets_(buckets),
          connected_(connected)
    {
    }

    void Expand(std::uint64_t key, std::uint32_t width, std::uint32_t source)
    {
        source_ = source;
        rule_.Expand(first_, end_, key, width, Value{0}, *this);
    }

    // What the rule asks of its sinks. A link within one component doubles the count; a link
    // that fails or works leaves it as it is, as does a site (each works).
    static Value Times(Value value, double) { return value; }
    static Value Free(Value value) { return value + 1 + Swept; }
    static Value LinkFails(Value value, double) { return value + Swept; }
    static Value LinkWorks(Value value, double) { return value + Swept; }
    void Success(Value value)
    {
        connected_.push_back({source_, (value & (Swept - 1)) + linksLeft_ - (value >> 16)});
    }
    void Failure(Value) {}
    void Emit(std::uint64_t key, std::uint64_t hash, Value value)
    {
        buckets_[partShift_ >= 64 ? 0 : static_cast<std::size_t>(hash >> partShift_)].push_back(
            {key, source_, value & (Swept - 1)});
    }

    bool endsPlan;  // the group holds the plan's last link

private:
    static constexpr Value Swept = 1u << 16;

    const Rule& rule_;
    const FrontierStep* end_;
    const FrontierStep* first_;
    std::uint32_t linksLeft_;  // the plan's links from the group's first on
    unsigned partShift_;
    std::vector<std::vector<CountEntry>>& buckets_;
    std::vector<CountSuccess>& connected_;
    std::uint32_t source_ = 0;
};

using CountCodec = frontier::KeyCodec<std::uint64_t, 4>;

// Several processes sharing the count's layers (part p of a layer held by process p mod
// ranks), or one alone: what they agree on, and the successors they send each other.
class CountShards {
public:
    explicit CountShards(const RunControl& control)
        : shards_(control.distribution != nullptr && control.distribution->ranks > 1
                      ? control.distribution
                      : nullptr),
          rank_(shards_ != nullptr ? static_cast<std::size_t>(shards_->rank) : 0),
          ranks_(shards_ != nullptr ? static_cast<std::size_t>(shards_->ranks) : 1)
    {
    }

    bool Shared() const { return shards_ != nullptr; }
    bool First() const { return rank_ == 0; }
    // The parts of parts this process holds.
    std::vector<std::size_t> Held(std::size_t parts) const { return HeldParts(shards_, parts); }

    // The largest, and the sum, of value over the processes.
    double Most(double value) const { return MostOverProcesses(shards_, value); }
    double Total(double value) const { return SumOverProcesses(shards_, value); }

    // The sum of every process's counts of `words` words each, side by side in mine (each
    // process sends its own to all).
    Count Sum(const Count& mine, std::size_t words) const
    {
        if (shards_ == nullptr)
            return mine;
        const auto bytes = mine.size() * sizeof(std::uint64_t);
        const std::vector<unsigned char> in = FromEveryProcess(*shards_, mine.data(), bytes);
        Count total(mine.size(), 0);
        Count one(mine.size(), 0);
        for (std::size_t r = 0; r < ranks_; ++r) {
            std::memcpy(one.data(), in.data() + r * bytes, bytes);
            for (std::size_t at = 0; at < total.size(); at += words)
                AddShifted(total.data() + at, one.data() + at, words, 0);
        }
        return total;
    }

    // Sends the successors of each part held elsewhere, summed by key, as keys and counts
    // (words words) to the process that holds it, the part's entries freed once written
    // out; calls take(part, key, count) for each one sent here.
    template <class Take>
    void Exchange(std::vector<std::vector<std::vector<CountEntry>>>& buckets,
                  const std::vector<std::uint64_t>& counts, std::size_t words, std::size_t parts,
                  unsigned partShift, Take&& take) const
    {
        constexpr std::size_t Round = std::size_t{2} << 20;
        const std::size_t entryBytes = 8 + 8 * words;
        std::vector<std::uint64_t> count(words);
        // A part's successors summed by key before they go: a state that several of this
        // process's states reach is sent once.
        std::vector<std::uint32_t> table;
        std::vector<std::uint64_t> summedKeys;
        std::vector<std::uint64_t> summed;
        ExchangeParts(
            *shards_, parts, Round,
            [&](std::size_t p) {
                std::size_t n = 0;
                for (const auto& own : buckets)
                    n += own[p].size();
                return n * entryBytes;
            },
            [&](std::size_t p, std::vector<unsigned char>& send) {
                std::size_t arriving = 0;
                for (const auto& own : buckets)
                    arriving += own[p].size();
                std::size_t capacity = 16;
                while (capacity < 2 * arriving)
                    capacity *= 2;
                table.assign(capacity, UINT32_MAX);
                summedKeys.clear();
                summed.clear();
                for (const auto& own : buckets)
                    for (const CountEntry& entry : own[p]) {
                        std::size_t index = CountCodec::Hash(entry.key) & (capacity - 1);
                        while (table[index] != UINT32_MAX && summedKeys[table[index]] != entry.key)
                            index = (index + 1) & (capacity - 1);
                        if (table[index] == UINT32_MAX) {
                            table[index] = static_cast<std::uint32_t>(summedKeys.size());
                            summedKeys.push_back(entry.key);
                            summed.resize(summed.size() + words, 0);
                        }
                        AddShifted(summed.data() + std::size_t{table[index]} * words,
                                   counts.data() + std::size_t{entry.source} * words, words,
                                   entry.doublings);
                    }
                for (auto& own : buckets)
                    std::vector<CountEntry>().swap(own[p]);
                for (std::size_t k = 0; k < summedKeys.size(); ++k) {
                    const auto* key = reinterpret_cast<const unsigned char*>(&summedKeys[k]);
                    send.insert(send.end(), key, key + 8);
                    const auto* bits =
                        reinterpret_cast<const unsigned char*>(summed.data() + k * words);
                    send.insert(send.end(), bits, bits + 8 * words);
                }
            },
            [&](const std::vector<unsigned char>& in) {
                for (std::size_t at = 0; at + entryBytes <= in.size(); at += entryBytes) {
                    std::uint64_t key = 0;
                    std::memcpy(&key, in.data() + at, 8);
                    std::memcpy(count.data(), in.data() + at + 8, 8 * words);
                    const std::uint64_t hash = CountCodec::Hash(key);
                    take(partShift >= 64 ? 0 : static_cast<std::size_t>(hash >> partShift), key,
                         count.data());
                }
            });
    }

private:
    const Distribution* shards_;
    std::size_t rank_;
    std::size_t ranks_;
};

// A layer of the polynomial's sweep cut into parts of consecutive states, part p held by
// process p mod ranks (alone, one part holding every state). A process keeps the rows of the
// states it holds, in order.
class LayerSplit {
public:
    LayerSplit(std::size_t states, const Distribution* shards)
        : states_(states),
          parts_(shards != nullptr && shards->ranks > 1
                     ? std::max<std::size_t>(
                           1, std::min(states,
                                       PartsPerRank * static_cast<std::size_t>(shards->ranks)))
                     : 1),
          heldBefore_(parts_ + 1, 0)
    {
        for (std::size_t p = 0; p < parts_; ++p)
            held_.push_back(::HoldsPart(shards, p));
        for (std::size_t p = 0; p < parts_; ++p)
            heldBefore_[p + 1] = heldBefore_[p] + (held_[p] ? First(p + 1) - First(p) : 0);
    }

    std::size_t Parts() const { return parts_; }
    std::size_t Held() const { return heldBefore_[parts_]; }
    // The first state of part p (First(Parts()) is the number of states).
    std::size_t First(std::size_t p) const { return states_ * p / parts_; }
    std::size_t PartOf(std::size_t i) const { return (i * parts_ + parts_ - 1) / states_; }
    bool HoldsPart(std::size_t p) const { return held_[p]; }
    bool Holds(std::size_t i) const { return held_[PartOf(i)]; }
    // The row of a state held here.
    std::size_t Row(std::size_t i) const
    {
        const std::size_t p = PartOf(i);
        return heldBefore_[p] + (i - First(p));
    }

private:
    static constexpr std::size_t PartsPerRank = 64;
    std::size_t states_;
    std::size_t parts_;
    std::vector<std::size_t> heldBefore_;  // the rows held in the parts before each
    std::vector<bool> held_;
};

// The counts of a connected network of two vertices or more, without loops, by the moves
// of its sweep along plan: each state of a layer gathers the counts of the states that move
// to it, one link up for a link that works. With terminals, a state that joins them has its
// counts set aside, and every link after is free: the counts set aside take it or not.
// Shared among processes (control.distribution), each holds the counts of its parts of every
// layer (the moves are every process's), gathers what its own states send to each state held
// elsewhere and sends that to its holder, and the counts of the subgraphs found are added up
// at the end.
Counts SweepCounts(const Network& net, const FrontierPlan& plan, const RunControl& control)
{
    const std::uint32_t reach = MovesWidthFor(net);
    if (plan.maxWidth > reach)
        throw RangeError("this network needs a frontier of " + std::to_string(plan.maxWidth) +
                         " vertices; the polynomial's sweep reaches " + std::to_string(reach));
    const std::size_t m = net.links.size();
    const bool terminals = !AllTerminal(net);
    const CountShards shards(control);
    const Distribution* distribution = shards.Shared() ? control.distribution : nullptr;
    // Between all sites, a state has at least (vertices seen - frontier) working links: each
    // of its components holds a frontier vertex, and k vertices in c components need k - c
    // links. With terminals, components that left without one were forgotten: no bound.
    std::vector<Counts> shapes;  // of the layer after each step, without data
    std::size_t seen = 0;
    for (std::size_t s = 0; s < plan.steps.size(); ++s) {
        seen += plan.steps[s].enter;
        const std::size_t width = plan.steps[s].width - plan.steps[s].leaveCount;
        const std::size_t low = terminals ? 0 : seen - std::min(seen, width);
        shapes.push_back({low, s + 1, (s + 1) / 64 + 1, {}});
    }
    // Each layer's counts are priced as its moves are found: a layer too large for them ends
    // the moves there.
    std::size_t largest = 1;  // the most words of counts held here at once, a layer
    const double budget = static_cast<double>(MemoryFor(control));
    const FrontierMoves moves =
        BuildFrontierMoves(net, plan, control, [&](std::size_t s, std::size_t states) {
            largest =
                std::max(largest, LayerSplit(states, distribution).Held() * shapes[s].Stride());
            const double bytes = shards.Most(16.0 * static_cast<double>(largest));
            if (bytes > budget)
                throw RangeError("the polynomial's counts would need " +
                                 std::to_string(static_cast<long long>(bytes / 1e6)) +
                                 " MB, more than the " +
                                 std::to_string(static_cast<long long>(budget / 1e6)) +
                                 " MB allowed (--memory)");
        });
    Counts connected{0, m, m / 64 + 1, {}};
    connected.data.assign(connected.Stride(), 0);
    Counts layer{0, 0, 1, {}};
    if (shards.First())  // the first state is the first process's
        layer.data.push_back(1);
    Counts next;  // the layer being built, in the memory of the one before last
    layer.data.reserve(largest);
    next.data.reserve(largest);
    const int threads = ThreadsFor(control);
    // Where each state of the next layer gathers from: (state << 1 | shift), by target.
    std::vector<std::uint32_t> start;
    std::vector<std::uint64_t> from;
    bool joinedAny = false;  // some counts are set aside (of the s links before step s)
    for (std::size_t s = 0; s < moves.steps.size(); ++s) {
        if (shards.Most(StopRequested(control) ? 1 : 0) > 0)  // every process stops
            throw Stopped();
        if (joinedAny)  // the counts set aside take this step's link or not
            TakeOrNot(connected, s + 1);
        const FrontierMoves::Step& step = moves.steps[s];
        const std::size_t states = s + 1 < moves.steps.size() ? moves.steps[s + 1].fail.size() : 0;
        const std::size_t sources = step.fail.size();
        const LayerSplit held(sources, distribution);
        const LayerSplit following(states, distribution);
        // Each source reaches its failure's target unshifted and its work's target one link up;
        // a link that joins a component to itself goes where its failure goes.
        const auto targetOfWork = [&step](std::size_t i) {
            return step.work[i] == FrontierMoves::Same ? step.fail[i] : step.work[i];
        };
        start.assign(states + 1, 0);
        for (std::size_t i = 0; i < sources; ++i)
            for (const std::uint32_t to : {step.fail[i], targetOfWork(i)})
                if (to < FrontierMoves::Same)
                    ++start[to + 1];
        for (std::size_t j = 0; j < states; ++j)
            start[j + 1] += start[j];
        from.resize(start[states]);
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < sources; ++i) {
            const std::uint32_t targets[2] = {step.fail[i], targetOfWork(i)};
            for (std::uint64_t shift = 0; shift < 2; ++shift) {
                const std::uint32_t to = targets[shift];
                if (to < FrontierMoves::Same)
                    from[fill[to]++] = static_cast<std::uint64_t>(i) << 1 | shift;
                else if (to == FrontierMoves::Success && held.Holds(i)) {
                    Send(layer, layer.Row(held.Row(i)), connected, connected.Row(0), shift);
                    joinedAny = true;
                }
            }
        }
        next.low = shapes[s].low;
        next.degree = shapes[s].degree;
        next.words = shapes[s].words;
        next.data.resize(following.Held() * next.Stride());
        // What the states held here send to state j, into row.
        const auto gather = [&](std::size_t j, std::uint64_t* row) {
            std::fill(row, row + next.Stride(), 0);
            for (std::uint32_t k = start[j]; k < start[j + 1]; ++k)
                if (held.Holds(from[k] >> 1))
                    Send(layer, layer.Row(held.Row(from[k] >> 1)), next, row, from[k] & 1);
        };
        // Each state gathers its counts in a row of its own: threads share a layer freely.
        const bool parallel = sources * layer.Stride() > (1u << 16);
        for (std::size_t p = 0; p < following.Parts(); ++p) {
            if (!following.HoldsPart(p))
                continue;
            const auto first = static_cast<std::int64_t>(following.First(p));
            const auto end = static_cast<std::int64_t>(following.First(p + 1));
#pragma omp parallel for num_threads(threads) schedule(dynamic, 256) if (parallel)
            for (std::int64_t j = first; j < end; ++j)
                gather(static_cast<std::size_t>(j),
                       next.Row(following.Row(static_cast<std::size_t>(j))));
        }
        // The states held elsewhere that states held here move to get what they send.
        if (shards.Shared()) {
            const std::size_t entryBytes = 8 * (1 + next.Stride());
            const auto reached = [&](std::size_t j) {
                for (std::uint32_t k = start[j]; k < start[j + 1]; ++k)
                    if (held.Holds(from[k] >> 1))
                        return true;
                return false;
            };
            std::vector<std::vector<std::uint32_t>> targets(following.Parts());
            for (std::size_t p = 0; p < following.Parts(); ++p)
                if (!following.HoldsPart(p))
                    for (std::size_t j = following.First(p); j < following.First(p + 1); ++j)
                        if (reached(j))
                            targets[p].push_back(static_cast<std::uint32_t>(j));
            ExchangeParts(
                *control.distribution, following.Parts(), std::size_t{2} << 20,
                [&](std::size_t p) { return targets[p].size() * entryBytes; },
                [&](std::size_t p, std::vector<unsigned char>& send) {
                    const std::size_t at = send.size();
                    send.resize(at + targets[p].size() * entryBytes);
                    const auto count = static_cast<std::int64_t>(targets[p].size());
#pragma omp parallel for num_threads(threads) schedule(dynamic, 64) if (parallel)
                    for (std::int64_t t = 0; t < count; ++t) {
                        std::vector<std::uint64_t> row(next.Stride());
                        const std::uint64_t j = targets[p][static_cast<std::size_t>(t)];
                        gather(j, row.data());
                        unsigned char* out =
                            send.data() + at + static_cast<std::size_t>(t) * entryBytes;
                        std::memcpy(out, &j, 8);
                        std::memcpy(out + 8, row.data(), 8 * row.size());
                    }
                    std::vector<std::uint32_t>().swap(targets[p]);
                },
                [&](const std::vector<unsigned char>& in) {
                    std::vector<std::uint64_t> row(next.Stride());
                    for (std::size_t at = 0; at + entryBytes <= in.size(); at += entryBytes) {
                        std::uint64_t j = 0;
                        std::memcpy(&j, in.data() + at, 8);
                        std::memcpy(row.data(), in.data() + at + 8, 8 * row.size());
                        Send(next, row.data(), next, next.Row(following.Row(j)), 0);
                    }
                });
        }
        std::swap(layer, next);
    }
    if (shards.Shared())
        connected.data = shards.Sum(connected.data, connected.words);
    return connected;
}

// The number of connected spanning subgraphs of a connected network of two vertices or more
// without loops (with terminals, its sites all perfect: of the subgraphs that join them),
// by rule: the frontier sweep with one exact count a state (a count carries over to each
// successor unchanged, doubled by a link within one component, and by every link still to
// come once the terminals are joined), without the moves.
// Shared among processes (control.distribution), each holds the parts of every layer that
// hash to it, sends the successors of the others' parts with their counts, and the counts
// found are added up at the end.
template <class Rule>
Count SweepCount(const Rule& rule, const Network& net, const FrontierPlan& plan,
                 const RunControl& control)
{
    const std::size_t words = net.links.size() / 64 + 1;
    const int threads = ThreadsFor(control);
    const double budget = static_cast<double>(MemoryFor(control));
    const CountShards shards(control);
    Count total(words, 0);
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> counts;
    if (shards.First()) {  // the first state is the first process's
        keys.push_back(0);
        counts.assign(words, 0);
        counts[0] = 1;
    }
    std::vector<std::uint64_t> nextKeys;
    std::vector<std::uint64_t> nextCounts;
    std::vector<std::vector<std::vector<CountEntry>>> buckets(static_cast<std::size_t>(threads));
    std::vector<std::vector<CountSuccess>> connected(static_cast<std::size_t>(threads));
    const std::vector<std::size_t> groups = frontier::StepGroups(plan);
    std::uint32_t width = 0;
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
        if (shards.Most(StopRequested(control) ? 1 : 0) > 0)  // every process stops
            throw Stopped();
        const FrontierStep* first = plan.steps.data() + groups[g];
        const FrontierStep* end = plan.steps.data() + groups[g + 1];
        const std::size_t size = keys.size();
        const bool parallel = threads > 1 && size >= 4096;
        // The parts are cut by the whole layer's size: every process cuts them alike.
        const auto layer = static_cast<std::size_t>(shards.Total(static_cast<double>(size)));
        const unsigned partBits =
            layer >= 4096 ? std::min(12u, 6u + static_cast<unsigned>(std::bit_width(layer >> 16)))
                          : 0;
        const std::size_t parts = std::size_t{1} << partBits;
        for (auto& own : buckets)
            own.resize(parts);
        // Successors, thread by thread, each bucketed by part.
        const auto count = static_cast<std::int64_t>(size);
        ParallelFailure failure;
#pragma omp parallel num_threads(threads) if (parallel)
        {
            const auto t = static_cast<std::size_t>(omp_get_thread_num());
            CountExpander<Rule> expander(rule, first, end, plan.steps.size() - groups[g],
                                         groups[g + 1] == plan.steps.size(), 64 - partBits,
                                         buckets[t], connected[t]);
#pragma omp for schedule(static)
            for (std::int64_t i = 0; i < count; ++i)
                failure.Run([&] {
                    expander.Expand(keys[static_cast<std::size_t>(i)], width,
                                    static_cast<std::uint32_t>(i));
                });
        }
        failure.Rethrow();
        for (auto& own : connected) {
            for (const CountSuccess& entry : own)
                AddShifted(total.data(), counts.data() + std::size_t{entry.source} * words, words,
                           entry.doublings);
            own.clear();
        }
        // The successors of parts held elsewhere go there with their counts; those sent
        // here wait by part.
        std::vector<std::vector<std::uint64_t>> sentKeys(parts);
        std::vector<std::vector<std::uint64_t>> sentCounts(parts);
        if (shards.Shared())
            shards.Exchange(buckets, counts, words, parts, 64 - partBits,
                            [&](std::size_t part, std::uint64_t key, const std::uint64_t* count) {
                                sentKeys[part].push_back(key);
                                sentCounts[part].insert(sentCounts[part].end(), count,
                                                        count + words);
                            });
        // Each part's successors summed by key; the parts fill the next layer in order.
        std::vector<std::size_t> starts(parts + 1, 0);
        std::vector<std::vector<std::uint64_t>> partKeys(parts);
        std::vector<std::vector<std::uint32_t>> partRows(parts);  // entry -> row in its part
        double entries = 0;
        for (const auto& own : buckets)
            for (const auto& bucket : own)
                entries += static_cast<double>(bucket.size());
        double sent = 0;
        for (const auto& part : sentKeys)
            sent += static_cast<double>(part.size());
        const std::vector<std::size_t> held = shards.Held(parts);
        const auto heldCount = static_cast<std::int64_t>(held.size());
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (parallel)
        for (std::int64_t h = 0; h < heldCount; ++h) {
            failure.Run([&] {
                const auto part = held[static_cast<std::size_t>(h)];
                std::size_t arriving = sentKeys[part].size();
                for (const auto& own : buckets)
                    arriving += own[part].size();
                std::size_t capacity = 16;
                while (capacity < 2 * arriving)
                    capacity *= 2;
                std::vector<std::uint32_t> table(capacity, UINT32_MAX);
                auto& found = partKeys[part];
                auto& rows = partRows[part];
                rows.reserve(arriving);
                const auto row = [&](std::uint64_t key) {
                    std::size_t index = Rule::Hash(key) & (capacity - 1);
                    while (table[index] != UINT32_MAX && found[table[index]] != key)
                        index = (index + 1) & (capacity - 1);
                    if (table[index] == UINT32_MAX) {
                        table[index] = static_cast<std::uint32_t>(found.size());
                        found.push_back(key);
                    }
                    rows.push_back(table[index]);
                };
                for (const auto& own : buckets)
                    for (const CountEntry& entry : own[part])
                        row(entry.key);
                for (const std::uint64_t key : sentKeys[part])
                    row(key);
            });
        }
        failure.Rethrow();
        for (std::size_t p = 0; p < parts; ++p)
            starts[p + 1] = starts[p] + partKeys[p].size();
        // Every process gives up together when any of them would pass its limit.
        const double bytes = shards.Most(
            (static_cast<double>(size) + static_cast<double>(starts[parts]) + sent) *
                (8.0 + 8.0 * static_cast<double>(words)) +
            16.0 * entries);
        if (bytes > budget)
            throw RangeError(
                "the count would need " + std::to_string(static_cast<long long>(bytes / 1e6)) +
                " MB, more than the " + std::to_string(static_cast<long long>(budget / 1e6)) +
                " MB allowed (--memory)");
        nextKeys.resize(starts[parts]);
        nextCounts.assign(starts[parts] * words, 0);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (parallel)
        for (std::int64_t h = 0; h < heldCount; ++h) {
            const auto part = held[static_cast<std::size_t>(h)];
            std::copy(partKeys[part].begin(), partKeys[part].end(),
                      nextKeys.begin() + static_cast<std::ptrdiff_t>(starts[part]));
            std::size_t k = 0;
            for (auto& own : buckets)
                for (const CountEntry& entry : own[part])
                    AddShifted(nextCounts.data() + (starts[part] + partRows[part][k++]) * words,
                               counts.data() + std::size_t{entry.source} * words, words,
                               entry.doublings);
            for (std::size_t j = 0; j < sentKeys[part].size(); ++j)
                AddShifted(nextCounts.data() + (starts[part] + partRows[part][k++]) * words,
                           sentCounts[part].data() + j * words, words, 0);
        }
        for (auto& own : buckets)
            for (auto& bucket : own)
                bucket.clear();
        std::swap(keys, nextKeys);
        std::swap(counts, nextCounts);
        width = end[-1].width - end[-1].leaveCount;
    }
    return shards.Sum(total, total.size());
}

// SweepCount between all sites: states of up to 16 slots.
Count SweepConnectedCount(const Network& net, const FrontierPlan& plan, const RunControl& control)
{
    if (plan.maxWidth > 16)
        throw RangeError("this network needs a frontier of " + std::to_string(plan.maxWidth) +
                         " vertices; the count's sweep reaches 16");
    return SweepCount(frontier::AllTerminalRule<CountCodec, std::uint64_t>{}, net, plan, control);
}

// The widest frontier of SweepCount between terminals: the terminals' rule in 64-bit keys.
using TerminalCountRule = frontier::TerminalRule<std::uint64_t, 4>;
constexpr std::uint32_t MaxTerminalCountWidth = TerminalCountRule::MaxWidth;

// SweepCount between the terminals, along a plan no wider than MaxTerminalCountWidth.
Count SweepTerminalCount(const Network& net, const FrontierPlan& plan, const RunControl& control)
{
    NETREL_ASSERT(plan.maxWidth <= MaxTerminalCountWidth);
    return SweepCount(TerminalCountRule(net, plan), net, plan, control);
}

// The counts' way through a connected network without loops: the frontier's sweep along
// plan, or along the tree decomposition `tree`.
struct CountRoute {
    FrontierPlan plan;
    EliminationPlan tree;
    bool alongTree = false;
};

// net's links without its loops, each at 1/2 (the counts read no reliability), with sites.
Network WithoutLoops(const Network& net, std::vector<Site> sites)
{
    Network simple{net.vertexCount, {}, std::move(sites)};
    for (const Link& link : net.links)
        if (link.u != link.v)
            simple.links.push_back(MakeLink(link.u, link.v, 0.5));
    return simple;
}

// count times 2^free: each of free links is in a subgraph or not, whatever it joins.
void TakeFreeLinks(Count& count, std::size_t free)
{
    const Count before = count;
    std::fill(count.begin(), count.end(), 0);
    AddShifted(count.data(), before.data(), count.size(), static_cast<std::uint32_t>(free));
}

// With terminals, the counts take perfect sites only.
void RequirePerfectSites(const Network& net)
{
    if (!AllTerminal(net) && std::any_of(net.sites.begin(), net.sites.end(),
                                         [](const Site& site) { return site.q > 0; }))
        throw RangeError(
            "the polynomial takes perfect sites: with sites that may fail, R is not "
            "a polynomial in the links' p alone");
}

// The part that the counts must join: every site, or the one part holding the terminals
// (none when they lie apart), in the network of net's links without loops.
std::optional<std::vector<std::uint32_t>> PartToJoin(const Network& simple, bool terminals)
{
    std::vector<std::vector<std::uint32_t>> parts = ConnectedParts(simple);
    if (terminals)
        std::erase_if(parts, [&simple](const std::vector<std::uint32_t>& part) {
            return std::none_of(part.begin(), part.end(),
                                [&simple](std::uint32_t x) { return simple.sites[x].terminal; });
        });
    if (parts.size() != 1)
        return std::nullopt;
    return std::move(parts[0]);
}

// The tree is taken where the sweep is beyond its reach or, as the exact engines choose, not
// worth planning, or where the tree engine is priced at under a tenth of the sweep (a
// partial 3-tree of 300 sites: the sweep's counts between two terminals would need 14 GB,
// all sites 27 s, where the tree's take milliseconds). Elsewhere the sweep: where both reach
// and are priced alike, the sweep was the faster on every network measured (Q5's count along
// a tree took over ten times as long).
CountRoute RouteCounts(const Network& net, bool terminals)
{
    CountRoute route;
    route.tree = PlanTreeDecomposition(net);
    const bool treeReaches = route.tree.width + 1 <= MaxCountBagFor(terminals);
    const bool planned =
        !treeReaches || SweepWorthPlanning(net.vertexCount, TreeCost(route.tree, !terminals));
    if (planned)
        route.plan = PlanFrontier(net);
    route.alongTree =
        treeReaches && (!planned || route.plan.maxWidth > MovesWidthFor(net) ||
                        10 * TreeCost(route.tree, !terminals).seconds <
                            FrontierCost(route.plan, 1, SweepPricing::Planar).seconds);
    return route;
}

}  // namespace

std::vector<Count> ReliabilityPolynomial(const Network& net, const RunControl& control,
                                         PolynomialMethod method)
{
    if (net.vertexCount == 0)
        throw RangeError("the network has no vertex");
    const bool terminals = !AllTerminal(net);
    RequirePerfectSites(net);
    const std::size_t m = net.links.size();
    const Network simple = WithoutLoops(net, net.sites);
    const std::size_t words = m / 64 + 1;
    // The answer alone: m + 1 counts of up to m bits (a network of 100,000 links would need
    // 1.25 GB of them before any sweep).
    const double answer = 8.0 * static_cast<double>(m + 1) * static_cast<double>(words);
    if (answer > static_cast<double>(MemoryFor(control)))
        throw RangeError("the polynomial's counts would need " +
                         std::to_string(static_cast<long long>(answer / 1e6)) +
                         " MB, more than the " +
                         std::to_string(static_cast<long long>(MemoryFor(control) / 1000000)) +
                         " MB allowed (--memory)");
    // The answer's counts, made once the part's are found: a refusal on the way comes before
    // them.
    Counts counts{0, m, words, {}};
    const auto makeAnswer = [&counts, m, words]() -> Counts& {
        counts.data.assign((m + 1) * words, 0);
        return counts;
    };  // called alone before counts is read
    // The part that must be joined: every site, or the one part holding the terminals; the
    // links outside it (and loops) are free.
    const std::optional<std::vector<std::uint32_t>> joined = PartToJoin(simple, terminals);
    std::size_t free = m;
    if (joined) {
        const Network part = terminals ? Restricted(simple, *joined) : simple;
        free -= part.links.size();
        if (part.vertexCount == 1) {
            makeAnswer().data[0] = 1;
        } else {
            // The sweep's plan, made once: it prices the sweep and then runs it; a tree
            // decomposition may take its place.
            CountRoute route;
            const bool sweepOnly = method == PolynomialMethod::Sweep ||
                                   (terminals && method != PolynomialMethod::Auto);
            if (sweepOnly)
                route.plan = PlanFrontier(part);
            else if (method == PolynomialMethod::Auto)
                route = RouteCounts(part, terminals);
            const FrontierPlan& plan = route.plan;
            const bool subsets =
                !terminals && !route.alongTree &&
                (method == PolynomialMethod::Subsets ||
                 (method == PolynomialMethod::Auto && DenseSubsetsCheaper(part, plan)));
            if (subsets && part.vertexCount > MaxPolynomialSubsetVertices)
                throw RangeError("the subset recurrence takes networks of at most " +
                                 std::to_string(MaxPolynomialSubsetVertices) + " vertices");
            if (subsets || route.alongTree) {
                const std::vector<Count> found =
                    subsets ? SubsetPolynomialCounts(part, control)
                            : TreePolynomialCounts(part, route.tree, control);
                makeAnswer();
                for (std::size_t k = 0; k < found.size(); ++k)
                    AddWords(counts.Row(0) + k * words, words, found[k].data(), found[k].size());
            } else {
                const Counts found = SweepCounts(part, plan, control);
                makeAnswer();
                Send(found, found.Row(0), counts, counts.Row(0), 0);
            }
        }
    }
    if (counts.data.empty())  // no part to join: nothing counts
        makeAnswer();
    // Each free link is in a subgraph or not: the counts times (1 + x), once a link.
    for (std::size_t l = 0; l < free; ++l)
        TakeOrNot(counts, m);
    std::vector<Count> result;
    for (std::size_t k = 0; k <= m; ++k)
        result.emplace_back(counts.Row(0) + k * words, counts.Row(0) + (k + 1) * words);
    return result;
}

Count ConnectedSubgraphCount(const Network& net, const RunControl& control)
{
    if (net.vertexCount == 0)
        throw RangeError("the network has no vertex");
    if (!AllTerminal(net)) {
        // The subgraphs that join the terminals: those of the part holding them, each with
        // every link outside it (and every loop) or not.
        RequirePerfectSites(net);
        const Network simple = WithoutLoops(net, net.sites);
        Count count(net.links.size() / 64 + 1, 0);
        const std::optional<std::vector<std::uint32_t>> joined = PartToJoin(simple, true);
        if (!joined)
            return count;  // they lie apart
        const Network part = Restricted(simple, *joined);
        if (part.vertexCount == 1) {
            count[0] = 1;
        } else {
            // Along the sweep, one count a state where its keys hold the frontier, else the
            // polynomial's counts summed.
            const CountRoute route = RouteCounts(part, true);
            if (route.alongTree || route.plan.maxWidth <= MaxTerminalCountWidth) {
                const Count found = route.alongTree ? TreeConnectedCount(part, route.tree, control)
                                                    : SweepTerminalCount(part, route.plan, control);
                std::copy(found.begin(), found.end(), count.begin());
            } else {
                const Counts found = SweepCounts(part, route.plan, control);
                for (std::size_t k = 0; k <= found.degree; ++k)
                    AddWords(count.data(), count.size(), found.Row(0) + k * found.words,
                             found.words);
            }
        }
        TakeFreeLinks(count, net.links.size() - part.links.size());
        return count;
    }
    const Network simple = WithoutLoops(net, {});
    const std::size_t loops = net.links.size() - simple.links.size();
    Count count(net.links.size() / 64 + 1, 0);
    if (net.vertexCount == 1) {
        count[0] = 1;
    } else if (ConnectedParts(simple).size() == 1) {
        const CountRoute route = RouteCounts(simple, false);
        const Count found = route.alongTree ? TreeConnectedCount(simple, route.tree, control)
                                            : SweepConnectedCount(simple, route.plan, control);
        std::copy(found.begin(), found.end(), count.begin());
    }
    TakeFreeLinks(count, loops);
    return count;
}
