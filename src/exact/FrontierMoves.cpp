#include "exact/FrontierMoves.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "exact/FrontierState.h"
#include "exact/FrontierSweep.h"
#include "platform/Errors.h"

namespace {

using namespace frontier;

using Key = std::uint64_t;
using AllSitesRule = AllTerminalRule<KeyCodec<Key, 4>, Key>;
using TerminalsRule = TerminalRule<Key, 4>;

// Builds the moves of a sweep by the rule's states on 64-bit keys: each layer's states found
// from the one before, sorted, and each state's successors looked up by binary search.
template <class Rule>
class MovesBuilder {
public:
    MovesBuilder(const Rule& rule, const FrontierPlan& plan, const RunControl& control,
                 const MovesLayerCheck& check)
        : rule_(rule),
          plan_(plan),
          control_(control),
          check_(check),
          maxMoves_(MemoryFor(control) / (2 * sizeof(std::uint32_t) + 5 * sizeof(Key)))
    {
    }

    FrontierMoves Run()
    {
        FrontierMoves moves;
        moves.steps.resize(plan_.steps.size());
        std::vector<Key> keys{0};
        std::uint32_t width = 0;
        // Each successor with where it goes: 2 i for state i's failure, 2 i + 1 for its work.
        std::vector<Successor> successors;
        std::size_t kept = 0;
        const int threads = ThreadsFor(control_);
        for (std::size_t s = 0; s < plan_.steps.size(); ++s) {
            if (StopRequested(control_))
                throw Stopped();
            kept += keys.size();
            if (kept > maxMoves_)
                throw RangeError("the layers of this network outgrow the memory limit");
            const auto count = static_cast<std::int64_t>(keys.size());
            successors.resize(2 * keys.size());
            ParallelFailure failure;
#pragma omp parallel for num_threads(threads) schedule(static) if (count > 65536)
            for (std::int64_t i = 0; i < count; ++i) {
                failure.Run([&] {
                    const auto at = static_cast<std::uint32_t>(2 * i);
                    // The step's link sets the branch: the value given is not read.
                    Outcomes outcomes{s + 1 == plan_.steps.size()};
                    rule_.Expand(&plan_.steps[s], &plan_.steps[s] + 1, keys[i], width,
                                 Outcomes::Value::Fails, outcomes);
                    successors[at] = {outcomes.fail, at};
                    successors[at + 1] = {outcomes.work, at + 1};
                });
            }
            failure.Rethrow();
            FrontierMoves::Step& step = moves.steps[s];
            step.fail.resize(keys.size());
            step.work.resize(keys.size());
            NumberSuccessors(successors, threads, step, keys);
            if (check_)
                check_(s, keys.size());
            width = plan_.steps[s].width - plan_.steps[s].leaveCount;
        }
        return moves;
    }

private:
    using Successor = std::pair<Key, std::uint32_t>;

    // Below this many successors, one sort on one thread.
    static constexpr std::size_t LargeLayer = 16384;
    // A large layer's successors are cut by their keys' leading bits into up to 2^11 runs,
    // some 128 successors a run at least.
    static constexpr unsigned MostRunBits = 11;

