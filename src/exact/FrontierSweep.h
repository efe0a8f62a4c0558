// The frontier sweep's driver, written once for every rule it runs: the layers of states,
// bucketed by the top bits of their hash and summed by key part by part on every thread,
// the memory limit that drops the least probable states into a guaranteed interval, and
// the rules that say what one step does to one state (all-terminal reliability; terminals
// with failing sites, and with shared-risk groups as variables of the state).
#pragma once

#include <omp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "exact/Engine.h"
#include "exact/FrontierEngine.h"
#include "exact/FrontierPlan.h"
#include "exact/FrontierState.h"
#include "exact/Network.h"
#include "exact/Shards.h"
#include "platform/LargeMemory.h"

namespace frontier {
template <class Key>
struct Entry {
    Key key;
    double mass;
};

// A state of the table that sums a part's successors by key.
template <class Key>
struct Slot {
    Key key;
    double mass;
    std::uint32_t terms;  // contributions summed into mass, for the rounding bound
};

// Everything one step does to one state, for one thread.
struct StepSinks {
    CompensatedSum failure;
    CompensatedSum success;
};

// Items of one thread, bucketed by part: a thread's successors, or the states of a layer
// that it summed. Each part is a chain of fixed-size blocks carved from chunks that are
// kept from layer to layer: an append never copies or reallocates, and memory once touched
// serves again. The chunks double in size up to 16 MB, and the large ones stand on huge
// pages where the system grants them, so that writing to a thousand parts at once does
// not miss the address translation each time.
template <class Item>
class Chains {
public:
    static constexpr std::size_t BlockItems = 4096 / sizeof(Item);
    static constexpr std::size_t BlockBytes = BlockItems * sizeof(Item);

    // Empties every part, keeping the chunks.
    void Reset(std::size_t parts)
    {
        tails_.assign(parts, Tail{});
        blocks_.resize(parts);
        for (auto& chain : blocks_)
            chain.clear();
        free_.clear();
        chunk_ = 0;
        used_ = 0;
        before_ = 0;
    }

    // Empties part, its blocks given out again before any new one.
    void Release(std::size_t part)
    {
        free_.insert(free_.end(), blocks_[part].begin(), blocks_[part].end());
        blocks_[part].clear();
        tails_[part] = Tail{};
    }

    void Push(std::size_t part, const Item& item)
    {
        Tail& tail = tails_[part];
        if (tail.next == tail.end)
            StartBlock(part);
        *tail.next++ = item;
    }

    // The bytes of the chunks ever written to: what stays resident, in use or kept for the
    // next layer (a chunk's pages are touched only as its blocks are given out).
    std::size_t Bytes() const { return touched_; }

    // Keeps the items of part for which keep(item) holds, in order, in the part's own blocks:
    // the items kept are moved down, never past one not yet read.
    template <class Predicate>
    void Filter(std::size_t part, Predicate&& keep)
    {
        auto& chain = blocks_[part];
        if (chain.empty())
            return;
        std::size_t written = 0;  // the block written to
        Item* write = chain[0];
        for (std::size_t b = 0; b < chain.size(); ++b) {
            Item* const begin = chain[b];
            Item* const end = b + 1 < chain.size() ? begin + BlockItems : tails_[part].next;
            for (Item* item = begin; item != end; ++item) {
                if (!keep(*item))
                    continue;
                if (write == chain[written] + BlockItems)
                    write = chain[++written];
                *write++ = *item;
            }
        }
        chain.resize(written + 1);
        tails_[part] = Tail{write, chain[written] + BlockItems};
    }

    std::size_t Size(std::size_t part) const
    {
        const auto& chain = blocks_[part];
        if (chain.empty())
            return 0;
        return (chain.size() - 1) * BlockItems +
               static_cast<std::size_t>(tails_[part].next - chain.back());
    }

    // Calls visit(begin, end) on each block of part's items, in the order pushed.
    template <class Visit>
    void ForEachBlock(std::size_t part, Visit&& visit) const
    {
        const auto& chain = blocks_[part];
        for (std::size_t b = 0; b < chain.size(); ++b)
            visit(chain[b], b + 1 < chain.size() ? chain[b] + BlockItems : tails_[part].next);
    }

private:
    struct Tail {
        Item* next = nullptr;
        Item* end = nullptr;
    };

    // The blocks of chunk k.
    static std::size_t ChunkBlocks(std::size_t k)
    {
        return std::size_t{16} << std::min<std::size_t>(k, 8);
    }

    void StartBlock(std::size_t part)
    {
        if (!free_.empty()) {
            Item* block = free_.back();
            free_.pop_back();
            blocks_[part].push_back(block);
            tails_[part] = Tail{block, block + BlockItems};
            return;
        }
        if (chunk_ < chunks_.size() && used_ == ChunkBlocks(chunk_)) {
            before_ += ChunkBlocks(chunk_) * BlockBytes;
            ++chunk_;
            used_ = 0;
        }
        if (chunk_ == chunks_.size())
            chunks_.push_back(AllocateLarge(ChunkBlocks(chunk_) * BlockItems * sizeof(Item)));
        Item* block = reinterpret_cast<Item*>(chunks_[chunk_].get()) + used_ * BlockItems;
        ++used_;
        touched_ = std::max(touched_, before_ + used_ * BlockBytes);
        blocks_[part].push_back(block);
        tails_[part] = Tail{block, block + BlockItems};
    }

    std::vector<Tail> tails_;                 // [part]
    std::vector<std::vector<Item*>> blocks_;  // [part]
    std::vector<LargeMemory> chunks_;
    std::vector<Item*> free_;  // blocks released since the last reset
    std::size_t chunk_ = 0;    // the chunk that blocks come from
    std::size_t used_ = 0;     // its blocks given out
    std::size_t before_ = 0;   // the bytes of the chunks before it
    std::size_t touched_ = 0;  // the most bytes ever given out in blocks
};

// One layer's states, split by the top bits of their hash into parts that are built
// independently: each part by one thread, into that thread's chains.
template <class Key>
struct Layer {
    std::vector<Chains<Entry<Key>>> byThread;
    std::size_t parts = 0;

