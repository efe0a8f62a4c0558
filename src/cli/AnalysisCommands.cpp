/*
 * Carries out the exact analyses of the command line: polynomial, curve, threshold, importance,
 * pairs and the DOT drawing. A typical run checks its options, loads a named network, does the
 * calculation inside Session::Watch and then prints through a Printer, as JSON or as text,
 * returning an exit status. A stop reaches these functions in two ways: polynomial and importance
 * calculations throw Stopped and lose their result, while curve, threshold and pair calculations
 * return what they have with a flag. Shared-risk groups switch most analyses to a grouped variant
 * of the same calculation.
 */
#include "cli/AnalysisCommands.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <vector>

#include "cli/CliCommands.h"
#include "exact/Analyses.h"
#include "exact/Groups.h"
#include "exact/Polynomial.h"
#include "io/GraphFiles.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"
#include "platform/LargeMemory.h"
#include "plot/CurvePlot.h"
#include "plot/PlotModule.h"
#include "report/Drawings.h"

namespace {

// The network for the questions that set every link's reliability themselves: --p and
// --p-attribute would do nothing there and are refused; a file's own reliabilities are
// replaced, with a note.
NamedNetwork LoadForCommonReliability(NetworkSource source, const std::string& command,
                                      std::istream& in)
{
    // Shared tail of the refusals below. Each option is tested before the network is read, so a
    // conflicting command fails without touching the input.
    const std::string why =
        " does nothing for " + command + ": it sets every link to the same p (--from, --to) itself";
    if (source.p)
        throw AppError("--p" + why);
    if (source.pAttribute)
        throw AppError("--p-attribute" + why);
    if (source.linksFile)
        throw AppError("--links" + why);
    if (source.mtbfAttribute || source.mttrAttribute)
        throw AppError("--mtbf-attribute" + why);
    source.p = "0.5";
    NamedNetwork named = LoadNamedNetwork(source, in);
    // A link that is not at 0.5 after loading must have brought its own value, which is what earns
    // the note. The exact comparison works because 0.5 has an exact binary form. A file that
    // itself says 0.5 for every link gets no note, and loses nothing by the replacement.
    if (std::any_of(named.network.links.begin(), named.network.links.end(),
                    [](const Link& link) { return link.p != 0.5; }))
        named.notes.push_back("the file's own link reliabilities are replaced by the common p of " +
                              command);
    return named;
}

// A network in several parts has R = 0 whatever its links: say so instead of a column of
// zeros.
void NoteApart(NamedNetwork& named)
{
    // Only adds to the notes, so it must run before PrintNotes; the calculation still goes ahead.
    if (const auto note = ApartNote(named))
        named.notes.push_back(*note);
}

// Every link's importance and, with terminals or failing sites, every site's.
struct ImportanceTables {
    // Rows name their link, site or group by index into the network, so readers look the element
    // up through that index and not through the row's position.
    std::vector<LinkImportance> links;
    std::vector<SiteImportance> sites;
    std::vector<GroupImportance> groups;  // with shared-risk groups
};

// Under session, whose LastSeconds() is the time taken, stopped or not.
ImportanceTables Importances(const NamedNetwork& named, Session& session, std::ostream& err)
{
    ImportanceTables importances;
    // The work fills importances by reference, since Watch hands back only the seconds. When the
    // calculation is stopped, Stopped leaves through here and the tables are lost; a caller that
    // wants to report the stop has to catch it and ask the session for the time.
    session.Watch(
        [&] {
            // Groups make their members fail together, so the plain calculation would not hold for
            // such a network. This branch returns early and is the only one that fills the groups
            // table; an empty table later means that no group section is printed.
            if (!named.groups.empty()) {
                GroupedImportances grouped =
                    ImportancesWithGroups(named.network, named.groups, session.Control());
                importances.links = std::move(grouped.links);
                importances.sites = std::move(grouped.sites);
                importances.groups = std::move(grouped.groups);
                return;
            }
            ElementImportances both = LinkAndSiteImportances(named.network, session.Control());
            importances.links = std::move(both.links);
            importances.sites = std::move(both.sites);
        },
        [&session] { return EngineProgressLine(session.Progress()); }, err);
    return importances;
}

}  // namespace

