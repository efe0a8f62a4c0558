#include "exact/Analyses.h"

#include <algorithm>

#include "exact/ExactReliability.h"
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
    const Bounds base = Evaluate(net, control);
    std::vector<LinkImportance> importances;
    Network changed = net;
    for (std::uint32_t e = 0; e < net.links.size(); ++e) {
        const Link original = net.links[e];
        changed.links[e] = MakeLink(original.u, original.v, 1);
        const Bounds works = Evaluate(changed, control);
        changed.links[e] = MakeLink(original.u, original.v, 0);
        const Bounds absent = Evaluate(changed, control);
        changed.links[e] = original;
        importances.push_back({e, Difference(works, absent), Difference(works, base),
                               absent.rHigh == 0 && works.rLow > 0});
    }
    std::stable_sort(importances.begin(), importances.end(),
                     [](const LinkImportance& a, const LinkImportance& b) {
                         if (a.bridge != b.bridge)
                             return a.bridge;
                         return a.importance > b.importance;
                     });
    return importances;
}
