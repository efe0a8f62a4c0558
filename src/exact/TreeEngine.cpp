#include "exact/TreeEngine.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exact/FrontierPlan.h"
#include "exact/FrontierState.h"
#include "exact/Shards.h"
#include "exact/TreeStates.h"
#include "platform/Errors.h"

namespace {

using tree::Dead;
using tree::DeadPattern;
using tree::FlagShift;
using tree::JoinPair;
using tree::MergeLabels;
using tree::Side;
using tree::SlotOf;
using tree::Union;
using tree::WithoutSlot;
using tree::WithSlotAt;

constexpr std::uint32_t AllTerminalBag = 15;  // labels stay below Dead
constexpr std::uint32_t TerminalBag = 12;     // the slots stay below the flags

struct State {
    std::uint64_t key;
    double mass;
};

// The masses that have left the states, as failures or successes, by the sites of the bag
// that failed (bit i: slot i). A site's failure is weighed only when it is forgotten, so the
// outcomes are kept apart by it until then; the states of one pattern meet only their own.
using Patterns = std::vector<std::pair<std::uint32_t, CompensatedSum>>;  // sorted by pattern

class PatternSums {
public:
    void Add(std::uint32_t pattern, double mass)
    {
        if (mass > 0)
            sums_[pattern].Add(mass);
    }
    void Add(std::uint32_t pattern, const CompensatedSum& mass) { sums_[pattern].Add(mass); }

    Patterns Take()
    {
        Patterns patterns(sums_.begin(), sums_.end());
        std::sort(patterns.begin(), patterns.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        sums_.clear();
        return patterns;
    }

private:
    std::unordered_map<std::uint32_t, CompensatedSum> sums_;
};

// The table of one vertex of the elimination tree, over its bag.
struct Table {
    std::vector<std::uint32_t> bag;  // sorted: slot i holds bag[i]
    std::vector<State> states;
    Patterns success;
    Patterns failure;
    Patterns lost;  // the mass of states dropped (memory, a stop): its outcome unknown
    std::uint32_t forgotten = 0;           // the vertices forgotten below
    std::uint32_t forgottenTerminals = 0;  // of them, terminals
    double chain = 0;                      // the longest chain of roundings into a mass
    std::uint32_t id = 0;                  // recording: its place among the tables kept
    // The masses of the states, successes and lost are these times 2^scale; failures are
    // kept whole (they sum to 1 - R, near 1 where R is so small).
    std::int64_t scale = 0;
};

// States summed by key, in an open-addressing index that serves every table in turn. A join
// sums thousands of pairs into one state: each sum is compensated (Neumaier), so that its
// error does not grow with them.
class StateSums {
public:
    void Add(std::uint64_t key, double mass)
    {
        if (2 * (states_.size() + 1) > index_.size())
            Grow();
        const std::size_t mask = index_.size() - 1;
        std::size_t i = Hash(key) & mask;
        while (index_[i] != 0) {
            const std::size_t k = index_[i] - 1;
            State& state = states_[k];
            if (state.key == key) {
                const double sum = state.mass + mass;
                compensation_[k] +=
                    state.mass >= mass ? (state.mass - sum) + mass : (mass - sum) + state.mass;
                state.mass = sum;
                longest_ = std::max(longest_, ++terms_[k]);
                return;
            }
            i = (i + 1) & mask;
        }
        states_.push_back({key, mass});
        compensation_.push_back(0);
        terms_.push_back(1);
        index_[i] = static_cast<std::uint32_t>(states_.size());
    }

    // The states summed, emptied for the next table; terms is the most summed into one.
    std::vector<State> Take(std::uint32_t& terms)
    {
        terms = longest_;
        longest_ = 1;
        for (const State& state : states_) {  // clear the slots used, not the whole index
            std::size_t i = Hash(state.key) & (index_.size() - 1);
            while (index_[i] != 0) {
                index_[i] = 0;
                i = (i + 1) & (index_.size() - 1);
            }
        }
        for (std::size_t k = 0; k < states_.size(); ++k)
            states_[k].mass += compensation_[k];
        terms_.clear();
        compensation_.clear();
        std::vector<State> taken;
        taken.swap(states_);
        return taken;
    }

    std::size_t Size() const { return states_.size(); }

    // Keeps the `keep` most probable states summed so far; drop(key, mass) takes each other
    // one (its compensation folded in). Later terms of a state shed start it again.
    template <class Drop>
    void Shed(std::size_t keep, Drop&& drop)
    {
        if (keep >= states_.size())
            return;
        shed_ = true;
        for (std::size_t k = 0; k < states_.size(); ++k) {
            states_[k].mass += compensation_[k];
            compensation_[k] = 0;
        }
        std::vector<std::uint32_t> order(states_.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = static_cast<std::uint32_t>(k);
        std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep),
                         order.end(), [this](std::uint32_t a, std::uint32_t b) {
                             return states_[a].mass > states_[b].mass;
                         });
        for (std::size_t k = keep; k < order.size(); ++k)
            drop(states_[order[k]].key, states_[order[k]].mass);
        order.resize(keep);
        std::sort(order.begin(), order.end());
        for (std::size_t k = 0; k < keep; ++k) {  // order[k] >= k: moved down in place
            states_[k] = states_[order[k]];
            terms_[k] = terms_[order[k]];
        }
        states_.resize(keep);
        terms_.resize(keep);
        compensation_.resize(keep);
        Reindex(index_.size());
    }

    // Whether states were shed since the last call.
    bool TakeShed() { return std::exchange(shed_, false); }

    std::size_t Bytes() const
    {
        return index_.capacity() * sizeof(std::uint32_t) + states_.capacity() * sizeof(State) +
               compensation_.capacity() * sizeof(double) +
               terms_.capacity() * sizeof(std::uint32_t);
    }

private:
    static std::size_t Hash(std::uint64_t key)
    {
        return static_cast<std::size_t>(frontier::KeyCodec<std::uint64_t, 4>::Hash(key));
    }

    void Grow() { Reindex(std::max<std::size_t>(64, 2 * index_.size())); }

    // The index made afresh with `slots` slots (a power of two) for the states held.
    void Reindex(std::size_t slots)
    {
        index_.assign(slots, 0);
        const std::size_t mask = index_.size() - 1;
        for (std::size_t k = 0; k < states_.size(); ++k) {
            std::size_t i = Hash(states_[k].key) & mask;
            while (index_[i] != 0)
                i = (i + 1) & mask;
            index_[i] = static_cast<std::uint32_t>(k + 1);
        }
    }

    std::vector<std::uint32_t> index_;  // position + 1 in states_, 0 for an empty slot
    std::vector<State> states_;
    std::vector<double> compensation_;  // [state]
    std::vector<std::uint32_t> terms_;
    std::uint32_t longest_ = 1;
    bool shed_ = false;
};

// pattern with a bit `bit` put in at slot `at`, the bits above moving up.
std::uint32_t InsertBit(std::uint32_t pattern, std::uint32_t at, std::uint32_t bit)
{
    const std::uint32_t low = pattern & ((1u << at) - 1);
    return low | (bit << at) | ((pattern >> at) << (at + 1));
}

// The pair rule's count of terminals that an early success checks against: never met.
constexpr std::uint32_t NoTerminals = 0xffffffffu;

// Joins of this many pairs of states or more share them among the threads.
constexpr double ParallelPairs = 1 << 16;

// The bytes a state takes while a table is summed: its key and mass, its compensation and
// count of terms and its slots in the index, with room for the vectors to grow.
constexpr std::size_t SumBytesPerState = 64;

// Shared among processes, the parts of the keys each one holds.
constexpr std::size_t PartsPerProcess = 64;

// Shared among processes, the tree engine shares its tables where the bags are at least
// this large (tables of tens of thousands of states); on narrower ones each process sweeps
// the whole tree, since sending its small tables would cost more than it saves.
constexpr std::uint32_t SharedTreeBag = 9;

class TreeSweep {
public:
    TreeSweep(const Network& net, const EliminationPlan& plan, const RunControl& control)
        : TreeSweep(net, plan, control, false, ThreadsFor(control))
    {
    }

    // The pair rule (net's sites, where it has them, are none of them terminals; they may
    // fail): two sites given to RunPair are the terminals, each flagged on its component only
    // once it is forgotten, so that a subtree without either forgotten in it has the table it
    // has with no terminals at all; a terminal that failed fails the pair when forgotten.
    TreeSweep(const Network& net, const EliminationPlan& plan, const RunControl& control,
              bool pairRule, int threads)
        : net_(net),
          plan_(plan),
          control_(control),
          memory_(MemoryFor(control)),
          threads_(threads),
          pairRule_(pairRule),
          flagged_(pairRule || !AllTerminal(net)),
          terminals_(pairRule ? NoTerminals : TerminalCount(net)),
          walk_(tree::WalkOf(net, plan))
    {
        if (pairRule_)
            pairTerminal_.assign(net.vertexCount, 0);
        position_ = EliminationPositions(plan);
    }

    // The sweep keeps a copy of the table of every vertex marked in at (in tables[v]); they
    // count against the memory limit as held, and KeptBytes gives their bytes after Run.
    void KeepTables(const std::vector<char>& at, std::vector<Table>& tables)
    {
        keepAt_ = &at;
        keptTables_ = &tables;
    }
    std::size_t KeptBytes() const { return keptBytes_; }

