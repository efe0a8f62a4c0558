/*
 * Turns a network into one HTML page in two stages. GatherReport solves the network, runs the
 * analyses its result allows and stores everything in a ReportData; ReportPage then joins the
 * texts of the section builders, which read that struct and change nothing in it. An empty result
 * in the struct tells a builder that an analysis was left out or found nothing, and the builder
 * then gives a reason or drops its section. A stop leaves the struct partly filled with stopped
 * set, so a caller has to look at that flag before taking the figures as complete.
 */
#include "report/Report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/Conversions.h"
#include "platform/Errors.h"
#include "platform/Version.h"
#include "plot/PlotModule.h"
#include "report/Drawings.h"

namespace {

// Text safe inside HTML elements and attribute values.
std::string Html(const std::string& text)
{
    // Works in one pass over the input, so the ampersand of a replacement is not escaped again. It
    // has to be applied exactly once to a text: "<" becomes "&lt;", and a second call would make
    // that "&amp;lt;", which a browser shows as "&lt;". Bytes outside the five characters pass
    // through unchanged, which keeps UTF-8 names whole for a page that declares that charset.
    std::string safe;
    for (char c : text) {
        switch (c) {
        case '&':
            safe += "&amp;";
            break;
        case '<':
            safe += "&lt;";
            break;
        case '>':
            safe += "&gt;";
            break;
        case '"':
            safe += "&quot;";
            break;
        case '\'':
            safe += "&#39;";
            break;
        default:
            safe += c;
        }
    }
    return safe;
}

// text with its first letter a capital, as a sentence starts.
std::string Capitalised(std::string text)
{
    // An empty text has no first character to change. The cast to unsigned char is needed because
    // std::toupper is undefined for a negative value, which a plain char can hold for a byte of a
    // non-ASCII letter.
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// One number through a printf format. The format must hold exactly one conversion for a double,
// and a literal percent sign is written twice: "%g %% interval" with 95 gives "95 % interval". A
// result longer than 63 characters is cut, not overrun, so long wording belongs outside the
// format.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A downtime in one format: minutes below an hour, else hours and minutes ("70 h 03 min").
std::string DowntimeText(double minutes)
{
    // Two significant digits keep a tiny downtime visible where one decimal would print 0.0:
    // 0.0526 minutes becomes "0.053 min".
    if (minutes < 1)
        return Format("%.2g min", minutes);
    // The limit is 59.95 and not 60 because of the rounding to one decimal: 59.97 would print as
    // "60.0 min", whereas here it goes on to the next format and gives "1 h 00 min".
    if (minutes < 59.95)
        return Format("%.1f min", minutes);
    // Rounded to whole minutes before the split, so the minutes part stays within 0 to 59. For
    // 4203.4 minutes, whole is 4203, and 4203 / 60 and 4203 % 60 give "70 h 03 min"; rounding
    // after the split could give 60 minutes.
    const auto whole = static_cast<long long>(std::llround(minutes));
    char text[64];
    std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 60, whole % 60);
    return text;
}

// The sites that a link cuts off from the rest when it fails, the smaller side, or none when
// it is no bridge.
std::vector<std::uint32_t> CutOff(const Network& net, std::uint32_t cut)
{
    // Neighbour lists of the network without the link in question. A link with p = 0 is left out
    // too, as it can never hold two sides together. Links are skipped by index and not by their
    // ends, so a second link between the same two sites stays in and shows that the first is no
    // bridge.
    std::vector<std::vector<std::uint32_t>> next(net.vertexCount);
    for (std::uint32_t e = 0; e < net.links.size(); ++e)
        if (e != cut && net.links[e].p > 0) {
            next[net.links[e].u].push_back(net.links[e].v);
            next[net.links[e].v].push_back(net.links[e].u);
        }
    // The sites reached from one end without the link; none when the other end is reached.
    const auto side = [&](std::uint32_t from, std::uint32_t other) {
        std::vector<bool> seen(net.vertexCount, false);
        std::vector<std::uint32_t> reached{from};
        seen[from] = true;
        // A breadth-first search in which reached is both the queue and the result. It grows
        // inside the loop, so it is walked by index: push_back may move the elements and would
        // invalidate an iterator.
        for (std::size_t k = 0; k < reached.size(); ++k)
            for (std::uint32_t y : next[reached[k]]) {
                // Meeting the other end proves a second way round, so the search can end early. An
                // empty vector can stand for this answer because a completed search holds at least
                // its starting site.
                if (y == other)
                    return std::vector<std::uint32_t>();  // no bridge
                if (!seen[y]) {
                    seen[y] = true;
                    reached.push_back(y);
                }
            }
        return reached;
    };
    const Link& link = net.links[cut];
    std::vector<std::uint32_t> a = side(link.u, link.v);
    if (a.empty())
        return a;
    std::vector<std::uint32_t> b = side(link.v, link.u);
    // On a tie the side of link.u is given. In a chain of five sites A to E, cutting B - C leaves
    // {B, A} and {C, D, E}, so A and B are named as cut off. Sites that neither end reaches count
    // for neither side.
    return a.size() <= b.size() ? a : b;
}

// A few names of the sites, "A, B, C and 4 more".
std::string SomeNames(const NamedNetwork& named, const std::vector<std::uint32_t>& sites)
{
    // Seven sites give four names and "and 3 more"; exactly four give the names alone. An empty
    // list gives an empty text. The names are not escaped here, so callers pass the result through
    // Html.
    constexpr std::size_t Shown = 4;
    std::string text;
    for (std::size_t k = 0; k < sites.size() && k < Shown; ++k)
        text += (k == 0 ? "" : ", ") + named.names[sites[k]];
    if (sites.size() > Shown)
        text += " and " + std::to_string(sites.size() - Shown) + " more";
    return text;
}

// The link reliability the curve centres on: the geometric middle of the links' q, or
// nothing when every link is perfect or failed.
std::optional<double> MiddleQ(const Network& net)
{
    // The mean is taken over logarithms, so links of very different quality weigh alike: q of 0.01
    // and 0.0001 give 0.001, where the plain mean would be about 0.005. Links with q = 0 are
    // skipped because their logarithm is minus infinity and would pull the result to 0; those with
    // q = 1 cannot work at any time and say nothing of the usual quality.
    double logs = 0;
    std::size_t count = 0;
    for (const Link& link : net.links)
        if (link.q > 0 && link.q < 1) {
            logs += std::log(link.q);
            ++count;
        }
    if (count == 0)
        return std::nullopt;
    return std::exp(logs / static_cast<double>(count));
}

// The three new links between sites without one that would add most to R, at the links'
// common reliability; none, with why, where the links differ or the pairs are too many.
void Additions(ReportData& data, const RunControl& control)
{
    // Leaves either data.additions or a reason in data.noAdditions, which AdditionSection prints.
    // The checks run from cheap to costly, and the list of candidates is built only when the count
    // has passed them.
    const Network& net = data.named.network;
    const std::optional<double> common = CommonLinkReliability(net);
    if (!common) {
        data.noAdditions =
            "the links' reliabilities differ: netrel-cli augment --new-p P tries "
            "new links at the p you give";
        return;
    }
    // Counted before they are listed: a large network has billions.
    const std::uint64_t unlinked = UnlinkedPairCount(net);
    if (unlinked == 0) {
        data.noAdditions = "every two sites are linked already";
        return;
    }
    // Bounds the work, since each candidate link means a reliability of its own. The count goes
    // into the reason, so the reader sees how far the network is beyond the limit.
    if (unlinked > MaxReportCandidates) {
        data.noAdditions = std::to_string(unlinked) +
                           " pairs of sites have no link: netrel-cli augment --candidates FILE "
                           "tries the ones you list";
        return;
    }
    const std::vector<NewLink> candidates = UnlinkedPairs(net, *common);
    AugmentTable table =
        AugmentedReliabilities(net, candidates, false, control, data.named.groups);
    // Keeps the first three rows in the order the table gives them. The minimum matters when there
    // are fewer: resize(3) on a table of two rows would append an empty row, which the page would
    // show as a link.
    table.rows.resize(std::min<std::size_t>(3, table.rows.size()));
    data.additions = table.rows;
}

// One row of a two-column table.
std::string Row(const std::string& name, const std::string& value)
{
    // The name is escaped but the value goes in as HTML, so that callers can put <strong> around a
    // figure. A value that holds free text, such as an engine's name, has to be escaped by the
    // caller.
    return "<tr><th>" + Html(name) + "</th><td class=\"n\">" + value + "</td></tr>\n";
}

std::string ShapeSection(const ReportData& data)
{
    const NetworkShape& s = data.shape;
    std::string html = "<section id=\"network\">\n<h2>Network</h2>\n<table>\n";
    html += Row("sites", std::to_string(s.sites));
    html += Row("links", std::to_string(s.links));
    html += Row("parts", std::to_string(s.parts));
    html += Row("blocks", std::to_string(s.blocks));
    html += Row("bridges", std::to_string(s.bridges));
    const Network& net = data.named.network;
    // Shown only when R is about some of the sites; otherwise the number would repeat the row of
    // sites.
    if (!AllTerminal(net))
        html += Row("terminals", std::to_string(TerminalCount(net)));
    const std::optional<double> common = CommonLinkReliability(net);
    html += Row("link reliability", common ? FloatToStr(*common) : "each link its own");
    return html + "</table>\n</section>\n";
}

// Why the page leaves out what needs exact values (the reliability section says why R is
// estimated), or what does not take shared-risk groups yet.
std::string LeftOut(const ReportData& data, const std::string& what)
{
    // When the network has groups and R is also estimated, the estimate is the reason given,
    // because it alone rules the analysis out. The argument has to be a plural, as both sentences
    // go on with a plural verb.
    if (!data.named.groups.empty() && !data.solution.estimated)
        return what + " do not take shared-risk groups yet";
    return what + " need exact values, and R is estimated here";
}

std::string ReliabilitySection(const ReportData& data)
{
    const Solution& s = data.solution;
    // For an estimate these are the ends of its confidence interval, for an exact engine the ends
    // of what it proved. The rows below on nines, downtime and the requirement use them alike in
    // both cases.
    const Bounds v = ReportedBounds(data);
    const bool terminals = !AllTerminal(data.named.network);
    const bool exact = !s.estimated && s.exact.exact;
    std::string html = "<section id=\"reliability\">\n<h2>" +
                       std::string(terminals ? "Reliability of the terminals" : "Reliability") +
                       "</h2>\n<table>\n";
    const std::string what = terminals ? "R, the terminals joined" : "R, every site joined";
    // Three ways to state R: an estimate with its interval, one exact value, or two ends when the
    // engine could not close the gap. In the exact case the lower end is printed alone, since it
    // is the value.
    if (s.estimated) {
        const Estimate& e = s.estimate;
        html += Row(what + ", estimated", "<strong>" + FloatToStr(e.reliability) + "</strong>");
        html += Row(Format("%g %% interval", 100 * e.confidence),
                    FloatToStr(e.reliabilityLow) + " to " + FloatToStr(e.reliabilityHigh));
        html += Row("1 - R", Format("%.4g", e.unreliability));
    } else if (exact) {
        html += Row(what, "<strong>" + LowerEndText(v) + "</strong>");
        html += Row("1 - R", Format("%.4g", v.uLow));
    } else {
        html +=
            Row(what, "between <strong>" + LowerEndText(v) + "</strong> and " + UpperEndText(v));
        html +=
            Row("1 - R", "between " + Format("%.4g", v.uLow) + " and " + Format("%.4g", v.uHigh));
    }
    // At least this many nines and at most this much downtime: from the upper end of 1 - R.
    const double nines = Nines(v.uHigh);
    // An upper end of 0 makes the nines infinite, which gets words in place of a number. With 1 -
    // R at most 0.0002, the logarithm is 3.69 and is rounded down to 3.6 nines, and the downtime
    // is 525960 * 0.0002 = 105.2 minutes, shown as "1 h 45 min".
    html += Row("nines", std::isinf(nines) ? "every one" : Format("%.1f", nines));
    html += Row("downtime a year", DowntimeText(MinutesPerYear * v.uHigh));
    // Judged on the interval and not on a middle value: met needs the lower end at or above the
    // requirement, not met needs the upper end below it. For a requirement of 0.999, an interval
    // from 0.9985 to 0.9992 settles neither. When both ends are equal, one of the first two cases
    // must hold.
    if (data.requirement) {
        const double r = *data.requirement;
        html += Row("requirement " + FloatToStr(r), v.rLow >= r   ? std::string("met")
                                                    : v.rHigh < r ? "<strong>not met</strong>"
                                                                  : "not settled: R may lie on "
                                                                    "either side of it");
    }
    // At most one of the two is set, as GatherReport fills noThreshold only when the search for a
    // threshold throws. With neither set there is no row.
    if (data.threshold)
        html += Row("p that reaches it", Format("%.6g", *data.threshold) + ", every link");
    else if (!data.noThreshold.empty())
        html += Row("p that reaches it", "none: " + Html(data.noThreshold));
    // The time of an estimate is the sum of the exact and the sampling seconds, so what was spent
    // on exact work before sampling still shows.
    if (s.estimated)
        html += Row("engine", Html(s.estimate.engine) + " sampling, " +
                                  std::to_string(s.estimate.samples) + " samples, " +
                                  Format("%.3g", s.exactSeconds + s.samplingSeconds) + " s");
    else
        html += Row("engine", Html(s.exact.engine) + ", " + Format("%.3g", s.exactSeconds) + " s");
    html += "</table>\n";
    if (s.estimated)
        html += "<p>" + Html(Capitalised(s.note)) + ".</p>\n";
    // The flag records only that ApartNote gave a text, and the text is made again here. The
    // dereference therefore relies on data.named being the same network as when GatherReport set
    // the flag; on a changed one the optional could be empty.
    if (data.apart)
        html += "<p>" + Html(*ApartNote(data.named)) + ".</p>\n";
    return html + "</section>\n";
}

// The curve's points as a table, for a page whose curve cannot be drawn.
std::string CurveTable(const ReportData& data)
{
    // Gives the lower end of R and of 1 - R at each point, without the upper ends.
    std::string html = "<table>\n<tr><th>p, every link</th><th>R</th><th>1 - R</th></tr>\n";
    for (const CurvePoint& point : data.curve)
        html += "<tr><td class=\"n\">" + Format("%.6g", point.p) + "</td><td class=\"n\">" +
                FloatToStr(point.value.rLow) + "</td><td class=\"n\">" +
                Format("%.4g", point.value.uLow) + "</td></tr>\n";
    return html + "</table>\n";
}

std::string CurveSection(const ReportData& data)
{
    std::string html = "<section id=\"curve\">\n<h2>Reliability against link reliability</h2>\n";
    // The order of the reasons matters: a network that is apart has no curve whether R was
    // estimated or not, so that is tested first. The last text stands for the case where MiddleQ
    // found no link to centre the curve on.
    if (data.curve.empty())
        return html + "<p>No curve: " +
               Html(data.apart        ? "the network is apart, R is 0 at every p"
                    : data.solution.estimated ? LeftOut(data, "its points")
                                      : "no link has a reliability strictly between 0 "
                                        "and 1") +
               ".</p>\n</section>\n";
    // Filled by position, so a change in the order of CurvePlot's fields has to be followed here;
    // two neighbouring flags of the same type would swap without a compile error.
    CurvePlot plot{data.named.title,
                   data.curve,
                   data.requirement,
                   data.threshold,
                   false,
                   !AllTerminal(data.named.network),
                   true};
    std::string svg;
    try {
        // Only an AppError leads to the table below; another exception leaves the page unfinished
        // and goes to the caller.
        svg = DrawCurveSvgModule(plot);
    } catch (const AppError& failure) {
        // Without the plot module (a Python module installed alone), the points themselves.
        return html + "<p>The curve is not drawn (" + Html(failure.what()) +
               "); its points:</p>\n" + CurveTable(data) + "</section>\n";
    }
    // Inline: the document's own <svg> element, without the XML declaration before it.
    if (const std::size_t at = svg.find("<svg"); at != std::string::npos)
        svg.erase(0, at);
    return html + "<figure>\n" + svg +
           "\n<figcaption>Every link at the same p, on the nines scale (-log10(1 - x)); sites " +
           std::string(data.named.groups.empty() ? "keep" : "and shared-risk groups keep") +
           " their own reliability.</figcaption>\n</figure>\n</section>\n";
}

std::string ImportanceSection(const ReportData& data)
{
    if (data.solution.estimated)
        return "<section id=\"links\">\n<h2>The most important links</h2>\n<p>Not computed: " +
               Html(LeftOut(data, "importances")) + ".</p>\n</section>\n";
    const NamedNetwork& named = data.named;
    const std::size_t shown = std::min(ReportTop, data.links.size());
    std::string html =
        "<section id=\"links\">\n<h2>The " + std::to_string(shown) +
        " most important links</h2>\n<p>Importance: dR/dp, how much R gains for each unit of the "
        "link's reliability; gain: how much R gains were the link perfect. A bridge cuts the "
        "sites on its smaller side off when it fails; bridges that tie share a row.</p>\n"
        "<table>\n<tr><th>#</th><th>link</th><th>p</th><th>importance</th><th>gain</th>"
        "<th>bridge: cuts off</th></tr>\n";
    // A relative comparison, because importances can span many powers of ten: 1e-12 and 2e-12
    // differ, while two values that differ only in their last rounded digits tie. Two zeros tie as
    // well, since the test is "at most" and not "less than".
    const auto tied = [](double a, double b) {
        return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b));
    };
    for (std::size_t k = 0; k < shown;) {
        const LinkImportance& i = data.links[k];
        // Bridges of the same importance and gain, one row.
        std::size_t end = k + 1;
        // Each further row is compared with the first of the run and not with the one before it,
        // so small differences cannot add up along a long run. The links' p must be equal too, as
        // the shared row prints a single p. The run ends at the last link shown, even if the next
        // one would tie.
        while (i.bridge && end < shown && data.links[end].bridge &&
               tied(data.links[end].importance, i.importance) &&
               tied(data.links[end].gain, i.gain) &&
               named.network.links[data.links[end].link].p == named.network.links[i.link].p)
            ++end;
        std::string links;
        std::string cuts;
        // Links and the sites they cut off get their line breaks at the same places, so the lines
        // of the two cells belong together in order. CutOff searches the network anew for each
        // bridge, which stays affordable because only the links shown get here.
        for (std::size_t j = k; j < end; ++j) {
            const Link& link = named.network.links[data.links[j].link];
            links +=
                (j == k ? "" : "<br>") + Html(named.names[link.u] + " - " + named.names[link.v]);
            if (data.links[j].bridge)
                cuts += (j == k ? "" : "<br>") +
                        Html(SomeNames(named, CutOff(named.network, data.links[j].link)));
        }
        // Ranks count from 1 and end is one past the run: k = 2 with end = 5 covers indices 2, 3
        // and 4 and prints "3-5", while a single link at k = 2 prints "3".
        const std::string rank = end == k + 1 ? std::to_string(k + 1)
                                              : std::to_string(k + 1) + "-" + std::to_string(end);
        html += "<tr><td class=\"n\">" + rank + "</td><td>" + links + "</td><td class=\"n\">" +
                FloatToStr(named.network.links[i.link].p) + "</td><td class=\"n\">" +
                ImportanceLabel(i.importance) + "</td><td class=\"n\">" + ImportanceLabel(i.gain) +
                "</td><td>" + (i.bridge ? cuts : std::string("no")) + "</td></tr>\n";
        // The loop has no step of its own. The next row starts after the run just written, and
        // since end is at least k + 1 the loop moves on each time.
        k = end;
    }
    html += "</table>\n</section>\n";
    // Without site importances the whole section is dropped, heading included. The section of the
    // links is closed by then, so the HTML is complete at this return.
    if (data.sites.empty())
        return html;
    html += "<section id=\"sites\">\n<h2>The " +
            std::to_string(std::min(ReportTop, data.sites.size())) +
            " most important sites</h2>\n<table>\n<tr><th>#</th><th>site</th><th>terminal</th>"
            "<th>importance</th><th>gain</th></tr>\n";
    for (std::size_t k = 0; k < std::min(ReportTop, data.sites.size()); ++k) {
        const SiteImportance& i = data.sites[k];
        html += "<tr><td class=\"n\">" + std::to_string(k + 1) + "</td><td>" +
                Html(named.names[i.site]) + "</td><td>" +
                (named.network.sites[i.site].terminal ? "yes" : "no") + "</td><td class=\"n\">" +
                ImportanceLabel(i.importance) + "</td><td class=\"n\">" + ImportanceLabel(i.gain) +
                "</td></tr>\n";
    }
    return html + "</table>\n</section>\n";
}

