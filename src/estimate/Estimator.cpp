#include "estimate/Estimator.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "exact/ExactReliability.h"
#include "exact/FrontierEngine.h"
#include "exact/Reductions.h"
#include "platform/Errors.h"

namespace {

// A block is computed exactly when its sweep's estimated states stay below this: a few
// milliseconds.
constexpr double ExactBlockStates = 2e5;

// ---- Random streams -------------------------------------------------------------------

std::uint64_t SplitMix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// xoshiro256** seeded from (seed, sample): every sample has a stream of its own, whichever
// thread draws it.
class SampleStream {
public:
    SampleStream(std::uint64_t seed, std::uint64_t sample)
    {
        std::uint64_t mix = seed;
        mix = SplitMix(mix) ^ (sample * 0xd1b54a32d192ed03ull);
        for (std::uint64_t& word : s_)
            word = SplitMix(mix);
    }

    // Uniform in (0, 1): never 0, so that its logarithm is finite.
    double Open() { return (static_cast<double>(Next() >> 11) + 0.5) * 0x1.0p-53; }

private:
    static std::uint64_t Rotate(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::uint64_t Next()
    {
        const std::uint64_t result = Rotate(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = Rotate(s_[3], 45);
        return result;
    }

    std::uint64_t s_[4];
};

// ---- Samplers -------------------------------------------------------------------------

// Union-find over a small vertex range, reset per sample.
class Components {
public:
    explicit Components(std::uint32_t n) : parent_(n) {}

    void Reset()
    {
        for (std::uint32_t x = 0; x < parent_.size(); ++x)
            parent_[x] = x;
    }

    std::uint32_t Find(std::uint32_t x)
    {
        while (parent_[x] != x)
            x = parent_[x] = parent_[parent_[x]];
        return x;
    }

    void Join(std::uint32_t a, std::uint32_t b) { parent_[Find(a)] = Find(b); }

private:
    std::vector<std::uint32_t> parent_;
};

// Draws samples of 1 - R(net) for one thread; holds its scratch space.
class Drawer {
public:
    Drawer(const Network& net, Sampler sampler)
        : net_(net), sampler_(sampler), components_(net.vertexCount)
    {
        for (const Link& link : net.links)
            rates_.push_back(-std::log(link.q));
    }

    double Draw(SampleStream& stream)
    {
        return sampler_ == Sampler::Crude ? Crude(stream) : Turnip(stream);
    }

private:
    double Crude(SampleStream& stream)
    {
        components_.Reset();
        std::uint32_t parts = net_.vertexCount;
        for (const Link& link : net_.links)
            if (stream.Open() < link.p) {
                const std::uint32_t a = components_.Find(link.u);
                const std::uint32_t b = components_.Find(link.v);
                if (a != b) {
                    components_.Join(a, b);
                    --parts;
                }
            }
        return parts > 1 ? 1.0 : 0.0;
    }

    // The merge process: links appear in the order of exponential times with rates
    // -ln q; a stage lasts until the next link joining two components, at the sum of the
    // rates of the links not yet seen that still join two components.
    double Turnip(SampleStream& stream)
    {
        const std::size_t m = net_.links.size();
        order_.resize(m);
        for (std::uint32_t e = 0; e < m; ++e)
            order_[e] = {-std::log(stream.Open()) / rates_[e], e};
        std::sort(order_.begin(), order_.end());
        components_.Reset();
        alive_.assign(m, true);
        double total = 0;
        for (std::uint32_t e = 0; e < m; ++e)
            total += rates_[e];
        stageRates_.clear();
        std::uint32_t parts = net_.vertexCount;
        for (const auto& [time, e] : order_) {
            if (!alive_[e])
                continue;
            const std::uint32_t a = components_.Find(net_.links[e].u);
            const std::uint32_t b = components_.Find(net_.links[e].v);
            if (a == b) {  // a loop of the original network only
                alive_[e] = false;
                continue;
            }
            stageRates_.push_back(total);
            components_.Join(a, b);
            if (--parts == 1)
                break;
            // Links now inside one component leave the rates.
            total = 0;
            for (std::uint32_t k = 0; k < m; ++k) {
                if (!alive_[k])
                    continue;
                if (k == e ||
                    components_.Find(net_.links[k].u) == components_.Find(net_.links[k].v))
                    alive_[k] = false;
                else
                    total += rates_[k];
            }
        }
        return HoldingTail(stageRates_);
    }

    // P(sum of independent exponential times with these rates > 1), by uniformization: a
    // chain that moves to the next stage with probability rate / L at the events of a
    // Poisson process of rate L = the largest rate. Every term is non-negative: no
    // cancellation, whatever the rates.
    static double HoldingTail(const std::vector<double>& rates)
    {
        const std::size_t k = rates.size();
        const double top = *std::max_element(rates.begin(), rates.end());
        std::vector<double> stay(k);
        std::vector<double> move(k);
        for (std::size_t j = 0; j < k; ++j) {
            stay[j] = (top - rates[j]) / top;
            move[j] = rates[j] / top;
        }
        // chance[j]: in stage j after n events; n = 0 starts in stage 0.
        std::vector<double> chance(k, 0.0);
        chance[0] = 1;
        double notDone = 1;  // sum of chance
        double tail = 0;
        for (std::uint64_t n = 0;; ++n) {
            const double logWeight = -top + static_cast<double>(n) * std::log(top) -
                                     std::lgamma(static_cast<double>(n) + 1);
            const double weight = std::exp(logWeight);
            tail += weight * notDone;
            // Past the mode, the rest is below weight * notDone * (n + 1) / (n + 1 - L).
            const double next = static_cast<double>(n) + 1;
            if (next > top + 1 && weight * notDone * next / (next - top) <= 1e-17 * tail)
                break;
            if (notDone == 0 || (tail == 0 && next > top + 1 && weight == 0))
                break;
            notDone = 0;
            for (std::size_t j = k; j-- > 0;) {
                chance[j] = chance[j] * stay[j] + (j > 0 ? chance[j - 1] * move[j - 1] : 0.0);
                notDone += chance[j];
            }
        }
        return std::min(tail, 1.0);
    }

    const Network& net_;
    Sampler sampler_;
    Components components_;
    std::vector<double> rates_;
    std::vector<std::pair<double, std::uint32_t>> order_;
    std::vector<bool> alive_;
    std::vector<double> stageRates_;
};

}  // namespace

void SampleMoments::Add(double x)
{
    ++count;
    nonzero += x > 0;
    const double delta = x - mean;
    mean += delta / static_cast<double>(count);
    m2 += delta * (x - mean);
}

void SampleMoments::Merge(const SampleMoments& other)
{
    if (other.count == 0)
        return;
    if (count == 0) {
        *this = other;
        return;
    }
    const double n = static_cast<double>(count);
    const double o = static_cast<double>(other.count);
    const double delta = other.mean - mean;
    count += other.count;
    nonzero += other.nonzero;
    mean += delta * o / (n + o);
    m2 += other.m2 + delta * delta * n * o / (n + o);
}

double SampleMoments::Variance() const
{
    return count < 2 ? 0.0 : m2 / static_cast<double>(count - 1);
}

std::string SamplerName(Sampler sampler)
{
    return sampler == Sampler::Crude ? "crude" : "turnip";
}

SampledPart PrepareSampling(const Network& net, bool exactBlocks, const RunControl& control)
{
    Network working;
    working.vertexCount = net.vertexCount;
    for (const Link& link : net.links)
        if (link.p > 0)
            working.links.push_back(link);
    if (net.vertexCount == 0 || ConnectedParts(working).size() > 1)
        throw RangeError("the network is not connected: its reliability is 0");
    ReductionReport report;
    ReducedNetwork reduced = ReduceNetwork(working, report);
    SampledPart part{reduced.factor, Network{}};
    part.network.vertexCount = reduced.network.vertexCount;
    if (reduced.network.vertexCount <= 1 || !exactBlocks) {
        part.network = reduced.network;
        return part;
    }
    // Cheap blocks are computed exactly and contracted: the others stay glued at their
    // cut vertices.
    std::vector<std::vector<std::uint32_t>> blockLinks;
    const std::vector<Network> blocks = SplitBlocks(reduced.network, &blockLinks);
    Network rest = reduced.network;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const FrontierPlan plan = PlanFrontier(blocks[b]);
        if (blocks[b].links.size() > 1 && plan.estimatedStates > ExactBlockStates)
            continue;
        ExactReport exactReport;
        const EngineResult exact =
            ExactReliability(blocks[b], EngineChoice::Frontier, control, exactReport);
        if (!exact.exact)
            continue;
        part.factor = CombineIndependent(part.factor, exact.value);
        for (const std::uint32_t k : blockLinks[b])
            rest.links[k] = MakeLink(rest.links[k].u, rest.links[k].v, 1);
    }
    ReductionReport more;
    const ReducedNetwork left = ReduceNetwork(rest, more);
    part.factor = CombineIndependent(part.factor, left.factor);
    part.network = left.network;
    return part;
}

double NormalQuantile(double probability)
{
    if (!(probability > 0 && probability < 1))
        throw RangeError("a probability must lie strictly between 0 and 1");
    // Bisection on the complementary error function: 200 halvings reach a double's end.
    double low = -40;
    double high = 40;
    for (int i = 0; i < 200 && high - low > 0; ++i) {
        const double middle = (low + high) / 2;
        if (middle == low || middle == high)
            break;
        (0.5 * std::erfc(-middle / std::sqrt(2.0)) < probability ? low : high) = middle;
    }
    return (low + high) / 2;
}

SampleMoments SampleBlocks(const Network& net, Sampler sampler, std::uint64_t seed,
                           std::uint64_t first, std::uint64_t count, const RunControl& control)
{
    std::vector<SampleMoments> blocks(count);
    std::vector<char> drawn(count, 0);  // one byte a block: threads write their own
    const auto threads = static_cast<std::uint64_t>(std::max(1, ThreadsFor(control)));
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&](std::uint64_t thread) {
        try {
            Drawer drawer(net, sampler);
            for (std::uint64_t b = thread; b < count; b += threads) {
                if (StopRequested(control))
                    return;
                for (std::uint64_t i = 0; i < BlockSamples; ++i) {
                    SampleStream stream(seed, (first + b) * BlockSamples + i);
                    blocks[b].Add(drawer.Draw(stream));
                }
                drawn[b] = 1;
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureLock);
            failure = std::current_exception();
        }
    };
    if (threads == 1 || count == 1) {
        work(0);
    } else {
        std::vector<std::thread> pool;
        for (std::uint64_t t = 0; t < threads; ++t)
            pool.emplace_back([&, t] { work(t); });
        for (std::thread& thread : pool)
            thread.join();
    }
    if (failure)
        std::rethrow_exception(failure);
    SampleMoments total;
    for (std::uint64_t b = 0; b < count; ++b)
        if (drawn[b] != 0)
            total.Merge(blocks[b]);
    return total;
}

