#include "cli/CliCommands.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>
#include <optional>

#include "cli/Monitor.h"
#include "cli/Printer.h"
#include "exact/Analyses.h"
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
#include "plot/CurvePlot.h"
#include "reliability/ReliabDecision.h"

namespace {

void AddNetworkOptions(CLI::App* command, NetworkSource& source, bool pRequired)
{
    command->add_option("--kao", source.kao, "KAO offsets, comma-separated");
    command->add_option("--fo", source.fo, "FO neighbour lists, comma-separated");
    command->add_option("--file", source.file,
                        "file with the KAO and FO lines or an edge list ('-': standard input)");
    command->add_option("--p", source.p,
                        pRequired ? "reliability of every edge without one of its own"
                                  : "reliability of every edge (edge labels)");
    command->add_option("--format", source.format,
                        "text, gml, graphml or pajek (default: by the file's extension)");
    command->add_option("--p-attribute", source.pAttribute,
                        "edge attribute of a graph file holding each link's reliability");
    command->add_option("--component", source.component,
                        "largest: analyse only the largest connected part");
}

// Notes on what reading changed: standard error in text, a "notes" array in JSON.
void PrintNotes(const NamedNetwork& named, Printer& printer, bool json, std::ostream& err)
{
    if (named.notes.empty())
        return;
    if (json)
        printer.Field("notes", named.notes);
    else
        for (const std::string& note : named.notes)
            err << "netrel-cli: note: " << note << "\n";
}

// How a calculation runs, as given on the command line.
struct RunOptions {
    std::string engine;
    std::optional<std::string> timeoutText;
    std::string threadsText;
    std::string memoryText;
    bool json = false;
    bool verbose = false;
};

void AddRunOptions(CLI::App* command, RunOptions& run, const std::string& defaultEngine)
{
    run.engine = defaultEngine;
    command->add_option("--engine", run.engine,
                        "auto, frontier, subset or factoring (default " + defaultEngine + ")");
    command->add_option("--timeout", run.timeoutText,
                        "stop after this many seconds (exit status 3)");
    command->add_option("--threads", run.threadsText,
                        "threads for the exact engines (default: every core)");
    command->add_option("--memory", run.memoryText,
                        "memory for the exact engines' tables in bytes, K, M or G (default: half "
                        "the physical memory); beyond it the result is a guaranteed interval");
    command->add_flag("--json", run.json, "print one JSON object");
    command->add_flag("--verbose", run.verbose, "report the reductions and blocks");
}

std::optional<double> Timeout(const RunOptions& run)
{
    if (!run.timeoutText)
        return std::nullopt;
    const double seconds = StrToFloat(*run.timeoutText, '.');
    if (!(seconds >= 0))
        throw AppError("--timeout must be a number of seconds, 0 or more");
    return seconds;
}

std::size_t MemoryBytes(const std::string& text)
{
    if (text.empty())
        return 0;
    std::string digits = text;
    double scale = 1;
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
    if (!(bytes >= 1 && bytes < 1e18))
        throw AppError("--memory must be a positive number of bytes, with K, M or G");
    return static_cast<std::size_t>(bytes);
}

enum class Engine { Auto, Frontier, Subset, Factoring };

Engine ParseEngine(const std::string& name)
{
    if (name == "auto")
        return Engine::Auto;
    if (name == "frontier")
        return Engine::Frontier;
    if (name == "subset")
        return Engine::Subset;
    if (name == "factoring")
        return Engine::Factoring;
    throw AppError("--engine must be auto, frontier, subset or factoring, not '" + name + "'");
}

// A calculation in progress: Ctrl-C and the timeout cancel it; a terminal sees its progress.
class Session {
public:
    Session(const RunOptions& run, std::ostream& err) : timeout_(Timeout(run))
    {
        control_.cancel = &cancel_;
        control_.progress = &progress_;
        if (!run.threadsText.empty()) {
            control_.threads = StrToInt(run.threadsText);
            if (control_.threads < 1)
                throw AppError("--threads must be 1 or more");
        }
        control_.memoryBytes = MemoryBytes(run.memoryText);
        showProgress_ = isatty(STDERR_FILENO) == 1 && &err == &std::cerr;
    }

