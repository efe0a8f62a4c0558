#include "cli/CliCommands.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <vector>

#include "cli/AnalysisCommands.h"
#include "cli/BatchCommands.h"
#include "cli/CutCommands.h"
#include "cli/EstimateCommands.h"
#include "cli/Monitor.h"
#include "cli/Printer.h"
#include "cli/ReportCommand.h"
#include "cli/Session.h"
#include "exact/Analyses.h"
#include "exact/EngineList.h"
#include "exact/ExactReliability.h"
#include "exact/Factoring.h"
#include "generator/GenerateKGraphUnit.h"
#include "io/GraphFiles.h"
#include "io/NetworkFile.h"
#include "io/NetworkSource.h"
#include "model/GraphCheck.h"
#include "model/GraphText.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"
#include "platform/LargeMemory.h"
#include "platform/Version.h"
#include "plot/CurvePlot.h"
#include "reliability/ReliabDecision.h"

namespace {

// The engine named by --engine; deciding also knows "estimate", handled before.
const ExactEngineEntry& ParseEngine(const std::string& name, bool deciding)
{
    return FindExactEngine(name, deciding ? "estimate" : "");
}

bool IsFactoring(const ExactEngineEntry& engine)
{
    return !engine.choice.has_value();
}

// A graph that the factoring can take, or the check's reason as an error.
void RequireWellFormed(const Graph& g)
{
    const GraphFault fault = FindGraphFault(g);
    if (fault.kind != GraphFault::Kind::None)
        throw AppError("the network is not well formed: " + fault.reason);
}

// The network for the factoring: well formed, without the edges that never work.
Graph LoadFactoringGraph(const NetworkSource& source, std::istream& in)
{
    if (SitesGiven(source))
        throw AppError(std::string(FactoringAllTerminal));
    const Graph g = LoadGraph(source, true, in).graph;
    RequireWellFormed(g);
    return WithoutFailedEdges(g);
}

struct ExactOutcome {
    EngineResult result;
    ExactReport report;
    double seconds = 0;
    NamedNetwork named;  // empty for the factoring
};

// The value by the factoring, on the network whole as its Graph.
ExactOutcome Calculate(const NetworkSource& source, Session& session, std::istream& in,
                       std::ostream& err)
{
    ExactOutcome o;
    const Graph g = LoadFactoringGraph(source, in);
    RecursionCount = 0;
    o.seconds = session.Watch([&] { o.result = ExhaustiveFactoring(g, session.Control()); },
                              [&session] { return EngineProgressLine(session.Progress()); }, err);
    return o;
}

// Solve under session, its progress line that of the part going on.
Solution SolveWatched(const Network& net, const SolveOptions& options, Session& session,
                      std::ostream& err)
{
    std::atomic<SolvePhase> phase{SolvePhase::TakingApart};
    Solution solution;
    session.Watch([&] { solution = Solve(net, options, session.Control(), &phase); },
                  [&session, &phase] {
                      return phase.load() == SolvePhase::Sampling
                                 ? SamplesLine(session.Progress())
                                 : EngineProgressLine(session.Progress());
                  },
                  err);
    return solution;
}

nlohmann::ordered_json ReductionsJson(const ReductionReport& r)
{
    return {{"failed_dropped", r.failedDropped},   {"perfect_contracted", r.perfectContracted},
            {"loops_dropped", r.loopsDropped},     {"parallel_folded", r.parallelFolded},
            {"pendant_removed", r.pendantRemoved}, {"series_reduced", r.seriesReduced}};
}

// "3 parts, of 3, 2, 2 vertices", or with many parts the largest and a count of the
// isolated vertices.
std::string PartsText(const std::vector<std::vector<std::uint32_t>>& parts)
{
    constexpr std::size_t Listed = 10;
    std::string list;
    std::size_t isolated = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts.size() > Listed && parts[i].size() == 1) {
            ++isolated;
            continue;
        }
        if (i < Listed)
            list += (list.empty() ? "" : ", ") + std::to_string(parts[i].size());
    }
    std::string text = std::to_string(parts.size()) + " parts";
    if (!list.empty()) {
        text += ", of " + list;
        if (parts.size() - isolated > Listed)
            text += ", ...";
        text += " vertices";
    }
    if (isolated > 0)
        text +=
            (list.empty() ? ", all " : " and ") + std::to_string(isolated) + " isolated vertices";
    return text;
}

