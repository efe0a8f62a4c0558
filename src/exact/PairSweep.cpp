#include "exact/PairSweep.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "exact/FrontierPlan.h"
#include "exact/FrontierState.h"
#include "platform/Errors.h"

namespace {

using Codec = frontier::KeyCodec<std::uint64_t, 4>;

// The widest frontier swept: labels and slots take 4 bits each in a 64-bit key.
constexpr std::uint32_t MaxWidth = 16;

// In a map of labels: the component left the frontier at the step. The low bits hold its
// label after the step's link, so that two components that left are one only when their
// entries agree.
constexpr std::uint8_t Gone = 0x80;

// The place of the two distinct components x and y in a state's triangle of pairs.
inline std::uint32_t Tri(std::uint32_t x, std::uint32_t y)
{
    const std::uint32_t high = std::max(x, y);
    return high * (high - 1) / 2 + std::min(x, y);
}

inline std::uint32_t TriSize(std::uint32_t components)
{
    return components * (components - (components > 0)) / 2;
}

// The chance that two components are joined, and that they are not.
struct Join {
    double r;
    double u;
};

// The partitions of the frontier before one step, sorted by key.
struct Layer {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint8_t> components;
    std::vector<std::uint32_t> runs;  // where each state's components start in a marked mass
    std::vector<double> mass;         // the chance of each partition
    std::uint32_t width = 0;
};

// Where each state of a layer goes at a step when the link fails and when it works, and
// where its components go: MaxWidth entries a state, one for each label the state has once
// the step's entering vertices joined.
struct Moves {
    std::vector<std::uint32_t> fail;
    std::vector<std::uint32_t> work;
    std::vector<std::uint8_t> failMap;
    std::vector<std::uint8_t> workMap;
};

// A layer's chances of joining each two components of each state, and where each state's
// triangle starts.
struct Joins {
    std::vector<Join> values;
    std::vector<std::uint64_t> starts;
};

// The state after step's link (when it works) and departures, from labels: width slots
// holding count labels once the entering vertices joined. Returns its key; map receives
// each label's label in that state, or Gone with its label after the link.
std::uint64_t Successor(const FrontierStep& step, const std::uint8_t* labels, std::uint32_t width,
                        std::uint32_t count, bool works, std::uint8_t* map)
{
    const std::uint8_t a = labels[step.slotA];
    const std::uint8_t b = labels[step.slotB];
    const std::uint8_t low = std::min(a, b);
    const std::uint8_t high = std::max(a, b);
    const bool merges = works && a != b;
    std::uint8_t linked[MaxWidth];
    for (std::uint32_t l = 0; l < count; ++l)
        linked[l] = !merges     ? static_cast<std::uint8_t>(l)
                    : l == high ? low
                                : static_cast<std::uint8_t>(l - (l > high));
    std::uint8_t slots[MaxWidth];
    for (std::uint32_t k = 0; k < width; ++k)
        slots[k] = linked[labels[k]];
    for (std::uint32_t i = 0; i < step.leaveCount; ++i) {
        const std::uint32_t slot = step.leave[i];
        std::memmove(slots + slot, slots + slot + 1, width - slot - 1);
        --width;
    }
    std::uint8_t renamed[MaxWidth];
    std::memset(renamed, 0xff, sizeof renamed);
    std::uint8_t next = 0;
    std::uint64_t key = 0;
    for (std::uint32_t k = 0; k < width; ++k) {
        std::uint8_t& name = renamed[slots[k]];
        if (name == 0xff)
            name = next++;
        key |= std::uint64_t{name} << (Codec::BitsPerSlot * k);
    }
    for (std::uint32_t l = 0; l < count; ++l) {
        const std::uint8_t name = renamed[linked[l]];
        map[l] = name != 0xff ? name : static_cast<std::uint8_t>(Gone | linked[l]);
    }
    return key;
}

// The chance that the components that x and y became are joined by the links after the
// step: next holds the next layer's triangles, the state's from start.
inline Join JoinAfter(std::uint8_t x, std::uint8_t y, const Join* next, std::uint64_t start)
{
    if (x == y)
        return {1, 0};
    if ((x | y) & Gone)
        return {0, 1};
    return next[start + Tri(x, y)];
}

// Asks for the cache lines of [first, last) ahead of their use: a state's successors lie
// anywhere in the next layer, and waiting for each in turn leaves the memory idle.
inline void Prefetch(const void* first, const void* last)
{
    for (auto at = static_cast<const char*>(first); at < static_cast<const char*>(last); at += 64)
        __builtin_prefetch(at);
}

// How many states ahead the successors are asked for.
constexpr std::int64_t Ahead = 8;

class PairSweep {
public:
    PairSweep(const Network& net, const std::vector<std::uint32_t>& sites,
              const RunControl& control)
        : net_(net),
          sites_(sites),
          control_(control),
          plan_(PlanFrontier(net)),
          threads_(ThreadsFor(control)),
          memory_(MemoryFor(control))
    {
        if (plan_.maxWidth > MaxWidth)
            throw RangeError("a frontier of " + std::to_string(plan_.maxWidth) +
                             " is too wide to share one sweep among pairs");
    }