    // Shares every table among the processes of distribution (more than one): each holds
    // the states whose keys hash to its parts, and the outcomes its own states reach.
    void ShareAmong(const Distribution* distribution)
    {
        shards_ = distribution;
        parts_ = PartsPerProcess * static_cast<std::size_t>(distribution->ranks);
    }

    // Rescales a table whose masses all fall below 2^-300 by a power of two, so that an R
    // far below the doubles' range keeps its digits (a 3 x 30,000 ladder at 1/2); tables
    // kept for the pairs keep their scale. Not for the derivatives' recorded tables, nor for
    // tables shared among processes.
    void ScaleTables() { scaling_ = true; }

    // The memory limit less bytes held elsewhere, shared among `share` sweeps.
    void Reserve(std::size_t bytes, int share)
    {
        memory_ = (memory_ > bytes ? memory_ - bytes : 0) / static_cast<std::size_t>(share);
    }

    // The pair rule's R and 1 - R between a and b: the subtrees of the elimination tree that
    // forget neither (the vertices not on the paths from a and b to the root) are not swept
    // but taken from tables, kept by a sweep with no terminals.
    EngineResult RunPair(std::uint32_t a, std::uint32_t b, const std::vector<Table>& tables)
    {
        MarkPath(a);
        MarkPath(b);
        pairTerminal_[a] = pairTerminal_[b] = 1;
        EngineResult result = RunOnPaths(tables);
        pairTerminal_[a] = pairTerminal_[b] = 0;
        return result;
    }

    // R with the site v as given: the vertices whose bags hold v (holders[v], all below v)
    // and the path from v to the root are swept, the other subtrees taken from tables, kept
    // by a sweep of the same network (with terminals or failing sites).
    EngineResult RunWithSite(std::uint32_t v, const Site& site, const std::vector<Table>& tables,
                             const std::vector<std::vector<std::uint32_t>>& holders)
    {
        MarkPath(v);
        for (const std::uint32_t w : holders[v])
            MarkPath(w);
        changedSite_ = v;
        changedSiteTo_ = site;
        EngineResult result = RunOnPaths(tables);
        changedSite_ = NoParent;
        return result;
    }

    // R with link e as given: the path to the root from its end eliminated first (whose
    // table sweeps it) is swept, the other subtrees taken from tables as above.
    EngineResult RunWithLink(std::uint32_t e, const Link& link, const std::vector<Table>& tables)
    {
        const Link& original = net_.links[e];
        MarkPath(position_[original.u] < position_[original.v] ? original.u : original.v);
        changedLink_ = e;
        changedLinkTo_ = link;
        EngineResult result = RunOnPaths(tables);
        changedLink_ = NoParent;
        return result;
    }

    EngineResult Run()
    {
        const Table done = tree::SweepEliminationTree<Table>(
            walk_, [this] { return Unit(); },
            [this](std::uint32_t child) -> const Table* {
                return taken_ != nullptr && !onPath_[child] ? &(*taken_)[child] : nullptr;
            },
            [this](Table table, std::uint32_t v) {
                table = Eliminate(std::move(table), v);
                if (keepAt_ != nullptr && (*keepAt_)[v]) {
                    (*keptTables_)[v] = table;
                    keptBytes_ += Bytes(table);
                    held_ += Bytes(table);
                }
                return table;
            },
            [this](Table a, Table b) { return Join(std::move(a), std::move(b)); },
            [](const Table& table) { return Bytes(table); }, held_);
        return Result(done);
    }

    // dR/dp of every link, and where sites is given, of every site (one root, links strictly
    // between 0 and 1, nothing dropped; else false): the sweep recorded, then from the last
    // table back each table's adjoints, the steps' moves found again from the tables kept, and
    // each link's derivative from the step that swept it, each site's from the step that forgot
    // it (where its chance is weighed in). A table has two kinds of adjoint: dR by the mass of
    // each of its states, and dR by a unit of the success mass set aside with each pattern of
    // its failed sites, which is weighed as those sites are forgotten and meets the other side's
    // mass at a join. For the sites' derivatives the sweep keeps the branches of sites that
    // never or always fail, at no mass: a site's derivative is R with it working less R with it
    // failed, and both must be among the states.
    bool Derive(LinkDerivatives& derived, std::vector<double>* sites = nullptr)
    {
        for (const Link& link : net_.links)
            if (!(link.p > 0 && link.q > 0))
                return false;
        if (pairRule_ || walk_.roots.size() != 1)
            return false;
        recording_ = true;
        keepZero_ = sites != nullptr;
        const EngineResult result = Run();
        if (!result.exact)
            return false;
        derived.reliability = result.value.rLow;
        derived.derivative.assign(net_.links.size(), 0.0);
        if (sites != nullptr)
            sites->assign(net_.vertexCount, 0.0);
        std::vector<std::vector<double>> adjoint(kept_.size());
        std::vector<std::vector<double>> patterned(kept_.size());  // [table][pattern]
        for (std::size_t t = 0; t < kept_.size(); ++t)
            adjoint[t].assign(kept_[t].states.size(), 0.0);
        if (!steps_.empty()) {
            // At the root every state left and every success is R's own.
            const std::uint32_t root = steps_.back().out;
            std::fill(adjoint[root].begin(), adjoint[root].end(), 1.0);
            patterned[root].assign(std::size_t{1} << kept_[root].bag.size(), 1.0);
        }
        std::unordered_map<std::uint64_t, std::uint32_t> where;
        for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
            const Table& out = kept_[step->out];
            const std::vector<double>& after = adjoint[step->out];
            const std::vector<double>& success = patterned[step->out];
            where.clear();
            for (std::uint32_t k = 0; k < out.states.size(); ++k)
                where.emplace(out.states[k].key, k);
            const auto of = [&](std::uint64_t key) {
                const auto found = where.find(key);
                return found == where.end() ? 0.0 : after[found->second];
            };
            // What a state made by an introduction, a working link or a join is worth: a
            // success's unit where it joins the terminals (as Emit has it), else its adjoint.
            const auto made = [&](const std::uint8_t* labels, std::uint32_t width,
                                  std::uint32_t flags, std::uint32_t domainTerminals) {
                if (flagged_ && domainTerminals == terminals_ && flags != 0 &&
                    (flags & (flags - 1)) == 0)
                    return success[DeadPattern(labels, width)];
                return of(Encode(labels, width, flags));
            };
            const Table& in = kept_[step->in];
            std::vector<double>& before = adjoint[step->in];
            std::vector<double>& successBefore = patterned[step->in];
            const auto width = static_cast<std::uint32_t>(in.bag.size());
            successBefore.assign(std::size_t{1} << width, 0.0);
            const std::uint32_t bagTerminals = in.forgottenTerminals + BagTerminals(in.bag);
            switch (step->op) {
            case Op::Introduce: {
                const std::uint32_t at = SlotOf(in.bag, step->what);
                const Site& site = SiteOf(step->what);
                const bool works = site.p > 0 || keepZero_;
                const bool fails = site.q > 0 || keepZero_;
                for (std::size_t k = 0; k < in.states.size(); ++k) {
                    std::uint8_t labels[16];
                    const std::uint32_t flags = Decode(in.states[k].key, width, labels);
                    std::uint8_t grown[16];
                    const std::uint32_t blocks = WithSlotAt(labels, width, at, grown);
                    if (fails && !site.terminal) {  // a terminal that fails fails
                        grown[at] = Dead;
                        before[k] += of(Encode(grown, width + 1, flags));
                    }
                    if (works) {
                        grown[at] = static_cast<std::uint8_t>(blocks);
                        before[k] +=
                            made(grown, width + 1, flags | (std::uint32_t{site.terminal} << blocks),
                                 bagTerminals + site.terminal);
                    }
                }
                for (std::uint32_t pattern = 0; pattern < successBefore.size(); ++pattern)
                    successBefore[pattern] = (works ? success[InsertBit(pattern, at, 0)] : 0.0) +
                                             (fails ? success[InsertBit(pattern, at, 1)] : 0.0);
                break;
            }
            case Op::Connect: {
                const Link& link = net_.links[step->what];
                const std::uint32_t a = SlotOf(in.bag, link.u);
                const std::uint32_t b = SlotOf(in.bag, link.v);
                for (std::size_t k = 0; k < in.states.size(); ++k) {
                    std::uint8_t labels[16];
                    const std::uint32_t flags = Decode(in.states[k].key, width, labels);
                    const std::uint8_t la = labels[a];
                    const std::uint8_t lb = labels[b];
                    const double fails = of(in.states[k].key);
                    if (la == Dead || lb == Dead || la == lb) {
                        before[k] += fails;
                        continue;
                    }
                    MergeLabels(labels, width, la, lb);
                    const std::uint8_t high = std::max(la, lb);
                    std::uint32_t merged = frontier::WithoutBit(flags, high);
                    merged |= ((flags >> high) & 1u) << std::min(la, lb);
                    const double works = made(labels, width, merged, bagTerminals);
                    before[k] += link.q * fails + link.p * works;
                    derived.derivative[step->what] += in.states[k].mass * (works - fails);
                }
                successBefore = success;
                break;
            }
            case Op::Forget: {
                const std::uint32_t u = step->what;
                const std::uint32_t at = SlotOf(in.bag, u);
                const Site& site = SiteOf(u);
                // All-terminal: a component that closes holds the whole network when nothing
                // else is left in the bag and every vertex is below.
                const bool whole = in.forgotten + width == net_.vertexCount && width == 1;
                for (std::size_t k = 0; k < in.states.size(); ++k) {
                    std::uint8_t labels[16];
                    std::uint32_t flags = Decode(in.states[k].key, width, labels);
                    const std::uint8_t label = labels[at];
                    const bool dead = label == Dead;
                    bool alone = !dead;
                    for (std::uint32_t i = 0; i < width && alone; ++i)
                        alone = i == at || labels[i] != label;
                    WithoutSlot(labels, width, at);
                    double value = 0;          // what the state is worth once u is weighed in
                    if (alone && !flagged_) {  // cut off, or the whole network joined
                        value = whole ? success[DeadPattern(labels, width - 1)] : 0.0;
                    } else if (!(alone && ((flags >> label) & 1u) != 0)) {
                        if (alone)
                            flags &= ~(1u << label);  // a component without a terminal goes
                        value = of(Encode(labels, width - 1, flags));
                    }  // else a terminal's component closed: the terminals stay apart
                    before[k] += (dead ? site.q : site.p) * value;
                    if (sites != nullptr)
                        (*sites)[u] += in.states[k].mass * (dead ? -value : value);
                }
                for (std::uint32_t pattern = 0; pattern < successBefore.size(); ++pattern) {
                    const bool dead = ((pattern >> at) & 1u) != 0;
                    successBefore[pattern] =
                        (dead ? site.q : site.p) * success[frontier::WithoutBit(pattern, at)];
                }
                if (sites != nullptr)
                    for (const auto& [pattern, mass] : in.success) {
                        const double value = success[frontier::WithoutBit(pattern, at)];
                        (*sites)[u] += mass.Value() * ((pattern >> at) & 1u ? -value : value);
                    }
                break;
            }
            case Op::Join:
                JoinAdjoints(*step, made, before, successBefore, adjoint[step->other],
                             patterned[step->other], success);
                break;
            }
        }
        return true;
    }

private:
    // Marks the vertices from v up to the first one marked already (or the root).
    void MarkPath(std::uint32_t v)
    {
        if (onPath_.empty())
            onPath_.assign(net_.vertexCount, 0);
        for (; v != NoParent && !onPath_[v]; v = plan_.parent[v]) {
            onPath_[v] = 1;
            path_.push_back(v);
        }
    }