    // Empties the layer into parts parts, for threads threads at least.
    void Reset(std::size_t partCount, std::size_t threads)
    {
        parts = partCount;
        if (byThread.size() < threads)
            byThread.resize(threads);
        for (auto& chains : byThread)
            chains.Reset(parts);
    }

    std::size_t Size() const
    {
        std::size_t total = 0;
        for (const auto& chains : byThread)
            for (std::size_t p = 0; p < parts; ++p)
                total += chains.Size(p);
        return total;
    }

    std::size_t Bytes() const
    {
        std::size_t bytes = 0;
        for (const auto& chains : byThread)
            bytes += chains.Bytes();
        return bytes;
    }

    // Calls visit(begin, end) on each block of part p's states.
    template <class Visit>
    void ForEachBlock(std::size_t p, Visit&& visit) const
    {
        for (const auto& chains : byThread)
            chains.ForEachBlock(p, visit);
    }
};

// Where the successors of one thread go, and what the rules carry along a state: its
// probability mass. (The polynomial's sweeps carry counts through the same rules.)
template <class Key>
struct Sinks {
    using Value = double;
    // A link that changes nothing goes on once, as Free says (with its mass whole).
    static constexpr bool SplitsFreeLinks = false;

    Chains<Entry<Key>>& buckets;
    StepSinks& sums;
    unsigned partShift;
    bool endsPlan;  // the group holds the plan's last link

    // The mass once a site or a group is in the state of probability `chance`.
    static double Times(double mass, double chance) { return mass * chance; }
    // The mass once a link that changes nothing, working or not, has gone.
    static double Free(double mass) { return mass; }
    // The mass once the step's link fails (q) or works (p).
    static double LinkFails(double mass, double q) { return mass * q; }
    static double LinkWorks(double mass, double p) { return mass * p; }

    void Success(double mass) { sums.success.Add(mass); }
    void Failure(double mass) { sums.failure.Add(mass); }

    void Emit(Key key, std::uint64_t hash, double mass)
    {
        buckets.Push(partShift >= 64 ? 0 : static_cast<std::size_t>(hash >> partShift),
                     {key, mass});
    }
};

// The states and steps of all-terminal reliability: a state is a partition of the frontier,
// and a vertex that leaves alone has cut its component off for good.
template <class Codec, class KeyType>
class AllTerminalRule {
public:
    using Key = KeyType;
    static constexpr Key Empty = Codec::Empty;
    // The multiplications that may round a mass along steps first .. end.
    static double Multiplies(const FrontierStep* first, const FrontierStep* end)
    {
        return static_cast<double>(end - first);
    }

    static std::uint64_t Hash(Key key) { return Codec::Hash(key); }

    // Sweeps the steps first .. end over one state of width slots. Out says what the state
    // carries and where its successors go (Sinks: its mass).
    template <class Out>
    static void Expand(const FrontierStep* first, const FrontierStep* end, Key key,
                       std::uint32_t width, typename Out::Value mass, Out& sinks)
    {
        std::uint8_t labels[32];
        const std::uint32_t blocks = Codec::Decode(key, width, labels);
        Apply(first, end, labels, width, blocks, true, mass, sinks);
    }

private:
    // Sweeps step (and the rest of the group) over a state. The labels are always the
    // numbers 0 .. fresh-1; `ordered` says they also still appear in order of first
    // occurrence, so that the key needs no relabelling. labels[] is the caller's to overwrite.
    template <class Out>
    static void Apply(const FrontierStep* step, const FrontierStep* end, std::uint8_t* labels,
                      std::uint32_t width, std::uint32_t fresh, bool ordered,
                      typename Out::Value mass, Out& sinks)
    {
        Enter(*step, labels, width, fresh);
        std::uint8_t merged[32];
        if (!Merge(*step, labels, width, merged)) {
            Depart(step, end, labels, width, fresh, ordered, Out::Free(mass), sinks);
            return;
        }
        Depart(step, end, labels, width, fresh, ordered, Out::LinkFails(mass, step->q), sinks);
        Depart(step, end, merged, width, fresh - 1, ordered, Out::LinkWorks(mass, step->p), sinks);
    }

    // The step's vertices leave; a vertex alone in its component ends that component.
    template <class Out>
    static void Depart(const FrontierStep* step, const FrontierStep* end, std::uint8_t* labels,
                       std::uint32_t width, std::uint32_t fresh, bool ordered,
                       typename Out::Value mass, Out& sinks)
    {
        switch (Leave(*step, sinks.endsPlan && step + 1 == end, labels, width, ordered)) {
        case Departure::Connected:
            sinks.Success(mass);
            return;
        case Departure::CutOff:
            sinks.Failure(mass);
            return;
        case Departure::Stays:
            break;
        }
        if (step + 1 != end) {
            Apply(step + 1, end, labels, width, fresh, ordered, mass, sinks);
            return;
        }
        const Key key = ordered ? Codec::Pack(labels, width) : Codec::Encode(labels, width);
        sinks.Emit(key, Codec::Hash(key), mass);
    }
};

// The states and steps of R_K, the reliability of a set of terminals, with sites that may
// fail. A slot holds its component's label, or is dead: its site failed, and its links never
// work. A terminal that fails, or a component holding a terminal that leaves the frontier
// before it holds them all, is a failure; the terminals all entered and in one component is
// a success, whatever the rest does.
// A key holds in its lowest LabelBits the number T of components that hold a terminal, then
// each slot's label in LabelBits (the dead mark for a dead slot). The components holding a
// terminal are labelled 0 .. T-1 in order of first occurrence, the others T and up in order
// of first occurrence: one state has one key, and a component's terminal flag takes no bits
// of its own (a 64-bit key holds 15 slots, a 128-bit one 24).
// Grouped, a state also holds the states of the shared-risk groups that some members have
// drawn and others are still to read, in the key's top bits (below the highest, which stays
// clear); a member of a failed group is down.
template <class KeyType, unsigned LabelBits, bool Grouped = false>
class TerminalRule {
public:
    using Key = KeyType;
    // Never a key: it would say every slot is dead and T is not 0 (and grouped, the top bit
    // stays clear).
    static constexpr Key Empty = ~Key{0};
    // Live labels stay below the dead mark, and T and the slots fit in the key.
    static constexpr std::uint32_t MaxWidth =
        std::min<std::uint32_t>(8 * sizeof(Key) / LabelBits - 1, (1u << LabelBits) - 1);