// The fields every exact calculation reports, after the answer of a decision if any; R is
// the result when isResult.
void PrintValue(Printer& printer, const ExactOutcome& o, const RunOptions& run, bool isResult)
{
    const bool verbose = run.verbose;
    const EngineResult& r = o.result;
    const Bounds& v = r.value;
    PrintReliability(printer, v, r.exact, isResult);
    PrintAvailability(printer, v.uHigh, run.nines);
    printer.Field("engine", r.engine);
    if (r.engine == "factoring") {
        printer.Field("recursions", r.work.steps);
    } else {
        printer.Field("blocks", o.report.blocks.size());
        printer.Field("max_frontier", r.work.maxFrontier);
        printer.Field("states", r.work.states);
        printer.Field("reductions", ReductionsJson(o.report.reductions),
                      verbose ? std::optional<std::string>() : std::string());
        if (!o.report.parts.empty()) {
            // The largest parts only: an edge list naming vertex 16777216 has millions.
            const std::size_t shown = std::min<std::size_t>(o.report.parts.size(), 100);
            nlohmann::ordered_json sizes = nlohmann::ordered_json::array();
            for (std::size_t i = 0; i < shown; ++i)
                sizes.push_back(o.report.parts[i].size());
            printer.Field("parts", sizes, std::string());
            printer.Field("part_count", o.report.parts.size(), std::string());
            printer.Note(o.named.network.sites.empty() || AllTerminal(o.named.network)
                             ? "the network is not connected: " + PartsText(o.report.parts)
                             : TerminalsApartText(o.named, o.report.parts));
        }
        if (verbose)
            for (std::size_t i = 0; i < o.report.blocks.size(); ++i) {
                const ExactReport::Block& b = o.report.blocks[i];
                printer.Note("block " + std::to_string(i + 1) + ": " + std::to_string(b.vertices) +
                             " vertices, " + std::to_string(b.links) + " links, " + b.engine +
                             (b.engine == "frontier"
                                  ? " (width " + std::to_string(b.maxFrontier) + ")"
                                  : ""));
            }
    }
    printer.Field("seconds", o.seconds);
    printer.Field("peak_memory_bytes", PeakResidentBytes(), std::string());
    printer.Field("interrupted", r.interrupted, std::string(r.interrupted ? "yes" : "no"));
    if (r.interrupted)
        printer.Note("interrupted: the interval above was reached before the calculation stopped");
    else if (!r.exact && r.engine == "factoring")
        printer.Note("the factoring sums R, so 1 - R is known only to its rounding bound, " +
                     FloatToStr((v.rHigh - v.rLow) / 2) +
                     ": --engine auto computes 1 - R to full precision");
    else if (!r.exact)
        printer.Note("the memory limit dropped the least probable states; the interval holds R");
}

int RunDecideByFactoring(const NetworkSource& source, const std::string& requirementText,
                         bool nines, Session& session, Printer& printer, std::istream& in,
                         std::ostream& err)
{
    if (SitesGiven(source))
        throw AppError(std::string(FactoringAllTerminal));
    const Graph loaded = LoadGraph(source, true, in).graph;
    const double requirement = ProbabilityOption(requirementText, "--requirement");
    RequireWellFormed(loaded);
    const Graph g = WithoutFailedEdges(loaded);
    // The factoring's bounds are sums rounded at every step: a requirement closer to 1 than
    // their rounding cannot be told from 1 by them.
    if (requirement < 1 && 1 - requirement <= 1e3 * FactoringRoundingBound(g.FO.size() / 2, 0))
        throw AppError("the requirement lies within the factoring's rounding error of 1 (1 - " +
                       FloatToStr(1 - requirement) +
                       "): use --engine auto, which computes 1 - R to full precision");
    DecisionProgress progress;
    DecisionState state;
    state.Requirement = requirement;
    state.Cancel = &session.Cancel();
    state.Progress = &progress;
    RecursionCount = 0;
    bool answer = false;
    const double seconds =
        session.Watch([&] { answer = ReliabDecision(g, state); },
                      [&progress] {
                          return "steps " + std::to_string(progress.steps.load()) + "  lower " +
                                 FloatToStr(progress.lowerBound.load()) + "  upper " +
                                 FloatToStr(progress.upperBound.load());
                      },
                      err);
    const bool interrupted = state.Interrupted;
    const std::string text = interrupted ? "Unknown" : (answer ? "Yes" : "No");
    printer.Result("answer", interrupted ? nlohmann::ordered_json() : nlohmann::ordered_json(text),
                   text);
    printer.Field("recursions", RecursionCount);
    printer.Field("lower", state.LowerBound);
    printer.Field("upper", state.UpperBound);
    // From the lower bound: at least this many nines. The factoring's bounds are sums of R,
    // good to its rounding bound only near 1.
    PrintAvailability(printer, 1 - state.LowerBound, nines);
    printer.Field("engine", "factoring", std::string());
    printer.Field("exact", !interrupted, std::string());
    printer.Field("seconds", seconds);
    printer.Field("interrupted", interrupted, std::string());
    if (interrupted)
        printer.Note("interrupted: the bounds above were reached before the search stopped");
    printer.Finish();
    if (interrupted)
        return ExitInterrupted;
    return answer ? ExitYes : ExitNo;
}

