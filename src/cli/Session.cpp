/*
 * Turns the command line's texts into a controlled calculation and its printed result. The Add
 * functions bind options to fields of NetworkSource and RunOptions, which CLI11 fills while
 * parsing; the limits stay text until the Session constructor converts them and throws for bad
 * ones. That constructor sets up the RunControl handed to the engines, which points at the
 * session's own cancel flag and progress. MakePrinter starts an output by echoing the inputs, and
 * the Print functions then add R, 1 - R and the availability to the same printer.
 */
#include "cli/Session.h"

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <ostream>

#include "exact/EngineList.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"
#include "platform/LargeMemory.h"

namespace {

// The --timeout in seconds, if given; throws for a malformed or negative one.
std::optional<double> Timeout(const RunOptions& run)
{
    if (!run.timeoutText)
        return std::nullopt;
    const double seconds = StrToFloat(*run.timeoutText, '.');
    // Written as a negation so that NaN is refused too; seconds < 0 would be false for it and let
    // it through.
    if (!(seconds >= 0))
        throw AppError("--timeout must be a number of seconds, 0 or more");
    // A longer timeout is no timeout: a deadline that far ahead would overflow the clock.
    return std::min(seconds, MaxTimeoutSeconds);
}

// --memory in bytes (K, M, G allowed), 0 when not given; throws for a malformed one.
std::size_t MemoryBytes(const std::string& text)
{
    if (text.empty())
        return 0;
    std::string digits = text;
    double scale = 1;
    // Only the last character is taken as a unit, in upper case, with steps of 1024: 2G becomes 2
    // * 1073741824 = 2147483648 bytes. Any other ending stays in digits for StrToFloat to judge.
    switch (digits.back()) {
    case 'K':
        scale = 1024.0;
        break;
    case 'M':
        scale = 1024.0 * 1024;
        break;
    case 'G':
        scale = 1024.0 * 1024 * 1024;
        break;
    default:
        break;
    }
    if (scale > 1)
        digits.pop_back();
    const double bytes = StrToFloat(digits, '.') * scale;
    // An explicit 0 is refused because 0 stands for "not given" in the result. The upper limit
    // keeps the cast below within a 64-bit size_t, and NaN fails the test as well.
    if (!(bytes >= 1 && bytes < 1e18))
        throw AppError("--memory must be a positive number of bytes, with K, M or G");
    return static_cast<std::size_t>(bytes);
}

}  // namespace

// CLI11 keeps references to the fields of source and writes them while parsing, so source must
// outlive the parse. pRequired only changes the help text of --p; nothing here enforces that the
// option is given.
void AddNetworkOptions(CLI::App* command, NetworkSource& source, bool pRequired)
{
    command->add_option("FILE", source.files,
                        "network file(s), as --file; reliability, importance and threshold "
                        "take several, one row each");
    command->add_option("--kao", source.kao, "KAO offsets, comma-separated");
    command->add_option("--fo", source.fo, "FO neighbour lists, comma-separated");
    command->add_option("-f,--file", source.file,
                        "network file: text form, edge list, GML, GraphML or Pajek ('-': "
                        "standard input)");
    command->add_option("-p,--p", source.p,
                        pRequired ? "reliability of every link without one of its own, 0 to 1"
                                  : "reliability of every link (edge labels), 0 to 1");
    command->add_option("--format", source.format,
                        "text, gml, graphml or pajek (default: by the file's extension)");
    command->add_option("--p-attribute", source.pAttribute,
                        "edge attribute of a graph file holding each link's reliability");
    command->add_option("--mtbf-attribute", source.mtbfAttribute,
                        "edge attribute of a graph file holding each link's mean time between "
                        "failures (with --mttr-attribute: p = MTBF / (MTBF + MTTR))");
    command->add_option("--mttr-attribute", source.mttrAttribute,
                        "edge attribute of a graph file holding each link's mean time to repair");
    command->add_option("--component", source.component,
                        "largest: analyse only the largest connected part");
}