    // Sorts the successors by key, then by where they come from, and writes where each goes
    // into step: Failure, Success, Same, or the number of its key among the distinct keys in
    // order, which fill keys. A large layer is first cut in place into runs by the leading
    // bits that its keys do not all share, and the keys no state takes run last, unsorted;
    // each run is sorted on its own and the runs are numbered side by side, on every thread.
    // Either way, the keys are numbered as a single sort of the pairs would number them.
    static void NumberSuccessors(std::vector<Successor>& successors, int threads,
                                 FrontierMoves::Step& step, std::vector<Key>& keys)
    {
        if (successors.size() < LargeLayer) {
            std::sort(successors.begin(), successors.end());
            keys.clear();
            NumberRun(successors.data(), successors.data() + successors.size(), step, keys, 0);
            return;
        }
        Key all = ~Key{0};
        Key any = 0;
        for (const auto& [key, at] : successors)
            if (key < Same) {
                all &= key;
                any |= key;
            }
        const auto varying = static_cast<unsigned>(std::bit_width(all ^ any));
        const unsigned runBits =
            std::min(MostRunBits, static_cast<unsigned>(std::bit_width(successors.size())) - 7);
        const unsigned shift = varying > runBits ? varying - runBits : 0;
        const std::size_t special = std::size_t{1} << runBits;  // the run of keys no state takes
        const auto runOf = [&](Key key) {
            return key >= Same ? special : static_cast<std::size_t>(key >> shift) & (special - 1);
        };
        std::vector<std::size_t> begin(special + 2, 0);
        for (const auto& successor : successors)
            ++begin[runOf(successor.first) + 1];
        for (std::size_t r = 0; r <= special; ++r)
            begin[r + 1] += begin[r];
        // Each successor swapped into the next free place of its run until the one that
        // belongs here comes back.
        std::vector<std::size_t> next(begin.begin(), begin.end() - 1);
        for (std::size_t r = 0; r <= special; ++r)
            while (next[r] < begin[r + 1]) {
                Successor item = successors[next[r]];
                for (std::size_t to = runOf(item.first); to != r; to = runOf(item.first))
                    std::swap(item, successors[next[to]++]);
                successors[next[r]++] = item;
            }
        // Each run sorted, and its distinct keys counted; then numbered after the runs
        // before it.
        const auto runs = static_cast<std::int64_t>(special + 1);
        std::vector<std::size_t> distinct(special + 2, 0);
        ParallelFailure failure;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
        for (std::int64_t r = 0; r < runs; ++r)
            failure.Run([&] {
                Successor* const first = successors.data() + begin[static_cast<std::size_t>(r)];
                Successor* const end = successors.data() + begin[static_cast<std::size_t>(r) + 1];
                if (static_cast<std::size_t>(r) == special)
                    return;  // no key is numbered: their order does not matter
                std::sort(first, end);
                std::size_t count = 0;
                for (const Successor* item = first; item != end; ++item)
                    count += item->first < Same && (item == first || item[-1].first != item->first);
                distinct[static_cast<std::size_t>(r) + 1] = count;
            });
        failure.Rethrow();
        for (std::size_t r = 0; r <= special; ++r)
            distinct[r + 1] += distinct[r];
        keys.resize(distinct[special + 1]);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
        for (std::int64_t r = 0; r < runs; ++r) {
            const auto run = static_cast<std::size_t>(r);
            NumberRun(successors.data() + begin[run], successors.data() + begin[run + 1], step,
                      keys, distinct[run]);
        }
    }

    // Numbers the sorted successors first .. end, whose distinct keys go to keys from
    // position `from` on (keys grows to hold them when it is too short).
    static void NumberRun(const Successor* first, const Successor* end, FrontierMoves::Step& step,
                          std::vector<Key>& keys, std::size_t from)
    {
        std::size_t written = from;
        for (const Successor* item = first; item != end; ++item) {
            const auto [key, at] = *item;
            std::uint32_t index = FrontierMoves::Same;
            switch (key) {
            case Failure:
                index = FrontierMoves::Failure;
                break;
            case Success:
                index = FrontierMoves::Success;
                break;
            case Same:
                break;
            default:
                if (written == from || keys[written - 1] != key) {
                    if (written == keys.size())
                        keys.push_back(key);
                    else
                        keys[written] = key;
                    ++written;
                }
                index = static_cast<std::uint32_t>(written - 1);
            }
            (at % 2 == 0 ? step.fail : step.work)[at / 2] = index;
        }
    }

    // Keys no state takes. All sites: the first slot of a state always holds label 0, and
    // each of these has no zero digit. Terminals: each says that more components hold a
    // terminal than live slots remain.
    static constexpr Key Failure = ~Key{0};
    static constexpr Key Success = ~Key{0} - 1;
    static constexpr Key Same = ~Key{0} - 2;