int RunDecide(const NetworkSource& source, const std::string& requirementText,
              const RunOptions& run, const EstimateCliOptions& estimateCli, std::istream& in,
              std::ostream& out, std::ostream& err)
{
    const ExactEngineEntry& engine = ParseEngine(run.engine, true);
    Session session(run, err);
    Printer printer = MakePrinter(out, run);
    if (IsFactoring(engine))
        return RunDecideByFactoring(source, requirementText, run.nines, session, printer, in, err);
    const double requirement = ProbabilityOption(requirementText, "--requirement");
    SolveOptions options;
    options.engine = *engine.choice;
    options.timeLimit = session.TimeLimit();
    options.estimate = EstimateOptionsOf(estimateCli, true, session.TimeLimit().has_value());
    options.requirement = requirement;
    options.tolerance = Tolerance(estimateCli);
    ExactOutcome o;
    o.named = LoadNamedNetwork(source, in);
    const Solution solution = SolveWatched(o.named.network, options, session, err);
    if (solution.estimated)
        return PrintDecided(o.named, solution.decision, estimateCli.tolerance,
                            solution.samplingSeconds, run, solution.note, out, err);
    o.result = solution.exact;
    o.report = solution.report;
    o.seconds = solution.exactSeconds;
    PrintNotes(o.named, printer, err);
    const Bounds& v = o.result.value;
    // A reliability equal to the requirement reaches it.
    const int status = v.rLow >= requirement   ? ExitYes
                       : v.rHigh < requirement ? ExitNo
                                               : ExitInterrupted;
    const char* answer = status == ExitYes ? "Yes" : status == ExitNo ? "No" : "Unknown";
    printer.Result("answer", status == ExitInterrupted ? nlohmann::ordered_json() : answer, answer);
    if (status != ExitInterrupted)
        printer.Note(std::string("decided from ") +
                     (o.result.exact ? "the exact value" : "the interval below"));
    else if (o.result.interrupted)
        printer.Note("Unknown: stopped before the interval below settled the answer");
    else
        printer.Note(
            "Unknown: the memory limit (--memory) left the interval below, which holds "
            "the requirement; more memory narrows it");
    PrintValue(printer, o, run, false);
    printer.Finish();
    return status;
}

int RunReliability(const NetworkSource& source, const RunOptions& run,
                   const EstimateCliOptions& estimateCli, std::istream& in, std::ostream& out,
                   std::ostream& err)
{
    const ExactEngineEntry& engine = ParseEngine(run.engine, false);
    Session session(run, err);
    ExactOutcome o;
    if (IsFactoring(engine)) {
        o = Calculate(source, session, in, err);
    } else {
        o.named = LoadNamedNetwork(source, in);
        SolveOptions options;
        options.engine = *engine.choice;
        options.timeLimit = session.TimeLimit();
        // Chosen by --engine auto, an estimate keeps the default goal of 1 % even with a
        // timeout: the timeout is then a limit, not the plan.
        options.estimate = EstimateOptionsOf(estimateCli, false, false);
        const Solution solution = SolveWatched(o.named.network, options, session, err);
        if (solution.estimated)
            return PrintEstimated(o.named, options.estimate, solution.estimate,
                                  solution.samplingSeconds, run, solution.note, out, err);
        o.result = solution.exact;
        o.report = solution.report;
        o.seconds = solution.exactSeconds;
    }
    Printer printer = MakePrinter(out, run);
    PrintNotes(o.named, printer, err);
    PrintValue(printer, o, run, true);
    printer.Finish();
    return o.result.interrupted ? ExitInterrupted : ExitYes;
}

int RunGenerate(const std::string& verticesText, const std::string& edgesText,
                const std::optional<std::string>& seedText, std::ostream& out)
{
    const std::int32_t vertices = StrToInt(verticesText);
    const std::int32_t edges = StrToInt(edgesText);
    const std::optional<std::uint64_t> seed =
        seedText ? std::optional(ParseSeed(*seedText)) : std::nullopt;
    MersenneRandom random = seed ? MersenneRandom(*seed) : MersenneRandom();
    Graph g;
    GenerateGraph(vertices, edges, g, random);
    const GraphTexts texts = ShowGraphTexts(g);
    out << texts.kao << "\n" << texts.fo << "\n";
    return ExitYes;
}

// An edge list too large for the factoring's Graph, read for drawing or checking (links
// without a reliability get a placeholder), or nothing for any other input.
struct LargeNetwork {
    Network network;
    bool placeholders = false;
};

std::optional<LargeNetwork> LargeEdgeList(const NetworkSource& source, const SourceContent& read)
{
    if (read.format != FileFormat::Text || IsTextForm(read.bytes) || source.linksFile)
        return std::nullopt;
    LargeNetwork large;
    const std::optional<double> p =
        source.p ? std::optional(ProbabilityOption(*source.p, "--p")) : std::nullopt;
    large.network = ReadNetworkLinks(read.bytes, p, false, &large.placeholders);
    if (!BeyondGraph(large.network))
        return std::nullopt;
    return large;
}

int RunDot(const NetworkSource& source, bool importance, const RunOptions& run, std::istream& in,
           std::ostream& out, std::ostream& err)
{
    const bool named = importance || SitesGiven(source);
    if (!source.file && named)
        return RunNamedDot(LoadNamedNetwork(source, in), importance, run, out, err);
    std::optional<SourceContent> read;
    if (source.file) {
        read = ReadSource(source, in);
        if (named || read->format != FileFormat::Text)
            return RunNamedDot(LoadNamedNetworkFrom(source, *read), importance, run, out, err);
    }
    if (read)
        if (const auto large = LargeEdgeList(source, *read)) {
            out << ToDot(large->network, !large->placeholders);
            return ExitYes;
        }
    const LoadedGraph loaded =
        read ? LoadGraphFrom(source, *read, false) : LoadGraph(source, false, in);
    RequireWellFormed(loaded.graph);
    out << ToDot(loaded.graph, loaded.reliabilitiesGiven);
    return ExitYes;
}