// Closes a report with the fields that describe the run. "exact" is the opposite of "interrupted",
// so a stopped run never claims an exact result.
void PrintExactRun(Printer& printer, double seconds, bool interrupted)
{
    printer.Field("engine", "exact", std::string());
    printer.Field("exact", !interrupted, std::string());
    printer.Field("seconds", seconds, std::string());
    printer.Field("interrupted", interrupted, std::string(interrupted ? "yes" : "no"));
}

namespace {

// An analysis stopped before its result: the run's fields and a note of what was not
// known; the status to exit with.
int PrintStopped(Printer& printer, double seconds, const std::string& unknown)
{
    // Finishes the printer as well, so callers return this status at once and must not print or
    // finish again.
    PrintExactRun(printer, seconds, true);
    printer.Note("interrupted: stopped before " + unknown + " known");
    printer.Finish();
    return ExitInterrupted;
}

}  // namespace

// Prints the coefficients or, with sum, one total. The text form of the coefficients is bare "k
// count" lines without the run's fields; the JSON form holds the same counts in an array, where
// the position is k. A distribution is handed to the session before the work starts.
int RunPolynomial(const NetworkSource& source, const RunOptions& run, bool sum, std::istream& in,
                  std::ostream& out, std::ostream& err, const Distribution* distribution)
{
    const std::string why =
        " does nothing for polynomial: its counts do not depend on the links' reliabilities";
    if (source.p)
        throw AppError("--p" + why);
    if (source.pAttribute)
        throw AppError("--p-attribute" + why);
    // Works on a copy because source is const. The p set here only lets the network load; the
    // counts do not depend on it, which is also why giving one is refused above.
    NetworkSource common = source;
    common.p = "0.5";
    NamedNetwork named = LoadNamedNetwork(common, in);
    NoteApart(named);
    Session session(run, err);
    session.ShareAmong(distribution);
    std::vector<Count> counts;
    Count total;
    bool stopped = false;
    double seconds = 0;
    try {
        // Exactly one of total and counts is filled, chosen by sum, and the printing below makes
        // the same choice. The progress text is empty, so there is no progress line to show for
        // this calculation.
        seconds = session.Watch(
            [&] {
                // The sum alone needs one count a state, not the polynomial's m + 1.
                if (sum)
                    total = ConnectedSubgraphCount(named.network, session.Control());
                else
                    counts = ReliabilityPolynomial(named.network, session.Control());
            },
            [] { return std::string(); }, err);
    } catch (const Stopped&) {
        stopped = true;
        // Watch threw instead of returning, so its seconds never reached the variable and have to
        // be fetched from the session.
        seconds = session.LastSeconds();
    }
    Printer printer = MakePrinter(out, run);
    PrintNotes(named, printer, err);
    if (stopped)
        return PrintStopped(printer, seconds, sum ? "the count was" : "the counts were");
    if (sum) {
        printer.Result("subgraphs", CountText(total));
        printer.Field("links", named.network.links.size());
        PrintExactRun(printer, seconds, false);
        printer.Field("peak_memory_bytes", PeakResidentBytes(), std::string());
    } else if (run.json) {
        nlohmann::ordered_json coefficients = nlohmann::ordered_json::array();
        for (const Count& count : counts)
            coefficients.push_back(CountText(count));
        printer.Field("links", named.network.links.size());
        printer.Field("coefficients", coefficients);
        PrintExactRun(printer, seconds, false);
        printer.Field("peak_memory_bytes", PeakResidentBytes(), std::string());
    } else {
        // A network with m links has m + 1 counts, so 3 links give the lines for k = 0 to 3.
        for (std::size_t k = 0; k < counts.size(); ++k)
            out << k << " " << CountText(counts[k]) << "\n";
    }
    printer.Finish();
    return ExitYes;
}

