#include "estimate/Estimator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "estimate/Poisson.h"
#include "exact/ExactReliability.h"
#include "platform/Errors.h"

namespace {

// A core is computed exactly when the cost model prices it below this.
constexpr double ExactCoreSeconds = 0.03;

// The samples drawn before the sampling left is priced against the exact engines.
constexpr std::uint64_t PilotSamples = 4096;

// The time a sample takes on one thread, by element (link or site) of the sampled network:
// a model, so that the same seed makes the same choice between sampling and exact
// evaluation on any machine.
constexpr double TurnipSecondsPerElement = 5e-7;
constexpr double CrudeSecondsPerElement = 1.5e-8;
constexpr double CutSecondsPerElement = 3e-8;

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
    const double tail = 0.5 * std::erfc(z / std::sqrt(2.0));
    // Without a failure sampled the variance says nothing: 1 - R is bounded by the
    // binomial's, 1 - tail^(1 / n).
    if (moments.nonzero == 0)
        return {0.0, -std::expm1(std::log(tail) / n)};
    const double effective = moments.EffectiveSamples();
    if (sampler == Sampler::Crude) {
        // Few failures: the exact binomial interval (Clopper-Pearson) on their count.
        if (static_cast<double>(moments.nonzero) < MinimumEffectiveSamples)
            return BinomialInterval(moments.nonzero, moments.count, tail);
        // Wilson: the p whose normal test at z just accepts the observed share of failures.
        const double share = static_cast<double>(moments.nonzero) / n;
        const double z2 = z * z;
        const double scale = 1 + z2 / n;
        const double centre = (share + z2 / (2 * n)) / scale;
        const double half = z * std::sqrt(share * (1 - share) / n + z2 / (4 * n * n)) / scale;
        return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
    }
    const double half = z * std::sqrt(moments.Variance() / n);
    double low = moments.mean - half;
    double high = moments.mean + half;
    if (effective < MinimumEffectiveSamples) {
        // A mean that rests on few samples misses its rare large ones, and the normal
        // interval then lies too low: take in the Poisson interval on the effective count,
        // scaled to the mean, as if every sample that counts were one of equal size.
        const auto [fewLow, fewHigh] = PoissonInterval(effective, tail);
        low = std::min(low, moments.mean * fewLow / effective);
        high = std::max(high, moments.mean * fewHigh / effective);
    }
    return {std::max(0.0, low), std::min(1.0, high)};
}

double TakeInUnseen(const SampledPart& part, Sampler sampler, const SampleMoments& moments,
                    double high)
{
    if (sampler == Sampler::Cuts && moments.count > 0 && std::isfinite(part.cuts.unseen))
        high = std::max(high, moments.mean + part.cuts.unseen);
    return std::min(1.0, high);
}

std::pair<double, double> PartInterval(const SampledPart& part, Sampler sampler,
                                       const SampleMoments& moments, double z)
{
    const auto [low, high] = SampledInterval(sampler, moments, z);
    return {low, TakeInUnseen(part, sampler, moments, high)};
}

