#include "estimate/Samplers.h"

#include <algorithm>
#include <cmath>

std::string SamplerName(Sampler sampler)
{
    return sampler == Sampler::Crude ? "crude" : "turnip";
}

double RepairRate(const Link& link)
{
    return link.p < 0.5 ? -std::log1p(-link.p) : -std::log(link.q);
}

// P(sum of independent exponential times with these rates > 1), by uniformization: a
// chain that moves to the next stage with probability rate / L at the events of a
// Poisson process of rate L = the largest rate. Every term is non-negative: no
// cancellation, whatever the rates. Stages left behind with a negligible share of the
// chance (below 1e-20 of it) are dropped.
double HoldingTail(const std::vector<double>& rates, std::vector<double>& chance)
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

Drawer::Drawer(const Network& net, Sampler sampler)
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

double Drawer::SplitHoldingTail(SampleStream& stream)
{
    // The stages' rates only fall. Those far above the last rate pass in a sliver of time
    // each, yet uniformization would step through them at the highest rate: their times are
    // drawn instead, and the chance computed for the slow stages in the time left. The
    // estimate stays unbiased (the exact chance given the drawn times, averaged over them),
    // and the drawn times add little variance: the fast stages' total varies by far less
    // than the slow stages' scale.
    const double slowest = stageRates_.back();
    if (!(slowest > 0))
        return 1.0;  // a stage that never ends: the network stays apart
    const auto first = static_cast<std::size_t>(
        std::find_if(stageRates_.begin(), stageRates_.end(),
                     [&](double rate) { return rate <= SlowStageFactor * slowest; }) -
        stageRates_.begin());
    if (first == 0)
        return HoldingTail(stageRates_, chance_);
    double elapsed = 0;
    for (std::size_t j = 0; j < first; ++j)
        elapsed += -std::log(stream.Open()) / stageRates_[j];
    if (elapsed >= 1)
        return 1.0;
    slowRates_.clear();
    for (std::size_t j = first; j < stageRates_.size(); ++j)
        slowRates_.push_back(stageRates_[j] * (1 - elapsed));  // over the time left, as over 1
    return HoldingTail(slowRates_, chance_);
}

double Drawer::Crude(SampleStream& stream)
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
double Drawer::Turnip(SampleStream& stream)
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
    return SplitHoldingTail(stream);
}
