#include "exact/SubsetEngine.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "platform/Errors.h"

std::size_t SubsetMemory(std::uint32_t n, int threads)
{
    if (n < 2)
        return 0;
    const std::size_t subsets = std::size_t{1} << (n - 1);
    // Reliabilities and the subsets by size, then per thread: sums, products and masks.
    return subsets * (sizeof(double) + sizeof(std::uint32_t)) +
           static_cast<std::size_t>(threads) * subsets *
               (sizeof(CompensatedSum) + sizeof(double) + sizeof(std::uint32_t));
}

std::string SubsetRefusal(std::uint32_t n)
{
    if (n <= MaxSubsetVertices)
        return {};
    return "the subset engine takes at most " + std::to_string(MaxSubsetVertices) +
           " vertices; this block has " + std::to_string(n);
}

EngineResult SubsetReliability(const Network& net, const RunControl& control)
{
    const std::uint32_t n = net.vertexCount;
    if (const std::string refusal = SubsetRefusal(n); !refusal.empty())
        throw RangeError(refusal);
    const int threads = ThreadsFor(control);
    if (SubsetMemory(n, threads) > MemoryFor(control))
        throw RangeError("the subset engine needs " +
                         std::to_string(SubsetMemory(n, threads) >> 20) +
                         " MiB for this block, more than the memory limit");

    // Failure probability of all links between each pair of vertices.
    std::vector<double> pairQ(std::size_t{n} * n, 1.0);
    for (const Link& link : net.links) {
        pairQ[std::size_t{link.u} * n + link.v] *= link.q;
        if (link.u != link.v)
            pairQ[std::size_t{link.v} * n + link.u] *= link.q;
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

    std::vector<double> reliability(subsets, 0.0);
    std::vector<std::vector<CompensatedSum>> sums(static_cast<std::size_t>(threads),
                                                  std::vector<CompensatedSum>(subsets));
    std::vector<std::vector<double>> products(static_cast<std::size_t>(threads),
                                              std::vector<double>(subsets));
    std::vector<std::vector<std::uint32_t>> masks(static_cast<std::size_t>(threads),
                                                  std::vector<std::uint32_t>(subsets));

    EngineResult result;
    result.engine = "subset";
    const auto unreliabilityOf = [&](std::uint32_t t) {
        CompensatedSum total;
        for (const auto& own : sums)
            total.Add(own[t]);
        return total.Value();
    };

    for (std::uint32_t size = 0; size < others; ++size) {
        if (StopRequested(control)) {
            result.exact = false;
            result.interrupted = true;
            result.value = Bounds{0, 1, 0, 1};
            return result;
        }
        const std::size_t begin = sizeStart[size];
        const std::size_t end = sizeStart[size + 1];
        const std::uint32_t freeCount = others - size;
        const std::size_t extensions = std::size_t{1} << freeCount;
#pragma omp parallel for schedule(static, 16) num_threads(threads) if (end - begin >= 64)
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t t = bySize[i];
            const double r = std::max(0.0, 1.0 - unreliabilityOf(t));
            reliability[t] = r;
            auto& own = sums[static_cast<std::size_t>(omp_get_thread_num())];
            auto& product = products[static_cast<std::size_t>(omp_get_thread_num())];
            auto& mask = masks[static_cast<std::size_t>(omp_get_thread_num())];
            // For each vertex w outside T = {0} + t: the chance that all its links into T fail.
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
            // Every extension set U of the free vertices, built from U less its lowest one.
            product[0] = r;
            mask[0] = 0;
            for (std::size_t k = 1; k < extensions; ++k) {
                const auto low = static_cast<std::uint32_t>(std::countr_zero(k));
                const std::size_t rest = k & (k - 1);
                product[k] = product[rest] * intoT[low];
                mask[k] = mask[rest] | freeBits[low];
                own[t | mask[k]].Add(product[k]);
            }
        }
        if (control.progress != nullptr) {
            control.progress->steps.store(end, std::memory_order_relaxed);
            control.progress->layer.store(size + 1, std::memory_order_relaxed);
            control.progress->layers.store(others, std::memory_order_relaxed);
        }
        result.work.states += (end - begin) * (extensions - 1);
    }
    const double unreliability = unreliabilityOf(full);
    result.value = ExactBounds(std::max(0.0, 1.0 - unreliability), unreliability);
    result.work.steps = subsets;
    return result;
}