int RunCheck(const NetworkSource& source, std::istream& in, std::ostream& out)
{
    std::optional<SourceContent> read;
    if (source.file) {
        read = ReadSource(source, in);
        if (const auto large = LargeEdgeList(source, *read)) {
            out << "well formed: " << large->network.vertexCount << " vertices, "
                << large->network.links.size()
                << " edges; more than the factoring engine takes (65535 sites, 32767 links): "
                   "--engine auto takes it\n";
            return ExitYes;
        }
    }
    const Graph g =
        read ? LoadGraphFrom(source, *read, false).graph : LoadGraph(source, false, in).graph;
    const GraphFault fault = FindGraphFault(g);
    if (fault.kind != GraphFault::Kind::None) {
        out << "not well formed: " << fault.reason << "\n";
        return ExitNo;
    }
    out << "well formed: " << VertexCount(g) << " vertices, " << g.FO.size() / 2 << " edges\n";
    return ExitYes;
}

// The tool's name and version, as --version prints it.
const std::string VersionText = std::string("netrel-cli ") + NetrelVersion;

// Letters to change, insert or delete to turn a into b.
std::size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "; did you mean '--timeout'?" for the first argument that names no command or option of
// the command given, when one is close; otherwise nothing.
std::string Suggestion(CLI::App& app, int argc, char** argv)
{
    CLI::App* command = nullptr;
    std::vector<std::string> known;
    for (const CLI::App* sub : app.get_subcommands({}))
        known.push_back(sub->get_name());
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (command == nullptr && !word.starts_with("-")) {
            try {
                command = app.get_subcommand(word);
            } catch (const CLI::OptionNotFound&) {
            }
            if (command == nullptr)
                for (const std::string& name : known)
                    if (EditDistance(word, name) <= 2)
                        return "; did you mean '" + name + "'?";
            if (command == nullptr)
                return "";
            continue;
        }
        if (command == nullptr || !word.starts_with("--"))
            continue;
        const std::string name = word.substr(0, word.find('='));
        std::string best;
        std::size_t bestDistance = 3;
        bool exists = false;
        for (const CLI::Option* option : command->get_options()) {
            for (const std::string& longName : option->get_lnames()) {
                exists = exists || "--" + longName == name;
                const std::size_t d = EditDistance(name, "--" + longName);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = "--" + longName;
                }
            }
        }
        if (!exists)
            return best.empty() ? "" : "; did you mean '" + best + "'?";
    }
    return "";
}

// Each command's one-line summary, and its example with its exit statuses: the --help of the
// tool and of each command, and the manual page written from them, come from this table.
struct CommandText {
    const char* name;
    const char* summary;
    const char* example;
};

constexpr CommandText CommandTexts[] = {
    {"decide", "answer Yes or No: does R reach X?",
     "netrel-cli decide net.gml -p 0.99 --requirement 0.999\n"
     "Exit status: 0 Yes, 1 No, 2 error, 3 Unknown (stopped, or an interval that "
     "holds the requirement)."},
    {"reliability",
     "R and 1 - R of every site (or the terminals) joined: "
     "exact, or estimated where exact is out of reach",
     "netrel-cli reliability net.gml -p 0.99\n"
     "  netrel-cli reliability -p 0.99 --csv zoo/*.gml\n"
     "Exit status: 0 done, 2 error (a file that failed), 3 stopped (the "
     "interval reached is printed)."},
    {"estimate", "estimate 1 - R by sampling, with a confidence interval",
     "netrel-cli estimate net.gml -p 0.999 --relative-error 0.01\n"
     "Exit status: 0 done, 2 error, 3 stopped (the estimate so far is printed)."},
    {"generate", "print a random connected network",
     "netrel-cli generate 15 35 --seed 7 > net.txt\nExit status: 0 done, 2 error."},
    {"dot", "print the network in Graphviz DOT",
     "netrel-cli dot net.gml -p 0.99 --importance | dot -Tsvg > net.svg\n"
     "Exit status: 0 done, 2 error, 3 stopped."},
    {"curve", "R(p) with every link at p, over a range of p",
     "netrel-cli curve net.gml --from 0.9 --to 1 --points 41 -o curve.svg\n"
     "Exit status: 0 done, 2 error, 3 stopped (the points reached are printed)."},
    {"threshold", "the smallest common link reliability p with R(p) >= the requirement",
     "netrel-cli threshold net.gml --requirement 0.999\n"
     "Exit status: 0 done, 2 error, 3 stopped (the bracket reached is printed)."},
    {"importance", "each link's importance dR/dp and the gain were it perfect, largest first",
     "netrel-cli importance net.gml -p 0.99\n"
     "Exit status: 0 done, 2 error, 3 stopped."},
    {"pairs", "the reliability between every two sites (--terminals), least reliable first",
     "netrel-cli pairs net.gml -p 0.99 --terminals Paris,Lyon,Nice\n"
     "Exit status: 0 done, 2 error, 3 stopped."},
    {"cuts",
     "the minimal sets of links and sites whose failure parts the terminals, smallest "
     "and most probable first, with what each cuts off",
     "netrel-cli cuts net.gml -p 0.99 --max-size 3 --top 20\n"
     "Exit status: 0 done, 2 error, 3 stopped (the cuts found are printed)."},
    {"augment",
     "R with each candidate new link added, largest gain first; with "
     "--requirement, the links that reach it",
     "netrel-cli augment net.gml -p 0.99 --requirement 0.9999\n"
     "  netrel-cli augment net.gml -p 0.99 --candidates plans.csv --top 5\n"
     "Exit status: 0 done, 2 error, 3 stopped (the candidates finished are printed)."},
    {"report",
     "one self-contained HTML page on the network: shape, R, curve, weak links, cuts, where to "
     "build, map",
     "netrel-cli report net.gml -p 0.999 --requirement 0.9999 -o report.html\n"
     "Exit status: 0 done, 2 error, 3 stopped (nothing is written)."},
    {"polynomial", "the reliability polynomial: N_k, the connected spanning subgraphs of k links",
     "netrel-cli polynomial net.gml --json\n"
     "Exit status: 0 done, 2 error (too wide a frontier, or the memory limit), 3 stopped."},
    {"check", "say whether the network is well formed",
     "netrel-cli check --kao 0,1,2 --fo 2,1\n"
     "Exit status: 0 well formed, 1 not well formed, 2 error."},
    {"version", "print the version", "netrel-cli version\nExit status: 0."},
};

