#include "estimate/GroupSampling.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "estimate/SampleStream.h"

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

}  // namespace

Estimate EstimateGrouped(const Network& net, const std::vector<Group>& groups,
                         const EstimateOptions& asked, const RunControl& control)
{
    EstimateOptions options = asked;
    options.sampler = Sampler::Crude;
    CheckOptions(options);
    const std::vector<Group> relevant = RelevantGroups(net, groups);
    const auto draw = [&](std::uint64_t first, std::uint64_t count, bool* stopped) {
        std::vector<SampleMoments> blocks(count);
        std::vector<char> drawn(count, 0);
        const int threads = std::max(1, ThreadsFor(control));
#pragma omp parallel num_threads(threads)
        {
            GroupedDrawer drawer(net, relevant);
#pragma omp for schedule(dynamic, 1)
            for (std::uint64_t b = 0; b < count; ++b) {
                if (StopRequested(control))
                    continue;
                for (std::uint64_t k = 0; k < BlockSamples; ++k) {
                    SampleStream stream(options.seed, (first + b) * BlockSamples + k);
                    blocks[b].Add(drawer.Draw(stream));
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
    const double z = NormalQuantile(0.5 + 0.5 * options.confidence);
    bool metBefore = false;
    const auto settled = [&](const SampleMoments& moments) {
        if (options.relativeError <= 0 || moments.nonzero == 0)
            return false;
        const auto [low, high] = SampledInterval(Sampler::Crude, moments, z);
        const bool met = high - moments.mean <= options.relativeError * moments.mean;
        const bool settledNow = met && metBefore;
        metBefore = met;
        return settledNow;
    };
    const SampleRun run = SampleRounds(draw, options, control, settled);
    SampledPart whole;
    whole.factor = ExactBounds(1, 0);
    const auto [low, high] = SampledInterval(Sampler::Crude, run.moments, z);
    Estimate estimate = MakeEstimate(whole, options, run.moments, low, high);
    estimate.interrupted = run.interrupted;
    return estimate;
}