namespace {

// DOT quoting: the name in double quotes, its quotes and backslashes escaped.
std::string DotName(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        // The backslash goes in front of the character, which is then added as usual: a"b becomes
        // "a\"b". Without it the name would end the quoted string early and break the drawing's
        // syntax.
        if (c == '"' || c == '\\')
            quoted += '\\';
        // A line break turns into a space, which keeps each statement of the drawing on one line.
        quoted += c == '\n' ? ' ' : c;
    }
    return quoted + "\"";
}

// Each site's map position as Graphviz's "x,y" in points; nothing when no site has one.
std::vector<std::string> MapPositions(const NamedNetwork& named)
{
    std::vector<std::string> positions;
    // The order of the points is kept, because NamedDot picks a position by the site's index. The
    // result must therefore be empty or have an entry for every site.
    for (const auto& [x, y] : MapPoints(named)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f,%.1f", x, y);
        positions.emplace_back(text);
    }
    return positions;
}

// Colours that tell groups apart, taken in turn.
constexpr const char* GroupColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd",
                                        "#8c564b", "#e377c2", "#17becf", "#bcbd22"};

// Each link's and site's shared-risk groups, by index, in the order named lists them.
struct GroupMarks {
    std::vector<std::vector<std::uint32_t>> links;
    std::vector<std::vector<std::uint32_t>> sites;

    // Turns the groups' member lists round into a list of groups for each member. Groups are
    // visited in rising order, so each list rises too: if groups 0 and 2 both hold link 5,
    // links[5] is {0, 2} and the colour comes from group 0. Both vectors are sized up front, since
    // members index straight into them.
    explicit GroupMarks(const NamedNetwork& named)
        : links(named.network.links.size()), sites(named.network.vertexCount)
    {
        for (std::uint32_t g = 0; g < named.groups.size(); ++g) {
            for (std::uint32_t e : named.groups[g].links)
                links[e].push_back(g);
            for (std::uint32_t x : named.groups[g].sites)
                sites[x].push_back(g);
        }
    }

    // The names of the groups listed, separated by commas.
    static std::string Names(const NamedNetwork& named, const std::vector<std::uint32_t>& of)
    {
        std::string text;
        for (std::uint32_t g : of)
            text += (text.empty() ? "" : ", ") + named.groupNames[g];
        return text;
    }

    static const char* Colour(std::uint32_t group)
    {
        // The remainder starts the eight colours again when they run out: group 9 gets index 1,
        // the same orange as group 1. Beyond eight groups a colour alone no longer identifies one,
        // but the labels still do.
        return GroupColours[group % std::size(GroupColours)];
    }
};