double WholeUnreliability(const Bounds& factor, double sampledUnreliability)
{
    return factor.uLow + factor.rLow * sampledUnreliability;
}

SampleRun SampleRounds(const SampledPart& part, const EstimateOptions& options,
                       const RunControl& control,
                       const std::function<bool(const SampleMoments&)>& settled)
{
    SampleRun run;
    std::uint64_t blocks = 0;
    std::uint64_t round = std::max<std::uint64_t>(1, ThreadsFor(control));
    const std::uint64_t limit =
        options.samples == 0 ? 0 : (options.samples + BlockSamples - 1) / BlockSamples;
    while (true) {
        const std::uint64_t count = limit != 0 ? std::min(round, limit - blocks) : round;
        const SampleMoments more =
            SampleBlocks(part.network, options.sampler, options.seed, blocks, count, control);
        run.moments.Merge(more);
        blocks += count;
        if (control.progress != nullptr)
            control.progress->steps = run.moments.count;
        if (more.count < count * BlockSamples ||
            (StopRequested(control) && !settled(run.moments))) {
            run.interrupted = true;
            break;
        }
        if ((limit != 0 && blocks >= limit) || settled(run.moments))
            break;
        round = std::min<std::uint64_t>(2 * round, std::uint64_t{1} << 16);
    }
    if (run.moments.count == 0)
        throw AppError("stopped before any sample was drawn");
    return run;
}