    // A run that sweeps the vertices marked and takes the tables of the subtrees hanging off
    // them from tables; the marks are cleared after.
    EngineResult RunOnPaths(const std::vector<Table>& tables)
    {
        taken_ = &tables;
        truncated_ = interrupted_ = false;
        swept_ = statesSwept_ = 0;
        peak_ = 0;
        EngineResult result = Run();
        taken_ = nullptr;
        for (std::uint32_t v : path_)
            onPath_[v] = 0;
        path_.clear();
        return result;
    }

    Table Unit()
    {
        Table table;
        if (shards_ == nullptr || Mine(0))
            table.states.push_back({0, 1.0});
        Keep(table);
        return table;
    }

    // Recording for the derivatives: every table kept, and what each step made of which.
    enum class Op { Introduce, Connect, Forget, Join };
    struct Step {
        Op op;
        std::uint32_t in;
        std::uint32_t other;  // a join's second table
        std::uint32_t out;
        std::uint32_t what;  // the vertex introduced or forgotten, or the link's index
    };

    void Keep(Table& table)
    {
        if (!recording_)
            return;
        table.id = static_cast<std::uint32_t>(kept_.size());
        kept_.push_back(table);
    }

    void Record(Op op, std::uint32_t in, std::uint32_t other, const Table& out, std::uint32_t what)
    {
        if (recording_)
            steps_.push_back({op, in, other, out.id, what});
    }

    // A join's adjoints, given those of the table it made (made for its states, success for
    // its successes by pattern): of each pair's state as Join makes it; of each side's states,
    // which meet the other side's successes; and of a success set aside on one side, which
    // meets the other side's states and successes. Into the first side's (beforeA, successA:
    // sized already) and the second's.
    template <class Made>
    void JoinAdjoints(const Step& step, const Made& made, std::vector<double>& beforeA,
                      std::vector<double>& successA, std::vector<double>& beforeB,
                      std::vector<double>& successB, const std::vector<double>& success) const
    {
        const Table& a = kept_[step.in];
        const Table& b = kept_[step.other];
        const Union u(a.bag, b.bag);
        const std::uint32_t domainTerminals =
            a.forgottenTerminals + b.forgottenTerminals + BagTerminals(u.bag);
        successB.assign(std::size_t{1} << u.wb, 0.0);
        // Each side's states decoded, and its mass by pattern (as the bag's slots): of its
        // states, and of its successes.
        std::vector<Side> xs;
        std::vector<Side> ys;
        std::unordered_map<std::uint32_t, double> heldA, heldB, wonA, wonB;
        for (const State& state : a.states) {
            xs.push_back(Decoded(state, u.wa, u.inA));
            heldA[xs.back().dead] += state.mass;
        }
        for (const State& state : b.states) {
            ys.push_back(Decoded(state, u.wb, u.inB));
            heldB[ys.back().dead] += state.mass;
        }
        for (const auto& [pattern, mass] : a.success)
            wonA[Union::Spread(pattern, u.inA, u.wa)] += mass.Value();
        for (const auto& [pattern, mass] : b.success)
            wonB[Union::Spread(pattern, u.inB, u.wb)] += mass.Value();
        const auto agree = [&](std::uint32_t x, std::uint32_t y) {
            return ((x ^ y) & u.shared) == 0;
        };
        for (std::size_t k = 0; k < xs.size(); ++k) {
            for (std::size_t s = 0; s < ys.size(); ++s) {
                if (!agree(xs[k].dead, ys[s].dead))
                    continue;
                std::uint8_t joined[16];
                std::uint32_t flags = 0;
                JoinPair(u, xs[k], ys[s], joined, flags);
                const double g = made(joined, u.width, flags, domainTerminals);
                beforeA[k] += b.states[s].mass * g;
                beforeB[s] += a.states[k].mass * g;
            }
            for (const auto& [pattern, won] : wonB)
                if (agree(xs[k].dead, pattern))
                    beforeA[k] += won * success[xs[k].dead | pattern];
        }
        for (std::size_t s = 0; s < ys.size(); ++s)
            for (const auto& [pattern, won] : wonA)
                if (agree(pattern, ys[s].dead))
                    beforeB[s] += won * success[pattern | ys[s].dead];
        // A unit of success on one side, met by the other side's states and successes.
        const auto met = [&](std::vector<double>& out, const std::uint8_t* in, std::uint32_t w,
                             const std::unordered_map<std::uint32_t, double>& held,
                             const std::unordered_map<std::uint32_t, double>& won) {
            for (std::uint32_t own = 0; own < out.size(); ++own) {
                const std::uint32_t spread = Union::Spread(own, in, w);
                double value = 0;
                for (const auto* masses : {&held, &won})
                    for (const auto& [pattern, mass] : *masses)
                        if (agree(spread, pattern))
                            value += mass * success[spread | pattern];
                out[own] = value;
            }
        };
        met(successA, u.inA, u.wa, heldB, wonB);
        met(successB, u.inB, u.wb, heldA, wonA);
    }

    static std::size_t Bytes(const Table& table)
    {
        return table.states.capacity() * sizeof(State) +
               (table.success.size() + table.failure.size() + table.lost.size()) *
                   sizeof(Patterns::value_type) +
               table.bag.capacity() * sizeof(std::uint32_t);
    }

    const Site& SiteOf(std::uint32_t v) const
    {
        static const Site Perfect{};
        static const Site Plain{1, 0, false};  // the pair rule's: its terminals are its own
        if (v == changedSite_)
            return changedSiteTo_;
        if (net_.sites.empty())
            return pairRule_ ? Plain : Perfect;
        return net_.sites[v];
    }

    // The sums that build the outcome that patterns (one of in's) holds.
    PatternSums& Outcome(const Table& in, const Patterns* patterns)
    {
        return patterns == &in.success ? success_ : patterns == &in.failure ? failure_ : lost_;
    }

    // v's bag filled in, its links to later vertices swept, and v forgotten.
    Table Eliminate(Table table, std::uint32_t v)
    {
        return tree::Eliminate(
            std::move(table), v, walk_.incident[v],
            [this](Table t, std::uint32_t u) { return Introduce(std::move(t), u); },
            [this](Table t, const Link& link) { return Connect(std::move(t), link); },
            [this](Table t, std::uint32_t u) { return Forget(std::move(t), u); });
    }

    // The decoded labels of a state of width slots; its terminal flags by label.
    std::uint32_t Decode(std::uint64_t key, std::uint32_t width, std::uint8_t* labels) const
    {
        return tree::Decode(key, width, labels, flagged_);
    }

