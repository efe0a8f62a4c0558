/*
 * Splits numbered parts among processes round robin and moves bytes between them through the sum,
 * max and exchange callbacks of Distribution. The reductions pass a single value through a
 * one-element vector, and return it untouched when there is no distribution or only one rank.
 * ExchangeParts builds on them: ownership decides what to pack, and a vote before each round
 * decides whether to go on. Processes that share a distribution must make these calls in the same
 * order.
 */
#include "exact/Shards.h"

#include <algorithm>

namespace {

bool Shared(const Distribution* distribution)
{
    return distribution != nullptr && distribution->ranks > 1;
}

}  // namespace

double SumOverProcesses(const Distribution* distribution, double value)
{
    std::vector<double> v{value};
    if (Shared(distribution))
        distribution->sum(v);
    return v[0];
}

double MostOverProcesses(const Distribution* distribution, double value)
{
    std::vector<double> v{value};
    if (Shared(distribution))
        distribution->max(v);
    return v[0];
}

bool AnyProcess(const Distribution* distribution, bool yes)
{
    return MostOverProcesses(distribution, yes ? 1.0 : 0.0) > 0;
}

bool HoldsPart(const Distribution* distribution, std::size_t p)
{
    // With 3 ranks, rank 1 holds parts 1, 4, 7 and so on.
    return distribution == nullptr || distribution->ranks <= 1 ||
           p % static_cast<std::size_t>(distribution->ranks) ==
               static_cast<std::size_t>(distribution->rank);
}

std::vector<std::size_t> HeldParts(const Distribution* distribution, std::size_t parts)
{
    std::vector<std::size_t> held;
    for (std::size_t p = 0; p < parts; ++p)
        if (HoldsPart(distribution, p))
            held.push_back(p);
    return held;
}

std::vector<unsigned char> FromEveryProcess(const Distribution& distribution, const void* data,
                                            std::size_t bytes)
{
    const auto ranks = static_cast<std::size_t>(distribution.ranks);
    const auto* begin = static_cast<const unsigned char*>(data);
    std::vector<unsigned char> send;
    send.reserve(ranks * bytes);
    for (std::size_t r = 0; r < ranks && bytes > 0; ++r)
        send.insert(send.end(), begin, begin + bytes);
    // Runs even when bytes is 0, so that this process still takes part in the exchange.
    return distribution.exchange(send, std::vector<std::size_t>(ranks, bytes));
}

void ExchangeParts(const Distribution& distribution, std::size_t parts, std::size_t roundBytes,
                   const std::function<std::size_t(std::size_t)>& bytes,
                   const std::function<void(std::size_t, std::vector<unsigned char>&)>& write,
                   const std::function<void(const std::vector<unsigned char>&)>& take)
{
    const auto ranks = static_cast<std::size_t>(distribution.ranks);
    std::vector<unsigned char> send;
    std::vector<std::size_t> counts(ranks);
    std::size_t next = 0;  // the first part not yet sent
    while (true) {
        // This round's parts: from next on, within the round's bytes.
        while (next < parts && HoldsPart(&distribution, next))
            ++next;
        std::size_t end = next;
        std::size_t total = 0;
        // A part larger than roundBytes still goes, alone. With roundBytes 100 and unheld parts of
        // 60, 30 and 50, the first two share a round. bytes is asked about held parts too.
        while (end < parts && (end == next || total + bytes(end) <= roundBytes)) {
            if (!HoldsPart(&distribution, end))
                total += bytes(end);
            ++end;
        }
        // A process with nothing left keeps voting and exchanging empty buffers until no process
        // has parts to send.
        if (!AnyProcess(&distribution, next < parts))
            return;
        send.clear();
        std::size_t before = 0;
        // Grouped by receiver, as counts describes consecutive runs of send: rank 0 of 3 packs
        // parts 1 to 5 as 1, 4, 2, 5.
        for (std::size_t r = 0; r < ranks; ++r) {
            for (std::size_t p = next; p < end; ++p)
                if (p % ranks == r && !HoldsPart(&distribution, p))
                    write(p, send);
            counts[r] = send.size() - before;
            before = send.size();
        }
        next = end;
        take(distribution.exchange(send, counts));
    }
}
