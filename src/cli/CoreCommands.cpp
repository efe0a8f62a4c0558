/*
 * Runs the commands that decide a requirement, calculate a reliability, follow a given tree
 * decomposition, generate a random graph, draw a network and check one. The calculating commands
 * refuse unsuitable options, load the network, run the engine inside Session::Watch, which times
 * it and shows progress, and print the outcome as fields and notes. Two routes lead to a value:
 * the factoring works on a Graph, the other engines on a NamedNetwork, mostly through Solve, which
 * may come back with an estimate instead. An ExactOutcome carries the exact result of either route
 * to PrintValue. The return value is the exit status; bad input leaves as an AppError.
 */
#include "cli/CoreCommands.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include "cli/AnalysisCommands.h"
#include "cli/CliCommands.h"
#include "cli/EstimateCommands.h"
#include "cli/Monitor.h"
#include "cli/Printer.h"
#include "exact/Analyses.h"
#include "exact/EngineList.h"
#include "exact/ExactReliability.h"
#include "exact/Factoring.h"
#include "exact/TreeEngine.h"
#include "generator/GenerateKGraphUnit.h"
#include "io/GraphFiles.h"
#include "io/NetworkFile.h"
#include "io/NetworkSource.h"
#include "model/GraphCheck.h"
#include "model/GraphText.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"
#include "platform/LargeMemory.h"
#include "reliability/ReliabDecision.h"
#include "solve/Solve.h"

namespace {

// The engine named by --engine; deciding also knows "estimate", handled before.
const ExactEngineEntry& ParseEngine(const std::string& name, bool deciding)
{
    return FindExactEngine(name, deciding ? "estimate" : "");
}

// The factoring is the one entry without a choice for Solve. Callers test this first, and only
// after a false answer may they dereference engine.choice.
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
    // Refused before the input is read: the factoring computes the all-terminal value, so chosen
    // sites would go unheeded.
    if (SitesGiven(source))
        throw AppError(std::string(FactoringAllTerminal));
    const Graph g = LoadGraph(source, true, in).graph;
    // The check sees the graph as it was loaded; the edges that never work are dropped from a
    // graph already known to be well formed.
    RequireWellFormed(g);
    return WithoutFailedEdges(g);
}

// What PrintValue needs, whichever route produced it. The factoring fills in result and seconds
// and leaves report and named empty, so code reading those two must cope with no blocks, no parts
// and no sites.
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
    // The counter is shared by the whole program and outlives a run, so it goes back to zero
    // before the factoring starts.
    RecursionCount = 0;
    o.seconds = session.Watch([&] { o.result = ExhaustiveFactoring(g, session.Control()); },
                              [&session] { return EngineProgressLine(session.Progress()); }, err);
    return o;
}

// The exact part of a solution, as the outcome prints it.
void TakeExact(ExactOutcome& o, const Solution& solution)
{
    // Leaves named alone: the caller has loaded it before solving, and the notes printed later
    // still need it.
    o.result = solution.exact;
    o.report = solution.report;
    o.seconds = solution.exactSeconds;
}

// Solve under session, its progress line that of the part going on.
Solution SolveWatched(const Network& net, const SolveOptions& options, Session& session,
                      std::ostream& err)
{
    // Atomic because the progress callback reads it while Solve moves it on. It starts at
    // TakingApart, so the engine's progress line is shown until sampling begins; from then on the
    // line counts samples.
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
    // The keys are part of the JSON output, and ordered_json keeps them in the order written here.
    return {{"failed_dropped", r.failedDropped},   {"perfect_contracted", r.perfectContracted},
            {"loops_dropped", r.loopsDropped},     {"parallel_folded", r.parallelFolded},
            {"pendant_removed", r.pendantRemoved}, {"series_reduced", r.seriesReduced}};
}