void AddSiteOptions(CLI::App* command, NetworkSource& source)
{
    command->add_option("--terminals", source.terminals,
                        "the sites that must stay connected, comma-separated names (default: "
                        "every site)");
    command->add_option("--site-p", source.siteP,
                        "reliability of every site (a failed site takes its links down), 0 to 1; "
                        "with --site-p-attribute, of the sites without the attribute");
    command->add_option("--site-p-attribute", source.siteAttribute,
                        "node attribute of a graph file holding each site's reliability");
    command->add_option("--sites", source.sitesFile,
                        "table of site reliabilities, one 'name p' line per site ('#' comments)");
    command->add_option("--links", source.linksFile,
                        "CSV table of link reliabilities by site names: from,to,p or "
                        "from,to,mtbf,mttr (p = MTBF / (MTBF + MTTR))");
}

void PrintNotes(const NamedNetwork& named, Printer& printer, std::ostream& err)
{
    const std::vector<Site>& sites = named.network.sites;
    if (!sites.empty()) {
        // In JSON only: text lines would break tables and CSV, and the terminals were given.
        nlohmann::ordered_json names = nlohmann::ordered_json::array();
        // sites and names share one index, the site's number, so the terminals come out in that
        // order.
        for (std::uint32_t x = 0; x < sites.size(); ++x)
            if (sites[x].terminal)
                names.push_back(named.names[x]);
        printer.Field("terminals", names, std::string());
        if (std::any_of(sites.begin(), sites.end(), [](const Site& s) { return s.q > 0; }))
            printer.Field("site_failures", true, std::string());
    }
    if (!named.groups.empty())
        printer.Field("groups", named.groups.size(), std::string());
    for (const std::string& note : named.notes)
        printer.Remark(note, err);
}

namespace {

std::string Between(double low, double high)
{
    return "between " + FloatToStr(low) + " and " + FloatToStr(high);
}

}  // namespace

// The "reliability" entry takes one of several forms: the command's result or a plain field, a
// double or decimal text when R is beyond a double's range, and null with a "between" text when
// only an interval is known. The order of the branches matters: the exact result beyond range must
// be caught before the branch that prints rLow as a double. The remaining fields are written in
// every case.
void PrintReliability(Printer& printer, const Bounds& v, bool exact, bool isResult)
{
    // R's ends beyond the doubles' range go out as their decimal text.
    const bool beyond = v.rScale != 0;
    const std::string low = LowerEndText(v);
    const std::string high = UpperEndText(v);
    const auto end = [&](const std::string& name, double value, const std::string& digits,
                         const std::optional<std::string>& text) {
        if (beyond)
            printer.Number(name, digits, text);
        else
            printer.Field(name, value, text);
    };
    if (exact && isResult && beyond)
        printer.NumberResult("reliability", low);
    else if (exact && isResult)
        printer.Result("reliability", v.rLow);
    else if (exact)
        end("reliability", v.rLow, low, std::nullopt);
    else if (isResult)
        printer.Result("reliability", nullptr, "between " + low + " and " + high);
    else
        printer.Field("reliability", nullptr, "between " + low + " and " + high);
    // 1 - R comes from its own ends in v and is not subtracted from R here: for R = 1 - 1e-17 the
    // nearest double is 1, and the difference would come out as 0.
    printer.Field("unreliability", exact ? nlohmann::ordered_json(v.uLow) : nullptr,
                  exact ? std::nullopt : std::optional(Between(v.uLow, v.uHigh)));
    printer.Field("exact", exact);
    // For an interval, the "reliability" text above already shows both ends, so these two pass an
    // empty text.
    end("lower", v.rLow, low, exact ? std::optional<std::string>() : std::string());
    end("upper", v.rHigh, high, exact ? std::optional<std::string>() : std::string());
    printer.Field("unreliability_low", v.uLow, std::string());
    printer.Field("unreliability_high", v.uHigh, std::string());
}

// Takes 1 - R and not R, because a double near 1 has lost the digits that the nines count. With
// 0.001 this gives 3 nines and 525.96 minutes a year.
void PrintAvailability(Printer& printer, double unreliability, bool nines)
{
    const double value = Nines(unreliability);
    // Without --nines both fields carry the hidden text. With it, a finite count of nines is left
    // to the printer to format, and only an infinite one gets words of its own.
    const std::optional<std::string> hidden =
        nines ? std::nullopt : std::optional<std::string>(std::string());
    printer.Field(
        "nines", std::isinf(value) ? nlohmann::ordered_json() : nlohmann::ordered_json(value),
        nines && std::isinf(value) ? std::optional<std::string>("infinite: R = 1") : hidden);
    const double minutes = MinutesPerYear * unreliability;
    printer.Field("downtime_minutes_per_year", minutes,
                  nines ? std::optional<std::string>(FloatToStr(minutes)) : hidden);
}

