#include "exact/FrontierEngine.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "exact/FrontierState.h"
#include "platform/Errors.h"

namespace {

using namespace frontier;

template <class Key>
struct Entry {
    Key key;
    double mass;
};

// One layer's states split by the top bits of their hash; parts are built independently.
template <class Key>
struct Layer {
    std::vector<std::vector<Key>> keys;
    std::vector<std::vector<double>> masses;

    std::size_t Size() const
    {
        std::size_t total = 0;
        for (const auto& part : keys)
            total += part.size();
        return total;
    }
};

// Everything one step does to one state, for one thread.
struct StepSinks {
    CompensatedSum failure;
    CompensatedSum success;
};

template <class Codec, class Key>
class Sweep {
public:
    Sweep(const FrontierPlan& plan, const RunControl& control, FrontierProbe* probe = nullptr)
        : plan_(plan), control_(control), threads_(ThreadsFor(control)), probe_(probe)
    {
        const std::size_t perState = 3 * sizeof(Entry<Key>) + 4 * (sizeof(Key) + 12);
        maxStates_ = std::max<std::size_t>(MemoryFor(control) / perState, 64);
    }

    EngineResult Run()
    {
        Layer<Key> layer;
        layer.keys.assign(1, {Key{0}});
        layer.masses.assign(1, {1.0});
        EngineResult result;
        result.engine = "frontier";
        result.work.maxFrontier = plan_.maxWidth;
        std::uint64_t widthBefore = 0;
        const std::vector<std::size_t> groups = Groups();
        Layer<Key> spare;  // the next layer, built in the arrays of the one before last
        for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
            if (StopRequested(control_)) {
                result.interrupted = true;
                break;
            }
            const std::size_t size = layer.Size();
            if (2 * size > maxStates_)
                Truncate(layer, maxStates_ / 4);
            const FrontierStep* first = plan_.steps.data() + groups[g];
            const FrontierStep* end = plan_.steps.data() + groups[g + 1];
            Advance(layer, first, end, widthBefore, groups[g + 1] == plan_.steps.size(), spare);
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
        for (const auto& part : layer.masses)
            for (double mass : part)
                open.Add(mass);
        const double r = success_.Value();
        const double u = failure_.Value();
        const double undecided = open.Value();
        result.exact = undecided == 0 && !result.interrupted;
        if (result.exact) {
            result.value = ExactBounds(r, u);
        } else {
            // Every mass is a sum of products of p, q and earlier masses, each rounded
            // once; relative error at most (chain length) * 2^-53 along the longest chain.
            const double slack = (roundingChain_ + 8.0) * std::ldexp(1.0, -52);
            result.value = Bounds{r * (1 - slack), std::min(1.0, (r + undecided) * (1 + slack)),
                                  u * (1 - slack), std::min(1.0, (u + undecided) * (1 + slack))};
        }
        return result;
    }

private:
    // Notes a layer's size; false once the probe has seen enough.
    static bool Record(FrontierProbe& probe, std::uint64_t width, std::size_t states, bool last)
    {
        probe.layers.push_back({static_cast<std::uint32_t>(width), states});
        probe.total += states;
        probe.complete = last;
        return states <= probe.maxLayer && probe.total <= probe.maxTotal;
    }

    // Keeps the `keep` most probable states; the rest go to the undecided mass.
    void Truncate(Layer<Key>& layer, std::size_t keep)
    {
        std::vector<double> all;
        all.reserve(layer.Size());
        for (const auto& part : layer.masses)
            all.insert(all.end(), part.begin(), part.end());
        if (all.size() <= keep)
            return;
        std::nth_element(all.begin(), all.end() - static_cast<std::ptrdiff_t>(keep), all.end());
        const double threshold = *(all.end() - static_cast<std::ptrdiff_t>(keep));
        std::size_t equalKeep = static_cast<std::size_t>(
            std::count(all.end() - static_cast<std::ptrdiff_t>(keep), all.end(), threshold));
        for (std::size_t p = 0; p < layer.keys.size(); ++p) {
            auto& keys = layer.keys[p];
            auto& masses = layer.masses[p];
            std::size_t out = 0;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const bool kept =
                    masses[i] > threshold || (masses[i] == threshold && equalKeep > 0);
                if (masses[i] == threshold && kept)
                    --equalKeep;
                if (kept) {
                    keys[out] = keys[i];
                    masses[out] = masses[i];
                    ++out;
                } else {
                    lost_.Add(masses[i]);
                }
            }
            keys.resize(out);
            masses.resize(out);
        }
    }