// The network with its sites' names, terminals in a double outline when not every site is
// one; with importances, each link labelled with its importance, coloured from grey to red
// and thickened by where it lies on a logarithmic scale from the least important link to
// the most, each site (with failing sites or terminals) coloured the same way, and a legend
// saying so. With shared-risk groups, their links and sites are dashed, in the colour of
// their first group (without importances), and labelled with their groups' names.
std::string NamedDot(const NamedNetwork& named, const ImportanceTables* importances)
{
    const GroupMarks marks(named);
    ImportanceScale scale;
    std::string legend;
    if (importances != nullptr) {
        // The scale is filled only when there are importances, so every later use of it sits
        // behind the same test. Links and sites have separate low and high ends, and a colour is
        // comparable only within its own kind.
        scale = ScaleImportances(named.network, importances->links, importances->sites);
        const std::optional<double> common = CommonLinkReliability(named.network);
        legend = "link labels: importance dR/dp, at " +
                 (common ? "p = " + FloatToStr(*common) : std::string("each link's own p")) +
                 "; colour and width from grey (" + ImportanceLabel(scale.linkLow) + ") to red (" +
                 ImportanceLabel(scale.linkHigh) + "), logarithmic";
        if (!importances->sites.empty())
            legend += "; sites by their importance from grey (" + ImportanceLabel(scale.siteLow) +
                      ") to red (" + ImportanceLabel(scale.siteHigh) + ")";
    }
    // The separator is added only after an importance legend. The words about one colour a group
    // are dropped when importances are drawn, because colour then stands for importance on the
    // links.
    if (!named.groups.empty())
        legend += std::string(legend.empty() ? "" : "; ") +
                  "dashed: links and sites in shared-risk groups" +
                  (importances == nullptr ? ", one colour a group" : "") +
                  ", labelled with their groups";
    const std::vector<Site>& sites = named.network.sites;
    // With every site a terminal, a double outline would distinguish nothing, so it is left out.
    // An empty site list makes this false, which also keeps sites[x] below from being read out of
    // range.
    const bool marked = !sites.empty() && TerminalCount(named.network) < sites.size();
    // Nodes by number, named by label: sites that share a name stay apart.
    const std::vector<std::string> positions = MapPositions(named);
    std::string dot = "graph " + DotName(named.title) + " {\n";
    if (!positions.empty())
        dot += "  // positions from the file's coordinates: draw with neato -n2\n";
    if (!legend.empty())
        dot += "  label=" + DotName(legend) + ";\n  labelloc=b;\n  fontsize=10;\n";
    // Node numbers are the index plus one, and the links below add one to their ends in the same
    // way; the two must change together. A link between sites 0 and 2 is written as 1 -- 3.
    for (std::size_t x = 0; x < named.names.size(); ++x) {
        dot += "  " + std::to_string(x + 1) + " [label=" + DotName(named.names[x]);
        if (marked && sites[x].terminal)
            dot += ", peripheries=2";
        if (!positions.empty())
            dot += ", pos=\"" + positions[x] + "\"";
        if (importances != nullptr && !importances->sites.empty())
            dot += ", color=\"" + ShareColour(scale.siteShare[x]) + "\"";
        if (!marks.sites[x].empty()) {
            dot += ", style=dashed, xlabel=" + DotName(GroupMarks::Names(named, marks.sites[x]));
            // The group's colour is used only when the site has no importance colour, so that a
            // node never gets two color attributes. The dashes and the group names appear either
            // way.
            if (importances == nullptr || importances->sites.empty())
                dot += ", color=\"" + std::string(GroupMarks::Colour(marks.sites[x][0])) + "\"";
        }
        dot += "];\n";
    }
    for (std::size_t e = 0; e < named.network.links.size(); ++e) {
        const Link& link = named.network.links[e];
        dot += "  " + std::to_string(link.u + 1) + " -- " + std::to_string(link.v + 1);
        const std::vector<std::uint32_t>& of = marks.links[e];
        // Goes inside the quoted label, so a link in groups A and B reads "value (A, B)". A link
        // in no group adds nothing here.
        const std::string grouped = of.empty() ? "" : " (" + GroupMarks::Names(named, of) + ")";
        const std::string dashed = of.empty() ? "" : ", style=dashed";
        if (importances != nullptr) {
            const std::string colour = ShareColour(scale.linkShare[e]);
            char width[16];
            // The share stretches the width from 1: a share of 0 gives 1.00, 0.5 gives 3.50 and 1
            // gives 6.00. Even the least important link therefore stays visible.
            std::snprintf(width, sizeof width, "%.2f", 1 + 5 * scale.linkShare[e]);
            dot += std::string(" [color=\"") + colour + "\", penwidth=" + width +
                   ", label=" + DotName(ImportanceLabel(scale.linkValue[e]) + grouped) + dashed +
                   "]";
        } else {
            dot += " [label=" + DotName(FloatToStr(link.p) + grouped) + dashed;
            if (!of.empty())
                dot += ", color=\"" + std::string(GroupMarks::Colour(of[0])) + "\"";
            dot += "]";
        }
        dot += ";\n";
    }
    return dot + "}\n";
}

}  // namespace

