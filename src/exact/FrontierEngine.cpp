#include "exact/FrontierEngine.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <queue>
#include <string>
#include <tuple>

#include "platform/Errors.h"

namespace {

// ---- Planning -------------------------------------------------------------------------

using Adjacency = std::vector<std::vector<std::uint32_t>>;

Adjacency Neighbours(const Network& net)
{
    Adjacency adjacency(net.vertexCount);
    for (const Link& link : net.links) {
        adjacency[link.u].push_back(link.v);
        adjacency[link.v].push_back(link.u);
    }
    for (auto& list : adjacency) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return adjacency;
}

std::vector<std::uint32_t> Distances(const Adjacency& adjacency, std::uint32_t from)
{
    std::vector<std::uint32_t> distance(adjacency.size(),
                                        std::numeric_limits<std::uint32_t>::max());
    std::vector<std::uint32_t> queue{from};
    distance[from] = 0;
    for (std::size_t head = 0; head < queue.size(); ++head)
        for (std::uint32_t y : adjacency[queue[head]])
            if (distance[y] == std::numeric_limits<std::uint32_t>::max()) {
                distance[y] = distance[queue[head]] + 1;
                queue.push_back(y);
            }
    return distance;
}

std::uint32_t Farthest(const std::vector<std::uint32_t>& distance)
{
    return static_cast<std::uint32_t>(std::max_element(distance.begin(), distance.end()) -
                                      distance.begin());
}

// Adds vertices one at a time, each time the candidate that grows the frontier least;
// ties go to the most links into the added set, then (or first, when distanceFirst) to
// the nearest to start.
std::vector<std::uint32_t> GreedyOrder(const Adjacency& adjacency, std::uint32_t start,
                                       bool distanceFirst)
{
    const auto n = static_cast<std::uint32_t>(adjacency.size());
    const std::vector<std::uint32_t> distance = Distances(adjacency, start);
    std::vector<std::uint32_t> unadded(n);
    std::vector<std::uint32_t> links(n, 0);  // links into the added set
    for (std::uint32_t x = 0; x < n; ++x)
        unadded[x] = static_cast<std::uint32_t>(adjacency[x].size());
    std::vector<bool> added(n, false);
    std::vector<bool> candidate(n, false);
    std::vector<std::uint32_t> candidates{start};
    candidate[start] = true;
    std::vector<std::uint32_t> order;
    order.reserve(n);
    while (order.size() < n) {
        std::size_t best = 0;
        std::tuple<int, int, int> bestKey{0, 0, 0};
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const std::uint32_t c = candidates[i];
            int growth = unadded[c] > links[c] ? 1 : 0;
            for (std::uint32_t y : adjacency[c])
                if (added[y] && unadded[y] == 1)
                    --growth;
            const int linkKey = -static_cast<int>(links[c]);
            const int distanceKey = static_cast<int>(distance[c]);
            const std::tuple<int, int, int> key = distanceFirst
                                                      ? std::tuple{growth, distanceKey, linkKey}
                                                      : std::tuple{growth, linkKey, distanceKey};
            if (i == 0 || key < bestKey) {
                best = i;
                bestKey = key;
            }
        }
        const std::uint32_t c = candidates[best];
        candidates[best] = candidates.back();
        candidates.pop_back();
        added[c] = true;
        order.push_back(c);
        for (std::uint32_t y : adjacency[c]) {
            --unadded[y];
            ++links[y];
            if (!added[y] && !candidate[y]) {
                candidate[y] = true;
                candidates.push_back(y);
            }
        }
        if (candidates.empty() && order.size() < n) {
            // Not reached when the network is connected; keeps the order complete anyway.
            for (std::uint32_t x = 0; x < n; ++x)
                if (!added[x] && !candidate[x]) {
                    candidate[x] = true;
                    candidates.push_back(x);
                    break;
                }
        }
    }
    return order;
}

double Bell(std::uint32_t width)
{
    // Bell numbers by the triangle; exact to 25 in a double's range.
    std::vector<double> row{1};
    for (std::uint32_t i = 1; i <= width; ++i) {
        std::vector<double> next{row.back()};
        for (double value : row)
            next.push_back(next.back() + value);
        row = std::move(next);
    }
    return row.front();
}