// "3 parts, of 3, 2, 2 vertices", or with many parts the largest and a count of the
// isolated vertices.
std::string PartsText(const std::vector<std::vector<std::uint32_t>>& parts)
{
    // Up to ten parts are listed in full, single vertices included; beyond ten, parts of one
    // vertex are counted instead. Twelve parts of 5, 4 and ten times 1 give "12 parts, of 5, 4
    // vertices and 10 isolated vertices".
    constexpr std::size_t Listed = 10;
    std::string list;
    std::size_t isolated = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts.size() > Listed && parts[i].size() == 1) {
            ++isolated;
            continue;
        }
        // The test is on the position and not on how many were listed, so the sizes named are the
        // largest only if the parts come largest first.
        if (i < Listed)
            list += (list.empty() ? "" : ", ") + std::to_string(parts[i].size());
    }
    std::string text = std::to_string(parts.size()) + " parts";
    if (!list.empty()) {
        text += ", of " + list;
        // Isolated vertices are reported by their count, so the dots stand for larger parts left
        // out: 14 parts with 2 isolated leave 12, more than ten, and get them.
        if (parts.size() - isolated > Listed)
            text += ", ...";
        text += " vertices";
    }
    // With nothing listed, twelve single vertices read "12 parts, all 12 isolated vertices".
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
    // Taken from the upper end of 1 - R, the cautious side, so the availability printed holds for
    // the whole interval.
    PrintAvailability(printer, v.uHigh, run.nines);
    printer.Field("engine", r.engine);
    // The factoring works on the network whole and has no blocks, widths or reductions to report;
    // its work is a number of recursions.
    if (r.engine == "factoring") {
        printer.Field("recursions", r.work.steps);
    } else {
        printer.Field("blocks", o.report.blocks.size());
        printer.Field("max_frontier", r.work.maxFrontier);
        printer.Field("tree_width", r.work.treeWidth);
        printer.Field("states", r.work.states);
        printer.Field("reductions", ReductionsJson(o.report.reductions),
                      verbose ? std::optional<std::string>() : std::string());
        // Parts are filled in when the network falls apart, so a connected network prints neither
        // the sizes nor the note.
        if (!o.report.parts.empty()) {
            // The largest parts only: an edge list naming vertex 16777216 has millions.
            const std::size_t shown = std::min<std::size_t>(o.report.parts.size(), 100);
            nlohmann::ordered_json sizes = nlohmann::ordered_json::array();
            for (std::size_t i = 0; i < shown; ++i)
                sizes.push_back(o.report.parts[i].size());
            printer.Field("parts", sizes, std::string());
            // The full count goes beside the shortened list: 250 parts give 100 sizes and a
            // part_count of 250.
            printer.Field("part_count", o.report.parts.size(), std::string());
            // Without chosen sites, or with all vertices chosen, any split matters and the parts
            // themselves are described. Otherwise what counts is which terminals were separated,
            // and the note tells that.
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
                              : b.engine == "tree"
                                  ? " (tree-width " + std::to_string(b.treeWidth) + ")"
                                  : ""));
            }
    }
    printer.Field("seconds", o.seconds);
    printer.Field("peak_memory_bytes", PeakResidentBytes(), std::string());
    printer.Field("interrupted", r.interrupted, std::string(r.interrupted ? "yes" : "no"));
    // One reason is given, and the order of the tests picks it. The last branch blames the memory
    // limit for a result that is not exact, which holds only once an interruption, the factoring's
    // rounding and a block below the range have been ruled out. For the factoring the figure is
    // half the interval's width: from 0.9989 to 0.9991 it is 0.0001.
    if (r.interrupted)
        printer.Note("interrupted: the interval above was reached before the calculation stopped");
    else if (!r.exact && r.engine == "factoring")
        printer.Note("the factoring sums R, so 1 - R is known only to its rounding bound, " +
                     FloatToStr((v.rHigh - v.rLow) / 2) +
                     ": --engine auto computes 1 - R to full precision");
    else if (r.belowRange)
        printer.Note("a block's R lies below " + FloatToStr(BelowRangeBound) +
                     ", where the exact engines' sums keep no digits; the interval holds R");
    else if (!r.exact)
        printer.Note("the memory limit dropped the least probable states; the interval holds R");
}