// The shared-risk groups that matter most, when the network has groups.
std::string GroupSection(const ReportData& data)
{
    const NamedNetwork& named = data.named;
    // A network without groups gets no section at all, whereas one whose groups were not analysed
    // gets the heading and the reason, so that the gap is visible.
    if (named.groups.empty())
        return {};
    std::string html = "<section id=\"groups\">\n<h2>Shared-risk groups</h2>\n";
    if (data.groups.empty())
        return html + "<p>Not computed: " + Html(LeftOut(data, "their importances")) +
               ".</p>\n</section>\n";
    const std::size_t shown = std::min(ReportTop, data.groups.size());
    html += "<p>The " + std::to_string(shown) + " of " + std::to_string(named.groups.size()) +
            " groups that matter most: links and sites that fail together. Importance: R with "
            "the group never failing minus R with it failed; gain: how much R gains were it "
            "never to fail.</p>\n<table>\n<tr><th>#</th><th>group</th><th>p</th><th>links</th>"
            "<th>sites</th><th>importance</th><th>gain</th></tr>\n";
    for (std::size_t k = 0; k < shown; ++k) {
        const GroupImportance& i = data.groups[k];
        const Group& group = named.groups[i.group];
        html += "<tr><td class=\"n\">" + std::to_string(k + 1) + "</td><td>" +
                Html(named.groupNames[i.group]) + "</td><td class=\"n\">" + FloatToStr(group.p) +
                "</td><td class=\"n\">" + std::to_string(group.links.size()) +
                "</td><td class=\"n\">" + std::to_string(group.sites.size()) +
                "</td><td class=\"n\">" + ImportanceLabel(i.importance) + "</td><td class=\"n\">" +
                ImportanceLabel(i.gain) + "</td></tr>\n";
    }
    return html + "</table>\n</section>\n";
}