// The sweep along a vertex order: each vertex's links to earlier vertices, in the order of
// those vertices.
FrontierPlan PlanFromOrder(const Network& net, const std::vector<std::uint32_t>& order)
{
    const std::uint32_t n = net.vertexCount;
    std::vector<std::uint32_t> position(n);
    for (std::uint32_t i = 0; i < n; ++i)
        position[order[i]] = i;
    std::vector<std::vector<std::uint32_t>> back(n);  // link ids by later end
    std::vector<std::uint32_t> remaining(n, 0);
    for (std::uint32_t id = 0; id < net.links.size(); ++id) {
        const Link& link = net.links[id];
        back[position[link.u] > position[link.v] ? link.u : link.v].push_back(id);
        ++remaining[link.u];
        ++remaining[link.v];
    }
    FrontierPlan plan;
    std::vector<std::uint32_t> frontier;  // vertices by slot
    std::vector<bool> seen(n, false);
    std::vector<double> bell(MaxFrontierWidth + 3, 0);
    for (std::uint32_t w = 0; w < bell.size(); ++w)
        bell[w] = Bell(w);
    const auto slotOf = [&frontier](std::uint32_t x) {
        return static_cast<std::size_t>(std::find(frontier.begin(), frontier.end(), x) -
                                        frontier.begin());
    };
    for (std::uint32_t x : order) {
        std::sort(back[x].begin(), back[x].end(), [&](std::uint32_t a, std::uint32_t b) {
            const auto early = [&](std::uint32_t id) {
                const Link& l = net.links[id];
                return std::min(position[l.u], position[l.v]);
            };
            return early(a) < early(b);
        });
        for (std::uint32_t id : back[x]) {
            const Link& link = net.links[id];
            FrontierStep step;
            step.startsVertex = id == back[x].front();
            for (std::uint32_t end : {link.u, link.v})
                if (!seen[end]) {
                    seen[end] = true;
                    frontier.push_back(end);
                    ++step.enter;
                }
            const std::size_t width = frontier.size();
            plan.maxWidth = std::max(plan.maxWidth, static_cast<std::uint32_t>(width));
            plan.estimatedStates += width < bell.size() ? bell[width] : 1e300;
            // Slots are only filled in while the plan can run; its width is known anyway.
            const bool runnable = plan.maxWidth <= MaxFrontierWidth;
            step.width = static_cast<std::uint8_t>(runnable ? width : 0);
            step.slotA = static_cast<std::uint8_t>(runnable ? slotOf(link.u) : 0);
            step.slotB = static_cast<std::uint8_t>(runnable ? slotOf(link.v) : 0);
            step.p = link.p;
            step.q = link.q;
            step.link = id;
            std::size_t leaving[2];
            std::uint8_t count = 0;
            for (std::uint32_t end : {link.u, link.v})
                if (--remaining[end] == 0)
                    leaving[count++] = slotOf(end);
            if (count == 2 && leaving[0] < leaving[1])
                std::swap(leaving[0], leaving[1]);
            step.leaveCount = count;
            for (std::uint8_t i = 0; i < count; ++i) {
                step.leave[i] = static_cast<std::uint8_t>(runnable ? leaving[i] : 0);
                frontier.erase(frontier.begin() + static_cast<std::ptrdiff_t>(leaving[i]));
            }
            plan.steps.push_back(step);
        }
    }
    return plan;
}

// ---- States ---------------------------------------------------------------------------

// A partition of up to 16 slots in 4 bits each, or up to 25 in 5 bits each. Labels are
// given in order of first occurrence, so that one partition has one key.
template <class Key, unsigned Bits>
struct KeyCodec {
    static constexpr unsigned BitsPerSlot = Bits;
    static constexpr Key Empty = ~Key{0};

    static std::uint32_t Decode(Key key, std::uint32_t width, std::uint8_t* labels)
    {
        std::uint32_t blocks = 0;
        for (std::uint32_t i = 0; i < width; ++i) {
            labels[i] = static_cast<std::uint8_t>(key & ((Key{1} << Bits) - 1));
            key >>= Bits;
            blocks = std::max<std::uint32_t>(blocks, labels[i] + 1u);
        }
        return blocks;
    }

    // Packs labels that are in order of first occurrence already.
    static Key Pack(const std::uint8_t* labels, std::uint32_t width)
    {
        Key key = 0;
        for (std::uint32_t i = 0; i < width; ++i)
            key |= Key{labels[i]} << (Bits * i);
        return key;
    }

