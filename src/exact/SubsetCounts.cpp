#include "exact/SubsetCounts.h"

#include <omp.h>

#include <atomic>
#include <bit>
#include <cmath>

#include "exact/ModularArithmetic.h"
#include "platform/Errors.h"

// The counts of a connected network of n <= MaxPolynomialSubsetVertices vertices without loops by
// its vertex subsets. With every link weighted x when present and 1 when absent, every subgraph on
// a set S weighs (1 + x)^e(S) in all, and splitting off the component of S's lowest vertex gives
// the connected ones: C(S) = (1 + x)^e(S) - sum over the proper subsets T of S holding that vertex
// of C(T) (1 + x)^e(S \ T). C(all vertices) at x = 0 .. m, modulo enough primes, gives N_k by
// interpolation and the Chinese remainder theorem. O(3^(n-1) * m * primes) time, 2^n words.
std::vector<Count> SubsetPolynomialCounts(const Network& net, const RunControl& control)
{
    const std::uint32_t n = net.vertexCount;
    const std::size_t m = net.links.size();
    const std::size_t full = std::size_t{1} << n;
    std::vector<std::uint32_t> inside(full, 0);  // e(S)
    for (const Link& link : net.links)
        for (std::size_t s = 0; s < full; ++s)
            inside[s] += (s >> link.u & 1) && (s >> link.v & 1);
    const std::size_t words = m / 64 + 1;
    // Each prime holds 61 bits of N_k < 2^m.
    const std::vector<std::uint64_t> primes = PrimesBelow2To61(m / 61 + 1);
    std::vector<std::vector<std::uint64_t>> residues;  // [prime][k]
    const int threads = ThreadsFor(control);
    std::vector<std::uint64_t> connected(full / 2);  // C(S) for S holding vertex 0, by S >> 1
    for (const std::uint64_t p : primes) {
        const Montgomery mont(p);
        std::vector<std::uint64_t> values(m + 1);  // C(all) at x = 0 .. m
        for (std::size_t x = 0; x <= m; ++x) {
            if (StopRequested(control))
                throw Stopped();
            std::vector<std::uint64_t> power(m + 1, mont.In(1));  // (1 + x)^e
            for (std::size_t e = 1; e <= m; ++e)
                power[e] = mont.Mul(power[e - 1], mont.In(x + 1));
            // Sets by size, so that every subset is done before the sets that hold it. A
            // stop is looked for every 4096 sets: one size can take many seconds.
            std::atomic<bool> stopping{false};
            for (std::uint32_t size = 1; size <= n && !stopping.load(); ++size) {
                const auto half = static_cast<std::int64_t>(full / 2);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 64) if (size > 8)
                for (std::int64_t h = 0; h < half; ++h) {
                    if (stopping.load(std::memory_order_relaxed))
                        continue;
                    if (h % 4096 == 4095 && StopRequested(control)) {
                        stopping.store(true, std::memory_order_relaxed);
                        continue;
                    }
                    const std::size_t s = static_cast<std::size_t>(h) << 1 | 1;
                    if (static_cast<std::uint32_t>(std::popcount(s)) != size)
                        continue;
                    std::uint64_t value = power[inside[s]];
                    // The proper subsets T of s holding vertex 0: T = 1 | t, t a proper
                    // subset of the rest of s.
                    const std::size_t rest = s & ~std::size_t{1};
                    if (rest != 0)
                        for (std::size_t t = (rest - 1) & rest;; t = (t - 1) & rest) {
                            const std::size_t with = t | 1;
                            const std::uint64_t term =
                                mont.Mul(connected[with >> 1], power[inside[s & ~with]]);
                            value = value >= term ? value - term : value + p - term;
                            if (t == 0)
                                break;
                        }
                    connected[s >> 1] = value;
                }
            }
            if (stopping.load())
                throw Stopped();
            values[x] = mont.Out(connected[(full - 1) >> 1]);
        }
        residues.push_back(CoefficientsFromValues(std::move(values), p));
    }
    std::vector<Count> result;
    std::vector<std::uint64_t> column(primes.size());
    for (std::size_t k = 0; k <= m; ++k) {
        for (std::size_t i = 0; i < primes.size(); ++i)
            column[i] = residues[i][k];
        result.push_back(FromResidues(column, primes, words));
    }
    return result;
}

// True when the subset recurrence costs less than the sweep: its 3^(n-1) terms at every
// one of m + 1 points and for each prime, against the sweep's states times its counts.
bool DenseSubsetsCheaper(const Network& net, const FrontierPlan& plan)
{
    const std::uint32_t n = net.vertexCount;
    if (n > MaxPolynomialSubsetVertices)
        return false;
    const double m = static_cast<double>(net.links.size());
    const double subset = std::pow(3.0, n - 1) * (m + 1) * (std::floor(m / 61) + 1);
    return plan.maxWidth > 16 || subset < plan.estimatedStates * m / 2;
}