void AddAvailability(nlohmann::ordered_json& row, double unreliability)
{
    const double value = Nines(unreliability);
    row["nines"] = std::isinf(value) ? nlohmann::ordered_json() : nlohmann::ordered_json(value);
    row["downtime_minutes_per_year"] = MinutesPerYear * unreliability;
}

// Each column begins with the separator, so the result is appended directly to a row that does not
// end in one.
std::string AvailabilityColumns(double unreliability, const char* separator)
{
    const double value = Nines(unreliability);
    return separator + (std::isinf(value) ? std::string("inf") : FloatToStr(value)) + separator +
           FloatToStr(MinutesPerYear * unreliability);
}

// No --threads counts as 0 and gives no note. With a limit of 32, a request for 32 gives none
// either, while 100 gives one.
std::optional<std::string> ThreadsNote(const RunOptions& run)
{
    int threads = 0;
    try {
        threads = run.threadsText.empty() ? 0 : StrToInt(run.threadsText);
    } catch (const ConversionError&) {
        return std::nullopt;  // refused where the session reads it
    }
    if (threads <= MaxThreads())
        return std::nullopt;
    return "--threads " + std::to_string(threads) + " is more than " +
           std::to_string(MaxThreads()) + ", four a core: using " + std::to_string(MaxThreads());
}

Printer MakePrinter(std::ostream& out, const RunOptions& run)
{
    Printer printer(out, run.json, run.quiet);
    // Text output gets no note here, because the Session constructor writes it to its error
    // stream; adding it in both places would show it twice.
    if (run.json)
        if (const auto note = ThreadsNote(run))
            printer.Note(*note);
    // Echoes a given text as a number where it converts, so "0.9" becomes 0.9, and otherwise as
    // the text itself. A malformed value therefore does not throw while the inputs are being
    // echoed.
    const auto number = [](const std::optional<std::string>& text) -> nlohmann::ordered_json {
        if (!text)
            return nullptr;
        try {
            return StrToFloat(*text, '.');
        } catch (const ConversionError&) {
            return *text;
        }
    };
    printer.Field("file", run.inputs.file ? nlohmann::ordered_json(*run.inputs.file) : nullptr,
                  std::string());
    // Three cases: a given p is echoed; without one, "per_link" says that the links have their
    // own; and when the command sets the common p itself, neither field is written.
    if (run.inputs.p)
        printer.Field("p", number(run.inputs.p), std::string());
    else if (!run.inputs.commonP)
        printer.Field("per_link", true, std::string());
    if (run.inputs.requirement)
        printer.Field("requirement", number(run.inputs.requirement), std::string());
    return printer;
}

// The engines are joined by commas and the extra choices follow after "or", in the form "a (x), b
// (y) or c". The names come from ExactEngines(), so an engine added to that list appears in the
// help by itself.
std::string EngineHelp(const std::string& more)
{
    std::string help;
    for (const ExactEngineEntry& engine : ExactEngines())
        help += (help.empty() ? "" : ", ") + std::string(engine.name) + " (" +
                std::string(engine.summary) + ")";
    return more.empty() ? help : help + " or " + more;
}

void AddGroupOptions(CLI::App* command, NetworkSource& source)
{
    command
        ->add_option("--groups", source.groupsFile,
                     "shared-risk groups, links and sites that fail together: a CSV table, "
                     "one member a row, group,p,from,to or group,p,site")
        ->type_name("PATH");
    AddGroupAttributeOptions(command, source);
}

void AddGroupAttributeOptions(CLI::App* command, NetworkSource& source)
{
    command
        ->add_option("--group-attribute", source.groupAttribute,
                     "a graph file's link and site attribute that names their shared-risk "
                     "groups, separated by ';'")
        ->type_name("NAME");
    command->add_option("--group-p", source.groupP,
                        "the p of the groups that --group-attribute names (those the --groups "
                        "table lists take its p)");
}

