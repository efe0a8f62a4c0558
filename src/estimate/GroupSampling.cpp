#include "estimate/GroupSampling.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "estimate/SampleStream.h"
#include "estimate/Samplers.h"
#include "platform/Errors.h"

namespace {

// One crude sample: 1 when the working links and sites leave the terminals apart, else 0.
class GroupedDrawer {
public:
    GroupedDrawer(const Network& net, const std::vector<Group>& groups)
        : net_(net),
          groups_(groups),
          linkUp_(net.links.size()),
          siteUp_(net.vertexCount),
          sets_(net.vertexCount)
    {
    }

    double Draw(SampleStream& stream)
    {
        std::fill(linkUp_.begin(), linkUp_.end(), 1);
        std::fill(siteUp_.begin(), siteUp_.end(), 1);
        for (const Group& group : groups_)
            if (stream.Open() < group.q) {
                for (std::uint32_t e : group.links)
                    linkUp_[e] = 0;
                for (std::uint32_t x : group.sites)
                    siteUp_[x] = 0;
            }
        for (std::size_t e = 0; e < net_.links.size(); ++e)
            if (stream.Open() < net_.links[e].q)
                linkUp_[e] = 0;
        const bool sited = !net_.sites.empty();
        for (std::size_t x = 0; x < net_.sites.size(); ++x)
            if (stream.Open() < net_.sites[x].q)
                siteUp_[x] = 0;
        sets_.Reset();
        for (std::size_t e = 0; e < net_.links.size(); ++e) {
            const Link& link = net_.links[e];
            if (linkUp_[e] != 0 && siteUp_[link.u] != 0 && siteUp_[link.v] != 0)
                sets_.Join(link.u, link.v);
        }
        std::int64_t root = -1;
        for (std::uint32_t x = 0; x < net_.vertexCount; ++x) {
            if (sited && !net_.sites[x].terminal)
                continue;
            const auto r = static_cast<std::int64_t>(sets_.Find(x));
            if (siteUp_[x] == 0 || (root >= 0 && root != r))
                return 1;
            root = r;
        }
        return 0;
    }

private:
    const Network& net_;
    const std::vector<Group>& groups_;
    std::vector<char> linkUp_;
    std::vector<char> siteUp_;
    VertexSets sets_;
};

// One sample of the permutation method with groups: every link, failing site and group gets
// an exponential repair time of rate -ln q; a link joins its ends once it, its groups and its
// ends' sites (and theirs) are repaired. Given the order of the repairs, the chance that the
// terminals are still apart at time 1 is the chance that the holding times up to the repair
// that joins them, each exponential with the total rate of the parts not yet repaired, add
// up to more than 1.
class PermutationDrawer {
public:
    PermutationDrawer(const Network& net, const std::vector<Group>& groups)
        : net_(net), sets_(net.vertexCount), incident_(net.vertexCount)
    {
        const std::size_t m = net.links.size();
        sited_ = !net.sites.empty();
        linkWaits_.assign(m, 0);
        siteWaits_.assign(net.vertexCount, 0);
        for (std::uint32_t e = 0; e < m; ++e) {
            incident_[net.links[e].u].push_back(e);
            incident_[net.links[e].v].push_back(e);
            AddElement(RepairRate(net.links[e]), {e}, {});
        }
        for (std::uint32_t x = 0; x < net.sites.size(); ++x)
            AddElement(RepairRate(Link{x, x, net.sites[x].p, net.sites[x].q}), {}, {x});
        for (const Group& group : groups)
            AddElement(RepairRate(Link{0, 0, group.p, group.q}), group.links, group.sites);
        for (std::uint32_t x = 0; x < net.vertexCount; ++x)
            terminals_ += !sited_ || net.sites[x].terminal;
        order_.reserve(rates_.size());
        times_.resize(rates_.size());
    }