    // The key of labels (any numbers below 32, or Dead) relabelled in order of first
    // occurrence, with the flags of flags (bit l for label l) moved along.
    std::uint64_t Encode(const std::uint8_t* labels, std::uint32_t width, std::uint32_t flags) const
    {
        return tree::Encode(labels, width, flags, flagged_);
    }

    // A state made by an introduction, a working link or a join: a success when its
    // domain holds every terminal and one component holds them all, else a state.
    void Emit(const std::uint8_t* labels, std::uint32_t width, std::uint32_t flags,
              std::uint32_t domainTerminals, double mass)
    {
        Emit(labels, width, flags, domainTerminals, mass, sums_, success_, cap_);
    }

    // The same into the sums of one thread, which sheds into lost_ beyond cap states.
    void Emit(const std::uint8_t* labels, std::uint32_t width, std::uint32_t flags,
              std::uint32_t domainTerminals, double mass, StateSums& sums, PatternSums& success,
              std::size_t cap)
    {
        if (flagged_ && domainTerminals == terminals_ && flags != 0 && (flags & (flags - 1)) == 0)
            success.Add(DeadPattern(labels, width), mass);
        else
            Add(sums, Encode(labels, width, flags), mass, width, cap);
    }

    // The most states the sums may hold while a table is built beside `beside` bytes and
    // the tables held: beyond it, their least probable half is shed.
    void Room(std::size_t beside)
    {
        const std::size_t others = held_ + beside;
        const std::size_t room = memory_ > others ? memory_ - others : 0;
        cap_ = std::max<std::size_t>(room / SumBytesPerState, 128);
    }

    // A state of width slots summed into sums, which sheds its least probable half into
    // lost_ when it reaches cap states.
    void Add(StateSums& sums, std::uint64_t key, double mass, std::uint32_t width,
             std::size_t cap)
    {
        sums.Add(key, mass);
        if (sums.Size() >= cap)
            sums.Shed(cap / 2, [&](std::uint64_t shed, double shedMass) {
                std::uint8_t labels[16];
                Decode(shed, width, labels);
                lost_.Add(DeadPattern(labels, width), shedMass);
            });
    }
    void Add(std::uint64_t key, double mass, std::uint32_t width)
    {
        Add(sums_, key, mass, width, cap_);
    }

    std::uint32_t BagTerminals(const std::vector<std::uint32_t>& bag) const
    {
        std::uint32_t count = 0;
        for (std::uint32_t v : bag)
            count += SiteOf(v).terminal;
        return count;
    }

    // The table built in sums_, success_ and failure_, over bag, within the memory limit.
    Table Take(std::vector<std::uint32_t> bag, std::uint32_t forgotten,
               std::uint32_t forgottenTerminals, double chain)
    {
        Table table;
        std::uint32_t terms = 1;
        const std::uint32_t sent =
            shards_ != nullptr ? Redistribute(static_cast<std::uint32_t>(bag.size())) : 0;
        truncated_ = sums_.TakeShed() || truncated_;
        table.states = sums_.Take(terms);
        table.success = success_.Take();
        table.failure = failure_.Take();
        table.lost = lost_.Take();
        table.bag = std::move(bag);
        table.forgotten = forgotten;
        table.forgottenTerminals = forgottenTerminals;
        table.chain = chain + 1 + terms + sent;
        table.scale = scale_;
        ++swept_;
        statesSwept_ += table.states.size();
        peak_ = std::max(peak_, held_ + Bytes(table) + sums_.Bytes());
        Fit(table);
        if (scaling_)
            Rescale(table);
        Keep(table);
        if (control_.progress != nullptr && !pairRule_ && changedSite_ == NoParent &&
            changedLink_ == NoParent && (swept_ & 255) == 0) {
            // Every vertex is forgotten once: the share forgotten is the share done.
            control_.progress->steps.store(swept_, std::memory_order_relaxed);
            control_.progress->layer.store(forgottenAll_, std::memory_order_relaxed);
            control_.progress->layers.store(net_.vertexCount, std::memory_order_relaxed);
            control_.progress->states.store(table.states.size(), std::memory_order_relaxed);
        }
        return table;
    }

    // A failure's mass at the scale of the table being built, made whole.
    double Whole(double mass) const { return scale_ == 0 ? mass : TimesPowerOfTwo(mass, scale_); }

    // table rescaled where every mass of its states, successes and lost has fallen below
    // 2^-300 (and one is above 0): by the power of two that takes the largest to [1, 2),
    // exactly, so that a join's products of two such tables stay in the normal range.
    static void Rescale(Table& table)
    {
        double most = 0;
        for (const State& state : table.states)
            most = std::max(most, state.mass);
        for (const Patterns* patterns : {&table.success, &table.lost})
            for (const auto& [pattern, mass] : *patterns)
                most = std::max(most, mass.Value());
        if (!(most > 0) || most >= 0x1p-300)
            return;
        const int step = -std::ilogb(most);
        for (State& state : table.states)
            state.mass = std::ldexp(state.mass, step);
        for (Patterns* patterns : {&table.success, &table.lost})
            for (auto& [pattern, mass] : *patterns)
                mass.Scale(step);
        table.scale -= step;
    }

    // Shared among processes: the part of a key (by the hash's high bits: the sums' index
    // takes its low ones), and whether this process holds it.
    std::size_t PartOf(std::uint64_t key) const
    {
        return static_cast<std::size_t>(
            (frontier::KeyCodec<std::uint64_t, 4>::Hash(key) >> 32) % parts_);
    }
    bool Mine(std::uint64_t key) const { return HoldsPart(shards_, PartOf(key)); }

    // Shared among processes: the states of width slots summed here that another process
    // holds go to it, and those it summed for this one are added in. Returns the most terms
    // summed into one state before.
    std::uint32_t Redistribute(std::uint32_t width)
    {
        std::uint32_t terms = 1;
        std::vector<State> summed = sums_.Take(terms);
        std::vector<std::vector<State>> away(parts_);
        std::vector<State> kept;
        for (const State& state : summed)
            (Mine(state.key) ? kept : away[PartOf(state.key)]).push_back(state);
        std::vector<State>().swap(summed);
        for (const State& state : kept)
            Add(state.key, state.mass, width);
        std::vector<State>().swap(kept);
        ExchangeParts(
            *shards_, parts_, std::size_t{2} << 20,
            [&](std::size_t p) { return away[p].size() * sizeof(State); },
            [&](std::size_t p, std::vector<unsigned char>& send) {
                const auto* bytes = reinterpret_cast<const unsigned char*>(away[p].data());
                send.insert(send.end(), bytes, bytes + away[p].size() * sizeof(State));
                std::vector<State>().swap(away[p]);
            },
            [&](const std::vector<unsigned char>& in) {
                for (std::size_t at = 0; at + sizeof(State) <= in.size(); at += sizeof(State)) {
                    State state;
                    std::memcpy(&state, in.data() + at, sizeof state);
                    Add(state.key, state.mass, width);
                }
            });
        return terms;
    }

    // Shared among processes: every process's states of a table, in process order.
    std::vector<State> Gathered(const std::vector<State>& mine) const
    {
        const std::vector<unsigned char> in =
            FromEveryProcess(*shards_, mine.data(), mine.size() * sizeof(State));
        std::vector<State> all(in.size() / sizeof(State));
        if (!all.empty())
            std::memcpy(all.data(), in.data(), all.size() * sizeof(State));
        return all;
    }

    // Keeps the most probable states of table that fit beside the tables held; none once
    // the run is stopped, which sweeps the rest of the tree at once.
    void Fit(Table& table)
    {
        if (!interrupted_ && (swept_ & 15) == 0 && StopRequested(control_))
            interrupted_ = true;
        std::size_t keep = table.states.size();
        if (interrupted_) {
            keep = 0;
        } else {
            const std::size_t others = held_ + sums_.Bytes();
            const std::size_t room = memory_ > others ? memory_ - others : 0;
            keep = std::min(keep, std::max<std::size_t>(room / (2 * sizeof(State)), 64));
        }
        if (keep >= table.states.size())
            return;
        truncated_ = true;
        std::nth_element(table.states.begin(), table.states.begin() + keep, table.states.end(),
                         [](const State& a, const State& b) { return a.mass > b.mass; });
        const auto width = static_cast<std::uint32_t>(table.bag.size());
        for (std::size_t k = keep; k < table.states.size(); ++k) {
            std::uint8_t labels[16];
            Decode(table.states[k].key, width, labels);
            lost_.Add(DeadPattern(labels, width), table.states[k].mass);
        }
        for (const auto& [pattern, mass] : table.lost)
            lost_.Add(pattern, mass);
        table.lost = lost_.Take();
        table.states.resize(keep);
        table.states.shrink_to_fit();
    }