std::string CutSection(const ReportData& data)
{
    const NamedNetwork& named = data.named;
    const CutTable& cuts = data.cuts;
    std::string html = "<section id=\"cuts\">\n<h2>What cuts the network</h2>\n";
    // Has to come before the test for an empty table. GatherReport leaves the cuts empty when
    // there are groups, and the text for "no cut" would then state a result that was never
    // computed.
    if (!named.groups.empty())
        return html +
               "<p>Not computed: the cuts do not take shared-risk groups yet.</p>\n"
               "</section>\n";
    if (cuts.cuts.empty())
        return html + "<p>No cut: nothing that can fail parts " +
               (AllTerminal(named.network) ? "the sites" : "the terminals") + ".</p>\n</section>\n";
    const std::size_t shown = std::min(ReportTop, cuts.cuts.size());
    // The divisor for the shares. An estimate gives its point value, as ReportedBounds holds only
    // the ends of its interval. Otherwise the lower end is used, so with an interval the share
    // shown is the largest that the ends allow: a cut of 0.0002 over a lower end of 0.001 gives
    // 0.2.
    const double u =
        data.solution.estimated ? data.solution.estimate.unreliability : ReportedBounds(data).uLow;
    html += "<p>The " + std::to_string(shown) + " most probable of the " +
            std::to_string(cuts.cuts.size()) +
            " smallest sets of links and sites whose failure together parts " +
            (AllTerminal(named.network) ? "the sites" : "the terminals") + " (cuts of " +
            std::to_string(cuts.smallest) + " and " + std::to_string(cuts.smallest + 1) +
            " members); share: the cut's probability over 1 - R.</p>\n<table>\n<tr><th>#</th>"
            "<th>links and sites</th><th>probability</th><th>share of 1 - R</th><th>cuts off</th>"
            "</tr>\n";
    // Links come before single sites within a cut, and a site is marked with the word "site" to
    // tell it from a link. If 1 - R is 0 the share is a dash, since there is nothing to divide by.
    for (std::size_t k = 0; k < shown; ++k) {
        const MinimalCut& cut = cuts.cuts[k];
        std::string members;
        for (std::uint32_t l : cut.links) {
            const Link& link = named.network.links[l];
            members += (members.empty() ? "" : "<br>") +
                       Html(named.names[link.u] + " - " + named.names[link.v]);
        }
        for (std::uint32_t x : cut.sites)
            members += (members.empty() ? "" : "<br>") + Html("site " + named.names[x]);
        html += "<tr><td class=\"n\">" + std::to_string(k + 1) + "</td><td>" + members +
                "</td><td class=\"n\">" + Format("%.3g", cut.probability) +
                "</td><td class=\"n\">" +
                (u > 0 ? Format("%.3g", cut.probability / u) : std::string("-")) + "</td><td>" +
                Html(SomeNames(named, cut.cutsOff)) + "</td></tr>\n";
    }
    return html + "</table>\n</section>\n";
}

