#include "estimate/Samplers.h"

#include <algorithm>
#include <cmath>

std::string SamplerName(Sampler sampler)
{
    return sampler == Sampler::Crude ? "crude" : sampler == Sampler::Cuts ? "cuts" : "turnip";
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

Drawer::Drawer(const Network& net, Sampler sampler, const CutMixture* mixture)
    : net_(net),
      sampler_(sampler),
      sited_(!AllTerminal(net)),
      mixture_(mixture),
      held_(net.vertexCount, 0),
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
    if (sited_) {
        terminals_ = TerminalCount(net);
        for (const Site& site : net.sites)
            siteRates_.push_back(site.q > 0 ? RepairRate(Link{0, 0, site.p, site.q}) : 0.0);
    }
}

double SplitHoldingTail(const std::vector<double>& stageRates, SampleStream& stream,
                        std::vector<double>& slowRates, std::vector<double>& chance)
{
    // The stages' rates only fall. Those far above the last rate pass in a sliver of time
    // each, yet uniformization would step through them at the highest rate: their times are
    // drawn instead, and the chance computed for the slow stages in the time left. The
    // estimate stays unbiased (the exact chance given the drawn times, averaged over them),
    // and the drawn times add little variance: the fast stages' total varies by far less
    // than the slow stages' scale.
    const double slowest = stageRates.back();
    if (!(slowest > 0))
        return 1.0;  // a stage that never ends: the network stays apart
    const auto first = static_cast<std::size_t>(
        std::find_if(stageRates.begin(), stageRates.end(),
                     [&](double rate) { return rate <= SlowStageFactor * slowest; }) -
        stageRates.begin());
    if (first == 0)
        return HoldingTail(stageRates, chance);
    double elapsed = 0;
    for (std::size_t j = 0; j < first; ++j)
        elapsed += -std::log(stream.Open()) / stageRates[j];
    if (elapsed >= 1)
        return 1.0;
    slowRates.clear();
    for (std::size_t j = first; j < stageRates.size(); ++j)
        slowRates.push_back(stageRates[j] * (1 - elapsed));  // over the time left, as over 1
    return HoldingTail(slowRates, chance);
}