    TerminalRule(const Network& net, const FrontierPlan& plan,
                 const GroupSchedule* schedule = nullptr)
        : base_(plan.steps.data()), schedule_(schedule)
    {
        std::uint32_t left = TerminalCount(net);
        for (const FrontierStep& step : plan.steps) {
            Entering entering;
            for (std::uint32_t e = 0; e < step.enter; ++e) {
                entering.sites[e] = net.sites[step.entering[e]];
                left -= entering.sites[e].terminal;
            }
            entering.terminalsLeft = left;
            steps_.push_back(entering);
        }
        if constexpr (Grouped)
            groupShift_ = 8 * sizeof(Key) - 1 - schedule->bits;
    }

    // The widest frontier whose slots fit below the group bits of schedule.
    static std::uint32_t WidthWith(const GroupSchedule& schedule)
    {
        const std::uint32_t room = 8 * sizeof(Key) - 1;
        return schedule.bits + LabelBits > room
                   ? 0
                   : std::min<std::uint32_t>((room - schedule.bits) / LabelBits - 1,
                                             (1u << LabelBits) - 1);
    }

    static std::uint64_t Hash(Key key) { return KeyCodec<Key, LabelBits>::Hash(key); }

    // The e-th site entering at the plan's step s, for a caller that changes it between
    // expansions.
    Site& EnteringSite(std::size_t s, std::uint32_t e) { return steps_[s].sites[e]; }

    // Grouped: sweeps the branches of sites and groups that never fail or never work too, at
    // no mass, so that the states a change of their p leads to are all among the layers'.
    void KeepZeroBranches() { keepZero_ = true; }

    // The multiplications that may round a mass along steps first .. end.
    double Multiplies(const FrontierStep* first, const FrontierStep* end) const
    {
        double multiplies = 3 * static_cast<double>(end - first);
        if constexpr (Grouped)
            multiplies += static_cast<double>(Turn(end, 0) - Turn(first, 0));
        return multiplies;
    }

    // Out says what a state carries and where its successors go (Sinks: its mass).
    template <class Out>
    void Expand(const FrontierStep* first, const FrontierStep* end, Key key, std::uint32_t width,
                typename Out::Value mass, Out& sinks) const
    {
        std::uint64_t open = 0;
        if constexpr (Grouped)
            open = static_cast<std::uint64_t>(key >> groupShift_);
        constexpr Key Field = (Key{1} << LabelBits) - 1;
        // bit l: component l holds a terminal
        const std::uint32_t terminals = (1u << static_cast<std::uint32_t>(key & Field)) - 1;
        key >>= LabelBits;
        std::uint8_t labels[32];
        std::uint32_t fresh = 0;
        for (std::uint32_t i = 0; i < width; ++i) {
            const auto label = static_cast<std::uint32_t>(key & Field);
            key >>= LabelBits;
            labels[i] = label == DeadMark ? Dead : static_cast<std::uint8_t>(label);
            fresh = label == DeadMark ? fresh : std::max(fresh, label + 1);
        }
        EnterSite(first, end, 0, labels, width, fresh, terminals, true, open, mass, sinks);
    }

private:
    static constexpr std::uint32_t DeadMark = (1u << LabelBits) - 1;
    static constexpr std::uint8_t Dead = 0xff;  // a dead slot in the decoded labels

    struct Entering {
        Site sites[2];
        std::uint32_t terminalsLeft = 0;  // terminals still to enter after this step's
    };

    // The terminals all entered and in one component: they are connected.
    bool Joined(const FrontierStep* step, std::uint32_t terminals) const
    {
        // One bit set: (without popcount, which is a library call on plain x86-64).
        return steps_[static_cast<std::size_t>(step - base_)].terminalsLeft == 0 &&
               terminals != 0 && (terminals & (terminals - 1)) == 0;
    }

    // The first group turn of member k of step (k = 0, 1 its entering sites, 2 its link).
    const GroupTurn* Turn(const FrontierStep* step, std::uint32_t k) const
    {
        const std::size_t s = static_cast<std::size_t>(step - base_);
        return schedule_->turns.data() + schedule_->at[3 * s + k];
    }

    // Plays the group turns [turn, last) of one member, then next(labels, open, down, mass):
    // down when a group holding the member has failed. A group's first member draws its
    // state; every branch but the last gets a copy of labels, which next may overwrite.
    template <class Next>
    void Turns(const GroupTurn* turn, const GroupTurn* last, std::uint8_t* labels,
               std::uint64_t open, bool down, double mass, Next&& next) const
    {
        for (; turn != last; ++turn) {
            const std::uint64_t bit = std::uint64_t{1} << turn->bit;
            if (!turn->opens) {
                down = down || (open & bit) != 0;
                if (turn->closes)
                    open &= ~bit;
                continue;
            }
            // Drawn and done when it closes too: only this member reads it, and a member
            // already down is down either way (the branches' masses sum to mass).
            if (turn->closes && down)
                continue;
            const bool fails = turn->q > 0 || keepZero_;
            const bool works = turn->p > 0 || keepZero_;
            const std::uint64_t kept = turn->closes ? 0 : bit;
            if (fails && works) {
                std::uint8_t copy[32];
                std::memcpy(copy, labels, sizeof copy);
                Turns(turn + 1, last, copy, open | kept, true, mass * turn->q, next);
            } else if (fails) {
                open |= kept;
                down = true;
                mass *= turn->q;
                continue;
            }
            mass *= turn->p;
        }
        next(labels, open, down, mass);
    }

