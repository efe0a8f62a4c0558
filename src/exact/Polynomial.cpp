#include "exact/Polynomial.h"

#include <algorithm>

#include "exact/FrontierMoves.h"
#include "exact/FrontierPlan.h"
#include "platform/Errors.h"

namespace {

__extension__ typedef unsigned __int128 DoubleWord;

// into (intoWords words) += add (addWords words, no more than intoWords); the sum fits.
void AddInto(std::uint64_t* into, std::size_t intoWords, const std::uint64_t* add,
             std::size_t addWords)
{
    std::uint64_t carry = 0;
    std::size_t w = 0;
    for (; w < addWords; ++w) {
        const DoubleWord sum = static_cast<DoubleWord>(into[w]) + add[w] + carry;
        into[w] = static_cast<std::uint64_t>(sum);
        carry = static_cast<std::uint64_t>(sum >> 64);
    }
    for (; carry != 0 && w < intoWords; ++w)
        carry = ++into[w] == 0;
}

// Counts by number of working links, N_low .. N_degree, each of `words` words, for a row of
// states side by side.
struct Counts {
    std::size_t low = 0;
    std::size_t degree = 0;
    std::size_t words = 1;
    std::vector<std::uint64_t> data;

    std::size_t Stride() const { return (degree - low + 1) * words; }
    std::uint64_t* Row(std::size_t i) { return data.data() + i * Stride(); }
    const std::uint64_t* Row(std::size_t i) const { return data.data() + i * Stride(); }
};

// Adds the counts `from` (a row of source) into the row `into` of target, shifted up by
// `shift` working links. Counts below target.low are zero wherever a state survives.
void Send(const Counts& source, const std::uint64_t* from, const Counts& target,
          std::uint64_t* into, std::size_t shift)
{
    for (std::size_t t = std::max(target.low, source.low + shift); t <= source.degree + shift; ++t)
        AddInto(into + (t - target.low) * target.words, target.words,
                from + (t - shift - source.low) * source.words, source.words);
}

// The counts of a connected network of two vertices or more, without loops, by the moves
// of its sweep.
Counts SweepCounts(const Network& net, const RunControl& control)
{
    const FrontierPlan plan = PlanFrontier(net);
    if (plan.maxWidth > 16)
        throw RangeError("this network needs a frontier of " + std::to_string(plan.maxWidth) +
                         " vertices; the polynomial's sweep reaches 16");
    const FrontierMoves moves = BuildFrontierMoves(plan, control);
    const std::size_t m = net.links.size();
    // A state has at least (vertices seen - frontier) working links: each of its components
    // holds a frontier vertex, and k vertices in c components need k - c links.
    std::vector<Counts> shapes;  // of the layer after each step, without data
    std::size_t seen = 0;
    std::size_t largest = 1;
    for (std::size_t s = 0; s < moves.steps.size(); ++s) {
        seen += plan.steps[s].enter;
        const std::size_t width = plan.steps[s].width - plan.steps[s].leaveCount;
        shapes.push_back({seen - std::min(seen, width), s + 1, (s + 1) / 64 + 1, {}});
        const std::size_t states = s + 1 < moves.steps.size() ? moves.steps[s + 1].fail.size() : 0;
        largest = std::max(largest, states * shapes.back().Stride());
    }
    const double bytes = 16.0 * static_cast<double>(largest);
    const double budget = static_cast<double>(MemoryFor(control));
    if (bytes > budget)
        throw RangeError(
            "the polynomial's counts would need " +
            std::to_string(static_cast<long long>(bytes / 1e6)) + " MB, more than the " +
            std::to_string(static_cast<long long>(budget / 1e6)) + " MB allowed (--memory)");
    Counts connected{0, m, m / 64 + 1, {}};
    connected.data.assign(connected.Stride(), 0);
    Counts layer{0, 0, 1, {1}};
    Counts next;  // the layer being built, in the memory of the one before last
    layer.data.reserve(largest);
    next.data.reserve(largest);
    const int threads = ThreadsFor(control);
    // Where each state of the next layer gathers from: (state << 1 | shift), by target.
    std::vector<std::uint32_t> start;
    std::vector<std::uint64_t> from;
    for (std::size_t s = 0; s < moves.steps.size(); ++s) {
        if (StopRequested(control))
            throw Stopped();
        const FrontierMoves::Step& step = moves.steps[s];
        const std::size_t states = s + 1 < moves.steps.size() ? moves.steps[s + 1].fail.size() : 0;
        const std::size_t sources = step.fail.size();
        // Each source reaches its failure's target unshifted and its work's target one link up;
        // a link that joins a component to itself goes where its failure goes.
        const auto targetOfWork = [&step](std::size_t i) {
            return step.work[i] == FrontierMoves::Same ? step.fail[i] : step.work[i];
        };
        start.assign(states + 1, 0);
        for (std::size_t i = 0; i < sources; ++i)
            for (const std::uint32_t to : {step.fail[i], targetOfWork(i)})
                if (to < FrontierMoves::Same)
                    ++start[to + 1];
        for (std::size_t j = 0; j < states; ++j)
            start[j + 1] += start[j];
        from.resize(start[states]);
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < sources; ++i) {
            const std::uint32_t targets[2] = {step.fail[i], targetOfWork(i)};
            for (std::uint64_t shift = 0; shift < 2; ++shift) {
                const std::uint32_t to = targets[shift];
                if (to < FrontierMoves::Same)
                    from[fill[to]++] = static_cast<std::uint64_t>(i) << 1 | shift;
                else if (to == FrontierMoves::Success)
                    Send(layer, layer.Row(i), connected, connected.Row(0), shift);
            }
        }
        next.low = shapes[s].low;
        next.degree = shapes[s].degree;
        next.words = shapes[s].words;
        next.data.resize(states * next.Stride());
        // Each state gathers its counts in a row of its own: threads share a layer freely.
        const auto count = static_cast<std::int64_t>(states);
#pragma omp parallel for num_threads(threads) \
    schedule(dynamic, 256) if (sources * layer.Stride() > (1u << 16))
        for (std::int64_t j = 0; j < count; ++j) {
            std::uint64_t* row = next.Row(static_cast<std::size_t>(j));
            std::fill(row, row + next.Stride(), 0);
            for (std::uint32_t k = start[static_cast<std::size_t>(j)];
                 k < start[static_cast<std::size_t>(j) + 1]; ++k)
                Send(layer, layer.Row(from[k] >> 1), next, row, from[k] & 1);
        }
        std::swap(layer, next);
    }
    return connected;
}

}  // namespace