    // A state's two successors at one step, as the rule gives them: the one where the link
    // fails, and the one where it works, Same when the link changes nothing (the state it
    // reaches is the failure's). The terminals joined before the link make it free too.
    struct Outcomes {
        enum class Value { Fails, Works, Either };
        static constexpr bool SplitsFreeLinks = false;

        // Sites are certain (working or failed): each has one branch.
        static Value Times(Value branch, double) { return branch; }
        static Value Free(Value) { return Value::Either; }
        static Value LinkFails(Value, double) { return Value::Fails; }
        static Value LinkWorks(Value, double) { return Value::Works; }
        void Success(Value branch) { Take(branch, MovesBuilder::Success); }
        void Failure(Value branch) { Take(branch, MovesBuilder::Failure); }
        void Emit(Key key, std::uint64_t, Value branch) { Take(branch, key); }

        void Take(Value branch, Key key)
        {
            if (branch == Value::Works) {
                work = key;
                return;
            }
            fail = key;
            if (branch == Value::Either)
                work = Same;
        }

        bool endsPlan;  // the step is the plan's last
        Key fail = Same;
        Key work = Same;
    };

    const Rule& rule_;
    const FrontierPlan& plan_;
    const RunControl& control_;
    const MovesLayerCheck& check_;
    std::size_t maxMoves_;
};

}  // namespace

std::uint32_t MovesWidthFor(const Network& net)
{
    return AllTerminal(net) ? 16 : TerminalsRule::MaxWidth;
}

FrontierMoves BuildFrontierMoves(const Network& net, const FrontierPlan& plan,
                                 const RunControl& control, const MovesLayerCheck& check)
{
    if (plan.maxWidth > MovesWidthFor(net))
        throw RangeError("a frontier of " + std::to_string(plan.maxWidth) +
                         " is too wide to keep the moves of its sweep");
    if (AllTerminal(net))
        return MovesBuilder(AllSitesRule{}, plan, control, check).Run();
    if (!SitesCertain(net))
        throw RangeError("the moves of a sweep take sites that never fail or always fail");
    return MovesBuilder(TerminalsRule(net, plan), plan, control, check).Run();
}

namespace {

// MovedReliabilities for a fixed number of lanes, one a network: a state's masses lie side
// by side, so that each move touches one run of memory for all of them.
// masses and next are the caller's, reused from one call to the next: fresh layers would
// fault in their pages at every step.
template <std::size_t Lanes>
void MoveLanes(const Network* const* nets, const FrontierPlan& plan, const FrontierMoves& moves,
               std::vector<std::array<double, Lanes>>& masses,
               std::vector<std::array<double, Lanes>>& next, Bounds* results)
{
    using Masses = std::array<double, Lanes>;
    masses.resize(1);
    masses[0].fill(1.0);
    std::array<CompensatedSum, Lanes> success;
    std::array<CompensatedSum, Lanes> failure;
    Masses ones;
    ones.fill(1.0);
    Masses p;
    Masses q;
    for (std::size_t s = 0; s < moves.steps.size(); ++s) {
        const FrontierMoves::Step& step = moves.steps[s];
        for (std::size_t l = 0; l < Lanes; ++l) {
            p[l] = nets[l]->links[plan.steps[s].link].p;
            q[l] = nets[l]->links[plan.steps[s].link].q;
        }
        next.assign(s + 1 < moves.steps.size() ? moves.steps[s + 1].fail.size() : 0, Masses{});
        const auto send = [&](std::uint32_t to, const Masses& mass, const Masses& by) {
            if (to < FrontierMoves::Same) {
                Masses& into = next[to];
                for (std::size_t l = 0; l < Lanes; ++l)
                    into[l] += mass[l] * by[l];
                return;
            }
            auto& sums = to == FrontierMoves::Success ? success : failure;
            for (std::size_t l = 0; l < Lanes; ++l)
                sums[l].Add(mass[l] * by[l]);
        };
        for (std::size_t i = 0; i < step.fail.size(); ++i) {
            if (step.work[i] == FrontierMoves::Same) {
                send(step.fail[i], masses[i], ones);
                continue;
            }
            send(step.fail[i], masses[i], q);
            send(step.work[i], masses[i], p);
        }
        masses.swap(next);
    }
    for (std::size_t l = 0; l < Lanes; ++l)
        results[l] = ExactBounds(success[l].Value(), failure[l].Value());
}

}  // namespace