    // The step's e-th entering site works or fails, then the next one; then the link.
    template <class Out>
    void EnterSite(const FrontierStep* step, const FrontierStep* end, std::uint32_t e,
                   std::uint8_t* labels, std::uint32_t width, std::uint32_t fresh,
                   std::uint32_t terminals, bool ordered, std::uint64_t open,
                   typename Out::Value mass, Out& sinks) const
    {
        if (e == step->enter) {
            if (Joined(step, terminals)) {
                sinks.Success(mass);
            } else if constexpr (Grouped) {
                Turns(Turn(step, 2), Turn(step + 1, 0), labels, open, false, mass,
                      [&](std::uint8_t* own, std::uint64_t drawn, bool down, double m) {
                          Link(step, end, own, width, fresh, terminals, ordered, drawn, down, m,
                               sinks);
                      });
            } else {
                Link(step, end, labels, width, fresh, terminals, ordered, open, false, mass, sinks);
            }
            return;
        }
        if constexpr (Grouped)
            Turns(Turn(step, e), Turn(step, e + 1), labels, open, false, mass,
                  [&](std::uint8_t* own, std::uint64_t drawn, bool down, double m) {
                      SiteTurn(step, end, e, own, width, fresh, terminals, ordered, drawn, down, m,
                               sinks);
                  });
        else
            SiteTurn(step, end, e, labels, width, fresh, terminals, ordered, open, false, mass,
                     sinks);
    }

    // The step's e-th entering site works or fails (down: a group holding it failed).
    template <class Out>
    void SiteTurn(const FrontierStep* step, const FrontierStep* end, std::uint32_t e,
                  std::uint8_t* labels, std::uint32_t width, std::uint32_t fresh,
                  std::uint32_t terminals, bool ordered, std::uint64_t open, bool down,
                  typename Out::Value mass, Out& sinks) const
    {
        // A step enters at most two sites (e is 0 or 1): the bound says so to the compiler.
        const Site& site =
            steps_[static_cast<std::size_t>(step - base_)].sites[std::min<std::uint32_t>(e, 1)];
        if (Grouped && down) {
            if (site.terminal) {
                sinks.Failure(mass);
                return;
            }
            labels[width] = Dead;
            EnterSite(step, end, e + 1, labels, width + 1, fresh, terminals, ordered, open, mass,
                      sinks);
            return;
        }
        bool keep = false;  // branches of no mass too
        if constexpr (Grouped)
            keep = keepZero_;
        if (site.q > 0 || keep) {
            if (site.terminal) {
                sinks.Failure(Out::Times(mass, site.q));
            } else {
                std::uint8_t copy[32];
                std::memcpy(copy, labels, width);
                copy[width] = Dead;
                EnterSite(step, end, e + 1, copy, width + 1, fresh, terminals, ordered, open,
                          Out::Times(mass, site.q), sinks);
            }
        }
        if (site.p > 0 || keep) {
            // A terminal's component numbered after others' is out of order.
            const bool inOrder = !site.terminal || terminals == (1u << fresh) - 1;
            labels[width] = static_cast<std::uint8_t>(fresh);
            EnterSite(step, end, e + 1, labels, width + 1, fresh + 1,
                      terminals | (std::uint32_t{site.terminal} << fresh), ordered && inOrder, open,
                      Out::Times(mass, site.p), sinks);
        }
    }

    // The step's link fails or works; it changes nothing at a dead site or within one
    // component, nor when a group holding it failed (down).
    template <class Out>
    void Link(const FrontierStep* step, const FrontierStep* end, std::uint8_t* labels,
              std::uint32_t width, std::uint32_t fresh, std::uint32_t terminals, bool ordered,
              std::uint64_t open, bool down, typename Out::Value mass, Out& sinks) const
    {
        const std::uint8_t a = labels[step->slotA];
        const std::uint8_t b = labels[step->slotB];
        if ((Grouped && down) || a == Dead || b == Dead || a == b) {
            if constexpr (Out::SplitsFreeLinks) {
                // Counted apart: the link fails or works, the state the same.
                std::uint8_t copy[32];
                std::memcpy(copy, labels, width);
                Depart(step, end, copy, width, fresh, terminals, ordered, open,
                       Out::LinkFails(mass, step->q), sinks);
                Depart(step, end, labels, width, fresh, terminals, ordered, open,
                       Out::LinkWorks(mass, step->p), sinks);
            } else {
                Depart(step, end, labels, width, fresh, terminals, ordered, open, Out::Free(mass),
                       sinks);
            }
            return;
        }
        const std::uint8_t low = std::min(a, b);
        const std::uint8_t high = std::max(a, b);
        std::uint8_t merged[32];
        for (std::uint32_t k = 0; k < width; ++k) {
            const std::uint8_t label = labels[k];
            merged[k] = label == Dead   ? Dead
                        : label == high ? low
                                        : static_cast<std::uint8_t>(label - (label > high));
        }
        std::uint32_t joined = WithoutBit(terminals, high);
        joined |= ((terminals >> high) & 1u) << low;
        // The merged labels keep their order, but where a component without a terminal joins
        // one of several with: the one it joins may then first occur before the others.
        const bool inOrder = ((terminals >> low) & 1u) == ((terminals >> high) & 1u) ||
                             (terminals & (terminals - 1)) == 0;
        Depart(step, end, labels, width, fresh, terminals, ordered, open,
               Out::LinkFails(mass, step->q), sinks);
        if (Joined(step, joined))
            sinks.Success(Out::LinkWorks(mass, step->p));
        else
            Depart(step, end, merged, width, fresh - 1, joined, ordered && inOrder, open,
                   Out::LinkWorks(mass, step->p), sinks);
    }