    SweptPairs Run()
    {
        SweptPairs result;
        result.values.resize(sites_.size() * sites_.size());
        for (std::size_t i = 0; i < sites_.size(); ++i)
            result.values[i * sites_.size() + i] = ExactBounds(1, 0);
        try {
            FollowVertices();
            Build();
            ChooseReadLayers();
            Backward();
        } catch (const Stopped&) {
            result.interrupted = true;
            return result;
        }
        const auto sources = static_cast<std::int64_t>(sites_.size());
        std::size_t widest = 0;
        for (const Layer& layer : layers_)
            widest = std::max<std::size_t>(widest, layer.runs.back());
        ParallelFailure failure;
#pragma omp parallel num_threads(threads_)
        {
            // Each thread's two layers of marked masses, reserved once: fresh ones would
            // fault in their pages at every source.
            std::vector<double> marked;
            std::vector<double> next;
            failure.Run([&] {
                marked.reserve(widest);
                next.reserve(widest);
            });
#pragma omp for schedule(dynamic, 1)
            for (std::int64_t i = 0; i < sources; ++i)
                failure.Run([&] {
                    FromSource(static_cast<std::uint32_t>(i), marked, next, result.values);
                });
        }
        try {
            failure.Rethrow();
        } catch (const Stopped&) {
            result.interrupted = true;
        }
        return result;
    }

private:
    static constexpr std::uint32_t None = std::numeric_limits<std::uint32_t>::max();

    void Charge(std::size_t bytes)
    {
        held_ += bytes;
        if (held_ > memory_)
            throw RangeError("the tables shared by the pairs outgrow the memory limit");
    }

    // Which vertex holds each slot of each layer, and the step at which each vertex joins.
    void FollowVertices()
    {
        const std::size_t m = plan_.steps.size();
        layerVertices_.resize(m + 1);
        entered_.assign(net_.vertexCount, None);
        enteringSlot_.assign(net_.vertexCount, 0);
        std::vector<std::uint32_t> frontier;
        for (std::size_t k = 0; k < m; ++k) {
            layerVertices_[k] = frontier;
            const FrontierStep& step = plan_.steps[k];
            for (std::uint32_t e = 0; e < step.enter; ++e) {
                entered_[step.entering[e]] = static_cast<std::uint32_t>(k);
                enteringSlot_[step.entering[e]] = static_cast<std::uint8_t>(e);
                frontier.push_back(step.entering[e]);
            }
            for (std::uint32_t i = 0; i < step.leaveCount; ++i)
                frontier.erase(frontier.begin() + step.leave[i]);
        }
        layerVertices_[m] = frontier;
    }