int RunCurve(const NetworkSource& source, const AnalysisOptions& a, const RunOptions& run,
             std::istream& in, std::ostream& out, std::ostream& err)
{
    // All options are checked before the network is loaded and the work begins, so a mistake, even
    // in the plot's path, does not surface after a long calculation.
    const double from = ProbabilityOption(a.from, "--from");
    const double to = ProbabilityOption(a.to, "--to");
    const std::int32_t points = StrToInt(a.points);
    if (points < 1 || points > 100000)
        throw AppError("--points must lie between 1 and 100000");
    // Stays empty when no requirement was given, which is different from a requirement of 0.
    const std::optional<double> requirement =
        a.requirement ? std::optional(RequirementOption(*a.requirement, "--requirement"))
                      : std::nullopt;
    // The number of nines is -log10(1 - p), which has no finite value at p = 1, so such a curve
    // would have no starting point.
    if (run.nines && from == 1)
        throw AppError("--from must lie below 1 with --nines: p = 1 has infinitely many nines");
    if (a.plot)
        RequirePlotPath(*a.plot);
    Session session(run, err);
    NamedNetwork named = LoadForCommonReliability(source, "curve", in);
    NoteApart(named);
    std::vector<CurvePoint> curve;
    std::optional<double> threshold;  // the p that reaches the requirement
    bool thresholdStopped = false;
    // Looks for the p that meets the requirement and leaves threshold empty when there is none to
    // find. It sets thresholdStopped only if a search was begun and cut short; a search skipped
    // because of an earlier stop is recognised after the run.
    const auto findThreshold = [&] {
        // A requirement of 0 is met by every p, and a network in several parts reaches nothing
        // above 0, so neither has a threshold worth searching for. A stop that has already been
        // requested must not start another long calculation.
        if (requirement && *requirement > 0 && *requirement <= 1 && !ApartNote(named) &&
            !StopRequested(session.Control())) {
            const Threshold found =
                named.groups.empty()
                    ? ThresholdReliability(named.network, *requirement, session.Control())
                    : GroupedThreshold(named.network, named.groups, *requirement,
                                       session.Control());
            thresholdStopped = found.interrupted;
            if (!found.interrupted)
                threshold = found.p;
        }
    };
    const double seconds = session.Watch(
        [&] {
            // Both scales evaluate their points through this one choice between the plain and the
            // grouped calculation, so shared-risk groups cannot be forgotten on one of them.
            const auto curveAt = [&](const std::vector<double>& ps) {
                return named.groups.empty()
                           ? ReliabilityCurve(named.network, ps, session.Control())
                           : GroupedCurve(named.network, named.groups, ps, session.Control());
            };
            if (!run.nines) {
                // Here the range does not depend on the threshold, so the points come first: a
                // stop then costs the threshold before it costs the curve. The nines scale below
                // needs the opposite order.
                curve = curveAt(EvenlySpacedPoints(from, to, points));
                findThreshold();
                return;
            }
            // On the nines scale p = 1 lies at infinity: the curve ends a decade past the
            // threshold, and at least three nines past --from.
            findThreshold();
            // Only --to 1 is replaced; a value such as 0.999 is kept as the end. The threshold may
            // be empty here, when no requirement was given or none could be found, and the end
            // then rests on --from.
            const double end = to == 1 ? NinesCurveEnd(from, threshold) : to;
            curve = curveAt(NinesSpacedPoints(from, end, points));
        },
        [&session] { return EngineProgressLine(session.Progress()); }, err);
    // Three signs of a stop: a point not done, a threshold search cut short, or a search never
    // begun because the stop came first. This has to be worked out before the unfinished points
    // are erased, since they are the evidence for the first. A stop requested after everything was
    // finished does not count.
    const bool interrupted =
        std::any_of(curve.begin(), curve.end(), [](const CurvePoint& c) { return !c.done; }) ||
        thresholdStopped || (requirement && !threshold && StopRequested(session.Control()));
    // Only the points reached are shown.
    std::erase_if(curve, [](const CurvePoint& c) { return !c.done; });
    Printer printer = MakePrinter(out, run);
    PrintNotes(named, printer, err);
    if (run.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const CurvePoint& point : curve) {
            nlohmann::ordered_json row{{"p", point.p},
                                       {"reliability", point.value.rLow},
                                       {"unreliability", point.value.uLow}};
            // The number set above is replaced under the same key, so the row keeps its order of
            // fields.
            if (point.value.rScale != 0)  // beyond the doubles' range: as decimal text
                SetNumber(row, "reliability", LowerEndText(point.value));
            AddAvailability(row, point.value.uLow);
            list.push_back(row);
        }
        printer.Field("points", list);
        // The field is left out, not set to null, when no threshold was found.
        if (threshold)
            printer.Field("threshold", *threshold);
        PrintExactRun(printer, seconds, interrupted);
    } else {
        // Names do not occur in these rows, so the separator can be put between the values without
        // any quoting. The heading and the rows test run.nines alike and must keep the same
        // columns.
        const char* separator = a.csv ? "," : "\t";
        out << "p" << separator << "reliability" << separator << "unreliability"
            << (run.nines
                    ? std::string(separator) + "nines" + separator + "downtime_minutes_per_year"
                    : std::string())
            << "\n";
        for (const CurvePoint& point : curve)
            out << FloatToStr(point.p) << separator << LowerEndText(point.value) << separator
                << FloatToStr(point.value.uLow)
                << (run.nines ? AvailabilityColumns(point.value.uLow, separator) : std::string())
                << "\n";
        // This goes to err so that the table in out remains plain rows for other programs to read.
        if (interrupted)
            err << "netrel-cli: interrupted: the points above were reached before the "
                   "calculation stopped\n";
    }
    printer.Finish();
    // A partial curve is never plotted. The rows have been printed by now, and curve holds the
    // same points as they do, so the plot and the table agree.
    if (a.plot && !interrupted)
        WriteCurvePlotModule(CurvePlot{named.title, curve, requirement, threshold,
                                       a.logUnreliability, !AllTerminal(named.network), run.nines},
                             *a.plot);
    return interrupted ? ExitInterrupted : ExitYes;
}