    Table Introduce(Table in, std::uint32_t u)
    {
        const Site& site = SiteOf(u);
        const std::uint32_t at = SlotOf(in.bag, u);
        const auto width = static_cast<std::uint32_t>(in.bag.size());
        const std::uint32_t domainTerminals =
            in.forgottenTerminals + BagTerminals(in.bag) + site.terminal;
        const bool works = site.p > 0 || keepZero_;
        const bool fails = site.q > 0 || keepZero_;
        Room(Bytes(in));
        scale_ = in.scale;
        for (const State& state : in.states) {
            std::uint8_t labels[16];
            std::uint8_t old[16];
            const std::uint32_t flags = Decode(state.key, width, old);
            const std::uint32_t blocks = WithSlotAt(old, width, at, labels);
            if (fails) {
                labels[at] = Dead;
                if (site.terminal)
                    failure_.Add(DeadPattern(labels, width + 1), Whole(state.mass));
                else
                    Add(Encode(labels, width + 1, flags), state.mass, width + 1);
            }
            if (works) {
                labels[at] = static_cast<std::uint8_t>(blocks);
                Emit(labels, width + 1, flags | (std::uint32_t{site.terminal} << blocks),
                     domainTerminals, state.mass);
            }
        }
        for (auto* patterns : {&in.success, &in.failure, &in.lost}) {
            PatternSums& out = Outcome(in, patterns);
            for (const auto& [pattern, mass] : *patterns) {
                if (works)
                    out.Add(InsertBit(pattern, at, 0), mass);
                if (fails)
                    out.Add(InsertBit(pattern, at, 1), mass);
            }
        }
        std::vector<std::uint32_t> bag = std::move(in.bag);
        bag.insert(bag.begin() + at, u);
        Table out = Take(std::move(bag), in.forgotten, in.forgottenTerminals, in.chain);
        Record(Op::Introduce, in.id, 0, out, u);
        return out;
    }

    Table Connect(Table in, const Link& swept)
    {
        const auto index = static_cast<std::uint32_t>(&swept - net_.links.data());
        const Link& link = index == changedLink_ ? changedLinkTo_ : swept;
        const std::uint32_t a = SlotOf(in.bag, link.u);
        const std::uint32_t b = SlotOf(in.bag, link.v);
        const auto width = static_cast<std::uint32_t>(in.bag.size());
        const std::uint32_t domainTerminals = in.forgottenTerminals + BagTerminals(in.bag);
        Room(Bytes(in));
        scale_ = in.scale;
        for (const State& state : in.states) {
            std::uint8_t labels[16];
            const std::uint32_t flags = Decode(state.key, width, labels);
            const std::uint8_t la = labels[a];
            const std::uint8_t lb = labels[b];
            if (la == Dead || lb == Dead || la == lb) {
                Add(state.key, state.mass, width);
                continue;
            }
            if (link.q > 0)
                Add(state.key, state.mass * link.q, width);
            if (link.p > 0) {
                if (pairRule_ && ((flags >> la) & (flags >> lb) & 1u) != 0) {
                    // the two terminals joined
                    success_.Add(DeadPattern(labels, width), state.mass * link.p);
                    continue;
                }
                MergeLabels(labels, width, la, lb);
                const std::uint8_t high = std::max(la, lb);
                std::uint32_t merged = frontier::WithoutBit(flags, high);
                merged |= ((flags >> high) & 1u) << std::min(la, lb);
                Emit(labels, width, merged, domainTerminals, state.mass * link.p);
            }
        }
        for (auto* patterns : {&in.success, &in.failure, &in.lost})
            for (const auto& [pattern, mass] : *patterns)
                Outcome(in, patterns).Add(pattern, mass);
        Table out = Take(std::move(in.bag), in.forgotten, in.forgottenTerminals, in.chain);
        Record(Op::Connect, in.id, 0, out, index);
        return out;
    }

    Table Forget(Table in, std::uint32_t u)
    {
        const Site& site = SiteOf(u);
        const std::uint32_t at = SlotOf(in.bag, u);
        const auto width = static_cast<std::uint32_t>(in.bag.size());
        Room(Bytes(in));
        scale_ = in.scale;
        if (pairRule_)
            ForgetPaired(in, u, site, at, width);
        else
            ForgetStates(in, site, at, width);
        for (auto* patterns : {&in.success, &in.failure, &in.lost}) {
            PatternSums& out = Outcome(in, patterns);
            for (const auto& [pattern, mass] : *patterns) {
                const double weight = (pattern >> at) & 1u ? site.q : site.p;
                if (weight > 0)
                    out.Add(frontier::WithoutBit(pattern, at), Weighed(mass.Value(), weight));
            }
        }
        ++forgottenAll_;
        std::vector<std::uint32_t> bag = std::move(in.bag);
        bag.erase(bag.begin() + at);
        Table out =
            Take(std::move(bag), in.forgotten + 1, in.forgottenTerminals + site.terminal, in.chain);
        Record(Op::Forget, in.id, 0, out, u);
        return out;
    }

    static double Weighed(double mass, double weight)
    {
        return weight == 1 ? mass : mass * weight;
    }

    // The states of in with the site at slot at forgotten: its chance weighed in; a component
    // that closes fails, unless it holds the whole network (all-terminal) or no terminal.
    void ForgetStates(const Table& in, const Site& site, std::uint32_t at, std::uint32_t width)
    {
        // All-terminal: a component that closes holds the whole network when nothing else is
        // left in the bag and every vertex is below.
        const bool whole = in.forgotten + width == net_.vertexCount && width == 1;
        for (const State& state : in.states) {
            std::uint8_t labels[16];
            std::uint32_t flags = Decode(state.key, width, labels);
            const std::uint8_t label = labels[at];
            double mass = Weighed(state.mass, label == Dead ? site.q : site.p);
            if (!(mass > 0) && !keepZero_)
                continue;
            bool alone = label != Dead;
            for (std::uint32_t k = 0; k < width && alone; ++k)
                alone = k == at || labels[k] != label;
            WithoutSlot(labels, width, at);
            if (alone) {
                if (!flagged_) {
                    if (whole)
                        success_.Add(DeadPattern(labels, width - 1), mass);
                    else
                        failure_.Add(DeadPattern(labels, width - 1), Whole(mass));
                    continue;
                }
                if ((flags >> label) & 1u) {
                    failure_.Add(DeadPattern(labels, width - 1), Whole(mass));
                    continue;
                }
                flags &= ~(1u << label);  // a component without a terminal just goes
            }
            Add(Encode(labels, width - 1, flags), mass, width - 1);
        }
    }

    // The pair rule's forgetting of u at slot at, its chance weighed in: a terminal that
    // failed fails; a terminal whose component holds the other one already joins them; a
    // component that closes holding a terminal (u or a flagged one) fails, one without goes;
    // else a terminal flags its component.
    void ForgetPaired(const Table& in, std::uint32_t u, const Site& site, std::uint32_t at,
                      std::uint32_t width)
    {
        const bool terminal = pairTerminal_[u] != 0;
        for (const State& state : in.states) {
            std::uint8_t labels[16] = {};
            std::uint32_t flags = Decode(state.key, width, labels);
            const std::uint8_t label = labels[at];
            const bool dead = label == Dead;
            const double mass = Weighed(state.mass, dead ? site.q : site.p);
            if (!(mass > 0))
                continue;
            const bool flagged = !dead && ((flags >> label) & 1u) != 0;
            bool alone = !dead;
            for (std::uint32_t k = 0; k < width && alone; ++k)
                alone = k == at || labels[k] != label;
            WithoutSlot(labels, width, at);
            if (terminal && dead) {
                failure_.Add(DeadPattern(labels, width - 1), Whole(mass));
                continue;
            }
            if (terminal && flagged) {
                success_.Add(DeadPattern(labels, width - 1), mass);
                continue;
            }
            if (alone && (terminal || flagged)) {
                failure_.Add(DeadPattern(labels, width - 1), Whole(mass));
                continue;
            }
            if (terminal && !alone)
                flags |= 1u << label;
            Add(Encode(labels, width - 1, flags), mass, width - 1);
        }
    }

    Side Decoded(const State& state, std::uint32_t w, const std::uint8_t* in) const
    {
        return tree::Decoded(state.key, w, in, flagged_);
    }