double Drawer::SplitHoldingTail(SampleStream& stream)
{
    return ::SplitHoldingTail(stageRates_, stream, slowRates_, chance_);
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
        MergeComponents(net_.links[e].u, net_.links[e].v, total);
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

double Drawer::SitedCrude(SampleStream& stream)
{
    components_.Reset();
    up_.resize(net_.vertexCount);
    for (std::uint32_t x = 0; x < net_.vertexCount; ++x)
        up_[x] = net_.sites[x].q == 0 || stream.Open() < net_.sites[x].p;
    for (const Link& link : net_.links)
        if (stream.Open() < link.p && up_[link.u] && up_[link.v])
            components_.Join(link.u, link.v);
    std::uint32_t root = net_.vertexCount;
    for (std::uint32_t x = 0; x < net_.vertexCount; ++x) {
        if (!net_.sites[x].terminal)
            continue;
        if (!up_[x] || (root != net_.vertexCount && components_.Find(x) != root))
            return 1.0;
        root = components_.Find(x);
    }
    return 0.0;
}

void Drawer::MergeComponents(std::uint32_t x, std::uint32_t y, double& total)
{
    std::uint32_t a = component_[x];
    std::uint32_t b = component_[y];
    if (a == b)
        return;
    if (members_[a].size() > members_[b].size())
        std::swap(a, b);
    for (const std::uint32_t v : members_[a])
        for (const std::uint32_t k : incident_[v]) {
            if (alive_[k] == 0)
                continue;
            const Link& link = net_.links[k];
            if (component_[link.u == v ? link.v : link.u] == b) {
                alive_[k] = 0;
                total -= rates_[k];
            }
        }
    for (const std::uint32_t v : members_[a]) {
        component_[v] = b;
        members_[b].push_back(v);
    }
    members_[a].clear();
    held_[b] += held_[a];
}

// The merge process over links and sites: elements appear in the order of exponential
// times with rates -ln q. A stage lasts until the next element that can still change the
// state: a site not yet repaired, or a link not yet seen whose ends lie in two components
// (a site not yet repaired is a component of its own). A link seen while an end is down
// joins its ends when that end is repaired. The process ends once the terminals are all
// repaired and in one component.
double Drawer::SitedTurnip(SampleStream& stream)
{
    const std::size_t m = net_.links.size();
    const std::uint32_t n = net_.vertexCount;
    order_.clear();
    for (std::uint32_t e = 0; e < m; ++e)
        order_.push_back({rates_[e] > 0 ? -std::log(stream.Open()) / rates_[e] : HUGE_VAL, e});
    double total = 0;
    std::uint32_t down = 0;  // terminals not yet repaired
    up_.resize(n);
    held_.assign(n, 0);
    for (std::uint32_t x = 0; x < n; ++x) {
        const Site& site = net_.sites[x];
        up_[x] = site.q == 0;
        component_[x] = x;
        members_[x].assign(1, x);
        held_[x] = site.terminal && up_[x];
        down += site.terminal && !up_[x];
        if (!up_[x]) {
            const double rate = siteRates_[x];
            order_.push_back({rate > 0 ? -std::log(stream.Open()) / rate : HUGE_VAL,
                              static_cast<std::uint32_t>(m + x)});
            total += rate;
        }
    }
    std::sort(order_.begin(), order_.end());
    alive_.assign(m, 1);
    seen_.assign(m, 0);
    for (std::uint32_t e = 0; e < m; ++e) {
        alive_[e] = net_.links[e].u != net_.links[e].v;
        total += alive_[e] ? rates_[e] : 0.0;
    }
    double summed = total;
    stageRates_.clear();
    const auto joined = [&](std::uint32_t x) {
        return down == 0 && held_[component_[x]] == terminals_;
    };
    bool done = false;
    for (const auto& [time, element] : order_) {
        if (element < m) {
            const std::uint32_t e = element;
            if (!alive_[e])
                continue;
            stageRates_.push_back(total);
            alive_[e] = 0;
            seen_[e] = 1;
            total -= rates_[e];
            const Link& link = net_.links[e];
            if (up_[link.u] && up_[link.v]) {
                MergeComponents(link.u, link.v, total);
                done = joined(link.u);
            }
        } else {
            const std::uint32_t x = element - static_cast<std::uint32_t>(m);
            stageRates_.push_back(total);
            total -= siteRates_[x];
            up_[x] = 1;
            down -= net_.sites[x].terminal;
            held_[component_[x]] += net_.sites[x].terminal;
            for (const std::uint32_t k : incident_[x]) {
                const Link& link = net_.links[k];
                const std::uint32_t y = link.u == x ? link.v : link.u;
                if (seen_[k] && up_[y])
                    MergeComponents(x, y, total);
            }
            done = joined(x);
        }
        if (done)
            break;
        // Subtraction loses digits once most of the rate is gone: sum afresh then.
        if (total < summed / 64) {
            total = 0;
            for (std::uint32_t k = 0; k < m; ++k)
                total += alive_[k] != 0 ? rates_[k] : 0.0;
            for (std::uint32_t x = 0; x < n; ++x)
                total += up_[x] ? 0.0 : siteRates_[x];
            summed = total;
        }
    }
    return SplitHoldingTail(stream);
}

double Drawer::Cuts(SampleStream& stream)
{
    const CutMixture& mixture = *mixture_;
    const auto m = static_cast<std::uint32_t>(net_.links.size());
    down_.resize(m + net_.vertexCount, 0);
    for (const std::uint32_t x : downs_)
        down_[x] = 0;
    downs_.clear();
    const auto fail = [&](std::uint32_t x) {
        down_[x] = 1;
        downs_.push_back(x);
    };
    // A cut of the family failed, or the network as it is.
    if (stream.Open() >= DefensiveShare) {
        const double u = stream.Open();
        const auto c = static_cast<std::size_t>(
            std::upper_bound(mixture.cumulative.begin(), mixture.cumulative.end() - 1, u) -
            mixture.cumulative.begin());
        for (const std::uint32_t x : mixture.members[c])
            fail(x);
    }
    if (sited_)
        for (std::uint32_t x = 0; x < net_.vertexCount; ++x)
            if (down_[m + x] == 0 && net_.sites[x].q > 0 && stream.Open() >= net_.sites[x].p)
                fail(m + x);
    for (std::uint32_t e = 0; e < m; ++e)
        if (down_[e] == 0 && stream.Open() >= net_.links[e].p)
            fail(e);
    components_.Reset();
    std::uint32_t parts = net_.vertexCount;
    const auto up = [&](std::uint32_t x) { return !sited_ || down_[m + x] == 0; };
    for (std::uint32_t e = 0; e < m; ++e) {
        const Link& link = net_.links[e];
        if (down_[e] != 0 || !up(link.u) || !up(link.v))
            continue;
        const std::uint32_t a = components_.Find(link.u);
        const std::uint32_t b = components_.Find(link.v);
        if (a != b) {
            components_.Join(a, b);
            --parts;
        }
    }
    bool apart = parts > 1;
    if (sited_) {
        apart = false;
        std::uint32_t root = net_.vertexCount;
        for (std::uint32_t x = 0; x < net_.vertexCount && !apart; ++x) {
            if (!net_.sites[x].terminal)
                continue;
            apart = !up(x) || (root != net_.vertexCount && components_.Find(x) != root);
            root = components_.Find(x);
        }
    }
    if (!apart)
        return 0.0;
    std::uint32_t failed = 0;  // cuts of the family down in this draw
    for (const std::uint32_t x : downs_)
        for (const std::uint32_t c : mixture.firstOf[x])
            failed += std::all_of(mixture.members[c].begin(), mixture.members[c].end(),
                                  [&](std::uint32_t y) { return down_[y] != 0; });
    return mixture.total /
           ((1 - DefensiveShare) * failed + DefensiveShare * mixture.total);
}
