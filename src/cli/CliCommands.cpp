/*
 * Turns a command line into one run of the tool and its exit status. The Commands table names each
 * command and the function that adds it; that function binds CLI11 options to the fields of an
 * options record and returns a Command whose functions hold the record. RunCli adds them all,
 * parses, finds the command that was parsed, lets Prepare finish its record and calls one or
 * several. The records hold only defaults until parsing is done, so code that depends on an
 * option's value belongs in prepare, one or several. Exceptions become a message on err and a
 * status.
 */
#include "cli/CliCommands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "cli/AnalysisCommands.h"
#include "cli/BatchCommands.h"
#include "cli/CoreCommands.h"
#include "cli/CutCommands.h"
#include "cli/EstimateCommands.h"
#include "cli/Monitor.h"
#include "cli/ReportCommand.h"
#include "cli/Session.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"
#include "platform/LargeMemory.h"
#include "platform/Version.h"

namespace {

// The tool's name and version, as --version prints it.
const std::string VersionText = std::string("netrel-cli ") + NetrelVersion;

// Letters to change, insert or delete to turn a into b.
std::size_t EditDistance(const std::string& a, const std::string& b)
{
    // Keeps a single row of the usual distance table: once round i is done, row[j] is the distance
    // from the first i letters of a to the first j of b. From "ab" to "b" the row goes 0 1, then 1
    // 1, then 2 1, and its last entry, 1, is the answer.
    std::vector<std::size_t> row(b.size() + 1);
    // An empty a needs j insertions to become the first j letters of b.
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // row[j - 1] is overwritten before the next letter needs it, so the value it had in the
        // round before is carried along in diagonal.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three ways to arrive here: delete a letter of a, insert one of b, or change one,
            // which costs nothing if the two letters are equal.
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
    // An empty filter makes get_subcommands return every command, whether parsed or not, in the
    // order they were added.
    for (const CLI::App* sub : app.get_subcommands({}))
        known.push_back(sub->get_name());
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // The first word without a leading dash is taken as the command. get_subcommand throws for
        // a name it does not know, and the empty handler leaves command null for the search below.
        if (command == nullptr && !word.starts_with("-")) {
            try {
                command = app.get_subcommand(word);
            } catch (const CLI::OptionNotFound&) {
            }
            // Up to two edits count as close, and the first such command in table order is
            // offered: chek gives check, one insertion away.
            if (command == nullptr)
                for (const std::string& name : known)
                    if (EditDistance(word, name) <= 2)
                        return "; did you mean '" + name + "'?";
            // Without a command there are no options to compare the remaining words with.
            if (command == nullptr)
                return "";
            continue;
        }
        // Skips words before the command and words without two leading dashes, such as values and
        // short options.
        if (command == nullptr || !word.starts_with("--"))
            continue;
        // Cuts off an attached value: --timeout=5 is looked up as --timeout. Without an equals
        // sign find returns npos, and substr keeps the whole word.
        const std::string name = word.substr(0, word.find('='));
        std::string best;
        // Starting at 3 with a strict comparison lets in distances of 0 to 2 and keeps the first
        // of equally near names.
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
        // The first unknown long option settles the result, close match or not; known ones let the
        // loop go on.
        if (!exists)
            return best.empty() ? "" : "; did you mean '" + best + "'?";
    }
    return "";
}
// Gives every option its kind of value and range, for --help.
void DescribeOptions(CLI::App& app)
{
    // Labels for the help text only: type_name checks nothing, so a range shown here has to agree
    // with the code that parses the value. The limit for --threads is worked out when the tool
    // runs.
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
        {"--group-p", "PROBABILITY"},
        {"--site-p-attribute", "NAME"},
        {"--sites", "PATH"},
        {"--links", "PATH"},
        {"--mtbf-attribute", "NAME"},
        {"--mttr-attribute", "NAME"},
        {"--sampler", "turnip|crude|cuts"},
        {"--top", "1-1000000"},
        {"--max-size", "1-1000"},
        {"--candidates", "PATH"},
        {"--new-p", "PROBABILITY"},
    };
    for (CLI::App* command : app.get_subcommands({})) {
        for (CLI::Option* option : command->get_options()) {
            // check_name takes the name with its dashes. An option that matches no entry keeps the
            // label it already has, such as the FILE given to --decomposition.
            for (const auto& [name, kind] : kinds)
                if (option->check_name(name))
                    option->type_name(kind);
        }
    }
}