    // The step's vertices leave. A component without a terminal that leaves is forgotten;
    // one with a terminal that leaves has not joined them all (Joined would have ended the
    // state), so the terminals are apart.
    template <class Out>
    void Depart(const FrontierStep* step, const FrontierStep* end, std::uint8_t* labels,
                std::uint32_t width, std::uint32_t fresh, std::uint32_t terminals, bool ordered,
                std::uint64_t open, typename Out::Value mass, Out& sinks) const
    {
        for (std::uint32_t i = 0; i < step->leaveCount; ++i) {
            const std::uint32_t slot = step->leave[i];
            const std::uint8_t label = labels[slot];
            const auto [before, after] = Occurrences(labels, width, slot);
            if (label != Dead && before + after == 0) {
                if ((terminals >> label) & 1u) {
                    sinks.Failure(mass);
                    return;
                }
                // The labels above it move down (without a branch: which do is as good as
                // random); a dead slot stays dead.
                for (std::uint32_t k = 0; k < width; ++k)
                    labels[k] = static_cast<std::uint8_t>(
                        labels[k] - ((labels[k] > label) & (labels[k] != Dead)));
                terminals = WithoutBit(terminals, label);
                --fresh;
            } else if (label != Dead) {
                // The component's first slot leaving may put it after others of its kind
                // (there are none when it holds the one component with a terminal).
                const bool single =
                    ((terminals >> label) & 1u) != 0 && (terminals & (terminals - 1)) == 0;
                ordered = ordered && (before > 0 || single);
            }
            for (std::uint32_t k = slot; k + 1 < width; ++k)
                labels[k] = labels[k + 1];
            --width;
        }
        if (step + 1 != end) {
            EnterSite(step + 1, end, 0, labels, width, fresh, terminals, ordered, open, mass,
                      sinks);
            return;
        }
        Key key = Encode(labels, width, terminals, ordered);
        if constexpr (Grouped)
            key |= Key{open} << groupShift_;
        sinks.Emit(key, Hash(key), mass);
    }

    // The key of the state: the components holding a terminal numbered first, and their
    // number below. ordered says the labels are so numbered already (the steps keep them
    // dense and in order, but where a terminal enters after other components, one without a
    // terminal joins one of several with, or a component's first slot leaves before the
    // rest): then they are packed as they stand.
    static Key Encode(const std::uint8_t* labels, std::uint32_t width, std::uint32_t terminals,
                      bool ordered)
    {
        const std::uint32_t flaggedCount = BitCount(terminals);
        if (!ordered)
            return Renumber(labels, width, terminals, flaggedCount);
        Key key = flaggedCount;
        // Live labels are below the dead mark, and a dead slot's 0xff keeps all its bits.
        for (std::uint32_t i = 0; i < width; ++i)
            key |= Key{static_cast<std::uint8_t>(labels[i] & DeadMark)} << (LabelBits * (i + 1));
        NETREL_ASSERT(key == Renumber(labels, width, terminals, flaggedCount));
        return key;
    }

    // Numbers the labels afresh, those holding a terminal first, and packs them. Whether a
    // slot's label is new is as good as random, and the compiler turns a choice between two
    // values into a branch: the choices are made by masks. A dead slot's 0xff reads and
    // writes entry 63 of the map, which holds the dead mark throughout.
    static Key Renumber(const std::uint8_t* labels, std::uint32_t width, std::uint32_t terminals,
                        std::uint32_t flaggedCount)
    {
        std::uint8_t map[64];
        std::memset(map, 0xff, sizeof map);
        map[63] = DeadMark;
        std::uint32_t nextFlagged = 0;
        std::uint32_t next = flaggedCount;
        Key key = flaggedCount;
        for (std::uint32_t i = 0; i < width; ++i) {
            const std::uint32_t at = labels[i] & 63u;
            const std::uint32_t known = map[at];
            const std::uint32_t fresh = 0u - static_cast<std::uint32_t>(known == 0xff);
            const std::uint32_t flagged = (terminals >> (at & 31u)) & 1u;
            const std::uint32_t first = next ^ ((next ^ nextFlagged) & (0u - flagged));
            const std::uint32_t value = (first & fresh) | (known & ~fresh);
            map[at] = static_cast<std::uint8_t>(value);
            nextFlagged += fresh & flagged;
            next += fresh & (flagged ^ 1u);
            key |= Key{value} << (LabelBits * (i + 1));
        }
        return key;
    }

    // The bits set in x (without popcount, which is a library call on plain x86-64).
    static std::uint32_t BitCount(std::uint32_t x)
    {
        x = x - ((x >> 1) & 0x55555555u);
        x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
        x = (x + (x >> 4)) & 0x0f0f0f0fu;
        return (x * 0x01010101u) >> 24;
    }

    const FrontierStep* base_;
    std::vector<Entering> steps_;
    const GroupSchedule* schedule_;
    unsigned groupShift_ = 0;
    bool keepZero_ = false;
};

template <class Rule>
class Sweep {
public:
    using Key = typename Rule::Key;

    Sweep(const Rule& rule, const FrontierPlan& plan, const RunControl& control,
          FrontierProbe* probe = nullptr)
        : rule_(rule),
          plan_(plan),
          control_(control),
          threads_(ThreadsFor(control)),
          probe_(probe),
          memory_(MemoryFor(control)),
          shards_(probe == nullptr && control.distribution != nullptr &&
                          control.distribution->ranks > 1
                      ? control.distribution
                      : nullptr),
          rank_(shards_ != nullptr ? shards_->rank : 0),
          ranks_(shards_ != nullptr ? shards_->ranks : 1)
    {
    }

