#include "estimate/CutMixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "exact/Cuts.h"
#include "exact/ExactReliability.h"

namespace {

constexpr std::uint32_t Nobody = UINT32_MAX;

// The nearest sites of a terminal, within at most two links, and no other terminal
// among them: the ball the local check runs on.
constexpr int BallRadius = 2;
constexpr std::size_t MaxBallLinks = 40;

// The family grows at most this many sizes beyond the smallest.
constexpr std::size_t MaxExtraSizes = 5;

// Per size, the sum of the cuts' chances.
std::vector<double> MassBySize(const CutTable& table)
{
    std::vector<double> mass;
    for (const MinimalCut& cut : table.cuts) {
        const std::size_t size = CutSize(cut);
        if (mass.size() <= size)
            mass.resize(size + 1, 0.0);
        mass[size] += cut.probability;
    }
    return mass;
}

// The mass of the sizes beyond the largest looked for, extrapolated as a geometric series
// from the last two sizes: infinite when it does not fall, 0 when the last size is empty
// (nothing to extrapolate from; the local check covers what is near the terminals).
double MassBeyond(const std::vector<double>& mass, std::size_t smallest, std::size_t largest)
{
    if (largest <= smallest || largest >= mass.size() || !(mass[largest] > 0))
        return 0;
    const double before = mass[largest - 1];
    if (!(before > 0))
        return 0;
    const double ratio = mass[largest] / before;
    return ratio < 1 ? mass[largest] * ratio / (1 - ratio) : HUGE_VAL;
}

// The ball around t: the sites within radius links, the links among them and those leaving
// them, as a small network whose leaving links end at one perfect terminal; sites and links
// hold the elements' places in net (links, then sites). False when it holds another terminal
// or more than MaxBallLinks links.
bool Ball(const Network& net, const std::vector<std::vector<std::uint32_t>>& incident,
          std::uint32_t t, int radius, Network& ball, std::vector<std::uint32_t>& elements,
          std::vector<std::uint32_t>& placeOf)
{
    std::vector<std::uint32_t> sites{t};
    placeOf[t] = 0;
    bool fits = true;
    for (std::size_t from = 0, depth = 0; depth < static_cast<std::size_t>(radius); ++depth) {
        const std::size_t to = sites.size();
        for (std::size_t i = from; i < to; ++i)
            for (const std::uint32_t e : incident[sites[i]]) {
                const Link& link = net.links[e];
                const std::uint32_t w = link.u == sites[i] ? link.v : link.u;
                if (placeOf[w] == Nobody) {
                    placeOf[w] = static_cast<std::uint32_t>(sites.size());
                    sites.push_back(w);
                    fits = fits && !net.sites[w].terminal;
                }
            }
        from = to;
    }
    const auto outside = static_cast<std::uint32_t>(sites.size());
    const auto m = static_cast<std::uint32_t>(net.links.size());
    ball = Network{outside + 1, {}, {}};
    elements.clear();
    for (std::uint32_t i = 0; i < outside; ++i) {
        Site site = net.sites[sites[i]];
        site.terminal = i == 0;
        ball.sites.push_back(site);
        elements.push_back(m + sites[i]);
        for (const std::uint32_t e : incident[sites[i]]) {
            const Link& link = net.links[e];
            const std::uint32_t a = placeOf[link.u];
            const std::uint32_t b = placeOf[link.v];
            // Each link once: at its end of the lower place, or where it leaves.
            if (a != Nobody && b != Nobody && std::max(a, b) != i)
                continue;
            if (a != Nobody && b != Nobody && a == b)
                continue;
            ball.links.push_back(Link{a == Nobody ? outside : a, b == Nobody ? outside : b,
                                      link.p, link.q});
            elements.push_back(e);
        }
    }
    ball.sites.push_back(Site{});
    for (const std::uint32_t x : sites)
        placeOf[x] = Nobody;
    return fits && ball.links.size() <= MaxBallLinks;
}

// The chance that a terminal is cut off near itself through no cut of the family, summed over
// the terminals: for each, the exact chance that it cannot leave its ball less the family's
// cuts that lie inside the ball (those are held). The ball shrinks until it holds no other
// terminal and few links; a terminal next to another has none (its own site is a cut).
double LocalMassOutside(const Network& net, const std::vector<MinimalCut>& cuts,
                        const RunControl& control)
{
    if (AllTerminal(net))
        return 0;
    std::vector<std::vector<std::uint32_t>> incident(net.vertexCount);
    for (std::uint32_t e = 0; e < net.links.size(); ++e)
        if (net.links[e].u != net.links[e].v) {
            incident[net.links[e].u].push_back(e);
            incident[net.links[e].v].push_back(e);
        }
    const auto m = static_cast<std::uint32_t>(net.links.size());
    std::vector<std::uint32_t> placeOf(net.vertexCount, Nobody);
    std::vector<char> inBall(m + net.vertexCount, 0);
    std::vector<std::uint32_t> elements;
    Network ball;
    double outside = 0;
    for (std::uint32_t t = 0; t < net.vertexCount; ++t) {
        if (!net.sites[t].terminal)
            continue;
        int radius = BallRadius;
        while (radius > 0 && !Ball(net, incident, t, radius, ball, elements, placeOf))
            --radius;
        if (radius == 0)
            continue;
        ExactReport report;
        const EngineResult result = ExactReliability(ball, EngineChoice::Auto, control, report);
        if (!result.exact)
            continue;
        for (const std::uint32_t x : elements)
            inBall[x] = 1;
        double held = 0;
        for (const MinimalCut& cut : cuts) {
            const bool inside =
                std::all_of(cut.links.begin(), cut.links.end(),
                            [&](std::uint32_t e) { return inBall[e] != 0; }) &&
                std::all_of(cut.sites.begin(), cut.sites.end(),
                            [&](std::uint32_t x) { return inBall[m + x] != 0; });
            held += inside ? cut.probability : 0.0;
        }
        for (const std::uint32_t x : elements)
            inBall[x] = 0;
        outside += std::max(0.0, result.value.uLow - held);
    }
    return outside;
}

}  // namespace