SampledPart PrepareSampling(const Network& net, bool exactBlocks, const RunControl& control)
{
    if (net.vertexCount == 0)
        throw RangeError("the network has no vertex");
    DecomposeOptions options;
    options.threads = ThreadsFor(control);
    options.memoryBytes = MemoryFor(control);
    options.control = &control;
    const Decomposition d = Decompose(net, options);
    if (d.parts.size() > 1)  // R = 0, known without sampling
        return SampledPart{d.factor, Network{1, {}, {}}, {}, d.factor, {}, {}};
    // Cheap cores are computed exactly; the others are sampled, glued at one vertex, which
    // keeps R the product of theirs. With terminals, each core is glued at one of its
    // terminals, made perfect there with its s in the factor: a path between two terminals
    // of one core never leaves it.
    SampledPart part{d.factor, Network{1, {}, {}}, {}, d.factor, {}, {}};
    const bool sited = !AllTerminal(net);
    if (sited)
        part.network.sites.push_back(Site{});
    for (const Core& core : d.cores) {
        if (exactBlocks && core.cost.seconds <= ExactCoreSeconds) {
            const EngineResult exact = CoreReliability(core, control);
            if (exact.exact) {
                part.factor = CombineIndependent(part.factor, exact.value);
                part.coreFactor = CombineIndependent(part.coreFactor, exact.value);
                continue;
            }
        }
        part.cores.push_back(core);
        part.exactCost.seconds += core.cost.seconds;
        part.exactCost.bytes = std::max(part.exactCost.bytes, core.cost.bytes);
        const std::vector<Site>& sites = core.network.sites;
        std::uint32_t glue = 0;
        if (!sites.empty()) {
            while (!sites[glue].terminal)
                ++glue;
            part.factor =
                CombineIndependent(part.factor, ExactBounds(sites[glue].p, sites[glue].q));
        }
        const std::uint32_t offset = part.network.vertexCount;
        // The glue vertex becomes vertex 0; the others follow from offset on, in order.
        const auto place = [offset, glue](std::uint32_t x) {
            return x == glue ? 0 : offset + x - (x > glue);
        };
        for (const Link& link : core.network.links)
            part.network.links.push_back(Link{place(link.u), place(link.v), link.p, link.q});
        part.network.vertexCount += core.network.vertexCount - 1;
        if (sited)
            for (std::uint32_t x = 0; x < core.network.vertexCount; ++x)
                if (x != glue)
                    part.network.sites.push_back(sites.empty() ? Site{} : sites[x]);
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
                           const Distribution* distribution, bool* stopped,
                           const CutMixture* cuts)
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
            Drawer drawer(net, sampler, cuts);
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
    // The factor's R and 1 - R are summed apart: together they may pass 1 by a rounding.
    return std::min(1.0, factor.uLow + factor.rLow * sampledUnreliability);
}

SampleRun SampleRounds(const SampledPart& part, const EstimateOptions& options,
                       const RunControl& control,
                       const std::function<bool(const SampleMoments&)>& settled)
{
    return SampleRounds(
        [&](std::uint64_t first, std::uint64_t count, bool* stopped) {
            return SampleBlocks(part.network, options.sampler, options.seed, first, count,
                                control, options.distribution, stopped, &part.cuts);
        },
        options, control, settled);
}

SampleRun SampleRounds(const BlockDraw& draw, const EstimateOptions& options,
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
        const SampleMoments more = draw(blocks, count, &stopped);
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
    // Without a failure sampled the relative error is unbounded.
    estimate.unreliabilityLow = WholeUnreliability(part.factor, low);
    estimate.unreliabilityHigh = WholeUnreliability(part.factor, high);
    estimate.reliabilityLow = part.factor.rLow * (1 - high);
    estimate.reliabilityHigh = part.factor.rLow * (1 - low);
    estimate.relativeError = u > 0 ? (estimate.unreliabilityHigh - u) / u : HUGE_VAL;
    estimate.samples = moments.count;
    estimate.effectiveSamples = moments.EffectiveSamples();
    if (u > 0 && moments.count > 1)
        estimate.relativeVariance =
            part.factor.rLow * part.factor.rLow * moments.Variance() / (u * u);
    return estimate;
}

Estimate ExactEstimate(const Bounds& computed, double confidence)
{
    const Bounds value = Complemented(computed);  // as the exact engines give it
    Estimate estimate;
    estimate.confidence = confidence;
    estimate.engine = "exact";
    estimate.reliability = estimate.reliabilityLow = estimate.reliabilityHigh = value.rLow;
    estimate.unreliability = estimate.unreliabilityLow = estimate.unreliabilityHigh = value.uLow;
    return estimate;
}

void CheckOptions(const EstimateOptions& options)
{
    if (!(options.confidence > 0 && options.confidence < 1))
        throw RangeError("the confidence must lie strictly between 0 and 1");
    if (!(options.relativeError >= 0 && options.relativeError < 1e300))
        throw RangeError("the relative error must be a positive number");
}