    // Runs work under a monitor showing line(); returns the seconds it took.
    template <class Work>
    double Watch(Work&& work, std::function<std::string()> line, std::ostream& err)
    {
        const InterruptHandler interruptHandler;
        Monitor monitor(timeout_, showProgress_, err, cancel_, std::move(line));
        work();
        monitor.Stop();
        return monitor.Seconds();
    }

    std::atomic<bool>& Cancel() { return cancel_; }
    const RunControl& Control() const { return control_; }
    const EngineProgress& Progress() const { return progress_; }

private:
    std::optional<double> timeout_;
    std::atomic<bool> cancel_{false};
    EngineProgress progress_;
    RunControl control_;
    bool showProgress_ = false;
};

// A graph that the factoring can take, or the check's reason as an error.
void RequireWellFormed(const Graph& g)
{
    const GraphFault fault = FindGraphFault(g);
    if (fault.kind != GraphFault::Kind::None)
        throw AppError("the network is not well formed: " + fault.reason);
}

// The network for the factoring: well formed, without the edges that never work.
Graph FactoringGraph(const NetworkSource& source, std::istream& in)
{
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

// The value by the chosen engine: the factoring on the Graph, the others on the Network.
ExactOutcome Calculate(const NetworkSource& source, Engine engine, Session& session,
                       std::istream& in, std::ostream& err)
{
    ExactOutcome o;
    const auto line = [&session] { return EngineProgressLine(session.Progress()); };
    if (engine == Engine::Factoring) {
        const Graph g = FactoringGraph(source, in);
        RecursionCount = 0;
        o.seconds =
            session.Watch([&] { o.result = ExhaustiveFactoring(g, session.Control()); }, line, err);
        return o;
    }
    o.named = LoadNamedNetwork(source, in);
    const EngineChoice choice = engine == Engine::Frontier ? EngineChoice::Frontier
                                : engine == Engine::Subset ? EngineChoice::Subset
                                                           : EngineChoice::Auto;
    o.seconds = session.Watch(
        [&] { o.result = ExactReliability(o.named.network, choice, session.Control(), o.report); },
        line, err);
    return o;
}

nlohmann::ordered_json ReductionsJson(const ReductionReport& r)
{
    return {{"failed_dropped", r.failedDropped},   {"perfect_contracted", r.perfectContracted},
            {"loops_dropped", r.loopsDropped},     {"parallel_folded", r.parallelFolded},
            {"pendant_removed", r.pendantRemoved}, {"series_reduced", r.seriesReduced}};
}

std::string Between(double low, double high)
{
    return "between " + FloatToStr(low) + " and " + FloatToStr(high);
}

// The fields every exact calculation reports, after the answer of a decision if any.
void PrintValue(Printer& printer, const ExactOutcome& o, bool verbose)
{
    const EngineResult& r = o.result;
    const Bounds& v = r.value;
    printer.Field("reliability", r.exact ? nlohmann::ordered_json(v.rLow) : nullptr,
                  r.exact ? std::nullopt : std::optional(Between(v.rLow, v.rHigh)));
    printer.Field("unreliability", r.exact ? nlohmann::ordered_json(v.uLow) : nullptr,
                  r.exact ? std::nullopt : std::optional(Between(v.uLow, v.uHigh)));
    printer.Field("exact", r.exact);
    printer.Field("lower", v.rLow, r.exact ? std::optional<std::string>() : std::string());
    printer.Field("upper", v.rHigh, r.exact ? std::optional<std::string>() : std::string());
    printer.Field("engine", r.engine);
    if (r.engine == "factoring") {
        printer.Field("steps", r.work.steps);
    } else {
        printer.Field("blocks", o.report.blocks.size());
        printer.Field("max_frontier", r.work.maxFrontier);
        printer.Field("states", r.work.states);
        printer.Field("reductions", ReductionsJson(o.report.reductions),
                      verbose ? std::optional<std::string>() : std::string());
        if (!o.report.parts.empty()) {
            nlohmann::ordered_json sizes = nlohmann::ordered_json::array();
            for (const auto& part : o.report.parts)
                sizes.push_back(part.size());
            printer.Field("parts", sizes);
            std::string list;
            for (const auto& size : sizes)
                list += (list.empty() ? "" : ", ") + size.dump();
            printer.Note("the network is not connected: " + std::to_string(sizes.size()) +
                         " parts, of " + list + " vertices");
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
    printer.Field("interrupted", r.interrupted, std::string(r.interrupted ? "yes" : "no"));
    if (r.interrupted)
        printer.Note("interrupted: the interval above was reached before the calculation stopped");
    else if (!r.exact)
        printer.Note("the memory limit dropped the least probable states; the interval holds R");
}

int RunDecideByFactoring(const NetworkSource& source, const std::string& requirementText,
                         Session& session, Printer& printer, std::istream& in, std::ostream& err)
{
    const Graph loaded = LoadGraph(source, true, in).graph;
    const double requirement = StrToFloat(requirementText, '.');
    RequireWellFormed(loaded);
    const Graph g = WithoutFailedEdges(loaded);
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
    printer.Field("answer", interrupted ? nlohmann::ordered_json() : nlohmann::ordered_json(text),
                  text);
    printer.Field("recursions", RecursionCount);
    printer.Field("lower", state.LowerBound);
    printer.Field("upper", state.UpperBound);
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
              const RunOptions& run, std::istream& in, std::ostream& out, std::ostream& err)
{
    const Engine engine = ParseEngine(run.engine);
    Session session(run, err);
    Printer printer(out, run.json);
    if (engine == Engine::Factoring)
        return RunDecideByFactoring(source, requirementText, session, printer, in, err);
    const double requirement = StrToFloat(requirementText, '.');
    const ExactOutcome o = Calculate(source, engine, session, in, err);
    PrintNotes(o.named, printer, run.json, err);
    const Bounds& v = o.result.value;
    // A reliability equal to the requirement reaches it.
    const int status = v.rLow >= requirement   ? ExitYes
                       : v.rHigh < requirement ? ExitNo
                                               : ExitInterrupted;
    const char* answer = status == ExitYes ? "Yes" : status == ExitNo ? "No" : "Unknown";
    printer.Field("answer", status == ExitInterrupted ? nlohmann::ordered_json() : answer, answer);
    printer.Note(std::string("decided from ") +
                 (o.result.exact ? "the exact value" : "the interval below"));
    PrintValue(printer, o, run.verbose);
    printer.Finish();
    return status;
}

int RunReliability(const NetworkSource& source, const RunOptions& run, std::istream& in,
                   std::ostream& out, std::ostream& err)
{
    const Engine engine = ParseEngine(run.engine);
    Session session(run, err);
    const ExactOutcome o = Calculate(source, engine, session, in, err);
    Printer printer(out, run.json);
    PrintNotes(o.named, printer, run.json, err);
    PrintValue(printer, o, run.verbose);
    printer.Finish();
    return o.result.interrupted ? ExitInterrupted : ExitYes;
}

// A seed: decimal digits only, below 2^64.
std::uint64_t Seed(const std::string& text)
{
    std::uint64_t seed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isdigit(static_cast<unsigned char>(text.front())))
        throw AppError("--seed must be a whole number from 0 to 18446744073709551615, not '" +
                       QuotedToken(text) + "'");
    return seed;
}

// The network for the questions that set every link's reliability themselves: --p is
// not needed there.
NamedNetwork LoadForCommonReliability(NetworkSource source, std::istream& in)
{
    if (!source.p && !source.pAttribute)
        source.p = "0.5";
    return LoadNamedNetwork(source, in);
}

// Options of curve, threshold and importance.
struct AnalysisOptions {
    std::string from = "0.5";
    std::string to = "1";
    std::string points = "11";
    std::optional<std::string> requirement;
    std::optional<std::string> plot;
    bool logUnreliability = false;
    bool csv = false;
};

double Probability(const std::string& text, const std::string& option)
{
    const double value = StrToFloat(text, '.');
    if (!(value >= 0 && value <= 1))
        throw AppError(option + " must lie between 0 and 1");
    return value;
}

int RunCurve(const NetworkSource& source, const AnalysisOptions& a, const RunOptions& run,
             std::istream& in, std::ostream& out, std::ostream& err)
{
    const double from = Probability(a.from, "--from");
    const double to = Probability(a.to, "--to");
    const std::int32_t points = StrToInt(a.points);
    if (points < 1 || points > 100000)
        throw AppError("--points must lie between 1 and 100000");
    const std::optional<double> requirement =
        a.requirement ? std::optional(StrToFloat(*a.requirement, '.')) : std::nullopt;
    if (a.plot)
        RequirePlotPath(*a.plot);
    Session session(run, err);
    const NamedNetwork named = LoadForCommonReliability(source, in);
    std::vector<CurvePoint> curve;
    std::optional<Threshold> threshold;
    session.Watch(
        [&] {
            curve = ReliabilityCurve(named.network, from, to, points, session.Control());
            if (requirement && *requirement > 0 && *requirement <= 1 &&
                ConnectedParts(named.network).size() == 1)
                threshold = ThresholdReliability(named.network, *requirement, session.Control());
        },
        [&session] { return EngineProgressLine(session.Progress()); }, err);
    Printer printer(out, run.json);
    PrintNotes(named, printer, run.json, err);
    if (run.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const CurvePoint& point : curve)
            list.push_back({{"p", point.p},
                            {"reliability", point.value.rLow},
                            {"unreliability", point.value.uLow}});
        printer.Field("points", list);
        if (threshold)
            printer.Field("threshold", threshold->p);
    } else {
        out << (a.csv ? "p,reliability,unreliability\n" : "p\treliability\tunreliability\n");
        const char* separator = a.csv ? "," : "\t";
        for (const CurvePoint& point : curve)
            out << FloatToStr(point.p) << separator << FloatToStr(point.value.rLow) << separator
                << FloatToStr(point.value.uLow) << "\n";
    }
    printer.Finish();
    if (a.plot)
        WriteCurvePlot(
            CurvePlot{named.title, curve, requirement,
                      threshold ? std::optional(threshold->p) : std::nullopt, a.logUnreliability},
            *a.plot);
    return ExitYes;
}

int RunThreshold(const NetworkSource& source, const AnalysisOptions& a, const RunOptions& run,
                 std::istream& in, std::ostream& out, std::ostream& err)
{
    const double requirement = StrToFloat(a.requirement.value_or(""), '.');
    if (!(requirement > 0 && requirement <= 1))
        throw AppError("--requirement must lie above 0 and at most 1");
    Session session(run, err);
    const NamedNetwork named = LoadForCommonReliability(source, in);
    Threshold threshold;
    session.Watch(
        [&] { threshold = ThresholdReliability(named.network, requirement, session.Control()); },
        [&session] { return EngineProgressLine(session.Progress()); }, err);
    Printer printer(out, run.json);
    PrintNotes(named, printer, run.json, err);
    printer.Field("p", threshold.p);
    printer.Field("reliability", threshold.value.rLow);
    printer.Field("evaluations", threshold.evaluations);
    printer.Finish();
    return ExitYes;
}

std::vector<LinkImportance> Importances(const NamedNetwork& named, const RunOptions& run,
                                        std::ostream& err)
{
    Session session(run, err);
    std::vector<LinkImportance> importances;
    session.Watch([&] { importances = LinkImportances(named.network, session.Control()); },
                  [&session] { return EngineProgressLine(session.Progress()); }, err);
    return importances;
}

int RunImportance(const NetworkSource& source, const RunOptions& run, std::istream& in,
                  std::ostream& out, std::ostream& err)
{
    const NamedNetwork named = LoadNamedNetwork(source, in);
    const std::vector<LinkImportance> importances = Importances(named, run, err);
    Printer printer(out, run.json);
    PrintNotes(named, printer, run.json, err);
    if (run.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const LinkImportance& i : importances) {
            const Link& link = named.network.links[i.link];
            list.push_back({{"from", named.names[link.u]},
                            {"to", named.names[link.v]},
                            {"importance", i.importance},
                            {"gain", i.gain},
                            {"bridge", i.bridge}});
        }
        printer.Field("edges", list);
    } else {
        out << "from\tto\timportance\tgain\tbridge\n";
        for (const LinkImportance& i : importances) {
            const Link& link = named.network.links[i.link];
            out << named.names[link.u] << "\t" << named.names[link.v] << "\t"
                << FloatToStr(i.importance) << "\t" << FloatToStr(i.gain) << "\t"
                << (i.bridge ? "yes" : "no") << "\n";
        }
    }
    printer.Finish();
    return ExitYes;
}

// DOT quoting: the name in double quotes, its quotes and backslashes escaped.
std::string DotName(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c == '\n' ? ' ' : c;
    }
    return quoted + "\"";
}