// status, unless the output did not reach its destination: that is a failure, not a result.
int Finished(int status, std::ostream& out, std::ostream& err)
{
    // flush returns the stream, which tests false if this or an earlier write failed, for instance
    // on a full disk, so one test at the end covers the whole output.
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
    // text.empty() is tested first because front() must not be called on an empty string.
    // from_chars stops at the first character that is no digit, so 12a leaves end short of the
    // text's end; 18446744073709551616 sets error as out of range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isdigit(static_cast<unsigned char>(text.front())))
        throw AppError("--seed must be a whole number from 0 to 18446744073709551615, not '" +
                       QuotedToken(text) + "'");
    return seed;
}
namespace {

// One command of the tool, its options on app: one runs it on one network (or none), and
// several, for the commands that take them, on several files. The options live in a record
// of the command's own that the runs hold.
struct Command {
    CLI::App* app = nullptr;
    NetworkSource* network = nullptr;  // none for the commands without one
    RunOptions* run = nullptr;         // the options its JSON echoes; none when it prints none
    BatchOutput* batch = nullptr;      // how its rows are printed, for those that take files
    std::function<void()> prepare;     // fills in more that its JSON echoes, once parsed
    std::function<int(std::istream& in, std::ostream& out, std::ostream& err)> one;
    // Left empty by the commands for one network; RunCli tests it before it starts a batch.
    std::function<int(const std::vector<std::string>& files, std::istream& in, std::ostream& out,
                      std::ostream& err)>
        several;
};

// What every command on a network has in its options: where the network comes from, how
// the run goes, and how the rows of several files are printed.
struct OnNetwork {
    NetworkSource network;
    RunOptions run;
    BatchOutput batch;
};

// A command's own options record, with the network's and the sites' options on c.
template <class Options>
std::shared_ptr<Options> WithNetwork(CLI::App* c, bool pRequired)
{
    // Options are bound to the record by reference, so it has to outlive parsing and the run. The
    // shared pointer does this: the command's functions capture a copy, and the record lives as
    // long as they do.
    auto o = std::make_shared<Options>();
    AddNetworkOptions(c, o->network, pRequired);
    AddSiteOptions(c, o->network);
    return o;
}

// A command on app without a network.
Command MakeCommand(CLI::App* app)
{
    Command command;
    command.app = app;
    return command;
}

// A command on app and the network of o, whose JSON echoes o's run when json and which
// prints rows of several files when rows.
Command MakeCommand(CLI::App* app, OnNetwork& o, bool json = true, bool rows = false)
{
    Command command = MakeCommand(app);
    // These point into the record itself, not to copies, so they see the parsed values and stay
    // valid only while the command's functions hold the record. Prepare reads run whenever batch
    // is set, so rows needs json as well.
    command.network = &o.network;
    command.run = json ? &o.run : nullptr;
    command.batch = rows ? &o.batch : nullptr;
    return command;
}

constexpr const char* NinesHelp =
    "also show R as nines (-log10(1 - R)) and as downtime in minutes a year";

// Adds --csv, one row a file, to a command that takes several.
void AddRowsOption(CLI::App* command, BatchOutput& batch, const char* rows)
{
    command->add_flag("--csv", batch.csv, rows);
}

struct DecideOptions : OnNetwork {
    std::string requirement;
    EstimateCliOptions estimate;
};

Command AddDecide(CLI::App* c, const Distribution* distribution)
{
    auto o = WithNetwork<DecideOptions>(c, true);
    c->add_option("--requirement", o->requirement, "the reliability requirement")->required();
    AddGroupOptions(c, o->network);
    // decide passes factoring where reliability passes auto, and its engine help names estimate as
    // a further choice, which the function below tests for.
    AddRunOptions(c, o->run, "factoring", EngineHelp("estimate (sampling)"));
    AddEstimateOptions(c, o->estimate, distribution);
    c->add_flag("--nines", o->run.nines, NinesHelp);
    Command command = MakeCommand(c, *o);
    // Runs after parsing, when the requirement is known; an empty one is left out of the echoed
    // inputs.
    command.prepare = [o] {
        o->run.inputs.requirement =
            o->requirement.empty() ? std::nullopt : std::optional(o->requirement);
    };
    command.one = [o](std::istream& in, std::ostream& out, std::ostream& err) {
        // The engine name estimate is caught here and goes to the sampling decision; other names
        // go on to RunDecide.
        if (o->run.engine == "estimate")
            return RunDecideByEstimate(o->network, o->requirement, o->estimate, o->run, in, out,
                                       err);
        return RunDecide(o->network, o->requirement, o->run, o->estimate, in, out, err);
    };
    return command;
}

struct ReliabilityOptions : OnNetwork {
    EstimateCliOptions estimate;
    std::string decomposition;  // a .td file
};

Command AddReliability(CLI::App* c, const Distribution* distribution)
{
    auto o = WithNetwork<ReliabilityOptions>(c, true);
    AddGroupOptions(c, o->network);
    AddRunOptions(c, o->run, "auto", EngineHelp());
    AddEstimateOptions(c, o->estimate, distribution);
    c->add_flag("--nines", o->run.nines, NinesHelp);
    c->add_option("--decomposition", o->decomposition,
                  "a tree decomposition of the network in the PACE .td form (vertices numbered "
                  "from 1 as the network's): the tree engine along it, on the network whole")
        ->type_name("FILE");
    AddRowsOption(c, o->batch, "one comma-separated row a file");
    Command command = MakeCommand(c, *o, true, true);
    command.one = [o](std::istream& in, std::ostream& out, std::ostream& err) {
        // A decomposition settles the method, so it is tested before the usual path; the estimate
        // options are not passed along with it.
        if (!o->decomposition.empty())
            return RunAlongDecomposition(o->network, o->run, o->decomposition, in, out, err);
        return RunReliability(o->network, o->run, o->estimate, in, out, err);
    };
    command.several = [o](const std::vector<std::string>& files, std::istream& in,
                          std::ostream& out, std::ostream& err) {
        // A decomposition numbers the vertices of one network and cannot describe several files,
        // so the batch refuses it before it reads one.
        if (!o->decomposition.empty())
            throw AppError("--decomposition describes one network, not " +
                           std::to_string(files.size()));
        return RunReliabilityBatch(o->network, files, o->run, o->estimate, o->batch, in, out, err);
    };
    return command;
}

struct EstimateCommandOptions : OnNetwork {
    EstimateCliOptions estimate;
};

Command AddEstimate(CLI::App* c, const Distribution* distribution)
{
    auto o = WithNetwork<EstimateCommandOptions>(c, true);
    AddGroupOptions(c, o->network);
    AddEstimateOptions(c, o->estimate, distribution);
    // The run options are added one by one here instead of through AddRunOptions, so the rest of
    // RunOptions keeps its defaults.
    c->add_option("--timeout", o->run.timeoutText, "stop sampling after SECONDS");
    c->add_option("--threads", o->run.threadsText, "threads (default: every core)");
    c->add_flag("-j,--json", o->run.json, "print one JSON object");
    c->add_flag("-q,--quiet", o->run.quiet, "print the result only");
    c->add_flag("--nines", o->run.nines, NinesHelp);
    Command command = MakeCommand(c, *o);
    command.one = [o](std::istream& in, std::ostream& out, std::ostream& err) {
        return RunEstimate(o->network, o->estimate, o->run, in, out, err);
    };
    return command;
}

struct GenerateOptions {
    std::string vertices;
    std::string edges;
    std::optional<std::string> seed;
};

Command AddGenerate(CLI::App* c, const Distribution*)
{
    // A record without a network: Prepare returns at once for this command, and RunCli calls one
    // without looking at files.
    auto o = std::make_shared<GenerateOptions>();
    c->add_option("N", o->vertices, "number of vertices")->required();
    c->add_option("M", o->edges, "number of edges")->required();
    c->add_option("--seed", o->seed, "seed: the same seed gives the same network");
    Command command = MakeCommand(c);
    command.one = [o](std::istream&, std::ostream& out, std::ostream&) {
        return RunGenerate(o->vertices, o->edges, o->seed, out);
    };
    return command;
}

struct DotOptions : OnNetwork {
    bool importance = false;
};

Command AddDot(CLI::App* c, const Distribution*)
{
    // p is not required, because a plain drawing needs none; only --importance does.
    auto o = WithNetwork<DotOptions>(c, false);
    c->add_flag("--importance", o->importance,
                "colour, thicken and label each link by its importance (needs --p)");
    c->add_option("--groups", o->network.groupsFile,
                  "draw each shared-risk group's links dashed, in a colour of its own, labelled "
                  "with its name (with --importance: the importances take the groups in place)")
        ->type_name("PATH");
    AddGroupAttributeOptions(c, o->network);
    c->add_option("--threads", o->run.threadsText, "threads for the exact engines");
    c->add_option("--timeout", o->run.timeoutText,
                  "with --importance: stop after this many seconds (exit status 3)");
    c->add_flag("-q,--quiet", o->run.quiet, "print the drawing only, without notes");
    // false leaves run null in the Command, so no inputs are echoed, yet the function below still
    // passes o->run with its threads and timeout.
    Command command = MakeCommand(c, *o, false);
    command.one = [o](std::istream& in, std::ostream& out, std::ostream& err) {
        return RunDot(o->network, o->importance, o->run, in, out, err);
    };
    return command;
}

// Shared by curve, threshold, importance and pairs. Each adds options only for some of the fields,
// and the others keep their defaults: top, for one, is an option of importance alone.
struct AnalysisCommandOptions : OnNetwork {
    AnalysisOptions analysis;
    int top = 10;
};

Command AddCurve(CLI::App* c, const Distribution*)
{
    auto o = WithNetwork<AnalysisCommandOptions>(c, false);
    c->add_option("--from", o->analysis.from, "first p (default 0.5)");
    c->add_option("--to", o->analysis.to, "last p (default 1)");
    c->add_option("--points", o->analysis.points, "number of points (default 11)");
    c->add_option("--requirement", o->analysis.requirement,
                  "draw the requirement and the p that reaches it");
    c->add_option("-o,--plot", o->analysis.plot, "draw the curve into an .svg or .png file");
    c->add_flag("--log-unreliability", o->analysis.logUnreliability,
                "plot 1 - R on a logarithmic axis");
    // This sets the csv of the analysis, not that of the batch, so RunCli does not take it as a
    // request for rows of several files.
    c->add_flag("--csv", o->analysis.csv, "print comma-separated values");
    AddGroupOptions(c, o->network);
    AddRunOptions(c, o->run);
    c->add_flag("--nines", o->run.nines,
                "space p evenly in nines (-log10(1 - p)), ending a decade past the threshold "
                "when --to is 1; plot both axes in nines; show R as nines and downtime");
    Command command = MakeCommand(c, *o);
    // commonP records that the command puts every link at the same p itself.
    command.prepare = [o] {
        o->run.inputs.requirement = o->analysis.requirement;
        o->run.inputs.commonP = true;
    };
    command.one = [o](std::istream& in, std::ostream& out, std::ostream& err) {
        return RunCurve(o->network, o->analysis, o->run, in, out, err);
    };
    return command;
}

Command AddThreshold(CLI::App* c, const Distribution*)
{
    auto o = WithNetwork<AnalysisCommandOptions>(c, false);
    c->add_option("--requirement", o->analysis.requirement, "the reliability requirement")
        ->required();
    AddGroupOptions(c, o->network);
    AddRunOptions(c, o->run);
    c->add_flag("--nines", o->run.nines, NinesHelp);
    // Here --csv goes into batch, which makes RunCli use the batch form even for one network.
    AddRowsOption(c, o->batch, "one comma-separated row a file");
    Command command = MakeCommand(c, *o, true, true);
    command.prepare = [o] {
        o->run.inputs.requirement = o->analysis.requirement;
        o->run.inputs.commonP = true;
    };
    command.one = [o](std::istream& in, std::ostream& out, std::ostream& err) {
        return RunThreshold(o->network, o->analysis, o->run, in, out, err);
    };
    command.several = [o](const std::vector<std::string>& files, std::istream& in,
                          std::ostream& out, std::ostream& err) {
        return RunThresholdBatch(o->network, files, o->analysis, o->run, o->batch, in, out, err);
    };
    return command;
}

Command AddImportance(CLI::App* c, const Distribution*)
{
    auto o = WithNetwork<AnalysisCommandOptions>(c, true);
    AddGroupOptions(c, o->network);
    AddRunOptions(c, o->run);
    // The range check at parsing keeps top at 1 or more, which RunImportanceBatch relies on when
    // it casts top to an unsigned count.
    c->add_option("--top", o->top, "with several files: the most important links of each")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    AddRowsOption(c, o->batch, "one comma-separated table of links a file");
    Command command = MakeCommand(c, *o, true, true);
    command.one = [o](std::istream& in, std::ostream& out, std::ostream& err) {
        return RunImportance(o->network, o->run, in, out, err);
    };
    command.several = [o](const std::vector<std::string>& files, std::istream& in,
                          std::ostream& out, std::ostream& err) {
        return RunImportanceBatch(o->network, files, o->run, o->top, o->batch, in, out, err);
    };
    return command;
}

Command AddPairs(CLI::App* c, const Distribution*)
{
    auto o = WithNetwork<AnalysisCommandOptions>(c, true);
    AddGroupOptions(c, o->network);
    AddRunOptions(c, o->run);
    c->add_flag("--nines", o->run.nines, NinesHelp);
    // As for curve, the flag goes to the analysis, because pairs prints a CSV table of its own.
    c->add_flag("--csv", o->analysis.csv, "print comma-separated values");
    Command command = MakeCommand(c, *o);
    command.one = [o](std::istream& in, std::ostream& out, std::ostream& err) {
        return RunPairs(o->network, o->analysis, o->run, in, out, err);
    };
    return command;
}

struct CutCommandOptions : OnNetwork {
    CutOptions cuts;
};

Command AddCuts(CLI::App* c, const Distribution*)
{
    auto o = WithNetwork<CutCommandOptions>(c, true);
    AddRunOptions(c, o->run);
    c->add_option("--max-size", o->cuts.maxSize,
                  "cuts of up to this many members (default: the smallest size and one more)");
    c->add_option("--top", o->cuts.top, "print the first N cuts only");
    c->add_flag("--csv", o->cuts.csv, "print comma-separated values");
    // Built without rows and given no several, so a second file is refused in RunCli.
    Command command = MakeCommand(c, *o);
    command.one = [o](std::istream& in, std::ostream& out, std::ostream& err) {
        return RunCuts(o->network, o->cuts, o->run, in, out, err);
    };
    return command;
}

struct AugmentCommandOptions : OnNetwork {
    AugmentOptions augment;
};

Command AddAugment(CLI::App* c, const Distribution*)
{
    auto o = WithNetwork<AugmentCommandOptions>(c, true);
    AddGroupOptions(c, o->network);
    AddRunOptions(c, o->run);
    c->add_option("--candidates", o->augment.candidates,
                  "a CSV table of candidate links: from,to[,p[,cost]] (default: every pair of "
                  "sites without a link); with costs, rank by gain per cost");
    c->add_option("--new-p", o->augment.newP, "p of a new link (default: the links' common p)");
    c->add_option("--requirement", o->augment.requirement,
                  "add links, the largest gain first, until R reaches it");
    c->add_option("--top", o->augment.top, "print the first N candidates only");
    c->add_flag("--csv", o->augment.csv, "print comma-separated values");
    Command command = MakeCommand(c, *o);
    // Copies the optional as it is: without --requirement the echoed inputs have none.
    command.prepare = [o] { o->run.inputs.requirement = o->augment.requirement; };
    command.one = [o](std::istream& in, std::ostream& out, std::ostream& err) {
        return RunAugment(o->network, o->augment, o->run, in, out, err);
    };
    return command;
}

struct ReportCommandOptions : OnNetwork {
    ReportOptions report;
};

Command AddReport(CLI::App* c, const Distribution*)
{
    auto o = WithNetwork<ReportCommandOptions>(c, true);
    // required() makes parsing fail without this option, so RunReport is reached only when an
    // output path was given.
    c->add_option("-o,--output", o->report.output, "the .html file to write")->required();
    c->add_option("--requirement", o->report.requirement,
                  "say whether R meets it, and draw it and the p that reaches it");
    AddGroupOptions(c, o->network);
    AddRunOptions(c, o->run);
    c->add_flag("--nines", o->run.nines, NinesHelp);
    Command command = MakeCommand(c, *o);
    command.one = [o](std::istream& in, std::ostream& out, std::ostream& err) {
        return RunReport(o->network, o->report, o->run, in, out, err);
    };
    return command;
}

struct PolynomialOptions : OnNetwork {
    bool sum = false;
};

Command AddPolynomial(CLI::App* c, const Distribution* distribution)
{
    auto o = WithNetwork<PolynomialOptions>(c, false);
    AddRunOptions(c, o->run);
    c->add_flag("--sum", o->sum,
                "only the number of connected spanning subgraphs (those joining the terminals), "
                "R(1/2) * 2^m: one count a state, far less memory");
    Command command = MakeCommand(c, *o);
    command.prepare = [o] { o->run.inputs.commonP = true; };  // no p: the counts hold for every p
    // distribution is captured as a plain pointer, so its owner must keep it alive through the
    // run; it may be null.
    command.one = [o, distribution](std::istream& in, std::ostream& out, std::ostream& err) {
        return RunPolynomial(o->network, o->run, o->sum, in, out, err, distribution);
    };
    return command;
}

Command AddCheck(CLI::App* c, const Distribution*)
{
    // Uses OnNetwork itself as the record, since check adds no options beyond the network's. The
    // site options are not added, and run is not passed to RunCheck.
    auto o = std::make_shared<OnNetwork>();
    AddNetworkOptions(c, o->network, false);
    Command command = MakeCommand(c, *o, false);
    command.one = [o](std::istream& in, std::ostream& out, std::ostream&) {
        return RunCheck(o->network, in, out);
    };
    return command;
}

Command AddVersion(CLI::App* c, const Distribution*)
{
    Command command = MakeCommand(c);
    // Captures nothing, as there is no record to keep alive; the text is the one --version prints.
    command.one = [](std::istream&, std::ostream& out, std::ostream&) {
        out << VersionText << "\n";
        return ExitYes;
    };
    return command;
}

// The commands of the tool: each one's one-line summary, its example with its exit statuses,
// and what adds its options and runs it. The --help of the tool and of each command, the
// manual page written from them and the list in the documents all come from this table.
struct CommandEntry {
    const char* name;
    const char* summary;
    const char* example;
    // One signature for all, so that plain functions fit a constexpr table; those with no use for
    // distribution leave the parameter unnamed.
    Command (*add)(CLI::App* command, const Distribution* distribution);
};

// The order here is the order in which the commands are added, and so the one the search for a
// misspelt name follows. The exit statuses are plain text in the examples and have to be kept in
// step with what the commands return.
constexpr CommandEntry Commands[] = {
    {"decide", "answer Yes or No: does R reach X?",
     "netrel-cli decide net.gml -p 0.99 --requirement 0.999\n"
     "Exit status: 0 Yes, 1 No, 2 error, 3 Unknown (stopped, or an interval that "
     "holds the requirement).",
     AddDecide},
    {"reliability",
     "R and 1 - R of every site (or the terminals) joined: "
     "exact, or estimated where exact is out of reach",
     "netrel-cli reliability net.gml -p 0.99\n"
     "  netrel-cli reliability -p 0.99 --csv zoo/*.gml\n"
     "Exit status: 0 done, 2 error (a file that failed), 3 stopped (the "
     "interval reached is printed).",
     AddReliability},
    {"estimate", "estimate 1 - R by sampling, with a confidence interval",
     "netrel-cli estimate net.gml -p 0.999 --relative-error 0.01\n"
     "Exit status: 0 done, 2 error, 3 stopped (the estimate so far is printed).",
     AddEstimate},
    {"generate", "print a random connected network",
     "netrel-cli generate 15 35 --seed 7 > net.txt\nExit status: 0 done, 2 error.", AddGenerate},
    {"dot", "print the network in Graphviz DOT",
     "netrel-cli dot net.gml -p 0.99 --importance | dot -Tsvg > net.svg\n"
     "Exit status: 0 done, 2 error, 3 stopped.",
     AddDot},
    {"curve", "R(p) with every link at p, over a range of p",
     "netrel-cli curve net.gml --from 0.9 --to 1 --points 41 -o curve.svg\n"
     "Exit status: 0 done, 2 error, 3 stopped (the points reached are printed).",
     AddCurve},
    {"threshold", "the smallest common link reliability p with R(p) >= the requirement",
     "netrel-cli threshold net.gml --requirement 0.999\n"
     "Exit status: 0 done, 2 error, 3 stopped (the bracket reached is printed).",
     AddThreshold},
    {"importance", "each link's importance dR/dp and the gain were it perfect, largest first",
     "netrel-cli importance net.gml -p 0.99\n"
     "Exit status: 0 done, 2 error, 3 stopped.",
     AddImportance},
    {"pairs", "the reliability between every two sites (--terminals), least reliable first",
     "netrel-cli pairs net.gml -p 0.99 --terminals Paris,Lyon,Nice\n"
     "Exit status: 0 done, 2 error, 3 stopped.",
     AddPairs},
    {"cuts",
     "the minimal sets of links and sites whose failure parts the terminals, smallest "
     "and most probable first, with what each cuts off",
     "netrel-cli cuts net.gml -p 0.99 --max-size 3 --top 20\n"
     "Exit status: 0 done, 2 error, 3 stopped (the cuts found are printed).",
     AddCuts},
    {"augment",
     "R with each candidate new link added, largest gain first; with "
     "--requirement, the links that reach it",
     "netrel-cli augment net.gml -p 0.99 --requirement 0.9999\n"
     "  netrel-cli augment net.gml -p 0.99 --candidates plans.csv --top 5\n"
     "Exit status: 0 done, 2 error, 3 stopped (the candidates finished are printed).",
     AddAugment},
    {"report",
     "one self-contained HTML page on the network: shape, R, curve, weak links, cuts, where to "
     "build, map",
     "netrel-cli report net.gml -p 0.999 --requirement 0.9999 -o report.html\n"
     "Exit status: 0 done, 2 error, 3 stopped (nothing is written).",
     AddReport},
    {"polynomial", "the reliability polynomial: N_k, the connected spanning subgraphs of k links",
     "netrel-cli polynomial net.gml --json\n"
     "Exit status: 0 done, 2 error (too wide a frontier, or the memory limit), 3 stopped.",
     AddPolynomial},
    {"check", "say whether the network is well formed",
     "netrel-cli check --kao 0,1,2 --fo 2,1\n"
     "Exit status: 0 well formed, 1 not well formed, 2 error.",
     AddCheck},
    {"version", "print the version", "netrel-cli version\nExit status: 0.", AddVersion},
};

// Adds every command of the table to app, with its summary, example and options.
std::vector<Command> AddCommands(CLI::App& app, const Distribution* distribution)
{
    std::vector<Command> commands;
    for (const CommandEntry& entry : Commands) {
        // app owns the subcommand and this pointer is only borrowed, so the returned commands must
        // not be run after app is gone.
        CLI::App* command = app.add_subcommand(entry.name, entry.summary);
        command->footer(std::string("\nExample:\n  ") + entry.example);
        commands.push_back(entry.add(command, distribution));
    }
    return commands;
}

// Fills in what the command's JSON result echoes, and takes one network file named without
// --file as the network.
void Prepare(const Command& command)
{
    if (command.network == nullptr)
        return;
    NetworkSource& network = *command.network;
    // files holds the networks named without an option. Refusing a second source here means the
    // last step below cannot overwrite a --file.
    if (!network.files.empty() && (network.file || network.kao || network.fo))
        throw AppError("give the network once: as FILE, or --file, or --kao and --fo");
    if (command.run != nullptr) {
        // Echoes the one network's file, whichever way it was named. Several files leave it empty,
        // since each row names its own; so do --kao and --fo.
        command.run->inputs.file = network.file ? network.file
                                   : network.files.size() == 1
                                       ? std::optional(network.files.front())
                                       : std::nullopt;
        // With an attribute the links take their p from the file, so no single p is echoed.
        command.run->inputs.p = network.pAttribute ? std::nullopt : network.p;
    }
    // The JSON flag is parsed into the run options, and the batch gets its copy here, after
    // parsing. This needs run to be set, which the callers of MakeCommand see to by asking for
    // json together with rows.
    if (command.batch != nullptr)
        command.batch->json = command.run->json;
    if (command.prepare)
        command.prepare();
    // A single FILE becomes the same as --file, so one finds it in network.file. files keeps the
    // name as well, and RunCli still chooses by its length.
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
    // Exactly one command must be given; the find_if below depends on it.
    app.require_subcommand(1);
    app.set_version_flag("--version", VersionText, "print the version and exit");
    // The options have to exist before DescribeOptions can label them and before parse can fill
    // them.
    const std::vector<Command> commands = AddCommands(app, distribution);
    DescribeOptions(app);

    const auto known = [&app](const char* name) {
        const auto all = app.get_subcommands({});
        return std::any_of(all.begin(), all.end(),
                           [name](const CLI::App* c) { return c->get_name() == name; });
    };
    // Caught before parsing to give a message of the tool's own for a mistyped command. A first
    // argument with a dash is left to the parser, as it may be --help or --version.
    if (argc >= 2 && argv[1][0] != '-' && !known(argv[1])) {
        const std::string suggestion = Suggestion(app, argc, argv);
        err << "netrel-cli: unknown command '" << WithoutControls(argv[1]) << "'"
            << (suggestion.empty() ? "; netrel-cli --help lists the commands" : suggestion) << "\n";
        return ExitError;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion&) {
        // CLI11 reports version and help requests as exceptions derived from ParseError, so their
        // handlers have to come before the general one. They count as successes and write to out.
        out << VersionText << "\n";
        return Finished(ExitYes, out, err);
    } catch (const CLI::CallForHelp&) {
        // Called without a filter, get_subcommands returns only the commands parsed so far:
        // netrel-cli curve --help prints the help of curve, netrel-cli --help that of the tool.
        out << (app.get_subcommands().empty() ? app.help() : app.get_subcommands().front()->help());
        return Finished(ExitYes, out, err);
    } catch (const CLI::ParseError& error) {
        err << "netrel-cli: " << WithoutControls(error.what()) << Suggestion(app, argc, argv)
            << "\n";
        return ExitError;
    }

    // Ctrl-C and SIGTERM stop a calculation from here on, even one that has not started
    // yet: a signal that comes while the network is read stops it as soon as it starts.
    const InterruptHandler interruptHandler;
    try {
        // Dereferenced without a test against end(): parse has succeeded, so exactly one command
        // was parsed.
        const Command& command = *std::find_if(commands.begin(), commands.end(),
                                               [](const Command& c) { return c.app->parsed(); });
        Prepare(command);
        if (command.network == nullptr)
            return Finished(command.one(in, out, err), out, err);
        const std::vector<std::string>& files = command.network->files;
        // --csv asks for the rows of a batch, for one network too.
        const bool rows = command.several && command.batch->csv && !command.run->json;
        // files can be empty here, as when the network comes from --file or from --kao and --fo.
        // One file with both --csv and --json also takes this path, since rows is false then.
        if (files.size() <= 1 && !rows)
            return Finished(command.one(in, out, err), out, err);
        if (!command.several)  // several files make a batch
            throw AppError(command.app->get_name() +
                           " takes one network; reliability, importance and threshold take "
                           "several files");
        // An empty name tells ForFile to keep the network of the source, so --kao and --fo go
        // through the batch as one row with no file name.
        if (files.empty())  // --file or --kao and --fo: one row, as given
            return Finished(command.several({command.network->file.value_or("")}, in, out, err),
                            out, err);
        return Finished(command.several(files, in, out, err), out, err);
    } catch (const std::bad_alloc&) {
        // As in RunFile, bad_alloc and Stopped are caught before std::exception so that each keeps
        // its own message or status. A batch turns the errors of single files into rows, so what
        // arrives here from one was thrown outside its files' work.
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