std::string AdditionSection(const ReportData& data)
{
    const NamedNetwork& named = data.named;
    std::string html = "<section id=\"additions\">\n<h2>Where to build</h2>\n";
    if (data.solution.estimated)
        return html + "<p>Not computed: " + Html(LeftOut(data, "the gains of new links")) +
               ".</p>\n</section>\n";
    // Additions leaves a reason when it did not try any links; an empty list without one means the
    // links were tried and no row came back, which the fixed text covers.
    if (data.additions.empty())
        return html + "<p>" +
               Html(data.noAdditions.empty() ? "No new link gains" : data.noAdditions) +
               ".</p>\n</section>\n";
    html +=
        "<p>The new links between sites without one that would add most to R, each alone, "
        "at the links' p (netrel-cli augment tries others, and finds the links that reach "
        "a requirement).</p>\n<table>\n<tr><th>#</th><th>new link</th><th>p</th><th>R with "
        "it</th><th>gain</th></tr>\n";
    for (std::size_t k = 0; k < data.additions.size(); ++k) {
        const AugmentRow& row = data.additions[k];
        html += "<tr><td class=\"n\">" + std::to_string(k + 1) + "</td><td>" +
                Html(named.names[row.link.u] + " - " + named.names[row.link.v]) +
                "</td><td class=\"n\">" + FloatToStr(row.link.p) + "</td><td class=\"n\">" +
                FloatToStr(row.value.rLow) + "</td><td class=\"n\">" + ImportanceLabel(row.gain) +
                "</td></tr>\n";
    }
    return html + "</table>\n</section>\n";
}

