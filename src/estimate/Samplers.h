// The samplers: each draws samples of 1 - R of a connected network, one a call, from the
// sample's own stream.
// - crude: every link's state is drawn, and a sample is 1 when the network is apart;
// - turnip (permutation Monte Carlo with the merge process): the order in which links get
//   repaired, if every link's repair time is exponential with rate -ln q; given that
//   order, the chance that the network is still apart at time 1 is a sum of exponential
//   holding times exceeding 1: computed exactly over the slow stages, in the time the fast
//   stages (their times drawn) leave. Links whose ends are already joined are dropped from
//   the rates as they appear. Its relative error stays bounded as the links'
//   unreliabilities go to 0, and as the networks grow.
// - cuts: importance sampling over the smallest cuts (see CutMixture.h), for terminals and
//   failing sites.
// With terminals and failing sites, sites are drawn too: crude sampling fails a sample when
// the terminals are apart, and the merge process takes sites as elements with their own
// repair times (a link joins its ends once both are repaired) and ends when every terminal
// is repaired and they are all in one component.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "estimate/CutMixture.h"
#include "estimate/SampleStream.h"
#include "exact/Network.h"

enum class Sampler { Crude, Turnip, Cuts };

// "turnip", "crude" or "cuts".
std::string SamplerName(Sampler sampler);

// The rate -ln q of a link's exponential repair time, from p where q rounds to 1: a link
// with p = 1e-17 has the rate 1e-17, not 0. Only a link that never works has the rate 0.
double RepairRate(const Link& link);

// P(sum of independent exponential times with these rates > 1), by uniformization; chance
// is scratch space. 1 when a rate is 0 (that stage never ends).
double HoldingTail(const std::vector<double>& rates, std::vector<double>& chance);

// Stages whose rate is at most this many times the last one's are slow: the turnip computes
// their chance exactly; the faster ones' times are drawn.
inline constexpr double SlowStageFactor = 64;

// P(sum of exponential times with these falling rates > 1), unbiased: the times of the
// stages faster than SlowStageFactor times the last are drawn from stream, and the chance
// that the slow ones take longer than the time left computed by HoldingTail; slowRates and
// chance are scratch space.
double SplitHoldingTail(const std::vector<double>& stageRates, SampleStream& stream,
                        std::vector<double>& slowRates, std::vector<double>& chance);

// Draws samples of 1 - R(net) for one thread; holds its scratch space. net (and the cut
// family, which the cut sampler needs and the others ignore) must outlive it.
class Drawer {
public:
    Drawer(const Network& net, Sampler sampler, const CutMixture* mixture = nullptr);

    double Draw(SampleStream& stream)
    {
        if (sampler_ == Sampler::Cuts)
            return Cuts(stream);
        if (sited_)
            return sampler_ == Sampler::Crude ? SitedCrude(stream) : SitedTurnip(stream);
        return sampler_ == Sampler::Crude ? Crude(stream) : Turnip(stream);
    }

private:
    double Crude(SampleStream& stream);
    double Turnip(SampleStream& stream);
    double SitedCrude(SampleStream& stream);
    double SitedTurnip(SampleStream& stream);
    double Cuts(SampleStream& stream);
    // Merges the components of x and y (the smaller into the larger) and drops the links
    // not yet seen that now lie inside it from the total rate.
    void MergeComponents(std::uint32_t x, std::uint32_t y, double& total);
    // P(the stages' times sum past 1), the fast stages' times drawn from stream.
    double SplitHoldingTail(SampleStream& stream);

    const Network& net_;
    Sampler sampler_;
    bool sited_;
    const CutMixture* mixture_;
    std::vector<char> down_;  // by element (links, then sites): the cut sampler's draw
    std::vector<std::uint32_t> downs_;
    std::uint32_t terminals_ = 0;
    std::vector<double> siteRates_;
    std::vector<char> up_;    // sites repaired (sited samplers)
    std::vector<char> seen_;  // links whose time has come (sited turnip)
    // Terminals in each component: counted by the sited turnip, all 0 (and left so) in the
    // all-terminal one, which shares the merge.
    std::vector<std::uint32_t> held_;
    VertexSets components_;  // the crude sampler's, reset per sample
    std::vector<double> rates_;
    std::vector<std::vector<std::uint32_t>> incident_;
    std::vector<std::pair<double, std::uint32_t>> order_;
    std::vector<char> alive_;
    std::vector<std::uint32_t> component_;
    std::vector<std::vector<std::uint32_t>> members_;
    std::vector<double> stageRates_;
    std::vector<double> slowRates_;
    std::vector<double> chance_;
};