    double Draw(SampleStream& stream)
    {
        // Repair times; a part that never works never comes.
        order_.clear();
        for (std::uint32_t i = 0; i < rates_.size(); ++i) {
            times_[i] = -std::log(stream.Open()) / rates_[i];
            if (rates_[i] > 0)
                order_.push_back(i);
        }
        std::sort(order_.begin(), order_.end(),
                  [this](std::uint32_t a, std::uint32_t b) { return times_[a] < times_[b]; });
        // The rates of the stages: the parts not yet repaired, summed from the last.
        stageRates_.assign(order_.size() + 1, 0);
        for (std::size_t j = order_.size(); j-- > 0;)
            stageRates_[j] = stageRates_[j + 1] + rates_[order_[j]];
        linkLeft_ = linkWaits_;
        siteLeft_ = siteWaits_;
        sets_.Reset();
        joinedTerminals_.assign(net_.vertexCount, 0);
        for (std::uint32_t x = 0; x < net_.vertexCount; ++x)
            joinedTerminals_[x] = SiteUp(x) && IsTerminal(x);
        best_ = 0;
        for (std::uint32_t x = 0; x < net_.vertexCount; ++x)
            best_ = std::max(best_, joinedTerminals_[x]);
        for (std::uint32_t e = 0; e < net_.links.size(); ++e)
            if (linkLeft_[e] == 0)
                TryJoin(e);
        if (best_ == terminals_)
            return 0;
        for (std::size_t j = 0; j < order_.size(); ++j) {
            const std::uint32_t i = order_[j];
            for (std::uint32_t x : siteMembers_[i])
                if (--siteLeft_[x] == 0) {
                    if (IsTerminal(x))
                        Count(x, 1);
                    for (std::uint32_t e : incident_[x])
                        if (linkLeft_[e] == 0)
                            TryJoin(e);
                }
            for (std::uint32_t e : linkMembers_[i])
                if (--linkLeft_[e] == 0)
                    TryJoin(e);
            if (best_ == terminals_) {
                stages_.assign(stageRates_.begin(), stageRates_.begin() + j + 1);
                return SplitHoldingTail(stages_, stream, slowRates_, chance_);
            }
        }
        return 1;  // joined only by parts that never work
    }

private:
    void AddElement(double rate, const std::vector<std::uint32_t>& links,
                    const std::vector<std::uint32_t>& sites)
    {
        if (std::isinf(rate))
            return;  // never fails: repaired from the start
        rates_.push_back(rate);
        linkMembers_.push_back(links);
        siteMembers_.push_back(sites);
        for (std::uint32_t e : links)
            ++linkWaits_[e];
        for (std::uint32_t x : sites)
            ++siteWaits_[x];
    }

    bool IsTerminal(std::uint32_t x) const { return !sited_ || net_.sites[x].terminal; }
    bool SiteUp(std::uint32_t x) const { return siteLeft_[x] == 0; }

    void Count(std::uint32_t x, std::uint32_t more)
    {
        const std::uint32_t root = sets_.Find(x);
        joinedTerminals_[root] += more;
        best_ = std::max(best_, joinedTerminals_[root]);
    }

    void TryJoin(std::uint32_t e)
    {
        const Link& link = net_.links[e];
        if (!SiteUp(link.u) || !SiteUp(link.v))
            return;
        const std::uint32_t a = sets_.Find(link.u);
        const std::uint32_t b = sets_.Find(link.v);
        if (a == b)
            return;
        sets_.Join(a, b);
        const std::uint32_t root = sets_.Find(a);
        joinedTerminals_[root] = joinedTerminals_[a] + joinedTerminals_[b];
        best_ = std::max(best_, joinedTerminals_[root]);
    }

    const Network& net_;
    VertexSets sets_;
    std::vector<std::vector<std::uint32_t>> incident_;
    bool sited_ = false;
    std::uint32_t terminals_ = 0;
    std::vector<double> rates_;
    std::vector<std::vector<std::uint32_t>> linkMembers_;
    std::vector<std::vector<std::uint32_t>> siteMembers_;
    std::vector<std::uint32_t> linkWaits_;  // parts each link waits for
    std::vector<std::uint32_t> siteWaits_;
    std::vector<std::uint32_t> linkLeft_;
    std::vector<std::uint32_t> siteLeft_;
    std::vector<std::uint32_t> joinedTerminals_;  // by root: its working terminals
    std::uint32_t best_ = 0;
    std::vector<std::uint32_t> order_;
    std::vector<double> times_;
    std::vector<double> stageRates_;
    std::vector<double> stages_;
    std::vector<double> slowRates_;
    std::vector<double> chance_;
};

// Draws blocks of samples of net with the relevant groups, each sample from its own stream,
// on ThreadsFor(control) threads, merged in block order.
BlockDraw GroupedDraws(const Network& net, const std::vector<Group>& relevant,
                       const EstimateOptions& options, const RunControl& control)
{
    const bool crude = options.sampler == Sampler::Crude;
    return [&net, &relevant, &options, &control, crude](std::uint64_t first, std::uint64_t count,
                                                        bool* stopped) {
        std::vector<SampleMoments> blocks(count);
        std::vector<char> drawn(count, 0);
        const int threads = std::max(1, ThreadsFor(control));
#pragma omp parallel num_threads(threads)
        {
            GroupedDrawer crudeDrawer(net, relevant);
            PermutationDrawer permutationDrawer(net, relevant);
#pragma omp for schedule(dynamic, 1)
            for (std::uint64_t b = 0; b < count; ++b) {
                if (StopRequested(control))
                    continue;
                for (std::uint64_t k = 0; k < BlockSamples; ++k) {
                    SampleStream stream(options.seed, (first + b) * BlockSamples + k);
                    blocks[b].Add(crude ? crudeDrawer.Draw(stream)
                                        : permutationDrawer.Draw(stream));
                }
                drawn[b] = 1;
            }
        }
        // The blocks drawn before a stop, in order.
        SampleMoments moments;
        for (std::uint64_t b = 0; b < count && drawn[b] != 0; ++b)
            moments.Merge(blocks[b]);
        *stopped = StopRequested(control);
        return moments;
    };
}

// The sampler for net with groups: the one asked for, or, the turnip's not asked for, crude
// sampling where a first round of the permutation method (its first blocks: the same for a
// seed on any machine) shows crude samples reaching a goal at less cost. A crude sample of
// 1 - R = u has relative variance (1 - u) / u and costs about a CrudeShare of a
// permutation sample (its repair times drawn and sorted, its holding times summed).
Sampler GroupedSampler(const Network& net, const std::vector<Group>& relevant,
                       const EstimateOptions& options, const RunControl& control)
{
    if (options.samplerAsked || options.sampler == Sampler::Crude)
        return options.sampler;
    constexpr double CrudeShare = 1.0 / 20;
    constexpr std::uint64_t PilotBlocks = 2;
    EstimateOptions pilot = options;
    pilot.sampler = Sampler::Turnip;
    bool stopped = false;
    const SampleMoments moments = GroupedDraws(net, relevant, pilot, control)(0, PilotBlocks,
                                                                            &stopped);
    if (stopped || moments.nonzero == 0 || !(moments.mean > 0))
        return Sampler::Turnip;
    const double u = moments.mean;
    const double permutation = moments.Variance() / (u * u);
    return (1 - u) / u * CrudeShare < permutation ? Sampler::Crude : Sampler::Turnip;
}

}  // namespace