// The sites on their map, each link coloured and thickened by its importance on a
// logarithmic scale, the most important drawn last; names shown on small networks and on
// hover everywhere.
std::string MapSection(const ReportData& data)
{
    const NamedNetwork& named = data.named;
    const std::vector<std::pair<double, double>> points = MapPoints(named);
    if (points.empty())
        return {};
    // Needs a share for every link and, when sites have importances, for every site, because the
    // drawing below indexes the scale by the network's own numbers. With no importances the links
    // still need their entries, which then give the grey end.
    const ImportanceScale scale = ScaleImportances(named.network, data.links, data.sites);
    // Starting from infinities of the opposite sign lets the first point set all four limits.
    // There is at least one point, so they are finite when the loop ends.
    double left = HUGE_VAL, right = -HUGE_VAL, bottom = HUGE_VAL, top = -HUGE_VAL;
    for (const auto& [x, y] : points) {
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
    }
    // Room for the names, which stand to the right of their sites.
    constexpr double Margin = 40;
    constexpr double NameRoom = 140;
    // North up: y grows downwards in SVG.
    const auto at = [&](std::uint32_t site) {
        // The leftmost site lands at x = 40 and the northernmost at y = 40. The coordinates are
        // returned as finished text, so a link's end and the circle of its site are rounded alike
        // and meet exactly.
        return std::pair{Format("%.1f", points[site].first - left + Margin),
                         Format("%.1f", top - points[site].second + Margin)};
    };
    // The right side has NameRoom in place of a second margin: a map of 1000 by 600 points gets a
    // view of 1180 by 680. With all sites in one column the width is still 180, so the view is
    // never empty.
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      Format("%.0f", right - left + Margin + NameRoom) + " " +
                      Format("%.0f", top - bottom + 2 * Margin) +
                      "\" role=\"img\" aria-label=\"map of the network\">\n";
    std::vector<std::size_t> order(named.network.links.size());
    for (std::size_t e = 0; e < order.size(); ++e)
        order[e] = e;
    // SVG paints in document order, so ascending shares put the important links on top. Only the
    // indices are sorted, since the groups, values and ends are looked up by link number; the
    // stable sort keeps links of equal share in their order in the network.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return scale.linkShare[a] < scale.linkShare[b];
    });
    // Each link's shared-risk groups, named: their links are drawn dashed.
    std::vector<std::string> groupsOf(named.network.links.size());
    // A link in several groups gets all their names, separated by commas. An empty text means the
    // link is in no group, which decides below between a solid and a dashed line.
    for (std::size_t g = 0; g < named.groups.size(); ++g)
        for (std::uint32_t e : named.groups[g].links)
            groupsOf[e] += (groupsOf[e].empty() ? "" : ", ") + named.groupNames[g];
    for (std::size_t e : order) {
        const Link& link = named.network.links[e];
        const auto [x1, y1] = at(link.u);
        const auto [x2, y2] = at(link.v);
        // The width runs from 1 to 6 units: a share of 0.5 gives 3.50. The title element is what a
        // browser shows on hover, so it is the one place where the link's own importance can be
        // read on the map.
        svg += "<line x1=\"" + x1 + "\" y1=\"" + y1 + "\" x2=\"" + x2 + "\" y2=\"" + y2 +
               "\" stroke=\"" + ShareColour(scale.linkShare[e]) + "\" stroke-width=\"" +
               Format("%.2f", 1 + 5 * scale.linkShare[e]) + "\"" +
               (groupsOf[e].empty() ? "" : " stroke-dasharray=\"8 5\"") + "><title>" +
               Html(named.names[link.u] + " - " + named.names[link.v]) + ": " +
               ImportanceLabel(scale.linkValue[e]) +
               (groupsOf[e].empty() ? "" : Html(" (groups: " + groupsOf[e] + ")")) +
               "</title></line>\n";
    }
    const bool labelled = named.network.vertexCount <= 60;
    // Names stand beside their sites where they overlap no name placed before: to the right
    // above, right below, left above or left below; a name with no free place is left to
    // the site's hover text. Boxes are estimated from the 14-unit font.
    struct Box {
        double left, top, right, bottom;
    };
    std::vector<Box> placed;
    const auto placeName = [&](std::uint32_t x) -> std::string {
        const double sx = points[x].first - left + Margin;
        const double sy = top - points[x].second + Margin;
        // The width allows 8.4 units a character. It goes with the font size of 14px that
        // ReportPage's style sets for "#map text"; changing one without the other makes the
        // overlap test miss real overlaps or refuse free places.
        const double width = 8.4 * static_cast<double>(named.names[x].size());
        constexpr double Height = 14;
        struct Place {
            double dx, dy;
            bool before;
        };
        // The places are tried in this order and the first free one is taken. For a ten-letter
        // name at a site drawn at (100, 100), right above gives a box from x 108 to 192 and y 80
        // to 97; left above gives x 8 to 92, because there the text ends at the offset point.
        for (const Place place :
             {Place{8, -6, false}, Place{8, 16, false}, Place{-8, -6, true}, Place{-8, 16, true}}) {
            const double baseX = sx + place.dx;
            const double baseY = sy + place.dy;
            const Box box{place.before ? baseX - width : baseX, baseY - Height,
                          place.before ? baseX : baseX + width, baseY + 3};
            // Two boxes overlap when they do so in both directions. The comparisons are strict, so
            // boxes that just touch are allowed. Only other names are tested, not lines or
            // circles.
            if (std::any_of(placed.begin(), placed.end(), [&box](const Box& other) {
                    return box.left < other.right && other.left < box.right &&
                           box.top < other.bottom && other.top < box.bottom;
                }))
                continue;
            // Recorded only once the place is taken, so refused places block nobody. Names are
            // placed in the order of the sites, and on a crowded map the earlier sites keep
            // theirs.
            placed.push_back(box);
            return "<text x=\"" + Format("%.1f", sx) + "\" y=\"" + Format("%.1f", sy) + "\" dx=\"" +
                   Format("%.0f", place.dx) + "\" dy=\"" + Format("%.0f", place.dy) + "\"" +
                   (place.before ? " text-anchor=\"end\"" : "") + ">" + Html(named.names[x]) +
                   "</text>\n";
        }
        return {};
    };
    for (std::uint32_t x = 0; x < named.network.vertexCount; ++x) {
        const auto [cx, cy] = at(x);
        // The sites list may be empty, so it is tested before it is indexed. When every site is a
        // terminal none is marked, as the mark would set nothing apart.
        const bool terminal = !named.network.sites.empty() && named.network.sites[x].terminal &&
                              !AllTerminal(named.network);
        // The circles follow all the lines in the text, so they cover the line ends. A terminal
        // differs in size and in its white rim, not in colour, which is left to the importance.
        svg += "<circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"" + (terminal ? "7" : "5") +
               "\" fill=\"" + (data.sites.empty() ? "#333333" : ShareColour(scale.siteShare[x])) +
               "\" stroke=\"#ffffff\" stroke-width=\"" + (terminal ? "3" : "1") + "\"><title>" +
               Html(named.names[x]) + "</title></circle>\n";
        if (labelled)
            svg += placeName(x);
    }
    svg += "</svg>";
    return "<section id=\"map\">\n<h2>Map</h2>\n<figure>\n" + svg + "\n<figcaption>" +
           (data.links.empty() ? std::string("Links in grey: their importances need exact values")
                               : "Links from grey (" + ImportanceLabel(scale.linkLow) +
                                     ") to red (" + ImportanceLabel(scale.linkHigh) +
                                     ") by their importance dR/dp, on a logarithmic scale") +
           "; sites at the file's coordinates" +
           (data.sites.empty() ? std::string() : ", coloured by their importance") +
           (named.groups.empty() ? "" : "; links of shared-risk groups dashed") +
           ".</figcaption>\n</figure>\n</section>\n";
}

}  // namespace