// Decides by narrowing a lower and an upper bound on R until they settle the requirement, rather
// than by computing R first. It prints its own fields, since a decision has bounds but no
// EngineResult for PrintValue.
int RunDecideByFactoring(const NetworkSource& source, const std::string& requirementText,
                         bool nines, Session& session, Printer& printer, std::istream& in,
                         std::ostream& err)
{
    if (SitesGiven(source))
        throw AppError(std::string(FactoringAllTerminal));
    const Graph loaded = LoadGraph(source, true, in).graph;
    const double requirement = RequirementOption(requirementText, "--requirement");
    RequireWellFormed(loaded);
    // The rounding bound below depends on the number of edges, so it is taken from this graph,
    // after the failed edges are gone. FO has two entries to an edge, hence the halving. A
    // requirement of exactly 1 passes the test.
    const Graph g = WithoutFailedEdges(loaded);
    // The factoring's bounds are sums rounded at every step: a requirement closer to 1 than
    // their rounding cannot be told from 1 by them.
    if (requirement < 1 && 1 - requirement <= 1e3 * FactoringRoundingBound(g.FO.size() / 2, 0))
        throw AppError("the requirement lies within the factoring's rounding error of 1 (1 - " +
                       FloatToStr(1 - requirement) +
                       "): use --engine auto, which computes 1 - R to full precision");
    // The state points to this object and to the session's cancel flag, so both must outlive the
    // search. The progress line reads the bounds through it while the search is still running.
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
    // The value in answer means something only if the search ran to its end, so this flag is
    // looked at first. A stopped search gives "Unknown", a JSON null and exit status 3, whatever
    // answer holds.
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

}  // namespace