    // Where the layers start. The links of one vertex are swept together, a few at a time,
    // when the frontier between them is wider than after them (a grid's new vertex before
    // the one above it leaves): that wider layer is then never stored.
    std::vector<std::size_t> Groups() const
    {
        constexpr std::size_t MaxGroup = 2;
        const auto& steps = plan_.steps;
        std::vector<std::size_t> starts;
        std::size_t s = 0;
        while (s < steps.size()) {
            std::size_t e = s + 1;
            while (e < steps.size() && e - s < MaxGroup && !steps[e].startsVertex)
                ++e;
            std::uint32_t inside = 0;
            for (std::size_t k = s; k < e; ++k)
                inside = std::max<std::uint32_t>(inside, steps[k].width);
            const std::uint32_t after = steps[e - 1].width - steps[e - 1].leaveCount;
            if (after >= inside)
                e = s + 1;
            starts.push_back(s);
            s = e;
        }
        starts.push_back(steps.size());
        return starts;
    }

    void Publish(std::size_t stepsDone, std::size_t layers, std::size_t states)
    {
        if (control_.progress == nullptr)
            return;
        control_.progress->layer.store(stepsDone, std::memory_order_relaxed);
        control_.progress->layers.store(layers, std::memory_order_relaxed);
        control_.progress->steps.store(stepsDone, std::memory_order_relaxed);
        control_.progress->states.store(states, std::memory_order_relaxed);
        control_.progress->lower.store(success_.Value(), std::memory_order_relaxed);
        control_.progress->upper.store(1 - failure_.Value(), std::memory_order_relaxed);
    }

    // Where the successors of one thread go.
    struct Sinks {
        std::vector<std::vector<Entry<Key>>>& buckets;
        StepSinks& sums;
        unsigned partShift;
        bool endsPlan;  // the group holds the plan's last link
    };

    // Sweeps step (and the rest of the group) over a state. The labels are always the
    // numbers 0 .. fresh-1; `ordered` says they also still appear in order of first
    // occurrence, so that the key needs no relabelling. labels[] is the caller's to overwrite.
    void Apply(const FrontierStep* step, const FrontierStep* end, std::uint8_t* labels,
               std::uint32_t width, std::uint32_t fresh, bool ordered, double mass, Sinks& sinks)
    {
        Enter(*step, labels, width, fresh);
        std::uint8_t merged[32];
        if (!Merge(*step, labels, width, merged)) {
            Depart(step, end, labels, width, fresh, ordered, mass, sinks);
            return;
        }
        Depart(step, end, labels, width, fresh, ordered, mass * step->q, sinks);
        Depart(step, end, merged, width, fresh - 1, ordered, mass * step->p, sinks);
    }

    // The step's vertices leave; a vertex alone in its component ends that component.
    void Depart(const FrontierStep* step, const FrontierStep* end, std::uint8_t* labels,
                std::uint32_t width, std::uint32_t fresh, bool ordered, double mass, Sinks& sinks)
    {
        switch (Leave(*step, sinks.endsPlan && step + 1 == end, labels, width, ordered)) {
        case Departure::Connected:
            sinks.sums.success.Add(mass);
            return;
        case Departure::CutOff:
            sinks.sums.failure.Add(mass);
            return;
        case Departure::Stays:
            break;
        }
        if (step + 1 != end) {
            Apply(step + 1, end, labels, width, fresh, ordered, mass, sinks);
            return;
        }
        const Key key = ordered ? Codec::Pack(labels, width) : Codec::Encode(labels, width);
        const std::uint64_t hash = Codec::Hash(key);
        sinks.buckets[sinks.partShift >= 64 ? 0 : static_cast<std::size_t>(hash >> sinks.partShift)]
            .push_back({key, mass});
    }

    // Builds in out the layer after in, reusing out's arrays.
    void Advance(const Layer<Key>& in, const FrontierStep* first, const FrontierStep* end,
                 std::uint64_t widthBefore, bool endsPlan, Layer<Key>& out)
    {
        const std::size_t size = in.Size();
        // Large layers are split into parts small enough for the cache, one thread a part.
        const bool large = size >= 4096;
        const bool parallel = threads_ > 1 && large;
        const int threads = parallel ? threads_ : 1;
        const unsigned partBits =
            large ? std::min(12u, 6u + static_cast<unsigned>(std::bit_width(size >> 16))) : 0;
        const std::size_t parts = std::size_t{1} << partBits;
        const unsigned partShift = 64 - partBits;
        if (buckets_.size() < static_cast<std::size_t>(threads))
            buckets_.resize(static_cast<std::size_t>(threads));
        for (auto& set : buckets_)
            set.resize(parts);
        std::vector<StepSinks> sinks(static_cast<std::size_t>(threads));
        const auto width0 = static_cast<std::uint32_t>(widthBefore);

        // Successors of every state, bucketed by part, thread by thread.
        ParallelFailure failure;
#pragma omp parallel for schedule(static, 1) num_threads(threads) if (parallel)
        for (std::size_t p = 0; p < in.keys.size(); ++p) {
            failure.Run([&] {
                const auto t = static_cast<std::size_t>(omp_get_thread_num());
                Sinks own{buckets_[t], sinks[t], partShift, endsPlan};
                std::uint8_t labels[32];
                const auto& keys = in.keys[p];
                const auto& masses = in.masses[p];
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    const std::uint32_t blocks = Codec::Decode(keys[i], width0, labels);
                    Apply(first, end, labels, width0, blocks, true, masses[i], own);
                }
            });
        }
        failure.Rethrow();
        for (const StepSinks& sink : sinks) {
            failure_.Add(sink.failure);
            success_.Add(sink.success);
        }

