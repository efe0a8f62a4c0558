// Estimates of 1 - R by sampling, for networks beyond the exact engines. The network is
// taken apart as for the exact engines; the cores cheap enough are computed exactly, and
// only the rest is sampled (by the crude or the turnip sampler), in rounds of blocks of
// samples until a goal, a sample count or a stop. Sample i draws from its own stream, and
// samples are combined in blocks in a fixed order: the same seed gives the same result
// with any number of threads.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "estimate/Samplers.h"
#include "exact/Decomposition.h"
#include "exact/Engine.h"
#include "exact/Network.h"

// Several processes sharing the samples (Distribution, in exact/Engine.h): this one draws
// blocks rank, rank + ranks, ... of each round, and the sums of every block's moments over
// all of them (a block drawn by one process is zero in the others) give every process the
// same moments, merged in the same order.

// Without a goal, an estimate stops at this relative error; without a timeout, no estimate or
// decision draws more than this many samples: none runs without bound. Every front end
// applies them the same way: the relative error when neither a sample count, a goal nor a
// timeout is given, the sample limit when neither a sample count nor a timeout is.
inline constexpr double DefaultRelativeError = 0.01;
inline constexpr std::uint64_t DefaultSampleLimit = 100'000'000;

struct EstimateOptions {
    Sampler sampler = Sampler::Turnip;
    std::uint64_t samples = 0;  // at most this many; 0: no limit
    double relativeError = 0;   // stop once the interval's half-width / estimate is below; 0: none
    double confidence = 0.95;
    std::uint64_t seed = 0;
    bool exactBlocks = true;  // compute the blocks cheap enough exactly; false: sample all
    const Distribution* distribution = nullptr;  // none: this process draws every block
    // The sampler was asked for. Not asked, an estimate with shared-risk groups may take
    // crude sampling instead of the turnip's where 1 - R is large enough for it to cost less.
    bool samplerAsked = false;
};

// Running mean and sum of squared deviations of samples (Welford, merged by Chan's rule).
struct SampleMoments {
    std::uint64_t count = 0;
    std::uint64_t nonzero = 0;  // samples above 0
    double mean = 0;
    double m2 = 0;

    void Add(double x);
    void Merge(const SampleMoments& other);
    double Variance() const;  // unbiased; 0 below two samples
    // (sum x)^2 / sum x^2: how many samples of equal weight the mean rests on; crude
    // sampling's failures, or fewer than count when a few samples carry the mean.
    double EffectiveSamples() const;
};

// A normal interval or a goal on it is trusted only once the mean rests on this many
// effective samples: below it the variance itself is too uncertain (runs that stop there are
// biased), and the intervals take in a Poisson interval on the effective count.
inline constexpr double MinimumEffectiveSamples = 300;

struct Estimate {
    double reliability = 1;
    double unreliability = 0;
    double unreliabilityLow = 0;  // the confidence interval on 1 - R
    double unreliabilityHigh = 0;
    double reliabilityLow = 1;  // the same interval on R, each end without cancellation
    double reliabilityHigh = 1;
    double confidence = 0.95;
    double relativeError = 0;  // half-width of the interval / estimate; infinite at 0
    std::uint64_t samples = 0;
    double effectiveSamples = 0;  // SampleMoments::EffectiveSamples of the sampled part
    // "turnip", "crude", or "exact" when nothing was left to sample or the exact engines
    // were priced below sampling to the goal.
    std::string engine;
    bool interrupted = false;  // stopped by cancel or deadline before its goal
    // The exact engines' price for what is sampled and the sampling left to the goal after
    // the first rounds, in seconds: NaN when not priced (every block sampled, or nothing).
    double exactSeconds = std::nan("");
    double samplingSeconds = std::nan("");
    bool exactFailed = false;  // priced cheaper, the exact engines did not finish
    // The sampling to the goal left after the first 4,096 samples, in seconds, at the
    // modelled time of a sample: NaN without a goal or before that many samples.
    double predictedSeconds = std::nan("");
    // Sampled crude instead of by the permutation method: a first round showed 1 - R large
    // enough for crude samples to cost less.
    bool crudeChosen = false;
    // Sampled over the smallest cuts without being asked: a first round showed their spread
    // small (terminals or failing sites).
    bool cutsChosen = false;
    // The variance of one sample of the whole 1 - R over its square: about
    // (z / relative error)^2 times this many samples reach a relative error. NaN when
    // nothing was sampled or 1 - R is 0.
    double relativeVariance = std::nan("");
};

// The estimate of the sampled part of a network: R = factor * R(sampled), where factor is
// exact.
struct SampledPart {
    Bounds factor;
    Network network;  // reduced and connected; one vertex when nothing is left to sample
    // The sampled cores themselves, to compute them exactly instead: R is then coreFactor
    // (factor without the glue sites' s) times their reliabilities. exactCost is theirs,
    // seconds summed and the largest tables.
    std::vector<Core> cores;
    Bounds coreFactor;
    ExactCost exactCost;
    CutMixture cuts;  // the cut sampler's family, when it samples
};