// The network with its sites' names; with importances, each link coloured from grey to
// red and thickened by its share of the largest importance, and labelled with it.
std::string NamedDot(const NamedNetwork& named, const std::vector<LinkImportance>* importances)
{
    std::vector<double> share(named.network.links.size(), 0);
    std::vector<double> value(named.network.links.size(), 0);
    if (importances != nullptr) {
        double largest = 0;
        for (const LinkImportance& i : *importances)
            largest = std::max(largest, i.importance);
        for (const LinkImportance& i : *importances) {
            value[i.link] = i.importance;
            share[i.link] = largest > 0 ? i.importance / largest : 0;
        }
    }
    std::string dot = "graph " + DotName(named.title) + " {\n";
    for (std::size_t x = 0; x < named.names.size(); ++x)
        dot += "  " + DotName(named.names[x]) + ";\n";
    for (std::size_t e = 0; e < named.network.links.size(); ++e) {
        const Link& link = named.network.links[e];
        dot += "  " + DotName(named.names[link.u]) + " -- " + DotName(named.names[link.v]);
        if (importances != nullptr) {
            char colour[8];
            const auto channel = [](double from, double to, double t) {
                return static_cast<int>(std::lround(from + (to - from) * t));
            };
            std::snprintf(colour, sizeof colour, "#%02x%02x%02x", channel(190, 214, share[e]),
                          channel(190, 39, share[e]), channel(190, 40, share[e]));
            char width[16];
            std::snprintf(width, sizeof width, "%.2f", 1 + 5 * share[e]);
            char label[32];
            std::snprintf(label, sizeof label, "%.3g", value[e]);  // a picture needs no more
            dot += std::string(" [color=\"") + colour + "\", penwidth=" + width + ", label=\"" +
                   label + "\"]";
        } else {
            dot += " [label=\"" + FloatToStr(link.p) + "\"]";
        }
        dot += ";\n";
    }
    return dot + "}\n";
}