    EngineResult Run()
    {
        Layer<Key> layer;
        layer.Reset(1, 1);
        if (rank_ == 0)  // shared among processes, the first state is the first one's
            layer.byThread[0].Push(0, {Key{0}, 1.0});
        EngineResult result;
        result.engine = "frontier";
        result.work.maxFrontier = plan_.maxWidth;
        std::uint64_t widthBefore = 0;
        const std::vector<std::size_t> groups = StepGroups(plan_);
        Layer<Key> spare;  // the next layer, built in the chains of the one before last
        for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
            // Processes stop together: one that went on alone would wait for the others.
            if (AnyProcess(shards_, StopRequested(control_))) {
                result.interrupted = true;
                break;
            }
            std::size_t size = layer.Size();
            const std::size_t steps = groups[g + 1] - groups[g];
            const std::size_t keep = StatesThatFit(layer, spare, size, steps);
            if (shards_ != nullptr) {
                // Every process drops below one cut-off: the strictest of those that each
                // one's own limit asks for.
                const auto [cut, atCut] = CutOf(layer, keep);
                const auto strictest = static_cast<std::uint32_t>(
                    MostOverProcesses(shards_, static_cast<double>(cut)));
                if (strictest > 0)
                    Drop(layer, strictest, strictest == cut ? atCut : SIZE_MAX);
                size = layer.Size();
            } else if (keep < size) {
                const auto [cut, atCut] = CutOf(layer, keep);
                Drop(layer, cut, atCut);
                size = layer.Size();
            }
            const FrontierStep* first = plan_.steps.data() + groups[g];
            const FrontierStep* end = plan_.steps.data() + groups[g + 1];
            Advance(layer, first, end, widthBefore, groups[g + 1] == plan_.steps.size(), spare,
                    SumOverProcesses(shards_, static_cast<double>(size)));
            result.work.peakBytes = std::max(result.work.peakBytes, HeldBytes(layer, spare));
            // The rates the next steps are priced at: a tenth above the last ones seen.
            if (size > 0) {
                successorRate_[steps] = 1.1 * static_cast<double>(pushed_) / size;
                growthRate_ = 1.1 * static_cast<double>(spare.Size()) / size;
            }
            std::swap(layer, spare);
            widthBefore = end[-1].width - end[-1].leaveCount;
            ++result.work.steps;
            result.work.states += size;
            Publish(g + 1, groups.size() - 1, layer.Size());
            if (probe_ != nullptr &&
                !Record(*probe_, widthBefore, layer.Size(), g + 2 == groups.size()))
                break;
        }
        // Whatever is still in the layer (after an interruption) is undecided mass.
        CompensatedSum open = lost_;
        for (std::size_t p = 0; p < layer.parts; ++p)
            layer.ForEachBlock(p, [&](const Entry<Key>* begin, const Entry<Key>* end) {
                for (const Entry<Key>* state = begin; state != end; ++state)
                    open.Add(state->mass);
            });
        double r = success_.Value();
        double u = failure_.Value();
        double undecided = open.Value();
        if (shards_ != nullptr) {
            // Each process summed its own states: the whole is the sum over them.
            std::vector<double> sums{r, u, undecided, static_cast<double>(result.work.states)};
            shards_->sum(sums);
            r = sums[0];
            u = sums[1];
            undecided = sums[2];
            result.work.states = static_cast<std::uint64_t>(sums[3]);
            roundingChain_ =
                MostOverProcesses(shards_, roundingChain_ + static_cast<double>(ranks_));
        }
        result.exact = undecided == 0 && !result.interrupted;
        if (result.exact) {
            result.value = ExactBounds(r, u);
        } else {
            result.value = UndecidedBounds(r, u, undecided, roundingChain_);
        }
        return result;
    }

private:
    // Large layers are split into parts small enough for the cache, one thread a part.
    static constexpr std::size_t LargeLayer = 4096;
    static unsigned PartBits(std::size_t states)
    {
        return states >= LargeLayer
                   ? std::min(10u, 6u + static_cast<unsigned>(std::bit_width(states >> 16)))
                   : 0;
    }

    // The most states of layer that the next step of `steps` links can take within the
    // memory limit: every table keeps the chunks it holds, and each state kept needs its
    // successors and its share of the next layer, at the rates the last steps showed, plus
    // the unfilled end of the last block of every part of every thread.
    std::size_t StatesThatFit(const Layer<Key>& layer, const Layer<Key>& spare, std::size_t size,
                              std::size_t steps) const
    {
        const double entry = sizeof(Entry<Key>);
        // Every part of every thread may leave most of a block empty.
        const double blocks = static_cast<double>(std::size_t{1} << PartBits(size)) *
                              (size >= LargeLayer ? threads_ : 1) * 4096.0;
        double buckets = 0;
        for (const auto& chains : buckets_)
            buckets += static_cast<double>(chains.Bytes());
        const double tables = static_cast<double>(TableBytes());
        const double held = static_cast<double>(layer.Bytes());
        const double next = static_cast<double>(spare.Bytes());
        const double successors = steps < successorRate_.size() && successorRate_[steps] > 0
                                      ? successorRate_[steps]
                                      : static_cast<double>(std::size_t{1} << steps);
        const auto need = [&](double states) {
            // A truncated layer is copied into fresh chunks, and the old ones freed.
            const double current =
                states < static_cast<double>(size) ? std::min(held, states * entry + blocks) : held;
            // Shared among processes, the successors received fill the blocks of those sent
            // away, through two buffers of a round each (and a round's worth of blocks).
            const double rounds = shards_ != nullptr ? 3.0 * ExchangeRound : 0;
            return current + std::max(buckets, states * successors * entry + blocks) +
                   std::max(next, states * growthRate_ * entry + blocks) + tables + rounds;
        };
        const double limit = static_cast<double>(memory_);
        if (need(static_cast<double>(size)) <= limit)
            return size;
        std::size_t low = 0;
        std::size_t high = size;
        while (high - low > 1) {
            const std::size_t middle = low + (high - low) / 2;
            (need(static_cast<double>(middle)) <= limit ? low : high) = middle;
        }
        return std::max<std::size_t>(low, 64);
    }

    std::size_t TableBytes() const
    {
        std::size_t bytes = 0;
        for (const auto& table : tables_)
            bytes += table.capacity() * sizeof(Slot<Key>);
        return bytes;
    }

    // The bytes held by every table: both layers, the successors and the summing tables.
    std::size_t HeldBytes(const Layer<Key>& layer, const Layer<Key>& spare) const
    {
        std::size_t bytes = layer.Bytes() + spare.Bytes() + TableBytes();
        for (const auto& chains : buckets_)
            bytes += chains.Bytes();
        return bytes;
    }

    // Notes a layer's size; false once the probe has seen enough.
    static bool Record(FrontierProbe& probe, std::uint64_t width, std::size_t states, bool last)
    {
        probe.layers.push_back({static_cast<std::uint32_t>(width), states});
        probe.total += states;
        probe.complete = last;
        return states <= probe.maxLayer && probe.total <= probe.maxTotal;
    }

    // A mass's bin: its binary exponent, then its leading mantissa bits, so that bins grow
    // with the mass; 0 for a mass of 0.
    static std::uint32_t MassBin(double mass)
    {
        if (!(mass > 0))
            return 0;
        int exponent = 0;
        const double fraction = std::frexp(mass, &exponent);  // in [0.5, 1)
        const auto leading = static_cast<std::uint32_t>((fraction - 0.5) * 2 * MantissaBins);
        return static_cast<std::uint32_t>(exponent + 1100) * MantissaBins +
               std::min(leading, MantissaBins - 1);
    }
    static constexpr std::uint32_t MantissaBins = 4096;