// Takes a network apart, computes exactly the cores that the cost model prices cheap (when
// exactBlocks), and leaves the rest to sample (those cores, glued at one vertex).
// A network that is not connected leaves nothing to sample and a factor of R = 0. Throws
// RangeError for a network without vertices.
SampledPart PrepareSampling(const Network& net, bool exactBlocks, const RunControl& control);

// The quantile of the standard normal distribution at probability (0 < probability < 1).
double NormalQuantile(double probability);

// Samples come in blocks of BlockSamples, block b holding samples b * BlockSamples onwards.
inline constexpr std::uint64_t BlockSamples = 256;

// The moments of blocks [first, first + count) of samples of 1 - R(net), net connected,
// drawn on ThreadsFor(control) threads (and shared with the other processes of
// distribution) and merged in block order. When StopRequested, the blocks not yet started
// are skipped (count says how many were drawn) and stopped, when given, turns true; with a
// distribution it turns true in every process when one of them stopped.
SampleMoments SampleBlocks(const Network& net, Sampler sampler, std::uint64_t seed,
                           std::uint64_t first, std::uint64_t count, const RunControl& control,
                           const Distribution* distribution = nullptr, bool* stopped = nullptr,
                           const CutMixture* cuts = nullptr);

// The sampler for part: the one asked for; not asked, the turnip for all-terminal networks
// and, with terminals or failing sites, the cut sampler when a first round of it (its first
// two blocks: the same for a seed on any machine) shows a relative variance of at most
// MaxChosenCutVariance, else the turnip. Plans part.cuts when the cut sampler is taken or
// tried; one that finds no cut (nothing can fail) falls back to crude sampling.
inline constexpr double MaxChosenCutVariance = 10;
Sampler ChooseSampler(SampledPart& part, const EstimateOptions& options,
                      const RunControl& control);

struct SampleRun {
    SampleMoments moments;
    bool interrupted = false;  // stopped by cancel or deadline before settled
};

// Draws blocks of the sampled part in rounds (2 blocks, then an eighth of those drawn so far, up to
// 65536 blocks) until options.samples (rounded up to whole blocks) are drawn, settled(moments)
// holds after a round (it is asked once a complete round), or StopRequested. Throws Stopped when
// stopped before any sample.
SampleRun SampleRounds(const SampledPart& part, const EstimateOptions& options,
                       const RunControl& control,
                       const std::function<bool(const SampleMoments&)>& settled);

// Draws blocks [first, first + count) of samples, merged in block order; sets *stopped when a
// stop cut the draw short.
using BlockDraw =
    std::function<SampleMoments(std::uint64_t first, std::uint64_t count, bool* stopped)>;

// The same rounds, each drawn by draw.
SampleRun SampleRounds(const BlockDraw& draw, const EstimateOptions& options,
                       const RunControl& control,
                       const std::function<bool(const SampleMoments&)>& settled);

// The confidence interval on the sampled part's 1 - R at level z (a normal quantile), within
// [0, 1]. Without a failure sampled, [0, the binomial bound]. For crude sampling, the exact
// binomial (Clopper-Pearson) interval on the count of failures below MinimumEffectiveSamples
// of them, and Wilson's score interval from there on. For the turnip and the cut sampler,
// the normal interval on the mean; below MinimumEffectiveSamples effective samples, widened
// to take in the Poisson interval on their count scaled to the mean.
std::pair<double, double> SampledInterval(Sampler sampler, const SampleMoments& moments, double z);

// An upper end high on the sampled part's 1 - R, for the cut sampler raised to take in at
// least the mass its family is estimated to leave unseen (see CutMixture), when known;
// within [0, 1].
double TakeInUnseen(const SampledPart& part, Sampler sampler, const SampleMoments& moments,
                    double high);

// SampledInterval for part's samples by sampler, its upper end through TakeInUnseen.
std::pair<double, double> PartInterval(const SampledPart& part, Sampler sampler,
                                       const SampleMoments& moments, double z);

// The estimate for these moments, with [low, high] on the sampled part's 1 - R mapped
// through the exact factor.
Estimate MakeEstimate(const SampledPart& part, const EstimateOptions& options,
                      const SampleMoments& moments, double low, double high);

// The exact answer, value, as an estimate: when nothing was left to sample, or the exact
// engines took what was.
Estimate ExactEstimate(const Bounds& value, double confidence);

// Throws RangeError for a confidence outside (0, 1) or a negative relative error.
void CheckOptions(const EstimateOptions& options);

// The whole estimate, with a normal confidence interval at options.confidence mapped
// through the exact factor ("exact" when nothing is left to sample, as for a network that
// is not connected). Throws RangeError when options are out of range or the network has
// no vertex.
Estimate EstimateReliability(const Network& net, const EstimateOptions& options,
                             const RunControl& control);

// 1 - R of the whole network from 1 - R of its sampled part: U = Uf + Rf * u, at most 1.
double WholeUnreliability(const Bounds& factor, double sampledUnreliability);

// What is known when a run stopped before its first sample: nothing (R in [0, 1]), the
// interval at options' confidence, interrupted.
Estimate NothingSampled(const EstimateOptions& options);