// Adds the command named to app with its summary and example.
CLI::App* AddCommand(CLI::App& app, std::string_view name)
{
    const CommandText* text = std::find_if(std::begin(CommandTexts), std::end(CommandTexts),
                                           [name](const CommandText& t) { return t.name == name; });
    CLI::App* command = app.add_subcommand(text->name, text->summary);
    command->footer(std::string("\nExample:\n  ") + text->example);
    return command;
}

// Gives every option its kind of value and range, for --help.
void DescribeOptions(CLI::App& app)
{
    const std::pair<std::string, std::string> kinds[] = {
        {"--p", "PROBABILITY"},
        {"--requirement", "PROBABILITY"},
        {"--from", "PROBABILITY"},
        {"--to", "PROBABILITY"},
        {"--confidence", "PROBABILITY"},
        {"--relative-error", "FRACTION"},
        {"--timeout", "SECONDS"},
        {"--threads", "1-" + std::to_string(MaxThreads())},
        {"--memory", "BYTES[K|M|G]"},
        {"--samples", "1-10^15"},
        {"--seed", "0-2^64-1"},
        {"--points", "1-100000"},
        {"--kao", "LIST"},
        {"--fo", "LIST"},
        {"--file", "PATH"},
        {"--plot", "FILE.svg|FILE.png"},
        {"--engine", "NAME"},
        {"--format", "NAME"},
        {"--p-attribute", "NAME"},
        {"--component", "largest|all"},
        {"--terminals", "NAMES"},
        {"--site-p", "PROBABILITY"},
        {"--site-p-attribute", "NAME"},
        {"--sites", "PATH"},
        {"--links", "PATH"},
        {"--mtbf-attribute", "NAME"},
        {"--mttr-attribute", "NAME"},
        {"--sampler", "turnip|crude"},
        {"--top", "1-1000000"},
        {"--max-size", "1-1000"},
        {"--candidates", "PATH"},
        {"--new-p", "PROBABILITY"},
    };
    for (CLI::App* command : app.get_subcommands({})) {
        for (CLI::Option* option : command->get_options()) {
            for (const auto& [name, kind] : kinds)
                if (option->check_name(name))
                    option->type_name(kind);
        }
    }
}

// status, unless the output did not reach its destination: that is a failure, not a result.
int Finished(int status, std::ostream& out, std::ostream& err)
{
    if (!out.flush()) {
        err << "netrel-cli: cannot write the output\n";
        return ExitError;
    }
    return status;
}

}  // namespace

// A seed: decimal digits only, below 2^64.
std::uint64_t ParseSeed(const std::string& text)
{
    std::uint64_t seed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isdigit(static_cast<unsigned char>(text.front())))
        throw AppError("--seed must be a whole number from 0 to 18446744073709551615, not '" +
                       QuotedToken(text) + "'");
    return seed;
}

