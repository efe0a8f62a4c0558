#include "exact/SubsetEngine.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <string>
#include <vector>

#include "platform/Errors.h"

namespace {

struct StepSums {
    CompensatedSum success;
    CompensatedSum failure;
};

}  // namespace

std::size_t SubsetMemory(std::uint32_t n, int threads)
{
    if (n < 2)
        return 0;
    const std::size_t subsets = std::size_t{1} << (n - 1);
    // The sums and the subsets by size, then per thread: products and masks.
    return subsets * (sizeof(CompensatedSum) + sizeof(std::uint32_t)) +
           static_cast<std::size_t>(SubsetThreads(threads)) * subsets *
               (sizeof(double) + sizeof(std::uint32_t));
}

std::string SubsetRefusal(std::uint32_t n)
{
    if (n <= MaxSubsetVertices)
        return {};
    return "the subset engine takes at most " + std::to_string(MaxSubsetVertices) +
           " vertices; this block has " + std::to_string(n);
}

std::string SubsetRefusal(const Network& net)
{
    if (std::any_of(net.sites.begin(), net.sites.end(), [](const Site& s) { return s.q > 0; }))
        return "the subset engine takes perfect sites only; the frontier engine takes failing "
               "sites";
    return SubsetRefusal(net.vertexCount);
}