std::string CountText(Count count)
{
    std::string digits;
    const auto zero = [&count] {
        return std::all_of(count.begin(), count.end(), [](std::uint64_t w) { return w == 0; });
    };
    do {
        // Divides by 10^19 word by word, from the top; the remainder is the next 19 digits.
        constexpr std::uint64_t Chunk = 10000000000000000000ull;
        DoubleWord rest = 0;
        for (std::size_t w = count.size(); w-- > 0;) {
            const DoubleWord value = (rest << 64) | count[w];
            count[w] = static_cast<std::uint64_t>(value / Chunk);
            rest = value % Chunk;
        }
        std::string part = std::to_string(static_cast<std::uint64_t>(rest));
        if (!zero())
            part.insert(0, 19 - part.size(), '0');
        digits.insert(0, part);
    } while (!zero());
    return digits;
}

std::vector<Count> ReliabilityPolynomial(const Network& net, const RunControl& control)
{
    if (net.vertexCount == 0)
        throw RangeError("the network has no vertex");
    const std::size_t m = net.links.size();
    Network simple{net.vertexCount, {}};
    for (const Link& link : net.links)
        if (link.u != link.v)
            simple.links.push_back(MakeLink(link.u, link.v, 0.5));
    const std::size_t loops = m - simple.links.size();
    const std::size_t words = m / 64 + 1;
    Counts counts{0, m, words, std::vector<std::uint64_t>((m + 1) * words, 0)};
    if (net.vertexCount == 1) {
        counts.data[0] = 1;
    } else if (ConnectedParts(simple).size() == 1) {
        const Counts swept = SweepCounts(simple, control);
        Send(swept, swept.Row(0), counts, counts.Row(0), 0);
    }
    // Each loop is in a subgraph or not: the counts times (1 + x), once a loop.
    for (std::size_t l = 0; l < loops; ++l)
        for (std::size_t k = m; k-- > 0;)
            AddInto(counts.Row(0) + (k + 1) * words, words, counts.Row(0) + k * words, words);
    std::vector<Count> result;
    for (std::size_t k = 0; k <= m; ++k)
        result.emplace_back(counts.Row(0) + k * words, counts.Row(0) + (k + 1) * words);
    return result;
}