// Decides whether R reaches the requirement, with status 0 for yes, 1 for no and 3 for unsettled.
// The factoring has a search of its own; other engines go through Solve, whose exact interval is
// compared with the requirement here, while an estimated decision is printed by PrintDecided.
int RunDecide(const NetworkSource& source, const std::string& requirementText,
              const RunOptions& run, const EstimateCliOptions& estimateCli, std::istream& in,
              std::ostream& out, std::ostream& err)
{
    const ExactEngineEntry& engine = ParseEngine(run.engine, true);
    Session session(run, err);
    session.ShareAmong(estimateCli.distribution);
    Printer printer = MakePrinter(out, run);
    if (IsFactoring(engine)) {
        if (GroupsGiven(source))
            throw AppError(
                "the factoring decision does not take --groups: --engine auto, "
                "frontier or subset do");
        return RunDecideByFactoring(source, requirementText, run.nines, session, printer, in, err);
    }
    const double requirement = RequirementOption(requirementText, "--requirement");
    SolveOptions options;
    options.engine = *engine.choice;
    options.timeLimit = session.TimeLimit();
    // The last argument tells the estimate that a timeout was given; RunReliability passes false
    // there on purpose.
    options.estimate = EstimateOptionsOf(estimateCli, true, session.TimeLimit().has_value());
    options.requirement = requirement;
    options.tolerance = Tolerance(estimateCli);
    ExactOutcome o;
    o.named = LoadNamedNetwork(source, in);
    options.groups = o.named.groups;
    const Solution solution = SolveWatched(o.named.network, options, session, err);
    // An estimate has no EngineResult, so it must leave here: from TakeExact on, the code relies
    // on an exact engine's interval.
    if (solution.estimated)
        return PrintDecided(o.named, solution.decision, estimateCli.tolerance,
                            solution.samplingSeconds, run, solution.note, out, err);
    TakeExact(o, solution);
    PrintNotes(o.named, printer, err);
    // The interval alone settles the answer. For a requirement of 0.99, 0.992 to 0.995 is Yes,
    // 0.97 to 0.98 is No, and 0.985 to 0.995 is Unknown. An interrupted run can therefore still
    // answer Yes or No when its interval already lies on one side.
    const Bounds& v = o.result.value;
    // A reliability equal to the requirement reaches it.
    const int status = v.rLow >= requirement   ? ExitYes
                       : v.rHigh < requirement ? ExitNo
                                               : ExitInterrupted;
    const char* answer = status == ExitYes ? "Yes" : status == ExitNo ? "No" : "Unknown";
    // Unknown is a null in the JSON, so a reader of it cannot take the word for a third answer.
    printer.Result("answer", status == ExitInterrupted ? nlohmann::ordered_json() : answer, answer);
    // Status 3 has two causes, told apart by the interrupted flag: the run was stopped, or it
    // finished with an interval too wide because states had been dropped.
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

// Computes R and prints it as the result. An interval widened by the memory limit still exits with
// 0, as the note explains it; only an interruption gives 3.
int RunReliability(const NetworkSource& source, const RunOptions& run,
                   const EstimateCliOptions& estimateCli, std::istream& in, std::ostream& out,
                   std::ostream& err)
{
    const ExactEngineEntry& engine = ParseEngine(run.engine, false);
    Session session(run, err);
    session.ShareAmong(estimateCli.distribution);
    ExactOutcome o;
    if (IsFactoring(engine)) {
        if (GroupsGiven(source))
            throw AppError(
                "--engine factoring does not take --groups: --engine auto, frontier "
                "or subset do");
        // named stays empty on this route, and PrintNotes and PrintValue below are handed it that
        // way.
        o = Calculate(source, session, in, err);
    } else {
        o.named = LoadNamedNetwork(source, in);
        SolveOptions options;
        options.engine = *engine.choice;
        options.timeLimit = session.TimeLimit();
        // Chosen by --engine auto, an estimate keeps the default goal of 1 % even with a
        // timeout: the timeout is then a limit, not the plan.
        options.estimate = EstimateOptionsOf(estimateCli, false, false);
        options.groups = o.named.groups;
        const Solution solution = SolveWatched(o.named.network, options, session, err);
        if (solution.estimated)
            return PrintEstimated(o.named, options.estimate, solution.estimate,
                                  solution.samplingSeconds, run, solution.note, out, err);
        TakeExact(o, solution);
    }
    Printer printer = MakePrinter(out, run);
    PrintNotes(o.named, printer, err);
    PrintValue(printer, o, run, true);
    printer.Finish();
    return o.result.interrupted ? ExitInterrupted : ExitYes;
}

// Runs the tree engine directly along the user's decomposition instead of letting Solve plan. The
// checks go from cheap to costly: options, network, file, fit to the network, then the engine's
// own refusal, so a bad decomposition is reported before any calculation starts.
int RunAlongDecomposition(const NetworkSource& source, const RunOptions& run,
                          const std::string& decompositionPath, std::istream& in,
                          std::ostream& out, std::ostream& err)
{
    if (run.engine != "auto" && run.engine != "tree")
        throw AppError("--decomposition is the tree engine's: it takes --engine tree or auto, "
                       "not '" + run.engine + "'");
    if (GroupsGiven(source))
        throw AppError("--decomposition does not take --groups");
    Session session(run, err);
    ExactOutcome o;
    o.named = LoadNamedNetwork(source, in);
    const Network& net = o.named.network;
    std::ifstream file(decompositionPath);
    if (!file)
        throw AppError("cannot read the decomposition '" + decompositionPath + "'");
    TreeDecomposition td;
    try {
        td = ReadTreeDecomposition(file);
    } catch (const AppError& e) {
        // The reader sees a stream and cannot name the file, so the path is put in front of its
        // message.
        throw AppError("the decomposition '" + decompositionPath + "', " + e.what());
    }
    // Must come before the plan: the elimination order is derived from the decomposition and is
    // worth nothing if that does not belong to this network. An empty string means no fault, and
    // likewise no refusal below.
    if (const std::string fault = DecompositionFault(net, td); !fault.empty())
        throw AppError("the decomposition '" + decompositionPath +
                       "' is not one of the network: " + fault);
    const EliminationPlan plan = EliminationFromOrder(net, OrderOfDecomposition(td));
    if (const std::string refusal = TreeRefusal(net, plan); !refusal.empty())
        throw AppError("along the decomposition '" + decompositionPath + "', " + refusal);
    o.seconds = session.Watch(
        [&] {
            o.result = TreeReliability(net, plan, session.Control());
            // The engine is called without Solve around it, so its value is brought here into the
            // form PrintValue reads, still inside the timed call.
            o.result.value = Complemented(o.result.value);
        },
        [&session] { return EngineProgressLine(session.Progress()); }, err);
    // The whole network is reported as a single block, since it was not taken apart. The zero is
    // the frontier width, which the block's note leaves out for a tree; reductions and parts keep
    // their defaults.
    o.report.blocks.push_back(
        {net.vertexCount, static_cast<std::uint32_t>(net.links.size()), "tree", 0, plan.width});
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
    // No seed is kept distinct from seed 0, which is a seed like others.
    const std::optional<std::uint64_t> seed =
        seedText ? std::optional(ParseSeed(*seedText)) : std::nullopt;
    MersenneRandom random = seed ? MersenneRandom(*seed) : MersenneRandom();
    Graph g;
    GenerateGraph(vertices, edges, g, random);
    const GraphTexts texts = ShowGraphTexts(g);
    out << texts.kao << "\n" << texts.fo << "\n";
    return ExitYes;
}

namespace {

// An edge list too large for the factoring's Graph, read for drawing or checking (links
// without a reliability get a placeholder), or nothing for any other input.
struct LargeNetwork {
    Network network;
    bool placeholders = false;
};

// Gives nothing for a format other than text, for the text form of a Graph, for links in a file of
// their own and for a list that fits a Graph. The caller then loads the same bytes the usual way.
std::optional<LargeNetwork> LargeEdgeList(const NetworkSource& source, const SourceContent& read)
{
    if (read.format != FileFormat::Text || IsTextForm(read.bytes) || source.linksFile)
        return std::nullopt;
    LargeNetwork large;
    const std::optional<double> p =
        source.p ? std::optional(ProbabilityOption(*source.p, "--p")) : std::nullopt;
    large.network = ReadNetworkLinks(read.bytes, p, false, &large.placeholders);
    // The size is known only after reading, so a list that fits is parsed here, let go, and parsed
    // again as a Graph by the caller.
    if (!BeyondGraph(large.network))
        return std::nullopt;
    return large;
}

}  // namespace

int RunDot(const NetworkSource& source, bool importance, const RunOptions& run, std::istream& in,
           std::ostream& out, std::ostream& err)
{
    // Importance, sites and groups need the named network; a plain drawing can do with the Graph.
    const bool named = importance || SitesGiven(source) || GroupsGiven(source);
    if (!source.file && named)
        return RunNamedDot(LoadNamedNetwork(source, in), importance, run, out, err);
    std::optional<SourceContent> read;
    if (source.file) {
        // Standard input can be read only once, so the content is kept here and the attempts below
        // work from these bytes instead of going back to the stream.
        read = ReadSource(source, in);
        if (named || read->format != FileFormat::Text)
            return RunNamedDot(LoadNamedNetworkFrom(source, *read), importance, run, out, err);
    }
    // Tried before LoadGraphFrom, because a list beyond the Graph's limits cannot be loaded as
    // one.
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

// Here a malformed network is an answer and not an error, so the fault is printed with status 1
// instead of going through RequireWellFormed, which would throw.
int RunCheck(const NetworkSource& source, std::istream& in, std::ostream& out)
{
    std::optional<SourceContent> read;
    if (source.file) {
        read = ReadSource(source, in);
        // FindGraphFault needs a Graph, which cannot hold such a list; having been read without an
        // error is what counts as well formed here.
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
    // Two entries of FO make one edge, so 8 entries are printed as 4 edges.
    out << "well formed: " << VertexCount(g) << " vertices, " << g.FO.size() / 2 << " edges\n";
    return ExitYes;
}