int RunGenerate(const std::string& verticesText, const std::string& edgesText,
                const std::optional<std::string>& seedText, std::ostream& out)
{
    const std::int32_t vertices = StrToInt(verticesText);
    const std::int32_t edges = StrToInt(edgesText);
    const std::optional<std::uint64_t> seed =
        seedText ? std::optional(Seed(*seedText)) : std::nullopt;
    MersenneRandom random = seed ? MersenneRandom(*seed) : MersenneRandom();
    Graph g;
    GenerateGraph(vertices, edges, g, random);
    const GraphTexts texts = ShowGraphTexts(g);
    out << texts.kao << "\n" << texts.fo << "\n";
    return ExitYes;
}

int RunDot(const NetworkSource& source, bool importance, const RunOptions& run, std::istream& in,
           std::ostream& out, std::ostream& err)
{
    const bool graphFile = source.file && FormatOf(*source.file, source.format) != FileFormat::Text;
    if (importance) {
        const NamedNetwork named = LoadNamedNetwork(source, in);
        const std::vector<LinkImportance> importances = Importances(named, run, err);
        out << NamedDot(named, &importances);
        return ExitYes;
    }
    if (graphFile) {
        out << NamedDot(LoadNamedNetwork(source, in), nullptr);
        return ExitYes;
    }
    const LoadedGraph loaded = LoadGraph(source, false, in);
    RequireWellFormed(loaded.graph);
    out << ToDot(loaded.graph, loaded.reliabilitiesGiven);
    return ExitYes;
}