namespace {

// What the commands' options fill in.
struct Options {
    NetworkSource network;
    std::string requirement;
    RunOptions decideRun;
    RunOptions reliabilityRun;
    RunOptions estimateRun;
    RunOptions dotRun;
    RunOptions curveRun;
    RunOptions thresholdRun;
    RunOptions importanceRun;
    RunOptions polynomialRun;
    bool polynomialSum = false;
    RunOptions pairsRun;
    RunOptions cutsRun;
    CutOptions cuts;
    RunOptions augmentRun;
    AugmentOptions augment;
    RunOptions reportRun;
    ReportOptions report;
    EstimateCliOptions decideEstimate;
    EstimateCliOptions reliabilityEstimate;
    EstimateCliOptions estimateOptions;
    std::string vertices;
    std::string edges;
    std::optional<std::string> seed;
    bool dotImportance = false;
    AnalysisOptions analysis;
    int top = 10;
    BatchOutput batch;
};

// One command of the tool: its options are on app; one runs it on one network (or none),
// and several, for the commands that take them, on several files.
struct Command {
    CLI::App* app;
    RunOptions* run;  // the options its JSON echoes; none when it prints no JSON
    std::function<int(std::istream& in, std::ostream& out, std::ostream& err)> one;
    std::function<int(const std::vector<std::string>& files, std::istream& in, std::ostream& out,
                      std::ostream& err)>
        several;
};

constexpr const char* NinesHelp =
    "also show R as nines (-log10(1 - R)) and as downtime in minutes a year";

// Adds every command with its options to app; the table says how each runs.
std::vector<Command> AddCommands(CLI::App& app, Options& o, const Distribution* distribution)
{
    std::vector<Command> commands;

    CLI::App* decide = AddCommand(app, "decide");
    AddNetworkOptions(decide, o.network, true);
    AddSiteOptions(decide, o.network);
    decide->add_option("--requirement", o.requirement, "the reliability requirement")->required();
    AddRunOptions(decide, o.decideRun, "factoring", EngineHelp("estimate (sampling)"));
    AddEstimateOptions(decide, o.decideEstimate, distribution);
    decide->add_flag("--nines", o.decideRun.nines, NinesHelp);
    commands.push_back({decide, &o.decideRun,
                        [&o](std::istream& in, std::ostream& out, std::ostream& err) {
                            if (o.decideRun.engine == "estimate")
                                return RunDecideByEstimate(o.network, o.requirement,
                                                           o.decideEstimate, o.decideRun, in, out,
                                                           err);
                            return RunDecide(o.network, o.requirement, o.decideRun,
                                             o.decideEstimate, in, out, err);
                        },
                        nullptr});

    CLI::App* reliability = AddCommand(app, "reliability");
    AddNetworkOptions(reliability, o.network, true);
    AddSiteOptions(reliability, o.network);
    AddRunOptions(reliability, o.reliabilityRun, "auto", EngineHelp());
    AddEstimateOptions(reliability, o.reliabilityEstimate, distribution);
    reliability->add_flag("--nines", o.reliabilityRun.nines, NinesHelp);
    commands.push_back({reliability, &o.reliabilityRun,
                        [&o](std::istream& in, std::ostream& out, std::ostream& err) {
                            return RunReliability(o.network, o.reliabilityRun,
                                                  o.reliabilityEstimate, in, out, err);
                        },
                        [&o](const std::vector<std::string>& files, std::istream& in,
                             std::ostream& out, std::ostream& err) {
                            o.batch.json = o.reliabilityRun.json;
                            return RunReliabilityBatch(o.network, files, o.reliabilityRun,
                                                       o.reliabilityEstimate, o.batch, in, out,
                                                       err);
                        }});

    CLI::App* estimate = AddCommand(app, "estimate");
    AddNetworkOptions(estimate, o.network, true);
    AddSiteOptions(estimate, o.network);
    AddEstimateOptions(estimate, o.estimateOptions, distribution);
    estimate->add_option("--timeout", o.estimateRun.timeoutText, "stop sampling after SECONDS");
    estimate->add_option("--threads", o.estimateRun.threadsText, "threads (default: every core)");
    estimate->add_flag("-j,--json", o.estimateRun.json, "print one JSON object");
    estimate->add_flag("-q,--quiet", o.estimateRun.quiet, "print the result only");
    estimate->add_flag("--nines", o.estimateRun.nines, NinesHelp);
    commands.push_back({estimate, &o.estimateRun,
                        [&o](std::istream& in, std::ostream& out, std::ostream& err) {
                            return RunEstimate(o.network, o.estimateOptions, o.estimateRun, in, out,
                                               err);
                        },
                        nullptr});

    CLI::App* generate = AddCommand(app, "generate");
    generate->add_option("N", o.vertices, "number of vertices")->required();
    generate->add_option("M", o.edges, "number of edges")->required();
    generate->add_option("--seed", o.seed, "seed: the same seed gives the same network");
    commands.push_back({generate, nullptr,
                        [&o](std::istream&, std::ostream& out, std::ostream&) {
                            return RunGenerate(o.vertices, o.edges, o.seed, out);
                        },
                        nullptr});

    CLI::App* dot = AddCommand(app, "dot");
    AddNetworkOptions(dot, o.network, false);
    AddSiteOptions(dot, o.network);
    dot->add_flag("--importance", o.dotImportance,
                  "colour, thicken and label each link by its importance (needs --p)");
    dot->add_option("--threads", o.dotRun.threadsText, "threads for the exact engines");
    dot->add_option("--timeout", o.dotRun.timeoutText,
                    "with --importance: stop after this many seconds (exit status 3)");
    dot->add_flag("-q,--quiet", o.dotRun.quiet, "print the drawing only, without notes");
    commands.push_back({dot, nullptr,
                        [&o](std::istream& in, std::ostream& out, std::ostream& err) {
                            return RunDot(o.network, o.dotImportance, o.dotRun, in, out, err);
                        },
                        nullptr});

    CLI::App* curve = AddCommand(app, "curve");
    AddNetworkOptions(curve, o.network, false);
    AddSiteOptions(curve, o.network);
    curve->add_option("--from", o.analysis.from, "first p (default 0.5)");
    curve->add_option("--to", o.analysis.to, "last p (default 1)");
    curve->add_option("--points", o.analysis.points, "number of points (default 11)");
    curve->add_option("--requirement", o.analysis.requirement,
                      "draw the requirement and the p that reaches it");
    curve->add_option("-o,--plot", o.analysis.plot, "draw the curve into an .svg or .png file");
    curve->add_flag("--log-unreliability", o.analysis.logUnreliability,
                    "plot 1 - R on a logarithmic axis");
    curve->add_flag("--csv", o.analysis.csv, "print comma-separated values");
    AddRunOptions(curve, o.curveRun);
    curve->add_flag("--nines", o.curveRun.nines,
                    "space p evenly in nines (-log10(1 - p)), ending a decade past the "
                    "threshold when --to is 1; plot both axes in nines; show R as nines and "
                    "downtime");
    commands.push_back({curve, &o.curveRun,
                        [&o](std::istream& in, std::ostream& out, std::ostream& err) {
                            return RunCurve(o.network, o.analysis, o.curveRun, in, out, err);
                        },
                        nullptr});

    CLI::App* threshold = AddCommand(app, "threshold");
    AddNetworkOptions(threshold, o.network, false);
    AddSiteOptions(threshold, o.network);
    threshold->add_option("--requirement", o.analysis.requirement, "the reliability requirement")
        ->required();
    AddRunOptions(threshold, o.thresholdRun);
    threshold->add_flag("--nines", o.thresholdRun.nines, NinesHelp);
    commands.push_back({threshold, &o.thresholdRun,
                        [&o](std::istream& in, std::ostream& out, std::ostream& err) {
                            return RunThreshold(o.network, o.analysis, o.thresholdRun, in, out,
                                                err);
                        },
                        [&o](const std::vector<std::string>& files, std::istream& in,
                             std::ostream& out, std::ostream& err) {
                            o.batch.json = o.thresholdRun.json;
                            return RunThresholdBatch(o.network, files, o.analysis, o.thresholdRun,
                                                     o.batch, in, out, err);
                        }});

    CLI::App* importance = AddCommand(app, "importance");
    AddNetworkOptions(importance, o.network, true);
    AddSiteOptions(importance, o.network);
    AddRunOptions(importance, o.importanceRun);
    importance->add_option("--top", o.top, "with several files: the most important links of each")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    commands.push_back({importance, &o.importanceRun,
                        [&o](std::istream& in, std::ostream& out, std::ostream& err) {
                            return RunImportance(o.network, o.importanceRun, in, out, err);
                        },
                        [&o](const std::vector<std::string>& files, std::istream& in,
                             std::ostream& out, std::ostream& err) {
                            o.batch.json = o.importanceRun.json;
                            return RunImportanceBatch(o.network, files, o.importanceRun, o.top,
                                                      o.batch, in, out, err);
                        }});
    for (CLI::App* command : {reliability, importance, threshold})
        command->add_flag("--csv", o.batch.csv,
                          "one comma-separated row a file (a table of links for importance)");

    CLI::App* pairs = AddCommand(app, "pairs");
    AddNetworkOptions(pairs, o.network, true);
    AddSiteOptions(pairs, o.network);
    AddRunOptions(pairs, o.pairsRun);
    pairs->add_flag("--nines", o.pairsRun.nines, NinesHelp);
    pairs->add_flag("--csv", o.analysis.csv, "print comma-separated values");
    commands.push_back({pairs, &o.pairsRun,
                        [&o](std::istream& in, std::ostream& out, std::ostream& err) {
                            return RunPairs(o.network, o.analysis, o.pairsRun, in, out, err);
                        },
                        nullptr});

    CLI::App* cuts = AddCommand(app, "cuts");
    AddNetworkOptions(cuts, o.network, true);
    AddSiteOptions(cuts, o.network);
    AddRunOptions(cuts, o.cutsRun);
    cuts->add_option("--max-size", o.cuts.maxSize,
                     "cuts of up to this many members (default: the smallest size and one more)");
    cuts->add_option("--top", o.cuts.top, "print the first N cuts only");
    cuts->add_flag("--csv", o.cuts.csv, "print comma-separated values");
    commands.push_back({cuts, &o.cutsRun,
                        [&o](std::istream& in, std::ostream& out, std::ostream& err) {
                            return RunCuts(o.network, o.cuts, o.cutsRun, in, out, err);
                        },
                        nullptr});

    CLI::App* augment = AddCommand(app, "augment");
    AddNetworkOptions(augment, o.network, true);
    AddSiteOptions(augment, o.network);
    AddRunOptions(augment, o.augmentRun);
    augment->add_option("--candidates", o.augment.candidates,
                        "a CSV table of candidate links: from,to[,p[,cost]] (default: every pair "
                        "of sites without a link); with costs, rank by gain per cost");
    augment->add_option("--new-p", o.augment.newP,
                        "p of a new link (default: the links' common p)");
    augment->add_option("--requirement", o.augment.requirement,
                        "add links, the largest gain first, until R reaches it");
    augment->add_option("--top", o.augment.top, "print the first N candidates only");
    augment->add_flag("--csv", o.augment.csv, "print comma-separated values");
    commands.push_back({augment, &o.augmentRun,
                        [&o](std::istream& in, std::ostream& out, std::ostream& err) {
                            return RunAugment(o.network, o.augment, o.augmentRun, in, out, err);
                        },
                        nullptr});

    CLI::App* report = AddCommand(app, "report");
    AddNetworkOptions(report, o.network, true);
    AddSiteOptions(report, o.network);
    report->add_option("-o,--output", o.report.output, "the .html file to write")->required();
    report->add_option("--requirement", o.report.requirement,
                       "say whether R meets it, and draw it and the p that reaches it");
    AddRunOptions(report, o.reportRun);
    report->add_flag("--nines", o.reportRun.nines, NinesHelp);
    commands.push_back({report, &o.reportRun,
                        [&o](std::istream& in, std::ostream& out, std::ostream& err) {
                            return RunReport(o.network, o.report, o.reportRun, in, out, err);
                        },
                        nullptr});

    CLI::App* polynomial = AddCommand(app, "polynomial");
    AddNetworkOptions(polynomial, o.network, false);
    AddSiteOptions(polynomial, o.network);
    AddRunOptions(polynomial, o.polynomialRun);
    polynomial->add_flag("--sum", o.polynomialSum,
                         "only the number of connected spanning subgraphs (those joining the "
                         "terminals), R(1/2) * 2^m: one count a state, far less memory");
    commands.push_back({polynomial, &o.polynomialRun,
                        [&o](std::istream& in, std::ostream& out, std::ostream& err) {
                            return RunPolynomial(o.network, o.polynomialRun, o.polynomialSum, in,
                                                 out, err);
                        },
                        nullptr});

    CLI::App* check = AddCommand(app, "check");
    AddNetworkOptions(check, o.network, false);
    commands.push_back({check, nullptr,
                        [&o](std::istream& in, std::ostream& out, std::ostream&) {
                            return RunCheck(o.network, in, out);
                        },
                        nullptr});
    return commands;
}

// Fills in what the JSON results echo, and takes one network file named without --file
// as the network.
void Prepare(Options& o, const std::vector<Command>& commands)
{
    NetworkSource& network = o.network;
    for (const Command& command : commands) {
        if (command.run == nullptr)
            continue;
        command.run->inputs.file = network.file ? network.file
                                   : network.files.size() == 1
                                       ? std::optional(network.files.front())
                                       : std::nullopt;
        command.run->inputs.p = network.pAttribute ? std::nullopt : network.p;
    }
    o.decideRun.inputs.requirement =
        o.requirement.empty() ? std::nullopt : std::optional(o.requirement);
    o.curveRun.inputs.requirement = o.thresholdRun.inputs.requirement = o.analysis.requirement;
    o.augmentRun.inputs.requirement = o.augment.requirement;
    o.curveRun.inputs.commonP = o.thresholdRun.inputs.commonP = true;
    o.polynomialRun.inputs.commonP = true;  // no p: the counts hold for every p
    if (!network.files.empty() && (network.file || network.kao || network.fo))
        throw AppError("give the network once: as FILE, or --file, or --kao and --fo");
    if (network.files.size() == 1)
        network.file = network.files.front();
}

}  // namespace