Estimate MakeEstimate(const SampledPart& part, const EstimateOptions& options,
                      const SampleMoments& moments, double halfWidth)
{
    Estimate estimate;
    estimate.confidence = options.confidence;
    estimate.engine = SamplerName(options.sampler);
    const double u = WholeUnreliability(part.factor, moments.mean);
    estimate.unreliability = u;
    estimate.reliability = part.factor.rLow * (1 - moments.mean);
    estimate.unreliabilityLow =
        WholeUnreliability(part.factor, std::max(0.0, moments.mean - halfWidth));
    estimate.unreliabilityHigh =
        WholeUnreliability(part.factor, std::min(1.0, moments.mean + halfWidth));
    estimate.relativeError = u > 0 ? (estimate.unreliabilityHigh - u) / u : 0;
    estimate.samples = moments.count;
    return estimate;
}

Estimate ExactEstimate(const SampledPart& part, double confidence)
{
    Estimate estimate;
    estimate.confidence = confidence;
    estimate.engine = "exact";
    estimate.reliability = part.factor.rLow;
    estimate.unreliability = estimate.unreliabilityLow = estimate.unreliabilityHigh =
        part.factor.uLow;
    return estimate;
}

void CheckOptions(const EstimateOptions& options)
{
    if (!(options.confidence > 0 && options.confidence < 1))
        throw RangeError("the confidence must lie strictly between 0 and 1");
    if (!(options.relativeError >= 0 && options.relativeError < 1e300))
        throw RangeError("the relative error must be a positive number");
}

Estimate EstimateReliability(const Network& net, const EstimateOptions& options,
                             const RunControl& control)
{
    CheckOptions(options);
    const SampledPart part = PrepareSampling(net, options.exactBlocks, control);
    if (part.network.vertexCount <= 1)
        return ExactEstimate(part, options.confidence);
    const double z = NormalQuantile(0.5 + options.confidence / 2);
    const auto halfWidth = [z](const SampleMoments& moments) {
        return z * std::sqrt(moments.Variance() / static_cast<double>(moments.count));
    };
    const SampleRun run = SampleRounds(part, options, control, [&](const SampleMoments& moments) {
        return options.relativeError > 0 && moments.mean > 0 &&
               halfWidth(moments) <= options.relativeError * moments.mean;
    });
    Estimate estimate = MakeEstimate(part, options, run.moments, halfWidth(run.moments));
    estimate.interrupted = run.interrupted;
    return estimate;
}