    // Relabels in order of first occurrence and packs.
    static Key Encode(const std::uint8_t* labels, std::uint32_t width)
    {
        // Branch-free: which label comes first is as good as random to a branch predictor.
        std::uint8_t map[32];
        std::memset(map, 0xff, sizeof map);
        std::uint8_t next = 0;
        Key key = 0;
        for (std::uint32_t i = 0; i < width; ++i) {
            const std::uint8_t label = labels[i];
            const std::uint8_t known = map[label];
            const bool fresh = known == 0xff;
            const std::uint8_t value = fresh ? next : known;
            map[label] = value;
            next = static_cast<std::uint8_t>(next + fresh);
            key |= Key{value} << (Bits * i);
        }
        return key;
    }

    static std::uint64_t Hash(Key key)
    {
        std::uint64_t x = static_cast<std::uint64_t>(key);
        if constexpr (sizeof(Key) > 8)
            x ^= static_cast<std::uint64_t>(key >> 64) * 0x9e3779b97f4a7c15ull;
        x ^= x >> 31;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 29;
        x *= 0x94d049bb133111ebull;
        x ^= x >> 32;
        return x;
    }
};

__extension__ typedef unsigned __int128 WideKey;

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

// What the departures of one step do to a state.
enum class Departure {
    Stays,      // the state goes on, without the leaving vertices
    Connected,  // the network's last vertex left alone: everything was joined
    CutOff,     // a vertex left alone while others remain: the network is apart
};

// Removes the vertices leaving at step (highest slot first, so that lower slots stay put)
// from labels, shrinking width. A vertex alone in its component ends the state: Connected
// when it is the last vertex of the plan's last step, CutOff otherwise. Clears ordered when
// a removed slot held its label's first occurrence, which may put labels out of order.
inline Departure Leave(const FrontierStep& step, bool lastStep, std::uint8_t* labels,
                       std::uint32_t& width, bool& ordered)
{
    for (std::uint32_t i = 0; i < step.leaveCount; ++i) {
        const std::uint32_t slot = step.leave[i];
        const std::uint8_t label = labels[slot];
        std::uint32_t before = 0;
        std::uint32_t after = 0;
        for (std::uint32_t k = 0; k < slot; ++k)
            before += labels[k] == label;
        for (std::uint32_t k = slot + 1; k < width; ++k)
            after += labels[k] == label;
        if (before + after == 0)
            return lastStep && width == 1 ? Departure::Connected : Departure::CutOff;
        ordered = ordered && before > 0;
        for (std::uint32_t k = slot; k + 1 < width; ++k)
            labels[k] = labels[k + 1];
        --width;
    }
    return Departure::Stays;
}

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
            if (probe_ != nullptr && !Record(*probe_, widthBefore, layer.Size(), g + 2 == groups.size()))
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
        for (std::uint32_t e = 0; e < step->enter; ++e)
            labels[width++] = static_cast<std::uint8_t>(fresh++);
        const std::uint8_t a = labels[step->slotA];
        const std::uint8_t b = labels[step->slotB];
        if (a == b) {
            Depart(step, end, labels, width, fresh, ordered, mass, sinks);
            return;
        }
        // Merging the later label into the earlier one keeps the order of first
        // occurrences; the labels above it move down to stay dense.
        const std::uint8_t low = std::min(a, b);
        const std::uint8_t high = std::max(a, b);
        std::uint8_t merged[32];
        for (std::uint32_t k = 0; k < width; ++k) {
            const std::uint8_t label = labels[k];
            merged[k] = label == high ? low : static_cast<std::uint8_t>(label - (label > high));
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

// Builds the moves of a sweep on 64-bit keys: each layer's states found from the one
// before, sorted, and each state's successors looked up by binary search.
class MovesBuilder {
public:
    using Codec = KeyCodec<std::uint64_t, 4>;
    using Key = std::uint64_t;

    MovesBuilder(const FrontierPlan& plan, const RunControl& control)
        : plan_(plan),
          control_(control),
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
        std::vector<std::pair<Key, std::uint32_t>> successors;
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
                    successors[at] = {Successor(keys[i], width, s, false), at};
                    successors[at + 1] = {Successor(keys[i], width, s, true), at + 1};
                });
            }
            failure.Rethrow();
            std::sort(successors.begin(), successors.end());
            FrontierMoves::Step& step = moves.steps[s];
            step.fail.resize(keys.size());
            step.work.resize(keys.size());
            keys.clear();
            for (const auto& [key, at] : successors) {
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
                    if (keys.empty() || keys.back() != key)
                        keys.push_back(key);
                    index = static_cast<std::uint32_t>(keys.size() - 1);
                }
                (at % 2 == 0 ? step.fail : step.work)[at / 2] = index;
            }
            width = plan_.steps[s].width - plan_.steps[s].leaveCount;
        }
        return moves;
    }

