#include "exact/Analyses.h"

#include <algorithm>
#include <numeric>

#include "exact/ExactReliability.h"
#include "exact/FrontierEngine.h"
#include "platform/Errors.h"

namespace {

Bounds Evaluate(const Network& net, const RunControl& control)
{
    ExactReport report;
    const EngineResult result = ExactReliability(net, EngineChoice::Auto, control, report);
    if (result.interrupted)
        throw AppError("stopped before the calculation ended");
    return result.value;
}

// a.R - b.R for a.R >= b.R, from whichever of R and 1 - R holds more digits.
double Difference(const Bounds& a, const Bounds& b)
{
    if (b.uLow < 0.5)
        return b.uLow - a.uLow;
    return a.rLow - b.rLow;
}

// R >= requirement, decided on 1 - R where that holds the digits (1 - requirement is
// exact from 0.5 up), so that a requirement of 1 is met at p = 1 only.
bool Reaches(const Bounds& value, double requirement)
{
    if (requirement >= 0.5)
        return value.uHigh <= 1 - requirement;
    return value.rLow >= requirement;
}

// Without link e (and the links that never work) the network falls apart, while it holds
// together with it.
bool IsBridge(const Network& net, std::uint32_t e)
{
    if (net.links[e].p == 0 || net.links[e].u == net.links[e].v)
        return false;
    Network without;
    without.vertexCount = net.vertexCount;
    for (std::uint32_t k = 0; k < net.links.size(); ++k)
        if (k != e && net.links[k].p > 0)
            without.links.push_back(net.links[k]);
    if (ConnectedParts(without).size() == 1)
        return false;
    without.links.push_back(net.links[e]);
    return ConnectedParts(without).size() == 1;
}

}  // namespace

Network WithEveryLinkAt(const Network& net, double p)
{
    Network changed = net;
    for (Link& link : changed.links)
        link = MakeLink(link.u, link.v, p);
    return changed;
}

std::vector<CurvePoint> ReliabilityCurve(const Network& net, double from, double to, int points,
                                         const RunControl& control)
{
    std::vector<CurvePoint> curve;
    for (int i = 0; i < points; ++i) {
        const double p = points == 1 ? from : from + (to - from) * i / (points - 1);
        curve.push_back({p, Evaluate(WithEveryLinkAt(net, p), control)});
    }
    return curve;
}

Threshold ThresholdReliability(const Network& net, double requirement, const RunControl& control)
{
    if (!(requirement > 0 && requirement <= 1))
        throw RangeError("the requirement must lie above 0 and at most 1");
    Threshold result{1, Evaluate(WithEveryLinkAt(net, 1), control), 1};
    if (!Reaches(result.value, requirement))
        throw RangeError(
            "no link reliability reaches the requirement: the network is not connected");
    double low = 0;  // R(low) < requirement, or low = 0
    double high = 1;
    while (high - low > 1e-9) {
        const double middle = low + (high - low) / 2;
        const Bounds value = Evaluate(WithEveryLinkAt(net, middle), control);
        ++result.evaluations;
        if (Reaches(value, requirement)) {
            high = middle;
            result.value = value;
        } else {
            low = middle;
        }
    }
    result.p = high;
    if (high == 1)
        result.value = Evaluate(WithEveryLinkAt(net, 1), control);
    return result;
}

std::vector<LinkImportance> LinkImportances(const Network& net, const RunControl& control)
{
    std::vector<LinkImportance> importances;
    // One forward and one backward sweep give every derivative at once; where the
    // frontier is too wide for them, two evaluations a link.
    bool swept = false;
    if (net.vertexCount >= 2 && ConnectedParts(net).size() == 1) {
        // A bridge b multiplies R by p_b: its importance is R / p_b, and the others' are
        // those of the network with the bridges contracted, times the bridges' p.
        std::vector<bool> bridge(net.links.size());
        for (std::uint32_t e = 0; e < net.links.size(); ++e)
            bridge[e] = IsBridge(net, e);
        VertexSets sets(net.vertexCount);
        double bridges = 1;
        for (std::uint32_t e = 0; e < net.links.size(); ++e)
            if (bridge[e]) {
                sets.Join(net.links[e].u, net.links[e].v);
                bridges *= net.links[e].p;
            }
        std::vector<std::uint32_t> number(net.vertexCount, 0);
        Network core;
        for (std::uint32_t x = 0; x < net.vertexCount; ++x)
            if (sets.Find(x) == x)
                number[x] = core.vertexCount++;
        std::vector<std::uint32_t> coreLink(net.links.size(), 0);
        for (std::uint32_t e = 0; e < net.links.size(); ++e)
            if (!bridge[e]) {
                coreLink[e] = static_cast<std::uint32_t>(core.links.size());
                core.links.push_back(Link{number[sets.Find(net.links[e].u)],
                                          number[sets.Find(net.links[e].v)], net.links[e].p,
                                          net.links[e].q});
            }
        try {
            std::vector<double> derivative(core.links.size(), 0.0);
            double coreReliability = 1;
            if (core.vertexCount >= 2) {
                const FrontierPlan plan = PlanFrontier(core);
                derivative = FrontierImportances(core, plan, control);
                coreReliability = Evaluate(core, control).rLow;
            }
            for (std::uint32_t e = 0; e < net.links.size(); ++e) {
                const double value = bridge[e] ? bridges / net.links[e].p * coreReliability
                                               : bridges * derivative[coreLink[e]];
                importances.push_back({e, value, value * net.links[e].q, bridge[e]});
            }
            swept = true;
        } catch (const RangeError&) {
            importances.clear();  // too wide, or the layers outgrew the memory
        }
    }
    if (!swept) {
        const Bounds base = Evaluate(net, control);
        Network changed = net;
        for (std::uint32_t e = 0; e < net.links.size(); ++e) {
            const Link original = net.links[e];
            changed.links[e] = MakeLink(original.u, original.v, 1);
            const Bounds works = Evaluate(changed, control);
            changed.links[e] = MakeLink(original.u, original.v, 0);
            const Bounds absent = Evaluate(changed, control);
            changed.links[e] = original;
            importances.push_back(
                {e, Difference(works, absent), Difference(works, base), IsBridge(net, e)});
        }
    }
    std::stable_sort(importances.begin(), importances.end(),
                     [](const LinkImportance& a, const LinkImportance& b) {
                         if (a.bridge != b.bridge)
                             return a.bridge;
                         return a.importance > b.importance;
                     });
    return importances;
}