    // The two tables' states combined: both ends of every pair agree on the sites of the
    // bags' common vertices, and a common vertex joins the components holding it on both
    // sides. A failure on either side is a failure; a success a success.
    Table Join(Table a, Table b)
    {
        const Union u(a.bag, b.bag);
        const std::uint32_t domainTerminals =
            a.forgottenTerminals + b.forgottenTerminals + BagTerminals(u.bag);
        // b's states decoded once, grouped by their failed common sites. Shared among
        // processes, every one pairs its own states of a with all of b's.
        std::unordered_map<std::uint32_t, CompensatedSum> totalA;  // states' mass by pattern
        std::unordered_map<std::uint32_t, CompensatedSum> totalB;
        for (const State& state : b.states)
            totalB[Decoded(state, u.wb, u.inB).dead].Add(state.mass);
        if (shards_ != nullptr)
            b.states = Gathered(b.states);
        std::vector<Side> sides(b.states.size());
        std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> groups;
        for (std::size_t s = 0; s < b.states.size(); ++s) {
            sides[s] = Decoded(b.states[s], u.wb, u.inB);
            groups[sides[s].dead & u.shared].push_back(static_cast<std::uint32_t>(s));
        }
        for (const State& state : a.states)
            totalA[Decoded(state, u.wa, u.inA).dead].Add(state.mass);
        // Large joins share a's states among the threads: the first sums into the table's
        // own sums, the others each into theirs, added in thread order at the end. Another
        // thread whose sums fill its share of the room hands them over (waiting while the
        // ones it handed before are not yet taken), and the first adds them in between its
        // own states: only it writes the table's sums, which shed beyond the rest of the room.
        const double pairs =
            static_cast<double>(a.states.size()) * static_cast<double>(b.states.size());
        const int threads = pairs >= ParallelPairs ? threads_ : 1;
        const auto others = static_cast<std::size_t>(threads - 1);
        std::vector<StateSums> ownSums(others);
        std::vector<PatternSums> ownSuccess(others);
        std::vector<StateSums> handed(others);
        std::vector<std::atomic<bool>> waiting(others);  // handed[t] holds sums to add
        for (auto& flag : waiting)
            flag.store(false);
        std::atomic<std::size_t> finished{0};
        const std::size_t beside = Bytes(a) + Bytes(b) + sides.capacity() * sizeof(Side) +
                                   b.states.size() * sizeof(std::uint32_t);
        Room(beside);
        scale_ = a.scale + b.scale;
        const std::size_t ownCap = std::max<std::size_t>(128, cap_ / (8 * others + 1));
        const std::size_t sumsCap = std::max<std::size_t>(128, cap_ - 2 * others * ownCap);
        const auto addUp = [&](StateSums& own) {  // by the first thread only
            std::uint32_t terms = 1;
            for (const State& state : own.Take(terms))
                Add(sums_, state.key, state.mass, u.width, sumsCap);
        };
        ParallelFailure failure;
        const auto takeHanded = [&] {  // a failure still lets the thread that waits go on
            for (std::size_t t = 0; t < others; ++t)
                if (waiting[t].load(std::memory_order_acquire)) {
                    failure.Run([&] { addUp(handed[t]); });
                    waiting[t].store(false, std::memory_order_release);
                }
        };
        // A stop ends a long join at once: the pairs not reached are dropped, as every state
        // after a stop is (Fit).
        std::atomic<bool> stop{interrupted_};
        std::vector<char> skipped(a.states.size(), 0);
#pragma omp parallel num_threads(threads) if (threads > 1)
        {
            const auto t = static_cast<std::size_t>(omp_get_thread_num());
            StateSums& sums = t == 0 ? sums_ : ownSums[t - 1];
            PatternSums& success = t == 0 ? success_ : ownSuccess[t - 1];
#pragma omp for schedule(static) nowait
            for (std::size_t k = 0; k < a.states.size(); ++k) {
                if (t == 0 && others > 0)
                    takeHanded();
                if ((k & 63) == 0 && !stop.load(std::memory_order_relaxed) &&
                    StopRequested(control_))
                    stop.store(true, std::memory_order_relaxed);
                if (stop.load(std::memory_order_relaxed)) {
                    skipped[k] = 1;
                    continue;
                }
                failure.Run([&] {
                    const State& state = a.states[k];
                    const Side x = Decoded(state, u.wa, u.inA);
                    const auto group = groups.find(x.dead & u.shared);
                    if (group == groups.end())
                        return;
                    for (std::uint32_t s : group->second) {
                        std::uint8_t joined[16];
                        std::uint32_t flags = 0;
                        JoinPair(u, x, sides[s], joined, flags);
                        if (pairRule_ && std::popcount(flags) < std::popcount(x.flags) +
                                                                    std::popcount(sides[s].flags)) {
                            // the terminals joined
                            success.Add(DeadPattern(joined, u.width),
                                        state.mass * b.states[s].mass);
                            continue;
                        }
                        Emit(joined, u.width, flags, domainTerminals,
                             state.mass * b.states[s].mass, sums, success,
                             t == 0 ? sumsCap : SIZE_MAX);
                        if (t != 0 && sums.Size() >= ownCap) {
                            while (waiting[t - 1].load(std::memory_order_acquire))
                                std::this_thread::yield();
                            std::swap(handed[t - 1], sums);
                            waiting[t - 1].store(true, std::memory_order_release);
                        }
                    }
                });
            }
            if (t == 0) {
                while (finished.load(std::memory_order_acquire) < others) {
                    takeHanded();
                    std::this_thread::yield();
                }
                takeHanded();
            } else {
                finished.fetch_add(1, std::memory_order_acq_rel);
            }
        }
        failure.Rethrow();
        if (stop.load()) {
            // The pairs not reached are lost mass: b's states by group and failed sites.
            interrupted_ = true;
            std::unordered_map<std::uint32_t, std::unordered_map<std::uint32_t, double>> byGroup;
            for (std::size_t s = 0; s < b.states.size(); ++s)
                byGroup[sides[s].dead & u.shared][sides[s].dead] += b.states[s].mass;
            for (std::size_t k = 0; k < a.states.size(); ++k) {
                if (skipped[k] == 0)
                    continue;
                const Side x = Decoded(a.states[k], u.wa, u.inA);
                const auto group = byGroup.find(x.dead & u.shared);
                if (group != byGroup.end())
                    for (const auto& [dead, mass] : group->second)
                        lost_.Add(x.dead | dead, a.states[k].mass * mass);
            }
        }
        std::size_t own = 0;
        for (const StateSums& sums : ownSums)
            own += sums.Bytes();
        peak_ = std::max(peak_, held_ + Bytes(a) + Bytes(b) + sums_.Bytes() + own);
        for (std::size_t t = 0; t < ownSums.size(); ++t) {
            addUp(ownSums[t]);
            for (const auto& [pattern, mass] : ownSuccess[t].Take())
                success_.Add(pattern, mass);
        }
        // The outcomes: pairs of patterns that agree on the common sites.
        const auto outcomes = [&](const Table& t, const std::uint8_t* in, std::uint32_t w,
                                  std::unordered_map<std::uint32_t, CompensatedSum>& totals) {
            struct Sums {
                double states = 0, success = 0, failure = 0, lost = 0;
            };
            std::unordered_map<std::uint32_t, Sums> byPattern;
            for (const auto& [pattern, mass] : totals)
                byPattern[pattern].states = mass.Value();
            for (const auto& [pattern, mass] : t.success)
                byPattern[Union::Spread(pattern, in, w)].success = mass.Value();
            for (const auto& [pattern, mass] : t.failure)
                byPattern[Union::Spread(pattern, in, w)].failure = mass.Value();
            for (const auto& [pattern, mass] : t.lost)
                byPattern[Union::Spread(pattern, in, w)].lost = mass.Value();
            std::vector<std::pair<std::uint32_t, Sums>> sorted(byPattern.begin(), byPattern.end());
            std::sort(sorted.begin(), sorted.end(),
                      [](const auto& x, const auto& y) { return x.first < y.first; });
            return sorted;
        };
        auto sumsA = outcomes(a, u.inA, u.wa, totalA);
        auto sumsB = outcomes(b, u.inB, u.wb, totalB);
        if (shards_ != nullptr) {
            // Every process's outcomes added up; their products are the first process's.
            for (auto* sums : {&sumsA, &sumsB}) {
                std::vector<double> dense(std::size_t{4} << u.width, 0.0);
                for (const auto& [pattern, x] : *sums) {
                    const std::size_t at = std::size_t{4} * pattern;
                    dense[at] = x.states;
                    dense[at + 1] = x.success;
                    dense[at + 2] = x.failure;
                    dense[at + 3] = x.lost;
                }
                shards_->sum(dense);
                sums->clear();
                for (std::uint32_t pattern = 0; pattern < (1u << u.width); ++pattern) {
                    const double* x = dense.data() + std::size_t{4} * pattern;
                    if (x[0] != 0 || x[1] != 0 || x[2] != 0 || x[3] != 0)
                        sums->push_back({pattern, {x[0], x[1], x[2], x[3]}});
                }
            }
            if (shards_->rank != 0)
                sumsA.clear();
        }
        for (const auto& [pa, x] : sumsA)
            for (const auto& [pb, y] : sumsB) {
                if (((pa ^ pb) & u.shared) != 0)
                    continue;
                const std::uint32_t pattern = pa | pb;
                // A failure on either side fails, whatever the other; a success succeeds,
                // unless the other fails; lost mass meeting states or lost mass stays lost.
                // (Failures are whole, the rest at each side's scale.)
                const double other =
                    b.scale == 0
                        ? y.states + y.success + y.failure + y.lost
                        : TimesPowerOfTwo(y.states + y.success + y.lost, b.scale) + y.failure;
                failure_.Add(pattern, x.failure * other);
                failure_.Add(pattern,
                             TimesPowerOfTwo(x.states + x.success + x.lost, a.scale) * y.failure);
                success_.Add(pattern, x.success * (y.states + y.success + y.lost));
                success_.Add(pattern, (x.states + x.lost) * y.success);
                lost_.Add(pattern, x.lost * (y.states + y.lost));
                lost_.Add(pattern, x.states * y.lost);
            }
        const std::uint32_t ida = a.id;
        const std::uint32_t idb = b.id;
        Table out = Take(u.bag, a.forgotten + b.forgotten,
                         a.forgottenTerminals + b.forgottenTerminals, a.chain + b.chain);
        Record(Op::Join, ida, idb, out, 0);
        return out;
    }