namespace {

// What an estimate and a decision with groups both sample: the relevant groups, the options
// with the sampler chosen, and the draws of that sampler. Stays where it is made: the draws
// hold its groups and options.
struct GroupedRun {
    GroupedRun(const Network& net, const std::vector<Group>& groups, const EstimateOptions& asked,
               const RunControl& control)
        : asked(asked), relevant(RelevantGroups(net, groups)), options(asked)
    {
        CheckOptions(asked);
        if (asked.sampler == Sampler::Cuts)
            throw RangeError(
                "the cut sampler does not take shared-risk groups: sample them by the "
                "permutation method (turnip) or crude");
        options.sampler = GroupedSampler(net, relevant, asked, control);
        draw = GroupedDraws(net, relevant, options, control);
    }
    GroupedRun(const GroupedRun&) = delete;
    GroupedRun& operator=(const GroupedRun&) = delete;

    bool Crude() const { return options.sampler == Sampler::Crude; }

    // e named by the sampler that ran, and whether crude sampling was chosen for it.
    void Name(Estimate& e) const
    {
        if (!Crude())
            e.engine = "permutation";
        e.crudeChosen = Crude() && asked.sampler != Sampler::Crude;
    }

    const EstimateOptions& asked;
    const std::vector<Group> relevant;
    EstimateOptions options;
    BlockDraw draw;
};

}  // namespace

Estimate EstimateGrouped(const Network& net, const std::vector<Group>& groups,
                         const EstimateOptions& asked, const RunControl& control)
{
    const GroupedRun sampling(net, groups, asked, control);
    const EstimateOptions& options = sampling.options;
    const double z = NormalQuantile(0.5 + 0.5 * options.confidence);
    bool metBefore = false;
    const auto settled = [&](const SampleMoments& moments) {
        if (options.relativeError <= 0 || moments.nonzero == 0)
            return false;
        // As for the turnip, a goal counts only once the mean rests on enough samples.
        if (!sampling.Crude() && moments.EffectiveSamples() < MinimumEffectiveSamples)
            return false;
        const auto [low, high] = SampledInterval(options.sampler, moments, z);
        const bool met = high - moments.mean <= options.relativeError * moments.mean;
        const bool settledNow = met && metBefore;
        metBefore = met;
        return settledNow;
    };
    const SampleRun run = SampleRounds(sampling.draw, options, control, settled);
    SampledPart whole;
    whole.factor = ExactBounds(1, 0);
    const auto [low, high] = SampledInterval(options.sampler, run.moments, z);
    Estimate estimate = MakeEstimate(whole, options, run.moments, low, high);
    estimate.interrupted = run.interrupted;
    sampling.Name(estimate);
    return estimate;
}

SequentialDecision DecideGrouped(const Network& net, const std::vector<Group>& groups,
                                 double requirement, const EstimateOptions& asked,
                                 const RunControl& control, double tolerance)
{
    const GroupedRun sampling(net, groups, asked, control);
    SampledPart whole;  // everything sampled
    whole.factor = ExactBounds(1, 0);
    whole.network = net;
    SequentialDecision decision = DecideBySampling(
        whole, requirement, sampling.options, tolerance, [&](const auto& settled) {
            return SampleRounds(sampling.draw, sampling.options, control, settled);
        });
    sampling.Name(decision.estimate);
    return decision;
}