std::vector<Bounds> MovedReliabilities(const std::vector<Network>& nets, const FrontierPlan& plan,
                                       const FrontierMoves& moves)
{
    std::vector<Bounds> results(nets.size());
    std::size_t done = 0;
    std::size_t widest = 1;
    for (const FrontierMoves::Step& step : moves.steps)
        widest = std::max(widest, step.fail.size());
    const auto run = [&]<std::size_t Lanes>() {
        if (done + Lanes > nets.size())
            return;
        std::vector<std::array<double, Lanes>> masses;
        std::vector<std::array<double, Lanes>> next;
        masses.reserve(widest);
        next.reserve(widest);
        for (; done + Lanes <= nets.size(); done += Lanes) {
            std::array<const Network*, Lanes> lane;
            for (std::size_t l = 0; l < Lanes; ++l)
                lane[l] = &nets[done + l];
            MoveLanes<Lanes>(lane.data(), plan, moves, masses, next, results.data() + done);
        }
    };
    run.operator()<4>();
    run.operator()<1>();
    return results;
}

LinkDerivatives MovedDerivatives(const Network& net, const FrontierPlan& plan,
                                 const FrontierMoves& moves)
{
    const std::size_t steps = moves.steps.size();
    // Forward: each layer's masses; backward: each state's chance to end connected.
    std::vector<std::vector<double>> masses(steps);
    masses[0] = {1.0};
    for (std::size_t s = 0; s + 1 < steps; ++s) {
        const FrontierMoves::Step& step = moves.steps[s];
        const Link& link = net.links[plan.steps[s].link];
        masses[s + 1].assign(moves.steps[s + 1].fail.size(), 0.0);
        std::vector<double>& next = masses[s + 1];
        for (std::size_t i = 0; i < masses[s].size(); ++i) {
            const bool same = step.work[i] == FrontierMoves::Same;
            if (step.fail[i] < FrontierMoves::Same)
                next[step.fail[i]] += masses[s][i] * (same ? 1.0 : link.q);
            if (step.work[i] < FrontierMoves::Same)
                next[step.work[i]] += masses[s][i] * link.p;
        }
    }
    LinkDerivatives result;
    result.derivative.assign(net.links.size(), 0.0);
    std::vector<double> after;  // for the states after step s
    const auto value = [&after](std::uint32_t to) {
        if (to >= FrontierMoves::Same)
            return to == FrontierMoves::Success ? 1.0 : 0.0;
        return after[to];
    };
    for (std::size_t s = steps; s-- > 0;) {
        const FrontierMoves::Step& step = moves.steps[s];
        const Link& link = net.links[plan.steps[s].link];
        std::vector<double> before(step.fail.size(), 0.0);
        CompensatedSum derivative;
        for (std::size_t i = 0; i < before.size(); ++i) {
            const double failValue = value(step.fail[i]);
            if (step.work[i] == FrontierMoves::Same) {
                before[i] = failValue;
                continue;
            }
            const double workValue = value(step.work[i]);
            before[i] = link.q * failValue + link.p * workValue;
            derivative.Add(masses[s][i] * (workValue - failValue));
        }
        result.derivative[plan.steps[s].link] = derivative.Value();
        after = std::move(before);
        masses[s].clear();
        masses[s].shrink_to_fit();
    }
    result.reliability = after.at(0);
    return result;
}

LinkDerivatives FrontierImportances(const Network& net, const FrontierPlan& plan,
                                    const RunControl& control)
{
    return MovedDerivatives(net, plan, BuildFrontierMoves(net, plan, control));
}