int RunThreshold(const NetworkSource& source, const AnalysisOptions& a, const RunOptions& run,
                 std::istream& in, std::ostream& out, std::ostream& err)
{
    const double requirement = RequirementOption(a.requirement.value_or(""), "--requirement");
    // Zero is refused here, whereas the curve command accepts it and merely skips the search: for
    // this command the threshold is the whole answer.
    if (requirement == 0)
        throw AppError("--requirement must lie above 0: every p reaches 0");
    Session session(run, err);
    const NamedNetwork named = LoadForCommonReliability(source, "threshold", in);
    Threshold threshold;
    const double seconds = session.Watch(
        [&] {
            // A stop is reported in the result's interrupted flag, which decides the form of the
            // answer, the run's fields and the exit status below.
            threshold =
                named.groups.empty()
                    ? ThresholdReliability(named.network, requirement, session.Control())
                    : GroupedThreshold(named.network, named.groups, requirement,
                                       session.Control());
        },
        [&session] { return EngineProgressLine(session.Progress()); }, err);
    Printer printer = MakePrinter(out, run);
    PrintNotes(named, printer, err);
    // What p means depends on the flag. After a stop it is the upper end of the interval that
    // still holds the answer, with low as the lower end, so the result itself is null and both
    // ends are printed. Otherwise p is the answer and value belongs to it.
    if (threshold.interrupted) {
        printer.Result("p", nullptr,
                       "between " + FloatToStr(threshold.low) + " and " + FloatToStr(threshold.p));
        printer.Field("p_low", threshold.low, std::string());
        printer.Field("p_high", threshold.p, std::string());
    } else {
        printer.Result("p", threshold.p);
        printer.Field("reliability", threshold.value.rLow);
        PrintAvailability(printer, threshold.value.uHigh, run.nines);
    }
    printer.Field("evaluations", threshold.evaluations);
    PrintExactRun(printer, seconds, threshold.interrupted);
    printer.Finish();
    return threshold.interrupted ? ExitInterrupted : ExitYes;
}

