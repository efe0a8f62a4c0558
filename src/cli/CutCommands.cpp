/*
 * Turns the option texts of two commands into numbers, loads the network, calculates inside a
 * watched session that can be stopped, and prints the rows as JSON or as a table with tabs or
 * commas. Options that need no network are checked before it is read, so a bad one is refused at
 * once. The calculation fills locals declared outside the watched lambda, and printing starts only
 * after it has ended or been stopped. A stop still prints what was finished and gives its own exit
 * status.
 */
#include "cli/CutCommands.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "cli/AnalysisCommands.h"
#include "cli/CliCommands.h"
#include "exact/Augment.h"
#include "exact/Cuts.h"
#include "exact/ExactReliability.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"
#include "report/Drawings.h"

namespace {

// A whole number from low to high given for option.
std::size_t CountOption(const std::string& text, const std::string& option, std::int32_t low,
                        std::int32_t high)
{
    std::int32_t value = 0;
    try {
        value = StrToInt(text);
    } catch (const ConversionError&) {
        // One below the range, so text that is no number fails the same check as a number out of
        // range: with low = 1, "abc" becomes 0 and gets the message "0" would get.
        value = low - 1;
    }
    if (value < low || value > high)
        throw AppError(option + " must be a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high) + ", not '" + QuotedToken(text) + "'");
    return static_cast<std::size_t>(value);
}

// Names joined by "; "; in text, at most `shown` of them and how many more.
std::string NameList(const NamedNetwork& named, const std::vector<std::uint32_t>& sites,
                     std::size_t shown)
{
    // With 10 sites and shown = 8 the text holds eight names and then " (+2 more)"; SIZE_MAX as
    // shown turns the shortening off. An empty list gives an empty text.
    std::string text;
    for (std::size_t k = 0; k < sites.size() && k < shown; ++k)
        text += (k == 0 ? "" : "; ") + named.names[sites[k]];
    if (sites.size() > shown)
        text += " (+" + std::to_string(sites.size() - shown) + " more)";
    return text;
}

std::string LinkName(const NamedNetwork& named, const Link& link)
{
    return named.names[link.u] + " -- " + named.names[link.v];
}

// R of net for the cuts' shares; nothing, with why, when the exact engines cannot give it.
std::optional<Bounds> ShareBase(const Network& net, const RunControl& control, std::string& why)
{
    // A missing R is no error for the caller: the cuts stand without it, so both exceptions end
    // here and become a reason in why. Each path that returns nothing sets why, and the caller
    // prints it as a remark.
    try {
        ExactReport report;
        const EngineResult result = ExactReliability(net, EngineChoice::Auto, control, report);
        // An interrupted result is dropped even though it carries a value, since shares must not
        // be divided by an R that was not finished.
        if (!result.interrupted)
            return result.value;
        why = "the calculation of R was stopped";
    } catch (const Stopped&) {
        why = "the calculation of R was stopped";
    } catch (const AppError& error) {
        why = error.what();
    }
    return std::nullopt;
}

}  // namespace

int RunCuts(const NetworkSource& source, const CutOptions& c, const RunOptions& run,
            std::istream& in, std::ostream& out, std::ostream& err)
{
    // 0 means that no size was asked for. It cannot be confused with an answer, because
    // CountOption refuses anything below 1.
    const std::size_t maxSize = c.maxSize ? CountOption(*c.maxSize, "--max-size", 1, 1000) : 0;
    // SIZE_MAX lets the std::min below choose the whole table, so no separate case is needed for a
    // missing --top.
    const std::size_t top = c.top ? CountOption(*c.top, "--top", 1, 1000000) : SIZE_MAX;
    NamedNetwork named = LoadNamedNetwork(source, in);
    const Network& net = named.network;
    Session session(run, err);
    CutTable table;
    std::optional<Bounds> base;
    std::string noBase;
    const double seconds = session.Watch(
        [&] {
            // The cuts come first because R serves only their shares: with no cuts, or a stopped
            // search, it is not calculated at all. Both steps run under one Watch, so seconds
            // covers the two together.
            table = MinimalCuts(net, maxSize, session.Control());
            if (!table.interrupted && !table.cuts.empty())
                base = ShareBase(net, session.Control(), noBase);
        },
        [&session] { return EngineProgressLine(session.Progress()); }, err);
    // The note must be added before PrintNotes below. It also takes the place of the "no cut"
    // remark, which is held back for a network that is apart.
    if (const auto apart = ApartNote(named))
        named.notes.push_back(*apart + ": no failure is needed to part them, so there is no cut");
    Printer printer = MakePrinter(out, run);
    PrintNotes(named, printer, err);
    // A stop while R is calculated leaves the cuts whole, without their shares.
    const bool stopped = table.interrupted || (!base && StopRequested(session.Control()));
    const std::size_t shown = std::min(top, table.cuts.size());
    // A cut of probability 0.002 in a network with 1 - R = 0.008 has the share 0.25. Where R is
    // unknown, or 1 - R is 0 and would be a zero divisor, there is no share, and both output forms
    // must cope with that.
    const auto share = [&](const MinimalCut& cut) -> std::optional<double> {
        if (!base || base->uLow <= 0)
            return std::nullopt;
        return cut.probability / base->uLow;
    };
    if (run.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (std::size_t k = 0; k < shown; ++k) {
            const MinimalCut& cut = table.cuts[k];
            nlohmann::ordered_json links = nlohmann::ordered_json::array();
            // Each link becomes a pair of site names, because the indices in net mean nothing
            // outside this run.
            for (std::uint32_t l : cut.links)
                links.push_back({named.names[net.links[l].u], named.names[net.links[l].v]});
            nlohmann::ordered_json sites = nlohmann::ordered_json::array();
            for (std::uint32_t x : cut.sites)
                sites.push_back(named.names[x]);
            nlohmann::ordered_json off = nlohmann::ordered_json::array();
            for (std::uint32_t x : cut.cutsOff)
                off.push_back(named.names[x]);
            const std::optional<double> part = share(cut);
            // A share that is not known is written as null instead of being left out, so every cut
            // in the list has the same keys.
            list.push_back({{"links", links},
                            {"sites", sites},
                            {"size", CutSize(cut)},
                            {"probability", cut.probability},
                            {"share", part ? nlohmann::ordered_json(*part) : nullptr},
                            {"cuts_off", off}});
        }
        printer.Field("cuts", list);
        // Counts all the cuts in the table, not just those listed, so a reader can tell that --top
        // shortened the list.
        printer.Field("found", table.cuts.size());
        printer.Field("smallest", table.smallest);
        printer.Field("max_size", table.maxSize);
        // Unlike the share, these two keys are absent when R was not obtained; a reader of the
        // JSON has to allow for that.
        if (base) {
            printer.Field("reliability", base->rLow);
            printer.Field("unreliability", base->uLow);
        }
    } else {
        const char* gap = c.csv ? "," : "\t";
        // Only CSV needs its fields quoted, as a site name may itself hold a comma. The tab form
        // writes names as they are.
        const auto field = [&](const std::string& text) { return c.csv ? CsvField(text) : text; };
        out << "size" << gap << "probability" << gap << "share" << gap << "links" << gap << "sites"
            << gap << "cuts_off\n";
        for (std::size_t k = 0; k < shown; ++k) {
            const MinimalCut& cut = table.cuts[k];
            std::string links;
            for (std::uint32_t l : cut.links)
                links += (links.empty() ? "" : "; ") + LinkName(named, net.links[l]);
            const std::optional<double> part = share(cut);
            // A missing share leaves its column empty but keeps the separator, so the later
            // columns stay under their headings. The sites cut off can be very many: the tab form
            // names at most 8 of them, CSV names them all.
            out << CutSize(cut) << gap << FloatToStr(cut.probability) << gap
                << (part ? FloatToStr(*part) : std::string()) << gap << field(links) << gap
                << field(NameList(named, cut.sites, SIZE_MAX)) << gap
                << field(NameList(named, cut.cutsOff, c.csv ? SIZE_MAX : 8)) << "\n";
        }
    }
    // "No cut" may be said only after a complete search; an interrupted one may simply not have
    // come to the first cut.
    if (table.cuts.empty() && !table.interrupted && !ApartNote(named))
        printer.Remark("no cut: nothing that can fail parts the terminals", err);
    // Explains the default limit only when it was in force and something was found: smallest = 2
    // gives "cuts of 2 and 3 members". A smallest of 0 means there is no size to name.
    if (maxSize == 0 && table.smallest != 0)
        printer.Remark(
            "cuts of " + std::to_string(table.smallest) + " and " +
                std::to_string(table.smallest + 1) +
                " members (the smallest size and one more); --max-size takes larger ones",
            err);
    if (shown < table.cuts.size())
        printer.Remark(std::to_string(table.cuts.size() - shown) + " more cuts not shown (--top " +
                           std::to_string(top) + ")",
                       err);
    // noBase stays empty when ShareBase was never called, as with an empty or interrupted table,
    // so no reason is invented for those cases.
    if (!base && !noBase.empty())
        printer.Remark("no shares of 1 - R: " + noBase, err);
    if (table.interrupted)
        printer.Remark(
            "interrupted: the cuts found before the calculation stopped; cuts of up to " +
                std::to_string(table.maxSize) + " members may be missing",
            err);
    if (run.json)
        PrintExactRun(printer, seconds, stopped);
    printer.Finish();
    // Also taken when the cuts are complete and only the calculation of R was stopped.
    return stopped ? ExitInterrupted : ExitYes;
}

int RunAugment(const NetworkSource& source, const AugmentOptions& a, const RunOptions& run,
               std::istream& in, std::ostream& out, std::ostream& err)
{
    const bool requirement = a.requirement.has_value();
    // The 1 only fills the variable: goal is read solely in the branches that have a requirement.
    const double goal = requirement ? RequirementOption(*a.requirement, "--requirement") : 1;
    const std::size_t top = a.top ? CountOption(*a.top, "--top", 1, 1000000) : SIZE_MAX;
    std::optional<double> newP =
        a.newP ? std::optional(ProbabilityOption(*a.newP, "--new-p")) : std::nullopt;
    NamedNetwork named = LoadNamedNetwork(source, in);
    const Network& net = named.network;
    // A p given with --new-p wins; otherwise the one the links share is taken. It may still be
    // empty here, which matters only for the branch without a candidate file, since the table
    // reader accepts an empty one.
    if (!newP)
        newP = CommonLinkReliability(net);
    bool byCost = false;
    std::vector<NewLink> candidates;
    if (a.candidates) {
        // byCost can become true only here, through the reader. Candidates made from unlinked
        // pairs have no costs, so they are ranked by gain alone and the cost columns are left out.
        candidates = ReadCandidateTable(*a.candidates, named, newP, byCost);
    } else {
        if (!newP)
            throw AppError("the links' reliabilities differ: give the new links' p with --new-p");
        // Each is an exact evaluation; beyond a million, listing them alone would take
        // gigabytes (a 100,000-site network has some 5 billion).
        constexpr std::uint64_t MaxUnlinkedCandidates = 1000000;
        // Counts before building the list, so an oversized one is never allocated. A network of
        // 1,415 sites has 1,000,405 pairs, just over the limit before its existing links are taken
        // off.
        if (const std::uint64_t unlinked = UnlinkedPairCount(net); unlinked > MaxUnlinkedCandidates)
            throw AppError(std::to_string(unlinked) +
                           " pairs of sites have no link, too many to try each: give the ones to "
                           "try with --candidates FILE");
        candidates = UnlinkedPairs(net, *newP);
        if (candidates.empty())
            throw AppError("every two sites are linked already: give candidates with --candidates");
        named.notes.push_back("candidates: the " + std::to_string(candidates.size()) +
                              " pairs of sites without a link, each at p = " + FloatToStr(*newP));
    }
    Session session(run, err);
    AugmentTable table;
    AugmentPlan plan;
    bool stopped = false;
    const std::size_t rounds = candidates.size();
    double seconds = 0;
    // A stop that leaves no usable table escapes Watch as an exception, so seconds is never
    // assigned from it and has to be fetched from the session.
    try {
        seconds = session.Watch(
            [&] {
                // Fills either plan or table, never both. Everything after this must choose by
                // requirement again, or it would read an empty result.
                if (requirement)
                    plan = GreedyAugmentation(net, candidates, goal, byCost, session.Control(),
                                              named.groups);
                else
                    table = AugmentedReliabilities(net, candidates, byCost, session.Control(),
                                                   named.groups);
            },
            [&session, rounds] {
                // The step count runs over all rounds, so with a requirement it can pass the
                // number in brackets, which is the size of the candidate list.
                return "candidates evaluated " + std::to_string(session.Progress().steps.load()) +
                       (rounds > 0 ? " (" + std::to_string(rounds) + " a round)" : std::string());
            },
            err);
    } catch (const Stopped&) {
        stopped = true;
        seconds = session.LastSeconds();
    }
    Printer printer = MakePrinter(out, run);
    PrintNotes(named, printer, err);
    // Without even the base R there are no rows to print, so this path ends early with the run's
    // data and the interrupted status.
    if (stopped) {
        PrintExactRun(printer, seconds, true);
        printer.Remark("interrupted: stopped before R was known", err);
        printer.Finish();
        return ExitInterrupted;
    }
    const bool interrupted = requirement ? plan.interrupted : table.interrupted;
    const Bounds base = requirement ? plan.base : table.base;
    // A greedy step and a plain candidate have the same row type, so one piece of printing code
    // serves both modes from here on.
    const std::vector<AugmentRow>& rows = requirement ? plan.steps : table.rows;
    const std::size_t shown = std::min(top, rows.size());
    const auto row = [&](const AugmentRow& r) {
        nlohmann::ordered_json object{
            {"from", named.names[r.link.u]}, {"to", named.names[r.link.v]},   {"p", r.link.p},
            {"reliability", r.value.rLow},   {"unreliability", r.value.uLow}, {"gain", r.gain}};
        if (byCost) {
            object["cost"] = r.link.cost;
            // A gain of 0.01 at a cost of 4 gives 0.0025 per unit of cost.
            object["gain_per_cost"] = r.gain / r.link.cost;
        }
        return object;
    };
    if (run.json) {
        printer.Field("reliability", base.rLow);
        printer.Field("unreliability", base.uLow);
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (std::size_t k = 0; k < shown; ++k)
            list.push_back(row(rows[k]));
        printer.Field(requirement ? "added" : "candidates", list);
        if (requirement)
            printer.Field("reached", plan.reached);
    } else {
        const char* gap = a.csv ? "," : "\t";
        const auto field = [&](const std::string& text) { return a.csv ? CsvField(text) : text; };
        // Left out of CSV so that its first line is the column heading.
        if (!a.csv)
            out << "reliability: " << FloatToStr(base.rLow) << " (1 - R = " << FloatToStr(base.uLow)
                << ")\n";
        // The two cost headings depend on byCost exactly as the two cost fields of each row below
        // do; change them together or the columns shift.
        out << "from" << gap << "to" << gap << "p" << gap << "reliability" << gap << "unreliability"
            << gap << "gain" << (byCost ? std::string(gap) + "cost" : "")
            << (byCost ? std::string(gap) + "gain_per_cost" : "") << "\n";
        for (std::size_t k = 0; k < shown; ++k) {
            const AugmentRow& r = rows[k];
            out << field(named.names[r.link.u]) << gap << field(named.names[r.link.v]) << gap
                << FloatToStr(r.link.p) << gap << FloatToStr(r.value.rLow) << gap
                << FloatToStr(r.value.uLow) << gap << FloatToStr(r.gain);
            if (byCost)
                out << gap << FloatToStr(r.link.cost) << gap << FloatToStr(r.gain / r.link.cost);
            out << "\n";
        }
    }
    if (requirement) {
        const std::string target = FloatToStr(goal);
        // Interruption is tested first: a plan cut short has usually not reached the goal, and
        // would otherwise be reported as candidates that cannot reach it.
        if (interrupted)
            printer.Remark(
                "interrupted: the links above were chosen before the calculation stopped", err);
        else if (plan.steps.empty() && plan.reached)
            printer.Remark("R reaches " + target + " already: no link is needed", err);
        else if (plan.reached)
            printer.Remark(std::to_string(plan.steps.size()) + " link" +
                               (plan.steps.size() == 1 ? " reaches " : "s reach ") + target +
                               ", chosen greedily (the largest gain" + (byCost ? " per cost" : "") +
                               " each round, every candidate evaluated again): a smaller set may "
                               "exist",
                           err);
        else
            printer.Remark(
                "the candidates cannot reach " + target + ": every link that gains is added above",
                err);
    } else {
        if (shown < rows.size())
            printer.Remark(std::to_string(rows.size() - shown) +
                               " more candidates not shown (--top " + std::to_string(top) + ")",
                           err);
        if (interrupted)
            printer.Remark("interrupted: " + std::to_string(rows.size()) + " of " +
                               std::to_string(candidates.size()) +
                               " candidates finished before the calculation stopped",
                           err);
    }
    if (run.json)
        PrintExactRun(printer, seconds, interrupted);
    printer.Finish();
    // A requirement that the candidates cannot reach still ends with ExitYes; a script must read
    // "reached" in the JSON to tell.
    return interrupted ? ExitInterrupted : ExitYes;
}