    EngineResult Result(const Table& done)
    {
        CompensatedSum r;
        CompensatedSum u;
        CompensatedSum undecided;
        for (const auto& [pattern, mass] : done.success)
            r.Add(mass);
        for (const auto& [pattern, mass] : done.failure)
            u.Add(mass);
        for (const auto& [pattern, mass] : done.lost)
            undecided.Add(mass);
        for (const State& state : done.states) {  // no terminals, or the pair never met
            if (pairRule_)
                u.Add(TimesPowerOfTwo(state.mass, done.scale));
            else
                r.Add(state.mass);
        }
        EngineResult result;
        result.engine = "tree";
        result.work.steps = swept_;
        result.work.states = statesSwept_;
        result.work.treeWidth = plan_.width;
        result.work.peakBytes = peak_;
        result.interrupted = interrupted_;
        // Shared among processes: every one's outcomes, and the longest chain of roundings.
        std::vector<double> sums{r.Value(), u.Value(), undecided.Value(),
                                 static_cast<double>(statesSwept_)};
        std::vector<double> most{done.chain, truncated_ ? 1.0 : 0.0, interrupted_ ? 1.0 : 0.0};
        if (shards_ != nullptr) {
            shards_->sum(sums);
            shards_->max(most);
            result.interrupted = most[2] > 0;
            result.work.states = static_cast<std::uint64_t>(sums[3]);
        }
        const double rValue = sums[0];
        const double uValue = sums[1];
        // Tables taken from an earlier sweep may hold what it dropped.
        result.exact = !(most[1] > 0) && !result.interrupted && !(sums[2] > 0);
        if (done.scale != 0) {  // R's masses were rescaled: as many times 2^scale
            const double slack = result.exact ? 0 : RoundingSlack(done.chain);
            const double rLow = rValue * (1 - slack);
            const double rHigh = (rValue + sums[2]) * (1 + slack);
            const double lost = TimesPowerOfTwo(sums[2], done.scale);
            result.value = ScaledBounds(rLow, rHigh, done.scale, uValue * (1 - slack),
                                        std::min(1.0, (uValue + lost) * (1 + slack)));
            return result;
        }
        if (result.exact) {
            result.value = ExactBounds(rValue, uValue);
            return result;
        }
        // Every mass is a sum of products of p, q and earlier masses, each rounded once;
        // relative error at most (chain length) * 2^-53 along the longest chain.
        // The mass dropped or not reached went to no outcome: R and 1 - R each lie between
        // their own sum and that plus it.
        result.value = UndecidedBounds(rValue, uValue, sums[2], most[0]);
        return result;
    }

    const Network& net_;
    const EliminationPlan& plan_;
    const RunControl& control_;
    std::size_t memory_;
    int threads_;
    bool pairRule_;
    bool flagged_;  // terminals or failing sites: states carry terminal flags
    std::uint32_t terminals_;
    std::vector<char> pairTerminal_;  // the pair rule's two terminals
    std::vector<char> onPath_;        // swept again: on the paths to the root marked
    std::vector<std::uint32_t> path_;
    // A site or a link changed for the run (changed*To_), or none.
    std::uint32_t changedSite_ = NoParent;
    Site changedSiteTo_;
    std::uint32_t changedLink_ = NoParent;
    Link changedLinkTo_;
    std::vector<std::uint32_t> position_;        // [vertex]: in the elimination order
    const std::vector<Table>* taken_ = nullptr;  // the tables of the subtrees off the paths
    const std::vector<char>* keepAt_ = nullptr;
    std::vector<Table>* keptTables_ = nullptr;
    tree::Walk walk_;
    StateSums sums_;
    PatternSums success_;
    PatternSums failure_;
    PatternSums lost_;
    std::size_t held_ = 0;  // the bytes of the tables on the path (and of those kept)
    std::size_t cap_ = SIZE_MAX;  // the states a sums may hold while a table is built
    const Distribution* shards_ = nullptr;  // the processes sharing the tables, or none
    std::size_t parts_ = 1;                 // shared: the parts the keys hash to
    std::size_t keptBytes_ = 0;
    std::size_t peak_ = 0;
    std::uint64_t swept_ = 0;  // tables made
    std::uint64_t forgottenAll_ = 0;  // vertices forgotten
    std::uint64_t statesSwept_ = 0;
    bool recording_ = false;
    bool scaling_ = false;
    std::int64_t scale_ = 0;  // the scale of the table being built
    bool keepZero_ = false;  // the branches of sites that never or always fail kept, at no mass
    std::vector<Table> kept_;
    std::vector<Step> steps_;
    bool truncated_ = false;
    bool interrupted_ = false;
};

// Calibrated on random partial 3- to 8-trees of 300 to 100,000 vertices and trees of 2-sums,
// one thread: within a factor of two of the measured times.
constexpr double SecondsPerTreeState = 5.5e-8;
constexpr double SecondsPerTreeVertex = 5e-6;
constexpr double BytesPerTreeState = 64;
// With terminals or failing sites, more states a bag, each a little dearer.
constexpr double TerminalTreeStates = 4;
constexpr double TerminalTreeCost = 5;

}  // namespace

std::uint32_t MaxTreeBagFor(const Network& net)
{
    return AllTerminal(net) ? AllTerminalBag : TerminalBag;
}

EliminationPlan ImproveTree(const Network& net, EliminationPlan plan, const RunControl* control)
{
    return ImproveTreeDecomposition(net, std::move(plan),
                                    SecondsPerTreeState * (AllTerminal(net) ? 1 : TerminalTreeCost),
                                    control);
}

EliminationPlan PlanTree(const Network& net, const RunControl* control)
{
    return ImproveTree(net, PlanTreeDecomposition(net, control), control);
}

std::string TreeRefusal(const Network& net, const EliminationPlan& plan)
{
    const std::uint32_t reach = MaxTreeBagFor(net);
    if (plan.width + 1 <= reach)
        return {};
    return "a block of " + std::to_string(net.vertexCount) + " vertices and " +
           std::to_string(net.links.size()) + " links has a tree decomposition of width " +
           std::to_string(plan.width) + "; the tree engine reaches " + std::to_string(reach - 1) +
           (AllTerminal(net) ? "" : " with terminals or failing sites");
}

EngineResult TreeReliability(const Network& net, const EliminationPlan& plan,
                             const RunControl& control)
{
    if (const std::string refusal = TreeRefusal(net, plan); !refusal.empty())
        throw RangeError(refusal);
    TreeSweep sweep(net, plan, control);
    if (control.distribution != nullptr && control.distribution->ranks > 1 &&
        plan.width + 1 >= SharedTreeBag)
        sweep.ShareAmong(control.distribution);
    else
        sweep.ScaleTables();
    return sweep.Run();
}

SweptPairs TreePairReliabilities(const Network& net, const EliminationPlan& plan,
                                 const std::vector<std::uint32_t>& sites,
                                 const RunControl& control)
{
    if (plan.width + 1 > TerminalBag)
        throw RangeError("a tree decomposition of width " + std::to_string(plan.width) +
                         " is wider than the tree engine reaches between two sites (" +
                         std::to_string(TerminalBag - 1) + ")");
    const std::size_t k = sites.size();
    SweptPairs swept;
    swept.values.resize(k * k);
    for (std::size_t i = 0; i < k; ++i)
        swept.values[i * k + i] = ExactBounds(1, 0);
    // The pair rule reads no terminal marks: the sites, where some may fail, are none.
    Network plain;
    plain.vertexCount = net.vertexCount;
    plain.links = net.links;
    if (!SitesAllWork(net)) {
        plain.sites = net.sites;
        for (Site& site : plain.sites)
            site.terminal = false;
    }
    // The subtrees that hang off the paths from the sites to the root, swept once with no
    // terminals: every pair takes them as they are and sweeps its two paths.
    std::vector<char> marked(net.vertexCount, 0);
    for (std::uint32_t site : sites)
        for (std::uint32_t v = site; v != NoParent && !marked[v]; v = plan.parent[v])
            marked[v] = 1;
    std::vector<char> keepAt(net.vertexCount, 0);
    for (std::uint32_t v = 0; v < net.vertexCount; ++v)
        keepAt[v] = plan.parent[v] == NoParent || marked[plan.parent[v]];
    std::vector<Table> tables(net.vertexCount);
    const int threads = ThreadsFor(control);
    std::size_t keptBytes = 0;
    {
        TreeSweep first(plain, plan, control, true, threads);
        first.ScaleTables();  // each table kept with its scale
        first.KeepTables(keepAt, tables);
        if (first.Run().interrupted) {
            swept.interrupted = true;
            return swept;
        }
        keptBytes = first.KeptBytes();
    }
    std::atomic<bool> stopped{false};
    std::atomic<std::uint64_t> done{0};
    if (control.progress != nullptr) {
        control.progress->layer.store(0, std::memory_order_relaxed);
        control.progress->layers.store(k * (k - 1) / 2, std::memory_order_relaxed);
        control.progress->pairs.store(true, std::memory_order_relaxed);
    }
    ParallelFailure failure;
#pragma omp parallel num_threads(threads)
    failure.Run([&] {
        TreeSweep sweep(plain, plan, control, true, 1);
        sweep.ScaleTables();
        sweep.Reserve(keptBytes, threads);  // each pair's paths within what the kept leave
#pragma omp for schedule(dynamic, 1)
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = i + 1; j < k && !stopped.load(std::memory_order_relaxed); ++j) {
                if (StopRequested(control)) {
                    stopped.store(true, std::memory_order_relaxed);
                    break;
                }
                const EngineResult pair = sweep.RunPair(sites[i], sites[j], tables);
                if (pair.interrupted) {
                    stopped.store(true, std::memory_order_relaxed);
                    break;
                }
                swept.values[i * k + j] = swept.values[j * k + i] = Clamped(pair.value);
                const std::uint64_t finished = done.fetch_add(1, std::memory_order_relaxed) + 1;
                if (control.progress != nullptr)
                    control.progress->layer.store(finished, std::memory_order_relaxed);
            }
    });
    failure.Rethrow();
    swept.interrupted = stopped.load();
    return swept;
}