private:
    // Keys no state takes: the first slot of a state always holds label 0, and each of
    // these has no zero digit.
    static constexpr Key Failure = ~Key{0};
    static constexpr Key Success = ~Key{0} - 1;
    static constexpr Key Same = ~Key{0} - 2;

    // The successor of a state at step s when the link fails or works: Same when it works
    // but joins a component to itself.
    Key Successor(Key key, std::uint32_t width, std::size_t s, bool works) const
    {
        const FrontierStep& step = plan_.steps[s];
        std::uint8_t labels[32];
        std::uint32_t fresh = Codec::Decode(key, width, labels);
        for (std::uint32_t e = 0; e < step.enter; ++e)
            labels[width++] = static_cast<std::uint8_t>(fresh++);
        const std::uint8_t a = labels[step.slotA];
        const std::uint8_t b = labels[step.slotB];
        if (works) {
            if (a == b)
                return Same;
            for (std::uint32_t k = 0; k < width; ++k)
                labels[k] = labels[k] == b ? a : labels[k];
        }
        bool ordered = true;
        switch (Leave(step, s + 1 == plan_.steps.size(), labels, width, ordered)) {
        case Departure::Connected:
            return Success;
        case Departure::CutOff:
            return Failure;
        case Departure::Stays:
            break;
        }
        return Codec::Encode(labels, width);
    }

    const FrontierPlan& plan_;
    const RunControl& control_;
    std::size_t maxMoves_;
};

}  // namespace

FrontierPlan PlanFrontier(const Network& net)
{
    const Adjacency adjacency = Neighbours(net);
    // Peripheral starts: the ends of a double breadth-first sweep.
    const std::uint32_t far1 = Farthest(Distances(adjacency, 0));
    const std::uint32_t far2 = Farthest(Distances(adjacency, far1));
    const auto minDegree = static_cast<std::uint32_t>(
        std::min_element(adjacency.begin(), adjacency.end(),
                         [](const auto& a, const auto& b) { return a.size() < b.size(); }) -
        adjacency.begin());
    // Each try costs O(n * candidates * degree); large networks get fewer tries.
    const bool small = net.vertexCount <= 2000;
    FrontierPlan best;
    bool haveBest = false;
    const auto tryFrom = [&](std::uint32_t start, bool widthOnly) {
        for (bool distanceFirst : {false, true}) {
            FrontierPlan plan = PlanFromOrder(net, GreedyOrder(adjacency, start, distanceFirst));
            const bool better = widthOnly ? plan.maxWidth < best.maxWidth
                                          : plan.estimatedStates < best.estimatedStates ||
                                                (plan.estimatedStates == best.estimatedStates &&
                                                 plan.maxWidth < best.maxWidth);
            if (!haveBest || better) {
                best = std::move(plan);
                haveBest = true;
            }
            if (!small)
                break;
        }
    };
    for (std::uint32_t start : {far1, far2, minDegree}) {
        tryFrom(start, false);
        if (!small)
            break;
    }
    // In small blocks every vertex is tried as a start too, and wins only with a narrower
    // frontier: the state estimate cannot tell equal widths apart well, and the peripheral
    // starts suit the regular networks (grids, ladders) best.
    // Below a width of 10 a sweep takes milliseconds: not worth the tries.
    if (net.vertexCount <= 300 && best.maxWidth >= 10)
        for (std::uint32_t start = 0; start < net.vertexCount; ++start)
            tryFrom(start, true);
    return best;
}

EngineResult FrontierReliability(const Network& net, const FrontierPlan& plan,
                                 const RunControl& control)
{
    if (plan.maxWidth > MaxFrontierWidth)
        throw RangeError("a block of " + std::to_string(net.vertexCount) + " vertices and " +
                         std::to_string(net.links.size()) + " links needs a frontier of " +
                         std::to_string(plan.maxWidth) + " vertices; the frontier engine reaches " +
                         std::to_string(MaxFrontierWidth));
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

FrontierMoves BuildFrontierMoves(const FrontierPlan& plan, const RunControl& control)
{
    if (plan.maxWidth > 16)
        throw RangeError("a frontier of " + std::to_string(plan.maxWidth) +
                         " is too wide to keep the moves of its sweep");
    return MovesBuilder(plan, control).Run();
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
    return MovedDerivatives(net, plan, BuildFrontierMoves(plan, control));
}