int RunCli(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err,
           const Distribution* distribution)
{
    CLI::App app{
        "netrel-cli: the reliability of a network whose links and sites fail independently: the "
        "chance that every site (or every terminal) stays joined. It decides whether R reaches a "
        "requirement, calculates or estimates R, and tells which links matter, which failures "
        "cut the network and where to build next."};
    app.name("netrel-cli");
    app.require_subcommand(1);
    app.set_version_flag("--version", VersionText, "print the version and exit");
    CLI::App* version = AddCommand(app, "version");
    Options options;
    const std::vector<Command> commands = AddCommands(app, options, distribution);
    DescribeOptions(app);

    const auto known = [&app](const char* name) {
        const auto all = app.get_subcommands({});
        return std::any_of(all.begin(), all.end(),
                           [name](const CLI::App* c) { return c->get_name() == name; });
    };
    if (argc >= 2 && argv[1][0] != '-' && !known(argv[1])) {
        const std::string suggestion = Suggestion(app, argc, argv);
        err << "netrel-cli: unknown command '" << WithoutControls(argv[1]) << "'"
            << (suggestion.empty() ? "; netrel-cli --help lists the commands" : suggestion) << "\n";
        return ExitError;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion&) {
        out << VersionText << "\n";
        return Finished(ExitYes, out, err);
    } catch (const CLI::CallForHelp&) {
        out << (app.get_subcommands().empty() ? app.help() : app.get_subcommands().front()->help());
        return Finished(ExitYes, out, err);
    } catch (const CLI::ParseError& error) {
        err << "netrel-cli: " << WithoutControls(error.what()) << Suggestion(app, argc, argv)
            << "\n";
        return ExitError;
    }
    if (version->parsed()) {
        out << VersionText << "\n";
        return Finished(ExitYes, out, err);
    }

    // Ctrl-C and SIGTERM stop a calculation from here on, even one that has not started
    // yet: a signal that comes while the network is read stops it as soon as it starts.
    const InterruptHandler interruptHandler;
    try {
        Prepare(options, commands);
        const Command& command = *std::find_if(commands.begin(), commands.end(),
                                               [](const Command& c) { return c.app->parsed(); });
        const std::vector<std::string>& files = options.network.files;
        // --csv asks for the rows of a batch, for one network too.
        const bool rows = command.several && options.batch.csv && !command.run->json;
        if (files.size() <= 1 && !rows)
            return Finished(command.one(in, out, err), out, err);
        if (!command.several)  // several files make a batch
            throw AppError(command.app->get_name() +
                           " takes one network; reliability, importance and threshold take "
                           "several files");
        if (files.empty())  // --file or --kao and --fo: one row, as given
            return Finished(command.several({options.network.file.value_or("")}, in, out, err), out,
                            err);
        return Finished(command.several(files, in, out, err), out, err);
    } catch (const std::bad_alloc&) {
        err << "netrel-cli: " << OutOfMemoryText << "\n";
        return ExitError;
    } catch (const Stopped& stopped) {
        err << "netrel-cli: " << stopped.what() << "\n";
        return ExitInterrupted;
    } catch (const std::exception& error) {
        err << "netrel-cli: " << WithoutControls(error.what()) << "\n";
        return ExitError;
    }
}