CutMixture PlanCutMixture(const Network& net, const RunControl& control)
{
    const auto start = std::chrono::steady_clock::now();
    RunControl limited = control;
    limited.progress = nullptr;
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(MixtureCutSeconds));
    limited.deadline = control.deadline ? std::min(*control.deadline, end) : end;
    CutTable table = MinimalCuts(net, 0, limited);
    // Further sizes while the mass beyond the family is a share worth sampling for, each
    // size taken only when found whole (within half the time left).
    while (!table.interrupted && table.smallest > 0 && table.cuts.size() < MaxMixtureCuts) {
        const std::vector<double> mass = MassBySize(table);
        double total = 0;
        for (const double m : mass)
            total += m;
        // Done when the mass beyond is small, or when it does not fall with the size: then
        // no size holds it.
        const double beyond = MassBeyond(mass, table.smallest, table.maxSize);
        if (beyond <= MaxUnseenShare * total || !std::isfinite(beyond) ||
            table.maxSize >= table.smallest + MaxExtraSizes)
            break;
        const auto now = std::chrono::steady_clock::now();
        RunControl half = limited;
        half.deadline = now + (*limited.deadline - now) / 2;
        CutTable larger = MinimalCuts(net, table.maxSize + 1, half);
        if (larger.interrupted || StopRequested(limited))
            break;
        table = std::move(larger);
    }
    CutMixture mixture;
    mixture.complete = !table.interrupted;
    mixture.smallest = static_cast<std::uint32_t>(table.smallest);
    mixture.largest = static_cast<std::uint32_t>(table.maxSize);
    const std::vector<double> mass = MassBySize(table);
    mixture.unseen =
        mixture.complete ? MassBeyond(mass, table.smallest, table.maxSize) : std::nan("");
    if (!table.cuts.empty() && std::isfinite(mixture.unseen))
        mixture.unseen += LocalMassOutside(net, table.cuts, limited);
    // The most probable first, so that a family cut to size keeps the likeliest.
    std::stable_sort(table.cuts.begin(), table.cuts.end(),
                     [](const MinimalCut& a, const MinimalCut& b) {
                         return a.probability > b.probability;
                     });
    if (table.cuts.size() > MaxMixtureCuts) {
        table.cuts.resize(MaxMixtureCuts);
        mixture.complete = false;
        mixture.unseen = std::nan("");
    }
    const auto m = static_cast<std::uint32_t>(net.links.size());
    mixture.firstOf.assign(m + net.vertexCount, {});
    CompensatedSum total;
    for (const MinimalCut& cut : table.cuts) {
        if (!(cut.probability > 0))
            continue;
        std::vector<std::uint32_t> members = cut.links;
        for (const std::uint32_t x : cut.sites)
            members.push_back(m + x);
        const auto index = static_cast<std::uint32_t>(mixture.members.size());
        mixture.firstOf[members.front()].push_back(index);
        mixture.members.push_back(std::move(members));
        total.Add(cut.probability);
        mixture.cumulative.push_back(total.Value());
    }
    mixture.total = total.Value();
    for (double& c : mixture.cumulative)
        c /= mixture.total;
    if (!mixture.cumulative.empty())
        mixture.cumulative.back() = 1;
    return mixture;
}