// run must outlive the parse, as the options write into it. The default engine is stored before
// parsing, so it stands when --engine is not given; with an empty default there is no --engine
// option and run.engine is left as it was.
void AddRunOptions(CLI::App* command, RunOptions& run, const std::string& defaultEngine,
                   const std::string& engines)
{
    if (!defaultEngine.empty()) {
        run.engine = defaultEngine;
        command->add_option("--engine", run.engine, engines + " (default " + defaultEngine + ")");
    }
    command->add_option("--timeout", run.timeoutText,
                        "stop after this many seconds (exit status 3)");
    command->add_option("--threads", run.threadsText,
                        "threads for the exact engines (default: every core)");
    command->add_option("--memory", run.memoryText,
                        "memory for the exact engines' tables in bytes, K, M or G (default: half "
                        "the physical memory); beyond it the result is a guaranteed interval");
    command->add_flag("-j,--json", run.json, "print one JSON object");
    command->add_flag("-q,--quiet", run.quiet, "print the result only");
    command->add_flag("--verbose", run.verbose, "report the reductions and blocks");
}

// control_ holds the addresses of this session's cancel_ and progress_, so the session must stay
// alive and in place as long as an engine uses Control(). The timeout is converted first, in the
// initializer, so a bad --timeout is reported before a bad --threads or --memory.
Session::Session(const RunOptions& run, std::ostream& err) : timeout_(Timeout(run))
{
    control_.cancel = &cancel_;
    control_.progress = &progress_;
    if (!run.threadsText.empty()) {
        control_.threads = StrToInt(run.threadsText);
        if (control_.threads < 1)
            throw AppError("--threads must be 1 or more");
        if (control_.threads > MaxThreads()) {
            // ThreadsNote holds a note whenever the request exceeds MaxThreads(), which the
            // condition above has just established, so it can be dereferenced here.
            if (!run.json)  // JSON has it among its notes (MakePrinter)
                err << "netrel-cli: note: " << *ThreadsNote(run) << "\n";
            control_.threads = MaxThreads();
        }
    }
    // --memory bounds the whole process: the tables get what it does not hold already (at
    // least half).
    control_.memoryBytes = MemoryBytes(run.memoryText);
    // With --memory 8G and 1G already resident, 7G are left for the tables; with 6G resident, the
    // deduction stops at half and 4G are left. The result cannot reach 0, which would read as "not
    // given".
    if (control_.memoryBytes != 0)
        control_.memoryBytes -= std::min(CurrentResidentBytes(), control_.memoryBytes / 2);
    // Compares addresses: progress is shown only when the caller passed std::cerr itself. Under
    // mpirun, main passes a string stream, so the mode stays None until ShareAmong changes it.
    if (&err == &std::cerr)
        progressMode_ = isatty(STDERR_FILENO) == 1 ? ProgressMode::Terminal : ProgressMode::Log;
}

// A null distribution means a run alone and leaves the progress as the constructor set it. On rank
// 0, progressOut_ makes Watch show the progress on std::cerr instead of the err it is given, which
// main prints only once the run has ended. The other ranks stay silent, so that one progress line
// appears and not one per rank.
void Session::ShareAmong(const Distribution* distribution)
{
    control_.distribution = distribution;
    if (distribution != nullptr && distribution->rank == 0 &&
        progressMode_ == ProgressMode::None) {
        progressOut_ = &std::cerr;
        progressMode_ = isatty(STDERR_FILENO) == 1 ? ProgressMode::Terminal : ProgressMode::Log;
    }
}

void Session::SetDeadline(std::optional<double> seconds)
{
    // The cast relies on seconds being at most MaxTimeoutSeconds: 1e9 seconds are 1e18
    // nanoseconds, which fit a 64-bit count that ends near 9.2e18. Without seconds an earlier
    // deadline is cleared, so that it cannot end a later run.
    if (seconds)
        control_.deadline = std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(*seconds));
    else
        control_.deadline.reset();
}

// The clock is read at the time of the call, so ask directly after a calculation that was stopped;
// one that finished would also give true once the deadline has passed. A set cancel flag means
// that the user or the timeout ended the run, and takes precedence over the deadline.
bool Session::StoppedByDeadline() const
{
    return control_.deadline && std::chrono::steady_clock::now() >= *control_.deadline &&
           !cancel_.load();
}
