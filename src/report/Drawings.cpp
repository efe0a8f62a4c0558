/*
 * Prepares what a drawing of a network shows: coordinates, colours, labels and notes. Importances
 * go through ScaleImportances, which has LogShares turn them into shares from 0 to 1, the range
 * ShareColour blends over. MapPoints places the sites independently of that, and ApartNote words
 * the reason for a reliability of 0. Nothing is kept between calls.
 */
#include "report/Drawings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Blends linearly from grey at share 0 to red at share 1; 0.5 gives "#ca7373". The share must lie
// in 0 to 1, so that each channel fits the two hex digits the buffer has room for.
std::string ShareColour(double share)
{
    const auto channel = [share](double from, double to) {
        return static_cast<int>(std::lround(from + (to - from) * share));
    };
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", channel(190, 214), channel(190, 39),
                  channel(190, 40));
    return colour;
}

// Places each value on a logarithmic scale between the smallest positive value and the largest.
// For 0, 1e-4, 1e-2 and 1 the shares are 0, 0, 0.5 and 1. Equal positive values all get 1, which
// avoids dividing by zero; without a positive value, low and high are both 0.
std::vector<double> LogShares(const std::vector<double>& values, double& low, double& high)
{
    high = 0;
    for (double v : values)
        high = std::max(high, v);
    low = high;
    for (double v : values)
        if (v > 0)
            low = std::min(low, v);
    // The scale spans at most twelve decades, so one tiny value cannot squeeze the others together
    // near 1; smaller values are raised to low and get share 0.
    low = std::max(low, high * 1e-12);
    std::vector<double> shares;
    for (double v : values) {
        if (!(v > 0))
            shares.push_back(0);
        else if (high == low)
            shares.push_back(1);
        else
            shares.push_back((std::log10(std::max(v, low)) - std::log10(low)) /
                             (std::log10(high) - std::log10(low)));
    }
    return shares;
}

// A site with a NaN coordinate counts as unplaced. The result is indexed by site, or empty when no
// site is placed.
std::vector<std::pair<double, double>> MapPoints(const NamedNetwork& named)
{
    const auto& map = named.positions;
    const auto known = [](const std::pair<double, double>& at) {
        return !std::isnan(at.first) && !std::isnan(at.second);
    };
    double left = HUGE_VAL, right = -HUGE_VAL, bottom = HUGE_VAL, top = -HUGE_VAL;
    for (const auto& at : map)
        if (known(at)) {
            left = std::min(left, at.first);
            right = std::max(right, at.first);
            bottom = std::min(bottom, at.second);
            top = std::max(top, at.second);
        }
    // The infinite starting limits are still crossed only when no site had a position.
    if (left > right)
        return {};
    // One scale for both axes keeps the map's proportions, with its longer side 1000 long.
    // Coinciding positions have span 0 and keep scale 1.
    const double span = std::max(right - left, top - bottom);
    const double scale = span > 0 ? 1000 / span : 1;
    std::vector<std::pair<double, double>> points(map.size());
    for (std::size_t x = 0; x < map.size(); ++x)
        if (known(map[x]))
            points[x] = {(map[x].first - left) * scale, (map[x].second - bottom) * scale};
    // An unplaced site goes 40 below the mean of its placed neighbours: between (0, 0) and (1000,
    // 400) it lands at (500, 160). Estimated positions are never averaged in, so the order of
    // links does not matter. Sites without placed neighbours line up at y = -80, 120 apart.
    std::vector<std::pair<double, double>> sums(map.size(), {0, 0});
    std::vector<int> counts(map.size(), 0);
    for (const Link& link : named.network.links)
        for (const auto& [from, to] : {std::pair{link.u, link.v}, std::pair{link.v, link.u}})
            if (known(map[from]) && !known(map[to])) {
                sums[to].first += points[from].first;
                sums[to].second += points[from].second;
                ++counts[to];
            }
    double row = 0;
    for (std::size_t x = 0; x < map.size(); ++x)
        if (!known(map[x]))
            points[x] = counts[x] > 0
                            ? std::pair{sums[x].first / counts[x], sums[x].second / counts[x] - 40}
                            : std::pair{(row++) * 120, -80.0};
    return points;
}

std::string ImportanceLabel(double value)
{
    char label[32];
    std::snprintf(label, sizeof label, "%.2e", value);
    return label;
}

ImportanceScale ScaleImportances(const Network& net, const std::vector<LinkImportance>& links,
                                 const std::vector<SiteImportance>& sites)
{
    ImportanceScale scale;
    // Links missing from the list keep importance 0 and therefore share 0.
    scale.linkValue.assign(net.links.size(), 0);
    for (const LinkImportance& i : links)
        scale.linkValue[i.link] = i.importance;
    scale.linkShare = LogShares(scale.linkValue, scale.linkLow, scale.linkHigh);
    scale.siteShare.assign(net.vertexCount, 0);
    if (!sites.empty()) {
        std::vector<double> siteValue(net.vertexCount, 0);
        for (const SiteImportance& i : sites)
            siteValue[i.site] = i.importance;
        scale.siteShare = LogShares(siteValue, scale.siteLow, scale.siteHigh);
    }
    return scale;
}

std::optional<double> CommonLinkReliability(const Network& net)
{
    if (net.links.empty() || !std::all_of(net.links.begin(), net.links.end(),
                                          [&net](const Link& l) { return l.p == net.links[0].p; }))
        return std::nullopt;
    return net.links[0].p;
}

// "the terminals lie in 2 parts: a, b | c": the terminals of each part that holds some, a
// few of each.
std::string TerminalsApartText(const NamedNetwork& named,
                               const std::vector<std::vector<std::uint32_t>>& parts)
{
    constexpr std::size_t Listed = 10;
    std::string text = "the terminals lie in " + std::to_string(parts.size()) + " parts: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string list;
        // Counts every terminal of the part, also those past the limit, which is how the ellipsis
        // below knows that some were left out.
        std::size_t shown = 0;
        for (std::uint32_t x : parts[i])
            if (named.network.sites[x].terminal && shown++ < Listed)
                list += (list.empty() ? "" : ", ") + named.names[x];
        text += (i == 0 ? "" : " | ") + list + (shown > Listed ? ", ..." : "");
    }
    return text;
}

std::optional<std::string> ApartNote(const NamedNetwork& named)
{
    const Network& net = named.network;
    std::vector<std::vector<std::uint32_t>> parts = ConnectedParts(WorkingLinks(net));
    if (!AllTerminal(net)) {
        // Parts without a terminal have no effect on R here, so only those holding one count.
        std::erase_if(parts, [&net](const std::vector<std::uint32_t>& part) {
            return std::none_of(part.begin(), part.end(),
                                [&net](std::uint32_t x) { return net.sites[x].terminal; });
        });
        if (parts.size() <= 1)
            return std::nullopt;
        return TerminalsApartText(named, parts) + ": R is 0";
    }
    if (parts.size() <= 1)
        return std::nullopt;
    return "the network is not connected (" + std::to_string(parts.size()) +
           " parts): its reliability is 0; --component largest analyses its largest part";
}

double Nines(double unreliability)
{
    // No failure probability left means infinitely many nines, which callers must expect.
    if (unreliability <= 0)
        return HUGE_VAL;
    // A floor: R = 0.999989 has 4.9 nines, not 5. The slack keeps R = 0.99999, whose 1 - R
    // is 1e-5 within a rounding, at 5. 1 - R = 1 is no nine: 0, not -0.
    return std::max(0.0, std::floor(-std::log10(unreliability) * 10 + 1e-6) / 10);
}