// Runs the stages in order of dependence: solve, importances, cuts, new links, threshold, curve.
// Whether R came out exact, whether there are groups and whether the network is apart decide which
// of them run. A stop ends the work early and returns what is there with stopped set; the stages
// tell of it in different ways (a flag in the result, the control, unfinished points or a Stopped
// exception), and each has to be turned into that one flag.
ReportData GatherReport(NamedNetwork named, const ReportRequest& request, const RunControl& control,
                        std::atomic<SolvePhase>* phase)
{
    ReportData data;
    data.requirement = request.requirement;
    data.named = std::move(named);
    // Refers into data, so it has to be taken after the network was moved there; the parameter it
    // came from no longer holds it.
    const Network& net = data.named.network;
    data.shape = ShapeOf(net);
    data.apart = ApartNote(data.named).has_value();
    SolveOptions options;
    options.timeLimit = request.timeLimit;
    options.estimate = request.estimate;
    options.groups = data.named.groups;
    // A reference bound before the solution exists: it shows the result once Solve's value has
    // been assigned below, and must not be read for a result before that.
    const Solution& s = data.solution;
    try {
        data.solution = Solve(net, options, control, phase);
        // The engine whose result counts is the one whose flag is read. Without a finished R the
        // other analyses would have nothing to rest on, so the function returns at once.
        if (s.estimated ? s.estimate.interrupted : s.exact.interrupted) {
            data.stopped = true;
            return data;
        }
        const bool grouped = !data.named.groups.empty();
        if (s.estimated) {
            // Beyond exact reach the analyses that rest on exact values are left out; the
            // cuts need none (but do not take groups yet).
            if (!data.apart && !grouped)
                data.cuts = MinimalCuts(net, 0, control);
            data.stopped = data.cuts.interrupted;
            return data;
        }
        // Groups need their own analysis, since members that fail together are not independent; it
        // gives the importances of links, sites and groups in one go. Without groups data.groups
        // stays empty, and GroupSection then leaves its section out.
        if (grouped) {
            GroupedImportances importances = ImportancesWithGroups(net, data.named.groups, control);
            data.links = std::move(importances.links);
            data.sites = std::move(importances.sites);
            data.groups = std::move(importances.groups);
        } else {
            ElementImportances both = LinkAndSiteImportances(net, control);
            data.links = std::move(both.links);
            data.sites = std::move(both.sites);
        }
        // The cuts do not take groups yet; the new links do.
        if (!data.apart) {
            // Reached only when the links that can work hold the network together. Cuts are sets
            // whose failure parts it, so they have a meaning only then.
            if (!grouped) {
                data.cuts = MinimalCuts(net, 0, control);
                if (data.cuts.interrupted) {
                    data.stopped = true;
                    return data;
                }
            }
            Additions(data, control);
            // Additions returns nothing that tells of a stop, so the control is asked directly.
            // Without this the rows of an interrupted table could pass for the best links.
            if (StopRequested(control)) {
                data.stopped = true;
                return data;
            }
        }
        const std::optional<double> q = MiddleQ(net);
        // A network that is apart has R = 0 at every p of its links, and without a q strictly
        // between 0 and 1 there is nothing to place the curve's range by. In both cases the
        // threshold is left out too.
        if (data.apart || !q)
            return data;
        // A requirement of 0 is met by any p, so there is no threshold to look for.
        if (data.requirement && *data.requirement > 0) {
            // This inner try covers the threshold alone. A RangeError from it ends only this step
            // and the curve below still follows, while the outer try would have ended the whole
            // gathering.
            try {
                const Threshold found =
                    grouped ? GroupedThreshold(net, data.named.groups, *data.requirement, control)
                            : ThresholdReliability(net, *data.requirement, control);
                if (found.interrupted) {
                    data.stopped = true;
                    return data;
                }
                data.threshold = found.p;
            } catch (const RangeError& none) {
                // No common p reaches it (failing sites): the curve is drawn all the same,
                // and the page says why there is no threshold.
                data.noThreshold = none.what();
            }
        }
        // Two decades of q below the network's own, on to a decade past the threshold.
        const double from = 1 - std::min(0.5, 100 * *q);
        // The start keeps 1 - p at 0.5 or below: a middle q of 0.0001 gives 100 * 0.0001 = 0.01
        // and starts the curve at p = 0.99, while a q of 0.02 would give 2, is capped at 0.5 and
        // starts at p = 0.5. The threshold may be empty here, when none was asked for or none
        // exists.
        const std::vector<double> ps =
            NinesSpacedPoints(from, NinesCurveEnd(from, data.threshold), 41);
        data.curve = grouped ? GroupedCurve(net, data.named.groups, ps, control)
                             : ReliabilityCurve(net, ps, control);
        // One unfinished point is enough to mark the report as stopped; the points are kept as
        // they are, so a reader of the curve has to heed the flag.
        data.stopped = std::any_of(data.curve.begin(), data.curve.end(),
                                   [](const CurvePoint& point) { return !point.done; });
    } catch (const Stopped&) {
        // Thrown out of any stage, this skips the rest. Results assigned before it stay in data,
        // and the stage that threw leaves its own fields as they were.
        data.stopped = true;
    }
    return data;
}