    // Every layer's partitions and the moves between them, and each partition's chance.
    void Build()
    {
        const std::size_t m = plan_.steps.size();
        layers_.resize(m + 1);
        moves_.resize(m);
        layers_[0].keys = {0};
        layers_[0].components = {0};
        layers_[0].mass = {1.0};
        std::vector<std::pair<std::uint64_t, std::uint32_t>> successors;
        for (std::size_t k = 0; k < m; ++k) {
            if (StopRequested(control_))
                throw Stopped();
            const FrontierStep& step = plan_.steps[k];
            Layer& layer = layers_[k];
            Layer& next = layers_[k + 1];
            Moves& moves = moves_[k];
            const std::size_t count = layer.keys.size();
            Charge(count * (2 * sizeof(std::uint32_t) + 2 * MaxWidth));
            moves.fail.resize(count);
            moves.work.resize(count);
            moves.failMap.resize(count * MaxWidth);
            moves.workMap.resize(count * MaxWidth);
            successors.resize(2 * count);
            const auto n = static_cast<std::int64_t>(count);
            ParallelFailure failure;
#pragma omp parallel for num_threads(threads_) schedule(static) if (n > 65536)
            for (std::int64_t i = 0; i < n; ++i) {
                failure.Run([&] {
                    std::uint8_t labels[2 * MaxWidth];
                    std::uint32_t width = layer.width;
                    std::uint32_t fresh = Codec::Decode(layer.keys[i], width, labels);
                    frontier::Enter(step, labels, width, fresh);
                    const auto at = static_cast<std::uint32_t>(2 * i);
                    successors[at] = {
                        Successor(step, labels, width, fresh, false, &moves.failMap[i * MaxWidth]),
                        at};
                    successors[at + 1] = {
                        Successor(step, labels, width, fresh, true, &moves.workMap[i * MaxWidth]),
                        at + 1};
                });
            }
            failure.Rethrow();
            std::sort(successors.begin(), successors.end());
            next.width = step.width - step.leaveCount;
            std::size_t distinct = 0;
            for (std::size_t i = 0; i < successors.size(); ++i)
                distinct += i == 0 || successors[i].first != successors[i - 1].first;
            next.keys.reserve(distinct);
            for (const auto& [key, at] : successors) {
                if (next.keys.empty() || next.keys.back() != key)
                    next.keys.push_back(key);
                (at % 2 == 0 ? moves.fail : moves.work)[at / 2] =
                    static_cast<std::uint32_t>(next.keys.size() - 1);
            }
            const std::size_t states = next.keys.size();
            Charge(states * (sizeof(std::uint64_t) + 1 + sizeof(std::uint32_t) + sizeof(double)));
            next.components.resize(states);
            std::uint8_t labels[MaxWidth];
            for (std::size_t i = 0; i < states; ++i)
                next.components[i] =
                    static_cast<std::uint8_t>(Codec::Decode(next.keys[i], next.width, labels));
            next.mass.assign(states, 0.0);
            for (std::size_t i = 0; i < count; ++i) {
                next.mass[moves.fail[i]] += step.q * layer.mass[i];
                next.mass[moves.work[i]] += step.p * layer.mass[i];
            }
        }
        successors = {};
        for (Layer& layer : layers_) {
            layer.runs.resize(layer.keys.size() + 1);
            std::uint64_t run = 0;
            for (std::size_t i = 0; i < layer.keys.size(); ++i) {
                layer.runs[i] = static_cast<std::uint32_t>(run);
                run += layer.components[i];
            }
            if (run > std::numeric_limits<std::uint32_t>::max())
                throw RangeError("the tables shared by the pairs outgrow the memory limit");
            layer.runs.back() = static_cast<std::uint32_t>(run);
        }
    }

    // Each site is read where it is on the frontier, at the layer with the fewest
    // components summed over its states; the keys of the other layers are not needed again.
    void ChooseReadLayers()
    {
        const std::size_t m = plan_.steps.size();
        readLayer_.assign(sites_.size(), None);
        readSlot_.assign(sites_.size(), 0);
        std::uint64_t columns = 0;
        for (std::size_t i = 0; i < sites_.size(); ++i) {
            for (std::size_t k = 0; k <= m; ++k) {
                const auto& on = layerVertices_[k];
                const auto slot = std::find(on.begin(), on.end(), sites_[i]);
                if (slot == on.end())
                    continue;
                if (readLayer_[i] == None ||
                    layers_[k].runs.back() < layers_[readLayer_[i]].runs.back()) {
                    readLayer_[i] = static_cast<std::uint32_t>(k);
                    readSlot_[i] = static_cast<std::uint8_t>(slot - on.begin());
                }
            }
            if (readLayer_[i] == None)
                throw RangeError("site " + std::to_string(sites_[i]) +
                                 " has fewer than two links to share a sweep");
            columns += layers_[readLayer_[i]].runs.back();
        }
        std::vector<bool> read(m + 1, false);
        for (std::uint32_t k : readLayer_)
            read[k] = true;
        for (std::size_t k = 0; k <= m; ++k)
            if (!read[k])
                layers_[k].keys = {};
        // The two layers of the backward pass, each site's column, and each thread's two
        // layers of marked masses.
        std::uint64_t widest = 0;
        std::uint64_t runs = 0;
        for (std::size_t k = 0; k <= m; ++k) {
            std::uint64_t pairs = 0;
            for (std::uint8_t c : layers_[k].components)
                pairs += TriSize(c);
            widest = std::max<std::uint64_t>(
                widest,
                pairs * sizeof(Join) + layers_[k].components.size() * sizeof(std::uint64_t));
            runs = std::max<std::uint64_t>(runs, layers_[k].runs.back());
        }
        Charge(2 * widest + columns * sizeof(Join) +
               2 * runs * sizeof(double) * static_cast<std::uint64_t>(threads_));
        columns_.resize(sites_.size());
    }