        // Each part's successors summed by key, in thread order.
        out.keys.resize(parts);
        out.masses.resize(parts);
        for (std::size_t p = 0; p < parts; ++p) {
            out.keys[p].clear();
            out.masses[p].clear();
        }
        std::vector<std::uint32_t> chains(parts, 0);
        if (tables_.size() < parts)
            tables_.resize(parts);
#pragma omp parallel for schedule(static, 1) num_threads(threads) if (parallel)
        for (std::size_t p = 0; p < parts; ++p) {
            failure.Run([&] { Gather(p, threads, out, chains); });
        }
        failure.Rethrow();
        roundingChain_ +=
            static_cast<double>(end - first) + *std::max_element(chains.begin(), chains.end());
    }

    // Sums the successors of part p by key into out's part p, and the longest chain of
    // terms summed into one state into chains[p].
    void Gather(std::size_t p, int threads, Layer<Key>& out, std::vector<std::uint32_t>& chains)
    {
        std::size_t count = 0;
        for (int t = 0; t < threads; ++t)
            count += buckets_[static_cast<std::size_t>(t)][p].size();
        std::size_t capacity = 16;
        while (capacity < 2 * count)
            capacity *= 2;
        // The table is kept between layers; extraction leaves every slot empty again.
        std::vector<Slot>& table = tables_[p];
        if (table.size() < capacity)
            table.assign(capacity, Slot{Codec::Empty, 0.0, 0});
        const std::size_t mask = capacity - 1;
        for (int t = 0; t < threads; ++t) {
            auto& bucket = buckets_[static_cast<std::size_t>(t)][p];
            for (const Entry<Key>& entry : bucket) {
                std::size_t index = Codec::Hash(entry.key) & mask;
                while (table[index].key != Codec::Empty && table[index].key != entry.key)
                    index = (index + 1) & mask;
                Slot& slot = table[index];
                slot.key = entry.key;
                slot.mass += entry.mass;
                ++slot.terms;
            }
            bucket.clear();
        }
        auto& outKeys = out.keys[p];
        auto& outMasses = out.masses[p];
        outKeys.reserve(count);
        outMasses.reserve(count);
        std::uint32_t longest = 0;
        for (std::size_t index = 0; index < capacity; ++index) {
            Slot& slot = table[index];
            if (slot.key != Codec::Empty) {
                outKeys.push_back(slot.key);
                outMasses.push_back(slot.mass);
                longest = std::max(longest, slot.terms);
                slot = Slot{Codec::Empty, 0.0, 0};
            }
        }
        chains[p] = longest;
    }

    const FrontierPlan& plan_;
    const RunControl& control_;
    int threads_;
    FrontierProbe* probe_;
    std::size_t maxStates_;
    struct Slot {
        Key key;
        double mass;
        std::uint32_t terms;  // contributions summed into mass, for the rounding bound
    };

    std::vector<std::vector<std::vector<Entry<Key>>>> buckets_;  // [thread][part]
    std::vector<std::vector<Slot>> tables_;                      // [part]
    CompensatedSum success_;
    CompensatedSum failure_;
    CompensatedSum lost_;
    double roundingChain_ = 0;
};

}  // namespace

std::string FrontierRefusal(const Network& net, const FrontierPlan& plan)
{
    if (plan.maxWidth <= MaxFrontierWidth)
        return {};
    return "a block of " + std::to_string(net.vertexCount) + " vertices and " +
           std::to_string(net.links.size()) + " links needs a frontier of " +
           std::to_string(plan.maxWidth) + " vertices; the frontier engine reaches " +
           std::to_string(MaxFrontierWidth);
}

EngineResult FrontierReliability(const Network& net, const FrontierPlan& plan,
                                 const RunControl& control)
{
    if (const std::string refusal = FrontierRefusal(net, plan); !refusal.empty())
        throw RangeError(refusal);
    if (plan.maxWidth <= 16)
        return Sweep<KeyCodec<std::uint64_t, 4>, std::uint64_t>(plan, control).Run();
    return Sweep<KeyCodec<WideKey, 5>, WideKey>(plan, control).Run();
}

void ProbeFrontier(const FrontierPlan& plan, FrontierProbe& probe)
{
    probe.layers.clear();
    probe.total = 0;
    probe.complete = false;
    if (plan.maxWidth > 16)
        return;
    RunControl control;
    control.threads = 1;
    Sweep<KeyCodec<std::uint64_t, 4>, std::uint64_t>(plan, control, &probe).Run();
}
