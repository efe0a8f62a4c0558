#include "estimate/Estimator.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "exact/ExactReliability.h"
#include "exact/FrontierEngine.h"
#include "exact/Reductions.h"
#include "platform/Errors.h"

namespace {

// A core is computed exactly when the cost model prices it below this.
constexpr double ExactCoreSeconds = 0.03;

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

// The rate -ln q of a link's exponential repair time, from p where q rounds to 1: a link
// with p = 1e-17 has the rate 1e-17, not 0. Only a link that never works has the rate 0.
double RepairRate(const Link& link)
{
    return link.p < 0.5 ? -std::log1p(-link.p) : -std::log(link.q);
}

// Draws samples of 1 - R(net) for one thread; holds its scratch space.
class Drawer {
public:
    Drawer(const Network& net, Sampler sampler)
        : net_(net),
          sampler_(sampler),
          components_(net.vertexCount),
          incident_(net.vertexCount),
          component_(net.vertexCount),
          members_(net.vertexCount)
    {
        for (std::uint32_t e = 0; e < net.links.size(); ++e) {
            rates_.push_back(RepairRate(net.links[e]));
            incident_[net.links[e].u].push_back(e);
            incident_[net.links[e].v].push_back(e);
        }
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
    // rates of the links not yet seen that still join two components. Components merge
    // the smaller into the larger, and only the smaller one's links are looked at.
    double Turnip(SampleStream& stream)
    {
        const std::size_t m = net_.links.size();
        const std::uint32_t n = net_.vertexCount;
        order_.resize(m);
        for (std::uint32_t e = 0; e < m; ++e)
            order_[e] = {rates_[e] > 0 ? -std::log(stream.Open()) / rates_[e] : HUGE_VAL, e};
        std::sort(order_.begin(), order_.end());
        alive_.assign(m, 1);
        for (std::uint32_t x = 0; x < n; ++x) {
            component_[x] = x;
            members_[x].assign(1, x);
        }
        double total = 0;
        for (std::uint32_t e = 0; e < m; ++e) {
            alive_[e] = net_.links[e].u != net_.links[e].v;
            total += alive_[e] ? rates_[e] : 0.0;
        }
        double summed = total;  // the total when last summed afresh
        stageRates_.clear();
        std::uint32_t parts = n;
        for (const auto& [time, e] : order_) {
            if (!alive_[e])
                continue;
            stageRates_.push_back(total);
            std::uint32_t a = component_[net_.links[e].u];
            std::uint32_t b = component_[net_.links[e].v];
            if (members_[a].size() > members_[b].size())
                std::swap(a, b);
            // a joins b: a's links into b are now inside one component.
            for (const std::uint32_t x : members_[a])
                for (const std::uint32_t k : incident_[x]) {
                    if (alive_[k] == 0)
                        continue;
                    const Link& link = net_.links[k];
                    if (component_[link.u == x ? link.v : link.u] == b) {
                        alive_[k] = 0;
                        total -= rates_[k];
                    }
                }
            for (const std::uint32_t x : members_[a]) {
                component_[x] = b;
                members_[b].push_back(x);
            }
            members_[a].clear();
            if (--parts == 1)
                break;
            // Subtraction loses digits once most of the rate is gone: sum afresh then.
            if (total < summed / 64) {
                total = 0;
                for (std::uint32_t k = 0; k < m; ++k)
                    total += alive_[k] != 0 ? rates_[k] : 0.0;
                summed = total;
            }
        }
        return HoldingTail(stageRates_, chance_);
    }

    // P(sum of independent exponential times with these rates > 1), by uniformization: a
    // chain that moves to the next stage with probability rate / L at the events of a
    // Poisson process of rate L = the largest rate. Every term is non-negative: no
    // cancellation, whatever the rates. Stages left behind with a negligible share of the
    // chance (below 1e-20 of it) are dropped.
    static double HoldingTail(const std::vector<double>& rates, std::vector<double>& chance)
    {
        const std::size_t k = rates.size();
        const double top = *std::max_element(rates.begin(), rates.end());
        // A stage of rate 0 never ends (its links never work): the network stays apart.
        if (!(*std::min_element(rates.begin(), rates.end()) > 0))
            return 1.0;
        // chance[j]: in stage j after n events; n = 0 starts in stage 0. Stages below low
        // hold nothing that matters; above n nothing yet.
        chance.assign(k, 0.0);
        chance[0] = 1;
        std::size_t low = 0;
        double notDone = 1;  // sum of chance
        double tail = 0;
        // The Poisson weight e^-L L^n / n! as scale * factor, factor kept within range and
        // folded into scale (one exp) when it grows large.
        double logScale = -top;
        double scale = std::exp(logScale);
        double factor = 1;
        for (std::uint64_t n = 0;; ++n) {
            const double weight = scale * factor;
            tail += weight * notDone;
            // Past the mode, the rest is below weight * notDone * (n + 1) / (n + 1 - L).
            const double next = static_cast<double>(n) + 1;
            if (next > top + 1 && weight * notDone * next / (next - top) <= 1e-17 * tail)
                break;
            notDone = 0;
            const std::size_t high = std::min<std::size_t>(k - 1, n + 1);
            for (std::size_t j = high; j > low; --j) {
                chance[j] = (chance[j] * (top - rates[j]) + chance[j - 1] * rates[j - 1]) / top;
                notDone += chance[j];
            }
            chance[low] = chance[low] * (top - rates[low]) / top;
            notDone += chance[low];
            while (low < high && chance[low] < 1e-20 * notDone) {
                notDone -= chance[low];
                chance[low++] = 0;
            }
            if (notDone == 0)
                break;
            factor *= top / next;
            if (factor > 1e200) {
                logScale += std::log(factor);
                scale = std::exp(logScale);
                factor = 1;
            }
        }
        return std::min(tail, 1.0);
    }

    const Network& net_;
    Sampler sampler_;
    VertexSets components_;  // the crude sampler's, reset per sample
    std::vector<double> rates_;
    std::vector<std::vector<std::uint32_t>> incident_;
    std::vector<std::pair<double, std::uint32_t>> order_;
    std::vector<char> alive_;
    std::vector<std::uint32_t> component_;
    std::vector<std::vector<std::uint32_t>> members_;
    std::vector<double> stageRates_;
    std::vector<double> chance_;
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

double SampleMoments::EffectiveSamples() const
{
    const double n = static_cast<double>(count);
    const double squares = m2 + n * mean * mean;
    return squares > 0 ? n * n * mean * mean / squares : 0.0;
}

std::pair<double, double> SampledInterval(Sampler sampler, const SampleMoments& moments, double z)
{
    const double n = static_cast<double>(moments.count);
    if (moments.count == 0)
        return {0.0, 1.0};
    if (sampler == Sampler::Crude) {
        // Wilson: the p whose normal test at z just accepts the observed share of failures.
        const double share = static_cast<double>(moments.nonzero) / n;
        const double z2 = z * z;
        const double scale = 1 + z2 / n;
        const double centre = (share + z2 / (2 * n)) / scale;
        const double half = z * std::sqrt(share * (1 - share) / n + z2 / (4 * n * n)) / scale;
        return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
    }
    const double half = z * std::sqrt(moments.Variance() / n);
    return {std::max(0.0, moments.mean - half), std::min(1.0, moments.mean + half)};
}

std::string SamplerName(Sampler sampler)
{
    return sampler == Sampler::Crude ? "crude" : "turnip";
}

SampledPart PrepareSampling(const Network& net, bool exactBlocks, const RunControl& control)
{
    if (net.vertexCount == 0)
        throw RangeError("the network has no vertex");
    DecomposeOptions options;
    options.threads = ThreadsFor(control);
    options.memoryBytes = MemoryFor(control);
    const Decomposition d = Decompose(net, options);
    if (d.parts.size() > 1)  // R = 0, known without sampling
        return SampledPart{d.factor, Network{1, {}}};
    // Cheap cores are computed exactly; the others are sampled, glued at one vertex, which
    // keeps R the product of theirs.
    SampledPart part{d.factor, Network{1, {}}};
    for (const Core& core : d.cores) {
        if (exactBlocks && core.cost.seconds <= ExactCoreSeconds) {
            const EngineResult exact = CoreReliability(core, control);
            if (exact.exact) {
                part.factor = CombineIndependent(part.factor, exact.value);
                continue;
            }
        }
        const std::uint32_t offset = part.network.vertexCount - 1;
        const auto place = [offset](std::uint32_t x) { return x == 0 ? 0 : x + offset; };
        for (const Link& link : core.network.links)
            part.network.links.push_back(Link{place(link.u), place(link.v), link.p, link.q});
        part.network.vertexCount += core.network.vertexCount - 1;
    }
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
                           std::uint64_t first, std::uint64_t count, const RunControl& control,
                           const Distribution* distribution, bool* stopped)
{
    // This process's blocks, shared by its threads.
    const int rank = distribution != nullptr ? distribution->rank : 0;
    const int ranks = distribution != nullptr ? std::max(1, distribution->ranks) : 1;
    std::vector<std::uint64_t> mine;
    for (std::uint64_t b = static_cast<std::uint64_t>(rank); b < count;
         b += static_cast<std::uint64_t>(ranks))
        mine.push_back(b);
    std::vector<SampleMoments> blocks(count);
    std::vector<char> drawn(count, 0);  // one byte a block: threads write their own
    const auto threads = static_cast<std::uint64_t>(std::max(1, ThreadsFor(control)));
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&](std::uint64_t thread) {
        try {
            Drawer drawer(net, sampler);
            for (std::uint64_t i = thread; i < mine.size(); i += threads) {
                if (StopRequested(control))
                    return;
                const std::uint64_t b = mine[i];
                for (std::uint64_t k = 0; k < BlockSamples; ++k) {
                    SampleStream stream(seed, (first + b) * BlockSamples + k);
                    blocks[b].Add(drawer.Draw(stream));
                }
                drawn[b] = 1;
                if (control.progress != nullptr)  // exact again at the end of the round
                    control.progress->steps += BlockSamples;
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureLock);
            failure = std::current_exception();
        }
    };
    if (threads == 1 || mine.size() <= 1) {
        work(0);
    } else {
        std::vector<std::thread> pool;
        std::uint64_t started = 0;
        try {
            for (; started < threads; ++started)
                pool.emplace_back([&, started] { work(started); });
        } catch (const std::system_error&) {
            // The system would not start another thread: this one does the rest's share.
            for (std::uint64_t t = started; t < threads; ++t)
                work(t);
        }
        for (std::thread& thread : pool)
            thread.join();
    }
    if (failure)
        std::rethrow_exception(failure);
    bool stop = StopRequested(control);
    if (ranks > 1) {
        // Five numbers a block, then whether any process was stopped.
        std::vector<double> values(5 * count + 1, 0.0);
        for (std::uint64_t b = 0; b < count; ++b)
            if (drawn[b] != 0) {
                values[5 * b] = static_cast<double>(blocks[b].count);
                values[5 * b + 1] = static_cast<double>(blocks[b].nonzero);
                values[5 * b + 2] = blocks[b].mean;
                values[5 * b + 3] = blocks[b].m2;
                values[5 * b + 4] = 1;
            }
        values[5 * count] = stop ? 1 : 0;
        distribution->sum(values);
        for (std::uint64_t b = 0; b < count; ++b) {
            drawn[b] = values[5 * b + 4] > 0 ? 1 : 0;
            blocks[b].count = static_cast<std::uint64_t>(values[5 * b]);
            blocks[b].nonzero = static_cast<std::uint64_t>(values[5 * b + 1]);
            blocks[b].mean = values[5 * b + 2];
            blocks[b].m2 = values[5 * b + 3];
        }
        stop = values[5 * count] > 0;
    }
    if (stopped != nullptr)
        *stopped = stop;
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
    // Round sizes are fixed: the same seed gives the same stopping point, and so the same
    // result, with any number of threads and processes.
    std::uint64_t round = 2;
    const std::uint64_t limit =
        options.samples == 0 ? 0 : (options.samples + BlockSamples - 1) / BlockSamples;
    while (true) {
        const std::uint64_t count = limit != 0 ? std::min(round, limit - blocks) : round;
        bool stopped = false;
        const SampleMoments more = SampleBlocks(part.network, options.sampler, options.seed, blocks,
                                                count, control, options.distribution, &stopped);
        run.moments.Merge(more);
        blocks += count;
        if (control.progress != nullptr)
            control.progress->steps = run.moments.count;
        // settled sees each complete round once: it may count rounds.
        const bool complete = more.count == count * BlockSamples;
        const bool done = complete && settled(run.moments);
        if (!complete || (stopped && !done)) {
            run.interrupted = true;
            break;
        }
        if ((limit != 0 && blocks >= limit) || done)
            break;
        // Small steps: a goal must hold at two rounds in a row, and the second costs little.
        round = std::clamp<std::uint64_t>(blocks / 8, 2, std::uint64_t{1} << 16);
    }
    if (run.moments.count == 0)
        throw Stopped();
    return run;
}

Estimate MakeEstimate(const SampledPart& part, const EstimateOptions& options,
                      const SampleMoments& moments, double low, double high)
{
    Estimate estimate;
    estimate.confidence = options.confidence;
    estimate.engine = SamplerName(options.sampler);
    const double u = WholeUnreliability(part.factor, moments.mean);
    estimate.unreliability = u;
    estimate.reliability = part.factor.rLow * (1 - moments.mean);
    // Without a failure sampled the variance says nothing: the sampled part's 1 - R is then
    // bounded by the binomial's, 1 - (alpha / 2)^(1 / n), and the relative error is
    // unbounded.
    if (moments.nonzero == 0)
        high = -std::expm1(std::log((1 - options.confidence) / 2) /
                           static_cast<double>(moments.count));
    estimate.unreliabilityLow = WholeUnreliability(part.factor, low);
    estimate.unreliabilityHigh = WholeUnreliability(part.factor, high);
    estimate.relativeError = u > 0 ? (estimate.unreliabilityHigh - u) / u : HUGE_VAL;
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
    // From the lower tail: 0.5 + confidence / 2 rounds to 1 for a confidence near 1.
    const double z = -NormalQuantile((1 - options.confidence) / 2);
    // The goal counts only when met at two rounds in a row, on enough effective samples: a
    // variance estimated from few large samples is too small as often as not.
    bool metBefore = false;
    const SampleRun run = SampleRounds(part, options, control, [&](const SampleMoments& moments) {
        if (!(options.relativeError > 0 && moments.mean > 0 &&
              moments.EffectiveSamples() >= MinimumEffectiveSamples)) {
            metBefore = false;
            return false;
        }
        // The relative error of the whole network's 1 - R, where the exact factor takes
        // its share.
        const auto [low, high] = SampledInterval(options.sampler, moments, z);
        const bool met = part.factor.rLow * (high - moments.mean) <=
                         options.relativeError * WholeUnreliability(part.factor, moments.mean);
        const bool settled = met && metBefore;
        metBefore = met;
        return settled;
    });
    const auto [low, high] = SampledInterval(options.sampler, run.moments, z);
    Estimate estimate = MakeEstimate(part, options, run.moments, low, high);
    estimate.interrupted = run.interrupted;
    return estimate;
}