    // Each layer's joining chances from the next one's, from the last layer back; at the
    // layer where a site is read, its column: the chance that each component of each state
    // is joined to the site's.
    void Backward()
    {
        const std::size_t m = plan_.steps.size();
        std::vector<std::vector<std::uint32_t>> readAt(m + 1);
        for (std::uint32_t j = 0; j < sites_.size(); ++j)
            readAt[readLayer_[j]].push_back(j);
        Joins next;
        next.starts = {0, 0};
        Joins current;
        for (std::size_t k = m; k-- > 0;) {
            if (StopRequested(control_))
                throw Stopped();
            const Layer& layer = layers_[k];
            const Moves& moves = moves_[k];
            const FrontierStep& step = plan_.steps[k];
            const std::size_t count = layer.components.size();
            current.starts.resize(count + 1);
            std::uint64_t start = 0;
            for (std::size_t i = 0; i < count; ++i) {
                current.starts[i] = start;
                start += TriSize(layer.components[i]);
            }
            current.starts[count] = start;
            current.values.resize(start);
            const auto n = static_cast<std::int64_t>(count);
#pragma omp parallel for num_threads(threads_) schedule(static) if (n > 16384)
            for (std::int64_t i = 0; i < n; ++i) {
                if (i + 2 * Ahead < n) {
                    __builtin_prefetch(&next.starts[moves.fail[i + 2 * Ahead]]);
                    __builtin_prefetch(&next.starts[moves.work[i + 2 * Ahead]]);
                }
                if (i + Ahead < n)
                    for (std::uint32_t to : {moves.fail[i + Ahead], moves.work[i + Ahead]})
                        Prefetch(next.values.data() + next.starts[to],
                                 next.values.data() + next.starts[to + 1]);
                const std::uint32_t c = layer.components[i];
                const std::uint8_t* failMap = &moves.failMap[i * MaxWidth];
                const std::uint8_t* workMap = &moves.workMap[i * MaxWidth];
                const std::uint64_t failStart = next.starts[moves.fail[i]];
                const std::uint64_t workStart = next.starts[moves.work[i]];
                Join* out = current.values.data() + current.starts[i];
                for (std::uint32_t x = 1; x < c; ++x)
                    for (std::uint32_t y = 0; y < x; ++y) {
                        const Join f =
                            JoinAfter(failMap[x], failMap[y], next.values.data(), failStart);
                        const Join w =
                            JoinAfter(workMap[x], workMap[y], next.values.data(), workStart);
                        out[Tri(x, y)] = {step.q * f.r + step.p * w.r, step.q * f.u + step.p * w.u};
                    }
            }
            for (std::uint32_t j : readAt[k])
                columns_[j] = Column(layer, current, readSlot_[j]);
            layers_[k].keys = {};
            std::swap(next, current);
        }
    }

    // The chance that each component of each state of layer is joined to the one that holds
    // slot, from the layer's triangles.
    static std::vector<Join> Column(const Layer& layer, const Joins& joins, std::uint8_t slot)
    {
        std::vector<Join> column(layer.runs.back());
        const unsigned shift = Codec::BitsPerSlot * slot;
        for (std::size_t x = 0; x < layer.components.size(); ++x) {
            const auto target = static_cast<std::uint32_t>((layer.keys[x] >> shift) & 0xf);
            const Join* triangle = joins.values.data() + joins.starts[x];
            Join* out = column.data() + layer.runs[x];
            for (std::uint32_t l = 0; l < layer.components[x]; ++l)
                out[l] = l == target ? Join{1, 0} : triangle[Tri(l, target)];
        }
        return column;
    }