namespace {

// The samples that the goal needs at the spread seen so far (for all but crude sampling,
// also enough effective samples), or options.samples when fewer. Infinite without a goal
// or a failure sampled.
double SamplesNeeded(const SampledPart& part, const EstimateOptions& options,
                     const SampleMoments& moments, double z)
{
    const double drawn = static_cast<double>(moments.count);
    double needed = HUGE_VAL;
    if (options.relativeError > 0 && moments.mean > 0 && part.factor.rLow > 0) {
        // The half-width on the sampled part's mean that the goal on the whole allows.
        const double half = options.relativeError * WholeUnreliability(part.factor, moments.mean) /
                            part.factor.rLow;
        needed = z * z * moments.Variance() / (half * half);
        if (options.sampler != Sampler::Crude)
            needed = std::max(needed, drawn * MinimumEffectiveSamples / moments.EffectiveSamples());
    }
    if (options.samples > 0)
        needed = std::min(needed, static_cast<double>(options.samples));
    return needed;
}

// The modelled time of one sample of part by sampler on the run's threads.
double SecondsPerSample(const SampledPart& part, Sampler sampler, const RunControl& control)
{
    const double elements =
        static_cast<double>(part.network.links.size() + part.network.sites.size());
    return elements *
           (sampler == Sampler::Turnip ? TurnipSecondsPerElement
            : sampler == Sampler::Cuts ? CutSecondsPerElement
                                       : CrudeSecondsPerElement) /
           ThreadsFor(control);
}

// The seconds that sampling to the goal would still take after moments: the samples needed
// at the modelled time of a sample; at most the time left before the deadline.
double SamplingSecondsLeft(const SampledPart& part, const EstimateOptions& options,
                           const SampleMoments& moments, double z, const RunControl& control)
{
    const double drawn = static_cast<double>(moments.count);
    double seconds = std::max(0.0, SamplesNeeded(part, options, moments, z) - drawn) *
                     SecondsPerSample(part, options.sampler, control);
    if (control.deadline)
        seconds = std::min(seconds, std::chrono::duration<double>(*control.deadline -
                                                                  std::chrono::steady_clock::now())
                                        .count());
    return seconds;
}

// R of the whole network with the sampled cores computed exactly, within a budget: four
// times their price or half the sampling they spare, whichever is more (a second at least),
// and the run's own deadline. None when a core did not finish.
std::optional<Bounds> ExactCores(const SampledPart& part, double samplingSeconds,
                                 const RunControl& control)
{
    RunControl limited = control;
    const double budget =
        std::min(std::max({1.0, 4 * part.exactCost.seconds, samplingSeconds / 2}), 1e9);
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(budget));
    limited.deadline = control.deadline ? std::min(*control.deadline, end) : end;
    Bounds value = part.coreFactor;
    for (const Core& core : part.cores) {
        const EngineResult result = CoreReliability(core, limited);
        if (!result.exact)
            return std::nullopt;
        value = CombineIndependent(value, result.value);
    }
    return Clamped(value);
}

}  // namespace

Sampler ChooseSampler(SampledPart& part, const EstimateOptions& options,
                      const RunControl& control)
{
    const bool asked = options.samplerAsked || options.sampler != Sampler::Turnip;
    if (part.network.vertexCount <= 1 || (asked && options.sampler != Sampler::Cuts))
        return options.sampler;
    if (!asked && AllTerminal(part.network))
        return Sampler::Turnip;
    part.cuts = PlanCutMixture(part.network, control);
    if (part.cuts.Empty())
        return asked ? Sampler::Crude : Sampler::Turnip;
    if (asked)
        return Sampler::Cuts;
    bool stopped = false;
    const SampleMoments pilot = SampleBlocks(part.network, Sampler::Cuts, options.seed, 0, 2,
                                             control, options.distribution, &stopped, &part.cuts);
    if (stopped || !(pilot.mean > 0))
        return Sampler::Turnip;
    // Taken where the family holds nearly all failures (as a share of the whole 1 - R, with
    // the exact factor's) and the samples spread little.
    const bool held = part.factor.rLow * part.cuts.unseen <=
                      MaxUnseenShare * WholeUnreliability(part.factor, part.cuts.total);
    const bool spreadSmall = pilot.Variance() <= MaxChosenCutVariance * pilot.mean * pilot.mean;
    return held && spreadSmall ? Sampler::Cuts : Sampler::Turnip;
}