namespace {

// R of net along plan (with terminals or failing sites), and then each of `count` changes
// swept by change(sweep, tables, i, keep) on the threads, each taking the tables that the
// first sweep kept and passing its runs' results through keep, which gives their value.
// None where the first sweep or a change dropped states; throws Stopped once stopped.
template <class Change>
std::optional<Bounds> SweepChanges(const Network& net, const EliminationPlan& plan,
                                   const RunControl& control, std::size_t count, Change&& change)
{
    std::vector<char> keepAt(net.vertexCount, 1);
    std::vector<Table> tables(net.vertexCount);
    const int threads = ThreadsFor(control);
    Bounds value;
    std::size_t keptBytes = 0;
    {
        TreeSweep first(net, plan, control, false, threads);
        first.KeepTables(keepAt, tables);
        const EngineResult whole = first.Run();
        if (whole.interrupted)
            throw Stopped();
        if (!whole.exact)
            return std::nullopt;
        value = whole.value;
        keptBytes = first.KeptBytes();
    }
    std::atomic<bool> stopped{false};
    std::atomic<bool> dropped{false};
    std::atomic<std::uint64_t> done{0};
    EngineProgress* progress = control.progress;
    if (progress != nullptr) {
        progress->layer.store(0, std::memory_order_relaxed);
        progress->layers.store(count, std::memory_order_relaxed);
        progress->states.store(0, std::memory_order_relaxed);
        progress->changes.store(true, std::memory_order_relaxed);
    }
    const auto keep = [&](const EngineResult& result) -> std::optional<Bounds> {
        if (result.interrupted)
            stopped.store(true, std::memory_order_relaxed);
        else if (!result.exact)
            dropped.store(true, std::memory_order_relaxed);
        else
            return result.value;
        return std::nullopt;
    };
    ParallelFailure failure;
#pragma omp parallel num_threads(threads)
    failure.Run([&] {
        TreeSweep sweep(net, plan, control, false, 1);
        sweep.Reserve(keptBytes, threads);  // each change's paths within what the kept leave
#pragma omp for schedule(dynamic, 16)
        for (std::size_t i = 0; i < count; ++i) {
            if (stopped.load(std::memory_order_relaxed) || dropped.load(std::memory_order_relaxed))
                continue;
            if (StopRequested(control)) {
                stopped.store(true, std::memory_order_relaxed);
                continue;
            }
            change(sweep, tables, i, keep);
            const std::uint64_t finished = done.fetch_add(1, std::memory_order_relaxed) + 1;
            if (progress != nullptr)
                progress->layer.store(finished, std::memory_order_relaxed);
        }
    });
    if (progress != nullptr)
        progress->changes.store(false, std::memory_order_relaxed);
    failure.Rethrow();
    if (stopped.load())
        throw Stopped();
    if (dropped.load())
        return std::nullopt;
    return value;
}

// The changes' values, each that was not swept the value as it is; none without a value.
std::optional<TreeChanges> Changes(const std::optional<Bounds>& value,
                                   const std::vector<std::optional<Bounds>>& works,
                                   const std::vector<std::optional<Bounds>>& fails)
{
    if (!value)
        return std::nullopt;
    TreeChanges changes{*value, {}, {}};
    for (std::size_t i = 0; i < works.size(); ++i) {
        changes.works.push_back(works[i].value_or(*value));
        changes.fails.push_back(fails[i].value_or(*value));
    }
    return changes;
}

}  // namespace

std::optional<TreeChanges> TreeSitesChanged(const Network& net, const EliminationPlan& plan,
                                            const RunControl& control)
{
    if (!TreeRefusal(net, plan).empty() || AllTerminal(net))
        return std::nullopt;
    // The vertices whose bags hold each site: below it, each joined to it by others that do.
    std::vector<std::vector<std::uint32_t>> holders(net.vertexCount);
    for (std::uint32_t w = 0; w < net.vertexCount; ++w)
        for (const std::uint32_t v : plan.later[w])
            holders[v].push_back(w);
    const Site perfect{};
    std::vector<std::optional<Bounds>> works(net.vertexCount);
    std::vector<std::optional<Bounds>> fails(net.vertexCount);
    const std::optional<Bounds> value = SweepChanges(
        net, plan, control, net.vertexCount,
        [&](TreeSweep& sweep, const std::vector<Table>& tables, std::size_t i, auto&& keep) {
            const auto v = static_cast<std::uint32_t>(i);
            const Site& site = net.sites.empty() ? perfect : net.sites[v];
            // A site that never fails works as it is; a terminal that fails leaves R at 0.
            if (site.q > 0)
                works[v] = keep(sweep.RunWithSite(v, Site{1, 0, site.terminal}, tables, holders));
            if (site.terminal)
                fails[v] = ExactBounds(0, 1);
            else if (site.p > 0)
                fails[v] = keep(sweep.RunWithSite(v, Site{0, 1, false}, tables, holders));
        });
    return Changes(value, works, fails);
}

std::optional<TreeChanges> TreeLinksChanged(const Network& net, const EliminationPlan& plan,
                                            const RunControl& control)
{
    if (!TreeRefusal(net, plan).empty() || AllTerminal(net))
        return std::nullopt;
    std::vector<std::optional<Bounds>> works(net.links.size());
    std::vector<std::optional<Bounds>> fails(net.links.size());
    const std::optional<Bounds> value = SweepChanges(
        net, plan, control, net.links.size(),
        [&](TreeSweep& sweep, const std::vector<Table>& tables, std::size_t e, auto&& keep) {
            const Link& link = net.links[e];
            if (link.u == link.v)  // a loop joins nothing
                return;
            const auto index = static_cast<std::uint32_t>(e);
            if (link.q > 0)
                works[e] = keep(sweep.RunWithLink(index, MakeLink(link.u, link.v, 1), tables));
            if (link.p > 0)
                fails[e] = keep(sweep.RunWithLink(index, MakeLink(link.u, link.v, 0), tables));
        });
    return Changes(value, works, fails);
}

std::optional<LinkDerivatives> TreeDerivatives(const Network& net, const EliminationPlan& plan,
                                               const RunControl& control,
                                               std::vector<double>* sites)
{
    if (!TreeRefusal(net, plan).empty())
        return std::nullopt;
    // On one thread: the pass back is on one, and a join shared among threads would sum its
    // states in another order, their last bits then differing with the threads.
    LinkDerivatives derived;
    if (!TreeSweep(net, plan, control, false, 1).Derive(derived, sites))
        return std::nullopt;
    return derived;
}

double TreeChangesSeconds(const Network& net, const EliminationPlan& plan, bool links)
{
    const std::uint32_t n = net.vertexCount;
    // Each vertex's depth below its root: parents come later in the order.
    std::vector<double> depth(n, 1);
    for (auto v = plan.order.rbegin(); v != plan.order.rend(); ++v)
        if (plan.parent[*v] != NoParent)
            depth[*v] = depth[plan.parent[*v]] + 1;
    double swept = 0;  // vertices swept again, over every change
    if (links) {
        const std::vector<std::uint32_t> position = EliminationPositions(plan);
        for (const Link& link : net.links)
            swept += depth[position[link.u] < position[link.v] ? link.u : link.v];
    } else {  // a site's path and the bags holding it (summed over the sites: every later[w])
        for (std::uint32_t v = 0; v < n; ++v)
            swept += depth[v] + static_cast<double>(plan.later[v].size());
    }
    return TreeCost(plan, false).seconds * (1 + 2 * swept / std::max<std::uint32_t>(n, 1));
}

ExactCost TreeCost(const EliminationPlan& plan, bool allTerminal)
{
    if (plan.width + 1 > (allTerminal ? AllTerminalBag : TerminalBag))
        return ExactCost{HUGE_VAL, HUGE_VAL};
    const double widest = Bell(plan.width + 1);
    ExactCost cost{plan.estimatedStates * SecondsPerTreeState +
                       static_cast<double>(plan.order.size()) * SecondsPerTreeVertex,
                   widest * BytesPerTreeState * 4};
    if (!allTerminal) {
        cost.seconds *= TerminalTreeCost;
        cost.bytes *= TerminalTreeStates;
    }
    return cost;
}