int RunCheck(const NetworkSource& source, std::istream& in, std::ostream& out)
{
    const Graph g = LoadGraph(source, false, in).graph;
    const GraphFault fault = FindGraphFault(g);
    if (fault.kind != GraphFault::Kind::None) {
        out << "not well formed: " << fault.reason << "\n";
        return ExitNo;
    }
    out << "well formed: " << VertexCount(g) << " vertices, " << g.FO.size() / 2 << " edges\n";
    return ExitYes;
}

}  // namespace

int RunCli(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err)
{
    CLI::App app{
        "netrel-cli: decides whether a network's all-terminal reliability reaches a "
        "requirement"};
    app.name("netrel-cli");
    app.require_subcommand(1);

    NetworkSource network;
    std::string requirement;
    RunOptions decideRun;
    RunOptions reliabilityRun;

    CLI::App* decide = app.add_subcommand("decide", "answer Yes or No: does R reach X?");
    AddNetworkOptions(decide, network, true);
    decide->add_option("--requirement", requirement, "the reliability requirement")->required();
    AddRunOptions(decide, decideRun, "factoring");

    CLI::App* reliability =
        app.add_subcommand("reliability", "compute the exact all-terminal reliability");
    AddNetworkOptions(reliability, network, true);
    AddRunOptions(reliability, reliabilityRun, "auto");

    std::string vertices;
    std::string edges;
    std::optional<std::string> seed;
    CLI::App* generate = app.add_subcommand("generate", "print a random connected network");
    generate->add_option("N", vertices, "number of vertices")->required();
    generate->add_option("M", edges, "number of edges")->required();
    generate->add_option("--seed", seed, "seed: the same seed gives the same network");

    CLI::App* dot = app.add_subcommand("dot", "print the network in Graphviz DOT");
    AddNetworkOptions(dot, network, false);
    bool dotImportance = false;
    RunOptions dotRun;
    dot->add_flag("--importance", dotImportance,
                  "colour, thicken and label each link by its importance (needs --p)");
    dot->add_option("--threads", dotRun.threadsText, "threads for the exact engines");

    AnalysisOptions analysis;
    RunOptions curveRun;
    CLI::App* curve = app.add_subcommand("curve", "R(p) with every link at p, over a range of p");
    AddNetworkOptions(curve, network, false);
    curve->add_option("--from", analysis.from, "first p (default 0.5)");
    curve->add_option("--to", analysis.to, "last p (default 1)");
    curve->add_option("--points", analysis.points, "number of points (default 11)");
    curve->add_option("--requirement", analysis.requirement,
                      "draw the requirement and the p that reaches it");
    curve->add_option("--plot", analysis.plot, "draw the curve into an .svg or .png file");
    curve->add_flag("--log-unreliability", analysis.logUnreliability,
                    "plot 1 - R on a logarithmic axis");
    curve->add_flag("--csv", analysis.csv, "print comma-separated values");
    AddRunOptions(curve, curveRun, "auto");

    RunOptions thresholdRun;
    CLI::App* threshold = app.add_subcommand(
        "threshold", "the smallest common link reliability p with R(p) >= the requirement");
    AddNetworkOptions(threshold, network, false);
    threshold->add_option("--requirement", analysis.requirement, "the reliability requirement")
        ->required();
    AddRunOptions(threshold, thresholdRun, "auto");

    RunOptions importanceRun;
    CLI::App* importance = app.add_subcommand(
        "importance", "each link's importance dR/dp and the gain were it perfect, largest first");
    AddNetworkOptions(importance, network, true);
    AddRunOptions(importance, importanceRun, "auto");

    CLI::App* check = app.add_subcommand("check", "say whether the network is well formed");
    AddNetworkOptions(check, network, false);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << (app.get_subcommands().empty() ? app.help() : app.get_subcommands().front()->help());
        return ExitYes;
    } catch (const CLI::ParseError& error) {
        err << "netrel-cli: " << error.what() << "\n";
        return ExitError;
    }

    int status = ExitError;
    try {
        if (decide->parsed())
            status = RunDecide(network, requirement, decideRun, in, out, err);
        else if (reliability->parsed())
            status = RunReliability(network, reliabilityRun, in, out, err);
        else if (generate->parsed())
            status = RunGenerate(vertices, edges, seed, out);
        else if (dot->parsed())
            status = RunDot(network, dotImportance, dotRun, in, out, err);
        else if (curve->parsed())
            status = RunCurve(network, analysis, curveRun, in, out, err);
        else if (threshold->parsed())
            status = RunThreshold(network, analysis, thresholdRun, in, out, err);
        else if (importance->parsed())
            status = RunImportance(network, importanceRun, in, out, err);
        else
            status = RunCheck(network, in, out);
    } catch (const std::bad_alloc&) {
        err << "netrel-cli: " << OutOfMemoryText << "\n";
        return ExitError;
    } catch (const std::exception& error) {
        err << "netrel-cli: " << error.what() << "\n";
        return ExitError;
    }
    // Output that did not reach its destination is a failure, not a result.
    if (!out.flush()) {
        err << "netrel-cli: cannot write the output\n";
        return ExitError;
    }
    return status;
}