    // The pairs of site i with the sites that join the frontier after it: a forward pass
    // from the step at which it joins, with the component that holds it marked.
    void FromSource(std::uint32_t i, std::vector<double>& marked, std::vector<double>& next,
                    std::vector<std::optional<Bounds>>& values) const
    {
        if (StopRequested(control_))
            throw Stopped();
        const std::uint32_t s = sites_[i];
        const std::uint32_t first = entered_[s];
        // Targets by the layer they are read at.
        std::vector<std::vector<std::uint32_t>> targets(layers_.size());
        std::size_t last = 0;
        for (std::uint32_t j = 0; j < sites_.size(); ++j) {
            const std::uint32_t t = sites_[j];
            if (entered_[t] > first || (entered_[t] == first && j > i)) {
                targets[readLayer_[j]].push_back(j);
                last = std::max<std::size_t>(last, readLayer_[j]);
            }
        }
        if (last == 0)
            return;
        CompensatedSum gone;  // the chance that s's component left the frontier alone
        // The step at which s joins: every partition, with s's fresh label marked.
        {
            const Layer& layer = layers_[first];
            const Moves& moves = moves_[first];
            const FrontierStep& step = plan_.steps[first];
            next.assign(layers_[first + 1].runs.back(), 0.0);
            const std::uint32_t* runs = layers_[first + 1].runs.data();
            for (std::size_t x = 0; x < layer.mass.size(); ++x) {
                const std::uint32_t label = layer.components[x] + enteringSlot_[s];
                const double mass = layer.mass[x];
                Move(moves.failMap[x * MaxWidth + label], step.q * mass, runs[moves.fail[x]], next,
                     gone);
                Move(moves.workMap[x * MaxWidth + label], step.p * mass, runs[moves.work[x]], next,
                     gone);
            }
            marked.swap(next);
        }
        for (std::size_t k = first + 1;; ++k) {
            for (std::uint32_t j : targets[k])
                values[i * sites_.size() + j] = values[j * sites_.size() + i] =
                    Read(marked, j, gone);
            if (k == last)
                break;
            const Layer& layer = layers_[k];
            const Moves& moves = moves_[k];
            const FrontierStep& step = plan_.steps[k];
            next.assign(layers_[k + 1].runs.back(), 0.0);
            const std::uint32_t* runs = layers_[k + 1].runs.data();
            const std::size_t count = layer.components.size();
            for (std::size_t x = 0; x < count; ++x) {
                if (x + 2 * Ahead < count) {
                    __builtin_prefetch(&runs[moves.fail[x + 2 * Ahead]]);
                    __builtin_prefetch(&runs[moves.work[x + 2 * Ahead]]);
                }
                if (x + Ahead < count)
                    for (std::uint32_t to : {moves.fail[x + Ahead], moves.work[x + Ahead]})
                        Prefetch(next.data() + runs[to], next.data() + runs[to + 1]);
                const std::uint32_t c = layer.components[x];
                const double* from = marked.data() + layer.runs[x];
                const std::uint8_t* failMap = &moves.failMap[x * MaxWidth];
                const std::uint8_t* workMap = &moves.workMap[x * MaxWidth];
                const std::uint32_t failRun = runs[moves.fail[x]];
                const std::uint32_t workRun = runs[moves.work[x]];
                for (std::uint32_t l = 0; l < c; ++l) {
                    if (from[l] == 0)
                        continue;
                    Move(failMap[l], step.q * from[l], failRun, next, gone);
                    Move(workMap[l], step.p * from[l], workRun, next, gone);
                }
            }
            marked.swap(next);
        }
    }

    // Adds mass to the component that label became, or to gone when it left the frontier.
    static void Move(std::uint8_t label, double mass, std::uint32_t run, std::vector<double>& to,
                     CompensatedSum& gone)
    {
        if (label & Gone)
            gone.Add(mass);
        else
            to[run + label] += mass;
    }

    // R and 1 - R of the source and site j from the marked masses at the layer j is read at:
    // each marked component's mass times its chance to be joined to j's.
    Bounds Read(const std::vector<double>& marked, std::uint32_t j,
                const CompensatedSum& gone) const
    {
        const std::vector<Join>& column = columns_[j];
        CompensatedSum r;
        CompensatedSum u = gone;
        for (std::size_t x = 0; x < column.size(); ++x) {
            const double mass = marked[x];
            if (mass == 0)
                continue;
            r.Add(mass * column[x].r);
            u.Add(mass * column[x].u);
        }
        return Clamped(ExactBounds(r.Value(), u.Value()));
    }

    const Network& net_;
    const std::vector<std::uint32_t>& sites_;
    const RunControl& control_;
    FrontierPlan plan_;
    int threads_;
    std::size_t memory_;
    std::size_t held_ = 0;
    std::vector<std::vector<std::uint32_t>> layerVertices_;
    std::vector<std::uint32_t> entered_;
    std::vector<std::uint8_t> enteringSlot_;
    std::vector<Layer> layers_;
    std::vector<Moves> moves_;
    std::vector<std::vector<Join>> columns_;  // by site, at the layer it is read at
    std::vector<std::uint32_t> readLayer_;
    std::vector<std::uint8_t> readSlot_;
};

}  // namespace

SweptPairs SweptPairReliabilities(const Network& net, const std::vector<std::uint32_t>& sites,
                                  const RunControl& control)
{
    return PairSweep(net, sites, control).Run();
}