// Gives the sections one form for exact and estimated results. The ends of 1 - R are copied from
// their own fields and not computed as 1 minus R: close to 1 a double has too few digits, so a 1 -
// R of 1e-17 would come out as 0. The ends are crosswise partners, as the low end of R belongs to
// the high end of 1 - R.
Bounds ReportedBounds(const ReportData& data)
{
    const Solution& s = data.solution;
    if (!s.estimated)
        return s.exact.value;
    const Estimate& e = s.estimate;
    Bounds v;
    v.rLow = e.reliabilityLow;
    v.rHigh = e.reliabilityHigh;
    v.uLow = e.unreliabilityLow;
    v.uHigh = e.unreliabilityHigh;
    return v;
}

// Puts the page together from finished data without checking data.stopped, so the caller decides
// whether an interrupted report is written. The style refers to the ids "curve" and "map" and to
// the class "n" that the section builders write; renaming one there loses its styling here.
std::string ReportPage(const ReportData& data)
{
    const std::string title = "Reliability of " + data.named.title;
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
        Html(title) +
        "</title>\n<style>\n"
        "body { font-family: sans-serif; color: #222; max-width: 62em; margin: 2em auto; "
        "padding: 0 1em; }\n"
        "h1 { font-size: 1.6em; } h2 { font-size: 1.2em; margin-top: 1.6em; }\n"
        "table { border-collapse: collapse; }\n"
        "th, td { text-align: left; padding: 0.2em 0.8em; border-bottom: 1px solid #ddd; }\n"
        "td.n { text-align: right; font-variant-numeric: tabular-nums; }\n"
        "figure { margin: 1em 0; } figure svg { width: 100%; height: auto; }\n"
        "#curve svg { max-width: 900px; } #map svg { max-height: 85vh; }\n"
        "figcaption { font-size: 0.9em; color: #555; }\n"
        "#map text { font-size: 14px; fill: #222; }\n"
        ".notes { font-size: 0.9em; color: #555; }\n"
        "</style>\n</head>\n<body>\n<h1>" +
        Html(title) + "</h1>\n";
    if (!data.named.notes.empty()) {
        html += "<ul class=\"notes\">\n";
        for (const std::string& note : data.named.notes)
            html += "<li>" + Html(note) + "</li>\n";
        html += "</ul>\n";
    }
    // The order here is the order on the page. Sections that do not apply return an empty text, so
    // no condition is needed here.
    html += ShapeSection(data) + ReliabilitySection(data) + CurveSection(data) +
            ImportanceSection(data) + GroupSection(data) + CutSection(data) +
            AdditionSection(data) + MapSection(data);
    // The date is in UTC, so it does not depend on the machine's time zone. If the time cannot be
    // converted, gmtime gives null and the date stays empty instead of failing the page. Pages of
    // the same network written on different days differ in this line.
    const std::time_t now = std::time(nullptr);
    char date[32] = "";
    if (const std::tm* utc = std::gmtime(&now))
        std::strftime(date, sizeof date, "%Y-%m-%d", utc);
    // The closing sentence follows how R was obtained. The case of an estimate with groups comes
    // first, because the cuts are not computed then and must not be called exact. The 525,960
    // minutes are written out in the text, so a change of MinutesPerYear has to be made here as
    // well.
    return html + "<footer class=\"notes\">\n<p>Written by netrel " + NetrelVersion + " on " +
           date +
           " (UTC).</p>\n<p>Assumptions: every link and every site works with its own "
           "probability, independently of the others" +
           (data.named.groups.empty()
                ? std::string()
                : " but for the shared-risk groups, each of which takes its members down "
                  "together when it fails") +
           "; a failed site takes its links down; R is "
           "the probability that the working links and sites join " +
           (AllTerminal(data.named.network) ? std::string("every site") : "the terminals") +
           ". Downtime a year is 525,960 minutes times 1 - R. " +
           (data.solution.estimated && !data.named.groups.empty() ? "R is estimated by sampling."
            : data.solution.estimated   ? "R is estimated by sampling; the cuts are exact."
            : data.solution.exact.exact ? "Every figure is exact."
                                        : "R lies in the interval given; the memory for the "
                                          "exact engines' tables allowed no closer.") +
           "</p>\n"
           "</footer>\n</body>\n</html>\n";
}