int RunImportance(const NetworkSource& source, const RunOptions& run, std::istream& in,
                  std::ostream& out, std::ostream& err)
{
    NamedNetwork named = LoadNamedNetwork(source, in);
    NoteApart(named);
    Session session(run, err);
    ImportanceTables importances;
    bool stopped = false;
    try {
        // The assignment does not happen when Stopped is thrown, so a stopped run has no partial
        // tables to print and reports only its time.
        importances = Importances(named, session, err);
    } catch (const Stopped&) {
        stopped = true;
    }
    // Read from the session on both paths, because Importances returns the tables and not the
    // time.
    const double seconds = session.LastSeconds();
    Printer printer = MakePrinter(out, run);
    PrintNotes(named, printer, err);
    if (stopped)
        return PrintStopped(printer, seconds, "any importance was");
    if (run.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const LinkImportance& i : importances.links) {
            // The row's own index finds the link, and the link's ends find the names. Indexing by
            // the row's position would mislabel the values if the rows came in another order.
            const Link& link = named.network.links[i.link];
            list.push_back({{"from", named.names[link.u]},
                            {"to", named.names[link.v]},
                            {"importance", i.importance},
                            {"gain", i.gain},
                            {"bridge", i.bridge}});
        }
        printer.Field("edges", list);
        // Left out when there are no site importances, so a reader of the JSON must treat "sites",
        // and likewise "groups", as optional.
        if (!importances.sites.empty()) {
            nlohmann::ordered_json sites = nlohmann::ordered_json::array();
            for (const SiteImportance& i : importances.sites)
                sites.push_back({{"site", named.names[i.site]},
                                 {"importance", i.importance},
                                 {"gain", i.gain}});
            printer.Field("sites", sites);
        }
        if (!importances.groups.empty()) {
            nlohmann::ordered_json groups = nlohmann::ordered_json::array();
            for (const GroupImportance& i : importances.groups) {
                const Group& group = named.groups[i.group];
                groups.push_back({{"group", named.groupNames[i.group]},
                                  {"p", group.p},
                                  {"links", group.links.size()},
                                  {"sites", group.sites.size()},
                                  {"importance", i.importance},
                                  {"gain", i.gain}});
            }
            printer.Field("groups", groups);
        }
        PrintExactRun(printer, seconds, false);
    } else {
        out << "from\tto\timportance\tgain\tbridge\n";
        for (const LinkImportance& i : importances.links) {
            const Link& link = named.network.links[i.link];
            out << named.names[link.u] << "\t" << named.names[link.v] << "\t"
                << FloatToStr(i.importance) << "\t" << FloatToStr(i.gain) << "\t"
                << (i.bridge ? "yes" : "no") << "\n";
        }
        // The text output holds up to three tables, each with its own heading and different
        // columns. The blank line before a heading is what separates them.
        if (!importances.sites.empty()) {
            out << "\nsite\timportance\tgain\n";
            for (const SiteImportance& i : importances.sites)
                out << named.names[i.site] << "\t" << FloatToStr(i.importance) << "\t"
                    << FloatToStr(i.gain) << "\n";
        }
        if (!importances.groups.empty()) {
            out << "\ngroup\tp\tlinks\tsites\timportance\tgain\n";
            for (const GroupImportance& i : importances.groups) {
                const Group& group = named.groups[i.group];
                out << named.groupNames[i.group] << "\t" << FloatToStr(group.p) << "\t"
                    << group.links.size() << "\t" << group.sites.size() << "\t"
                    << FloatToStr(i.importance) << "\t" << FloatToStr(i.gain) << "\n";
            }
        }
    }
    printer.Finish();
    return ExitYes;
}