    // The cut-off that keeps the `keep` most probable states: a mass bin and how many states
    // of that bin are kept; (0, SIZE_MAX) when keep holds them all. Found by counting the
    // states in bins of their mass (exponent first, then mantissa within the exponent at the
    // cut), with no copy of the layer: dropping states must not need memory.
    std::pair<std::uint32_t, std::size_t> CutOf(const Layer<Key>& layer, std::size_t keep) const
    {
        if (keep >= layer.Size())
            return {0, SIZE_MAX};
        const auto eachMass = [&](auto&& visit) {
            for (std::size_t p = 0; p < layer.parts; ++p)
                layer.ForEachBlock(p, [&](const Entry<Key>* begin, const Entry<Key>* end) {
                    for (const Entry<Key>* state = begin; state != end; ++state)
                        visit(state->mass);
                });
        };
        // The exponent bin at which the count from the top reaches keep.
        std::vector<std::size_t> exponents(2200, 0);
        eachMass([&](double mass) { ++exponents[MassBin(mass) / MantissaBins]; });
        std::size_t above = 0;
        std::size_t exponent = exponents.size();
        while (exponent > 0 && above + exponents[exponent - 1] < keep)
            above += exponents[--exponent];
        if (exponent == 0)
            return {0, SIZE_MAX};  // keep holds them all
        --exponent;
        // Within it, the mantissa bin at which the count reaches keep.
        std::vector<std::size_t> mantissas(MantissaBins, 0);
        eachMass([&](double mass) {
            const std::uint32_t bin = MassBin(mass);
            if (bin / MantissaBins == exponent)
                ++mantissas[bin % MantissaBins];
        });
        std::size_t mantissa = MantissaBins;
        while (mantissa > 0 && above + mantissas[mantissa - 1] < keep)
            above += mantissas[--mantissa];
        const std::uint32_t cut =
            static_cast<std::uint32_t>(exponent) * MantissaBins + (mantissa > 0 ? mantissa - 1 : 0);
        return {cut, keep - above};
    }

    // Keeps the states above bin cut and atCut of those in it, in their own chains; the
    // rest go to the undecided mass.
    void Drop(Layer<Key>& layer, std::uint32_t cut, std::size_t atCut)
    {
        for (auto& chains : layer.byThread)
            for (std::size_t p = 0; p < layer.parts; ++p)
                chains.Filter(p, [&](const Entry<Key>& state) {
                    const std::uint32_t bin = MassBin(state.mass);
                    const bool chosen = bin > cut || (bin == cut && atCut > 0);
                    if (bin == cut && chosen)
                        --atCut;
                    if (!chosen)
                        lost_.Add(state.mass);
                    return chosen;
                });
    }

    // The bytes of successors a process sends in one round of an exchange: the buffers of
    // a step stay within this, whatever the layer's size.
    static constexpr std::size_t ExchangeRound = std::size_t{2} << 20;

    // Sends the successors of the parts other processes hold to them, each part's blocks
    // given back once written out, and files those they sent here by part, each round in the
    // next thread's bucket, into the blocks given back.
    void Exchange(std::size_t parts, unsigned partShift, int threads)
    {
        std::size_t round = 0;
        ExchangeParts(
            *shards_, parts, ExchangeRound,
            [&](std::size_t p) {
                std::size_t bytes = 0;
                for (int t = 0; t < threads; ++t)
                    bytes += buckets_[static_cast<std::size_t>(t)].Size(p) * sizeof(Entry<Key>);
                return bytes;
            },
            [&](std::size_t p, std::vector<unsigned char>& send) {
                for (int t = 0; t < threads; ++t) {
                    Chains<Entry<Key>>& bucket = buckets_[static_cast<std::size_t>(t)];
                    bucket.ForEachBlock(p, [&](const Entry<Key>* begin, const Entry<Key>* stop) {
                        send.insert(send.end(), reinterpret_cast<const unsigned char*>(begin),
                                    reinterpret_cast<const unsigned char*>(stop));
                    });
                    bucket.Release(p);
                }
            },
            [&](const std::vector<unsigned char>& in) {
                Chains<Entry<Key>>& received =
                    buckets_[round++ % static_cast<std::size_t>(threads)];
                for (std::size_t at = 0; at + sizeof(Entry<Key>) <= in.size();
                     at += sizeof(Entry<Key>)) {
                    Entry<Key> entry;
                    std::memcpy(&entry, in.data() + at, sizeof entry);
                    const std::uint64_t hash = Rule::Hash(entry.key);
                    received.Push(
                        partShift >= 64 ? 0 : static_cast<std::size_t>(hash >> partShift), entry);
                }
            });
    }

    // The layer reached, for the progress line. Shared among processes (every one of them
    // calls it alike), the layer's states and bounds are those of them all, and the most
    // states one holds.
    void Publish(std::size_t stepsDone, std::size_t layers, std::size_t states)
    {
        std::vector<double> sums{static_cast<double>(states), success_.Value(), failure_.Value()};
        double most = sums[0];
        if (shards_ != nullptr) {
            shards_->sum(sums);
            most = MostOverProcesses(shards_, most);
        }
        if (control_.progress == nullptr)
            return;
        EngineProgress& progress = *control_.progress;
        progress.layer.store(stepsDone, std::memory_order_relaxed);
        progress.layers.store(layers, std::memory_order_relaxed);
        progress.steps.store(stepsDone, std::memory_order_relaxed);
        progress.states.store(static_cast<std::uint64_t>(sums[0]), std::memory_order_relaxed);
        progress.ranks.store(shards_ != nullptr ? static_cast<std::uint64_t>(shards_->ranks) : 1,
                             std::memory_order_relaxed);
        progress.statesEach.store(static_cast<std::uint64_t>(most), std::memory_order_relaxed);
        progress.lower.store(sums[1], std::memory_order_relaxed);
        progress.upper.store(1 - sums[2], std::memory_order_relaxed);
    }