Estimate EstimateReliability(const Network& net, const EstimateOptions& asked,
                             const RunControl& control)
{
    CheckOptions(asked);
    SampledPart part = PrepareSampling(net, asked.exactBlocks, control);
    if (part.network.vertexCount <= 1)
        return ExactEstimate(part.factor, asked.confidence);
    EstimateOptions options = asked;
    options.sampler = ChooseSampler(part, asked, control);
    // From the lower tail: 0.5 + confidence / 2 rounds to 1 for a confidence near 1.
    const double z = -NormalQuantile((1 - options.confidence) / 2);
    // Once the first rounds show the samples' spread, the sampling left to the goal is priced
    // against the exact engines' price for the sampled cores; exact goes first when cheaper.
    const bool priceable = options.exactBlocks && !part.cores.empty() &&
                           ExactFits(part.exactCost, HUGE_VAL, MemoryFor(control));
    bool priced = !priceable;
    double samplingSeconds = std::nan("");
    // Exact costs less than the first round of samples alone, and so less than any goal.
    const double pilotSeconds =
        static_cast<double>(PilotSamples) * SecondsPerSample(part, options.sampler, control);
    if (priceable && part.exactCost.seconds <= pilotSeconds) {
        if (const auto exact = ExactCores(part, 0, control)) {
            Estimate estimate = ExactEstimate(*exact, options.confidence);
            estimate.exactSeconds = part.exactCost.seconds;
            estimate.samplingSeconds = pilotSeconds;
            return estimate;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    double predicted = std::nan("");  // the sampling left to the goal after the first rounds
    // The goal counts only when met at two rounds in a row, on enough effective samples: a
    // variance estimated from few large samples is too small as often as not.
    bool metBefore = false;
    const auto settled = [&](const SampleMoments& moments) {
        if (control.progress != nullptr && moments.count > 0) {
            // The samples still needed at the pace of those drawn.
            const double drawn = static_cast<double>(moments.count);
            const double pace =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                drawn;
            const double left = (SamplesNeeded(part, options, moments, z) - drawn) * pace;
            control.progress->secondsLeft = std::isfinite(left) ? std::max(0.0, left) : -1.0;
        }
        if (std::isnan(predicted) && moments.count >= PilotSamples && options.relativeError > 0)
            predicted = SamplingSecondsLeft(part, options, moments, z, control);
        if (!priced && moments.count >= PilotSamples) {
            priced = true;
            samplingSeconds = SamplingSecondsLeft(part, options, moments, z, control);
            if (part.exactCost.seconds < samplingSeconds)
                return true;
        }
        // Crude intervals hold at any count of failures; the turnip's need the floor.
        const bool trusted =
            options.sampler == Sampler::Crude
                ? WholeUnreliability(part.factor, moments.mean) > 0
                : moments.mean > 0 && moments.EffectiveSamples() >= MinimumEffectiveSamples;
        if (!(options.relativeError > 0 && trusted)) {
            metBefore = false;
            return false;
        }
        // The relative error of the whole network's 1 - R, where the exact factor takes
        // its share.
        const auto [low, high] = PartInterval(part, options.sampler, moments, z);
        const bool met = part.factor.rLow * (high - moments.mean) <=
                         options.relativeError * WholeUnreliability(part.factor, moments.mean);
        const bool settledNow = met && metBefore;
        metBefore = met;
        return settledNow;
    };
    SampleRun run = SampleRounds(part, options, control, settled);
    bool exactFailed = false;
    if (part.exactCost.seconds < samplingSeconds && !run.interrupted) {
        if (const auto exact = ExactCores(part, samplingSeconds, control)) {
            Estimate estimate = ExactEstimate(*exact, options.confidence);
            estimate.exactSeconds = part.exactCost.seconds;
            estimate.samplingSeconds = samplingSeconds;
            return estimate;
        }
        exactFailed = true;
        if (StopRequested(control)) {
            // Stopped meanwhile: the first rounds are the estimate.
            run.interrupted = true;
        } else {
            // Not within its budget: sample after all, from the first block again.
            metBefore = false;
            run = SampleRounds(part, options, control, settled);
        }
    }
    const auto [low, high] = PartInterval(part, options.sampler, run.moments, z);
    Estimate estimate = MakeEstimate(part, options, run.moments, low, high);
    estimate.interrupted = run.interrupted;
    estimate.cutsChosen = options.sampler == Sampler::Cuts && asked.sampler != Sampler::Cuts;
    estimate.exactSeconds = priceable ? part.exactCost.seconds : std::nan("");
    estimate.samplingSeconds = samplingSeconds;
    estimate.exactFailed = exactFailed;
    estimate.predictedSeconds = predicted;
    return estimate;
}

Estimate NothingSampled(const EstimateOptions& options)
{
    Estimate e;
    e.engine = SamplerName(options.sampler);
    e.confidence = options.confidence;
    e.unreliabilityHigh = 1;
    e.reliabilityLow = 0;
    e.relativeError = HUGE_VAL;
    e.interrupted = true;
    return e;
}