int RunPairs(const NetworkSource& source, const AnalysisOptions& a, const RunOptions& run,
             std::istream& in, std::ostream& out, std::ostream& err)
{
    NamedNetwork named = LoadNamedNetwork(source, in);
    // A reference into named, which must therefore outlive it and must not be replaced while net
    // is in use.
    const Network& net = named.network;
    // The choice of sites depends on whether terminals were given as an option, not just on what
    // the network holds. The same list sets the expected number of pairs in the remark below.
    const std::vector<std::uint32_t> sites = PairSites(net, source.terminals.has_value());
    Session session(run, err);
    PairTable table;
    const double seconds =
        session.Watch(
            [&] {
                // A stop does not throw here: the table comes back with the pairs finished so far
                // and its flag set, so those rows are still printed.
                table = named.groups.empty()
                            ? PairReliabilities(net, sites, session.Control())
                            : GroupedPairs(net, named.groups, sites, session.Control());
            },
                      [&session] { return EngineProgressLine(session.Progress()); }, err);
    const std::vector<PairReliability>& pairs = table.pairs;
    Printer printer = MakePrinter(out, run);
    PrintNotes(named, printer, err);
    if (run.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const PairReliability& pair : pairs) {
            nlohmann::ordered_json row{{"from", named.names[pair.from]},
                                       {"to", named.names[pair.to]},
                                       {"reliability", pair.value.rLow},
                                       {"unreliability", pair.value.uLow}};
            if (pair.value.rScale != 0)  // beyond the doubles' range: as decimal text
                SetNumber(row, "reliability", LowerEndText(pair.value));
            AddAvailability(row, pair.value.uLow);
            list.push_back(row);
        }
        printer.Field("pairs", list);
        PrintExactRun(printer, seconds, table.interrupted);
    } else {
        const char* gap = a.csv ? "," : "\t";
        out << "from" << gap << "to" << gap << "reliability" << gap << "unreliability"
            << (run.nines ? std::string(gap) + "nines" + gap + "downtime_minutes_per_year"
                          : std::string())
            << "\n";
        // Only the comma form passes names through CsvField, since a name may itself contain a
        // comma; the tab form writes them unchanged.
        for (const PairReliability& pair : pairs)
            out << (a.csv ? CsvField(named.names[pair.from]) : named.names[pair.from]) << gap
                << (a.csv ? CsvField(named.names[pair.to]) : named.names[pair.to]) << gap
                << LowerEndText(pair.value) << gap << FloatToStr(pair.value.uLow)
                << (run.nines ? AvailabilityColumns(pair.value.uLow, gap) : std::string()) << "\n";
    }
    // Each unordered pair counts once, so n sites make n(n - 1)/2 pairs: a stop after 4 pairs
    // among 5 sites reads "4 of 10 pairs".
    if (table.interrupted)
        printer.Remark("interrupted: " + std::to_string(pairs.size()) + " of " +
                           std::to_string(sites.size() * (sites.size() - 1) / 2) +
                           " pairs finished before the calculation stopped",
                       err);
    printer.Finish();
    return table.interrupted ? ExitInterrupted : ExitYes;
}

int RunNamedDot(const NamedNetwork& named, bool importance, const RunOptions& run,
                std::ostream& out, std::ostream& err)
{
    // Notes only: the terminals are in the drawing, and out holds DOT alone.
    Printer notes(out, false, run.quiet);
    for (const std::string& note : named.notes)
        notes.Remark(note, err);
    // The plain drawing needs no calculation, so it starts no session and cannot be interrupted.
    if (!importance) {
        out << NamedDot(named, nullptr);
        return ExitYes;
    }
    Session session(run, err);
    // The drawing is written only after the importances are complete. Stopped is not caught here
    // and goes on to the caller, at which point no part of the drawing has been written to out.
    const ImportanceTables importances = Importances(named, session, err);
    out << NamedDot(named, &importances);
    return ExitYes;
}