EngineResult SubsetReliability(const Network& net, const RunControl& control)
{
    const std::uint32_t n = net.vertexCount;
    if (const std::string refusal = SubsetRefusal(net); !refusal.empty())
        throw RangeError(refusal);
    const int threads = SubsetThreads(ThreadsFor(control));
    if (SubsetMemory(n, threads) > MemoryFor(control))
        throw RangeError("the subset engine needs " +
                         std::to_string(SubsetMemory(n, threads) >> 20) +
                         " MiB for this block, more than the memory limit");

    // With terminals, a terminal becomes vertex 0 (it swaps places with vertex 0), and the
    // other terminals are the bits of `terminals`.
    std::uint32_t first = 0;
    std::uint32_t terminals = 0;
    const bool allTerminal = AllTerminal(net);
    if (!allTerminal) {
        while (!net.sites[first].terminal)
            ++first;
        for (std::uint32_t x = 0; x < n; ++x) {
            const std::uint32_t at = x == first ? 0 : x == 0 ? first : x;
            if (net.sites[x].terminal && at != 0)
                terminals |= 1u << (at - 1);
        }
    }
    const auto place = [first](std::uint32_t x) { return x == first ? 0 : x == 0 ? first : x; };
    // Failure probability of all links between each pair of vertices.
    std::vector<double> pairQ(std::size_t{n} * n, 1.0);
    for (const Link& link : net.links) {
        const std::uint32_t u = place(link.u);
        const std::uint32_t v = place(link.v);
        pairQ[std::size_t{u} * n + v] *= link.q;
        if (u != v)
            pairQ[std::size_t{v} * n + u] *= link.q;
    }

    // Subsets of vertices 1..n-1 as bit masks (vertex x is bit x-1), grouped by size so
    // that a size's reliabilities are complete before they are used.
    const std::uint32_t others = n - 1;
    const std::uint32_t full = (1u << others) - 1;
    const std::size_t subsets = std::size_t{1} << others;
    std::vector<std::uint32_t> bySize(subsets);
    std::vector<std::size_t> sizeStart(others + 2, 0);
    for (std::uint32_t t = 0; t < subsets; ++t)
        ++sizeStart[static_cast<std::size_t>(std::popcount(t)) + 1];
    for (std::uint32_t k = 1; k < sizeStart.size(); ++k)
        sizeStart[k] += sizeStart[k - 1];
    {
        std::vector<std::size_t> next(sizeStart.begin(), sizeStart.end() - 1);
        for (std::uint32_t t = 0; t < subsets; ++t)
            bySize[next[static_cast<std::size_t>(std::popcount(t))]++] = t;
    }

    // Setting up the tables of a large block takes a while: a stop need not wait for it.
    const auto stopped = [] {
        EngineResult none;
        none.engine = "subset";
        none.exact = false;
        none.interrupted = true;
        none.value = Bounds{0, 1, 0, 1};
        return none;
    };
    if (StopRequested(control))
        return stopped();

    // 1 - R of each set, as the sum of its terms. Each set's terms are added by one thread,
    // in the order of the sets they come from, so that the result does not depend on the
    // threads. With two, the three highest vertices decide: a set is the second thread's
    // when it holds an odd number of them. The extensions of a set that lacks one of them
    // then split evenly between the threads.
    std::vector<CompensatedSum> sums(subsets);
    const std::uint32_t classBits = std::min<std::uint32_t>(others, 3);
    const std::uint32_t classMask = ((1u << classBits) - 1) << (others - classBits);
    std::vector<std::vector<double>> products(static_cast<std::size_t>(threads),
                                              std::vector<double>(subsets));
    std::vector<std::vector<std::uint32_t>> masks(static_cast<std::size_t>(threads),
                                                  std::vector<std::uint32_t>(subsets));
    // With terminals: the component T of vertex 0 holds them all, or it does not.
    std::vector<StepSums> joined(static_cast<std::size_t>(threads));

    if (StopRequested(control))
        return stopped();
    EngineResult result;
    result.engine = "subset";
    // Set by either thread, every 64 sets, when the run is stopped: a size's sets can take
    // many seconds, and a stop must not wait for them.
    std::atomic<bool> stopping{false};
    for (std::uint32_t size = 0; size < others; ++size) {
        if (stopping.load() || StopRequested(control))
            return stopped();
        const std::size_t begin = sizeStart[size];
        const std::size_t end = sizeStart[size + 1];
        const std::uint32_t freeCount = others - size;
        const std::size_t extensions = std::size_t{1} << freeCount;
#pragma omp parallel num_threads(threads) if (end - begin >= 64)
        {
            const auto lane = static_cast<std::uint32_t>(omp_get_thread_num());
            const auto lanes = static_cast<std::uint32_t>(omp_get_num_threads());
            auto& product = products[lane];
            auto& mask = masks[lane];
            for (std::size_t i = begin; i < end; ++i) {
                if ((i - begin) % 64 == 63 &&
                    (stopping.load(std::memory_order_relaxed) || StopRequested(control))) {
                    stopping.store(true, std::memory_order_relaxed);
                    break;
                }
                const std::uint32_t t = bySize[i];
                // The free ones of the three highest vertices are the top bits of k below:
                // they split the extensions into runs whose sets are one thread's. A set that
                // holds all three has one run, and the other thread skips it.
                const auto g = static_cast<std::uint32_t>(std::popcount(classMask & ~t));
                const auto held = static_cast<std::uint32_t>(std::popcount(classMask & t));
                if (lanes > 1 && g == 0 && (held & 1u) != lane)
                    continue;
                // For each vertex w outside T = {0} + t: the chance that all its links into
                // T fail.
                std::uint32_t freeBits[32];
                double intoT[32];
                std::uint32_t f = 0;
                for (std::uint32_t w = 1; w < n; ++w) {
                    if (t & (1u << (w - 1)))
                        continue;
                    double all = pairQ[w];  // vertex 0
                    for (std::uint32_t x = 1; x < n; ++x)
                        if (t & (1u << (x - 1)))
                            all *= pairQ[std::size_t{x} * n + w];
                    freeBits[f] = 1u << (w - 1);
                    intoT[f] = all;
                    ++f;
                }
                // Every extension set U of the free vertices, k its bits among them, built
                // from U less its lowest vertex, run by run.
                const std::uint32_t shift = f - g;
                const auto extend = [&](std::size_t k, std::uint32_t low) {
                    const std::size_t rest = k & (k - 1);
                    product[k] = product[rest] * intoT[low];
                    mask[k] = mask[rest] | freeBits[low];
                };
                product[0] = std::max(0.0, 1.0 - sums[t].Value());
                mask[0] = 0;
                for (std::size_t top = 1; top < (std::size_t{1} << g); ++top)
                    extend(top << shift, static_cast<std::uint32_t>(std::countr_zero(top)) + shift);
                for (std::size_t top = 0; top < (std::size_t{1} << g); ++top) {
                    const auto odd = (held + static_cast<std::uint32_t>(std::popcount(top))) & 1u;
                    if (lanes > 1 && odd != lane)
                        continue;
                    const std::size_t base = top << shift;
                    if (base != 0)
                        sums[t | mask[base]].Add(product[base]);
                    for (std::size_t low = 1; low < (std::size_t{1} << shift); ++low) {
                        const std::size_t k = base + low;
                        extend(k, static_cast<std::uint32_t>(std::countr_zero(low)));
                        sums[t | mask[k]].Add(product[k]);
                    }
                    // T is the whole component of vertex 0 when every link out of it fails.
                    if (top + 1 == (std::size_t{1} << g)) {
                        auto& sum = joined[lane];
                        const double alone = product[(std::size_t{1} << f) - 1];
                        ((t & terminals) == terminals ? sum.success : sum.failure).Add(alone);
                    }
                }
            }
        }
        if (control.progress != nullptr) {
            control.progress->steps.store(end, std::memory_order_relaxed);
            control.progress->layer.store(size + 1, std::memory_order_relaxed);
            control.progress->layers.store(others, std::memory_order_relaxed);
        }
        result.work.states += (end - begin) * (extensions - 1);
    }
    if (stopping.load())
        return stopped();
    const double unreliability = sums[full].Value();
    result.work.steps = subsets;
    if (allTerminal) {
        result.value = ExactBounds(std::max(0.0, 1.0 - unreliability), unreliability);
        return result;
    }
    StepSums total;
    total.success.Add(std::max(0.0, 1.0 - unreliability));  // T is every vertex
    for (const StepSums& sum : joined) {
        total.success.Add(sum.success);
        total.failure.Add(sum.failure);
    }
    result.value = Clamped(ExactBounds(total.success.Value(), total.failure.Value()));
    return result;
}