    // Builds in out the layer after in, reusing out's arrays.
    // Shared among processes, in holds this one's parts and the parts are cut by the size of
    // the whole layer (total), so that every process cuts them alike.
    void Advance(const Layer<Key>& in, const FrontierStep* first, const FrontierStep* end,
                 std::uint64_t widthBefore, bool endsPlan, Layer<Key>& out, double total)
    {
        const std::size_t size = in.Size();
        const bool parallel = threads_ > 1 && size >= LargeLayer;
        const int threads = parallel ? threads_ : 1;
        const unsigned partBits = PartBits(static_cast<std::size_t>(total));
        const std::size_t parts = std::size_t{1} << partBits;
        const unsigned partShift = 64 - partBits;
        // One bucket a thread; what other processes send joins them.
        const int bucketCount = threads;
        if (buckets_.size() < static_cast<std::size_t>(bucketCount))
            buckets_.resize(static_cast<std::size_t>(bucketCount));
        for (auto& set : buckets_)
            set.Reset(parts);
        std::vector<StepSinks> sinks(static_cast<std::size_t>(threads));
        const auto width0 = static_cast<std::uint32_t>(widthBefore);

        // Successors of every state, bucketed by part, thread by thread (over the parts this
        // process holds, so that its threads share them evenly).
        ParallelFailure failure;
        const std::vector<std::size_t> held = HeldParts(shards_, in.parts);
#pragma omp parallel for schedule(static, 1) num_threads(threads) if (parallel)
        for (std::size_t i = 0; i < held.size(); ++i) {
            const std::size_t p = held[i];
            failure.Run([&] {
                const auto t = static_cast<std::size_t>(omp_get_thread_num());
                Sinks<Key> own{buckets_[t], sinks[t], partShift, endsPlan};
                in.ForEachBlock(p, [&](const Entry<Key>* from, const Entry<Key>* to) {
                    for (const Entry<Key>* state = from; state != to; ++state)
                        rule_.Expand(first, end, state->key, width0, state->mass, own);
                });
            });
        }
        failure.Rethrow();
        for (const StepSinks& sink : sinks) {
            failure_.Add(sink.failure);
            success_.Add(sink.success);
        }
        pushed_ = 0;
        for (int t = 0; t < threads; ++t)
            for (std::size_t p = 0; p < parts; ++p)
                pushed_ += buckets_[static_cast<std::size_t>(t)].Size(p);
        if (shards_ != nullptr)
            Exchange(parts, partShift, threads);

        // Each part's successors summed by key, in thread order.
        out.Reset(parts, static_cast<std::size_t>(threads));
        std::vector<std::uint32_t> chains(parts, 0);
        if (tables_.size() < static_cast<std::size_t>(threads))
            tables_.resize(static_cast<std::size_t>(threads));
        const std::vector<std::size_t> owned = HeldParts(shards_, parts);
#pragma omp parallel for schedule(static, 1) num_threads(threads) if (parallel)
        for (std::size_t i = 0; i < owned.size(); ++i) {
            const std::size_t p = owned[i];
            failure.Run([&] {
                const auto t = static_cast<std::size_t>(omp_get_thread_num());
                Gather(p, bucketCount, tables_[t], out.byThread[t], chains);
            });
        }
        failure.Rethrow();
        roundingChain_ += rule_.Multiplies(first, end) +
                          *std::max_element(chains.begin(), chains.end());
    }

    // Sums the successors of part p by key, in the calling thread's table, into part p of
    // the thread's chains out, and the longest chain of terms summed into one state into
    // chains[p].
    void Gather(std::size_t p, int threads, std::vector<Slot<Key>>& table, Chains<Entry<Key>>& out,
                std::vector<std::uint32_t>& chains)
    {
        std::size_t count = 0;
        for (int t = 0; t < threads; ++t)
            count += buckets_[static_cast<std::size_t>(t)].Size(p);
        std::size_t capacity = 16;
        while (capacity < 2 * count)
            capacity *= 2;
        // A thread's table serves all its parts, layer after layer, and stays in its cache;
        // extraction leaves every slot empty again.
        if (table.size() < capacity)
            table.assign(capacity, Slot<Key>{Rule::Empty, 0.0, 0});
        const std::size_t mask = capacity - 1;
        for (int t = 0; t < threads; ++t) {
            const auto sum = [&](const Entry<Key>* begin, const Entry<Key>* end) {
                for (const Entry<Key>* entry = begin; entry != end; ++entry) {
                    std::size_t index = Rule::Hash(entry->key) & mask;
                    while (table[index].key != Rule::Empty && table[index].key != entry->key)
                        index = (index + 1) & mask;
                    Slot<Key>& slot = table[index];
                    slot.key = entry->key;
                    slot.mass += entry->mass;
                    ++slot.terms;
                }
            };
            buckets_[static_cast<std::size_t>(t)].ForEachBlock(p, sum);
        }
        std::uint32_t longest = 0;
        for (std::size_t index = 0; index < capacity; ++index) {
            Slot<Key>& slot = table[index];
            if (slot.key != Rule::Empty) {
                out.Push(p, {slot.key, slot.mass});
                longest = std::max(longest, slot.terms);
                slot = Slot<Key>{Rule::Empty, 0.0, 0};
            }
        }
        chains[p] = longest;
    }

    const Rule& rule_;
    const FrontierPlan& plan_;
    const RunControl& control_;
    int threads_;
    FrontierProbe* probe_;
    std::size_t memory_;
    const Distribution* shards_;  // the processes sharing the layers, or none
    int rank_;
    int ranks_;
    std::size_t pushed_ = 0;                      // successors of the last step
    std::array<double, 4> successorRate_{};       // successors a state, by steps a group
    double growthRate_ = 2;                       // the next layer's states a state
    std::vector<Chains<Entry<Key>>> buckets_;     // [thread]
    std::vector<std::vector<Slot<Key>>> tables_;  // [thread]
    CompensatedSum success_;
    CompensatedSum failure_;
    CompensatedSum lost_;
    double roundingChain_ = 0;
};

}  // namespace frontier
