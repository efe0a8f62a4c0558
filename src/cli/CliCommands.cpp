#include "cli/CliCommands.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/NetworkFile.h"
#include "generator/GenerateKGraphUnit.h"
#include "model/GraphCheck.h"
#include "model/GraphText.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"
#include "reliability/ReliabDecision.h"

namespace {

// Set by Ctrl-C; read by the search at every step.
std::atomic<bool> Interrupt{false};

extern "C" void OnInterrupt(int)
{
    Interrupt.store(true);
}

// Routes Ctrl-C to Interrupt while it lives, and puts the previous handler back after.
class InterruptHandler {
public:
    InterruptHandler() : previous_(std::signal(SIGINT, OnInterrupt)) { Interrupt.store(false); }
    ~InterruptHandler() { std::signal(SIGINT, previous_); }
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

private:
    void (*previous_)(int);
};

std::string Number(double value)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// Where the network comes from, as given on the command line.
struct NetworkOptions {
    std::optional<std::string> kao;
    std::optional<std::string> fo;
    std::optional<std::string> file;
    std::optional<std::string> p;
};

void AddNetworkOptions(CLI::App* command, NetworkOptions& options, bool pRequired)
{
    command->add_option("--kao", options.kao, "KAO offsets, comma-separated");
    command->add_option("--fo", options.fo, "FO neighbour lists, comma-separated");
    command->add_option("--file", options.file,
                        "file with the KAO and FO lines or an edge list ('-': standard input)");
    command->add_option("--p", options.p,
                        pRequired ? "reliability of every edge without one of its own"
                                  : "reliability of every edge (edge labels)");
}

std::optional<double> OptionalFloat(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return StrToFloat(*text, '.');
}

std::string ReadAll(std::istream& stream)
{
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

struct LoadedNetwork {
    Graph graph;
    bool reliabilitiesGiven;  // false when some edge holds a placeholder 0.5
};

// The network described by the options. Edges without a reliability of their own take
// --p; when it is missing and pRequired, that is an error, and otherwise they get 0.5.
LoadedNetwork LoadNetwork(const NetworkOptions& options, bool pRequired, std::istream& in)
{
    if (options.file && (options.kao || options.fo))
        throw AppError("give either --file or --kao and --fo, not both");
    const std::optional<double> p = OptionalFloat(options.p);
    LoadedNetwork network{{}, true};
    Graph& g = network.graph;
    if (options.file) {
        std::string content;
        if (*options.file == "-") {
            content = ReadAll(in);
        } else {
            std::ifstream file(*options.file, std::ios::binary);
            if (!file)
                throw AppError("cannot read " + *options.file);
            content = ReadAll(file);
        }
        bool placeholders = false;
        g = ReadNetworkText(content, p, pRequired, &placeholders);
        network.reliabilitiesGiven = !placeholders;
    } else if (options.kao) {
        const std::string fo = options.fo.value_or("");
        if (pRequired && !p && !fo.empty())
            throw AppError("--p is required with --fo");
        g = ReadGraphTexts(*options.kao, fo, options.p.value_or("0.5"), '.');
        network.reliabilitiesGiven = p || fo.empty();
    } else {
        throw AppError("no network: give --kao and --fo, or --file");
    }
    return network;
}

// A graph that the calculations can take, or the check's reason as an error.
void RequireWellFormed(const Graph& g)
{
    const GraphFault fault = FindGraphFault(g);
    if (fault.kind != GraphFault::Kind::None)
        throw AppError("the network is not well formed: " + fault.reason);
}

// Watches a running search: stops it at the timeout and, when err is a terminal,
// refreshes a one-line progress display about twice a second.
class Monitor {
public:
    Monitor(std::optional<double> timeoutSeconds, bool showProgress, std::ostream& err,
            const DecisionProgress& progress, std::atomic<bool>& cancel)
        : start_(std::chrono::steady_clock::now()), thread_([=, this, &err, &progress, &cancel] {
              Run(timeoutSeconds, showProgress, err, progress, cancel);
          })
    {
    }

    ~Monitor() { Stop(); }

    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    void Run(std::optional<double> timeoutSeconds, bool showProgress, std::ostream& err,
             const DecisionProgress& progress, std::atomic<bool>& cancel)
    {
        using namespace std::chrono_literals;
        auto nextDisplay = start_ + 500ms;
        std::unique_lock lock(mutex_);
        while (!done_) {
            wake_.wait_for(lock, 50ms);
            if (done_)
                break;
            if (Interrupt.load())
                cancel.store(true);
            if (timeoutSeconds && Seconds() >= *timeoutSeconds)
                cancel.store(true);
            if (showProgress && std::chrono::steady_clock::now() >= nextDisplay) {
                nextDisplay += 500ms;
                err << "\rsteps " << progress.steps.load() << "  lower "
                    << Number(progress.lowerBound.load()) << "  upper "
                    << Number(progress.upperBound.load()) << "  " << static_cast<int>(Seconds())
                    << " s   " << std::flush;
                shown_ = true;
            }
        }
        if (shown_)
            err << "\r\033[K" << std::flush;
    }

    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool shown_ = false;
    std::thread thread_;
};

struct SearchOutcome {
    DecisionState state;
    bool answer = false;
    std::uint32_t steps = 0;
    double seconds = 0;
};

SearchOutcome Search(const Graph& g, double requirement, bool exhaustive,
                     std::optional<double> timeout, std::ostream& err)
{
    SearchOutcome outcome;
    std::atomic<bool> cancel{false};
    DecisionProgress progress;
    outcome.state.Requirement = requirement;
    outcome.state.Exhaustive = exhaustive;
    outcome.state.Cancel = &cancel;
    outcome.state.Progress = &progress;
    const InterruptHandler interruptHandler;
    RecursionCount = 0;
    // The monitor's destructor stops it, also when the decision throws.
    Monitor monitor(timeout, isatty(STDERR_FILENO) == 1 && &err == &std::cerr, err, progress,
                    cancel);
    outcome.answer = ReliabDecision(g, outcome.state);
    monitor.Stop();
    outcome.seconds = monitor.Seconds();
    outcome.steps = RecursionCount;
    return outcome;
}

int RunDecide(const NetworkOptions& options, const std::string& requirementText,
              std::optional<double> timeout, bool json, std::istream& in, std::ostream& out,
              std::ostream& err)
{
    const Graph g = LoadNetwork(options, true, in).graph;
    const double requirement = StrToFloat(requirementText, '.');
    RequireWellFormed(g);
    const SearchOutcome o = Search(g, requirement, false, timeout, err);
    const bool interrupted = o.state.Interrupted;
    const std::string answer = interrupted ? "Unknown" : (o.answer ? "Yes" : "No");
    if (json) {
        nlohmann::json result = {
            {"answer", interrupted ? nlohmann::json() : nlohmann::json(answer)},
            {"recursions", o.steps},
            {"lower", o.state.LowerBound},
            {"upper", o.state.UpperBound},
            {"seconds", o.seconds},
            {"interrupted", interrupted}};
        out << result.dump() << "\n";
    } else {
        out << "answer: " << answer << "\n"
            << "recursions: " << o.steps << "\n"
            << "lower: " << Number(o.state.LowerBound) << "\n"
            << "upper: " << Number(o.state.UpperBound) << "\n"
            << "seconds: " << o.seconds << "\n";
        if (interrupted)
            out << "interrupted: the bounds above were reached before the search stopped\n";
    }
    if (interrupted)
        return ExitInterrupted;
    return o.answer ? ExitYes : ExitNo;
}

int RunReliability(const NetworkOptions& options, std::optional<double> timeout, bool json,
                   std::istream& in, std::ostream& out, std::ostream& err)
{
    const Graph g = LoadNetwork(options, true, in).graph;
    RequireWellFormed(g);
    const SearchOutcome o = Search(g, 0, true, timeout, err);
    const bool interrupted = o.state.Interrupted;
    if (json) {
        nlohmann::json result = {
            {"reliability", interrupted ? nlohmann::json() : nlohmann::json(o.state.LowerBound)},
            {"steps", o.steps},
            {"lower", o.state.LowerBound},
            {"upper", o.state.UpperBound},
            {"seconds", o.seconds},
            {"interrupted", interrupted}};
        out << result.dump() << "\n";
    } else if (interrupted) {
        out << "reliability: between " << Number(o.state.LowerBound) << " and "
            << Number(o.state.UpperBound) << "\n"
            << "steps: " << o.steps << "\n"
            << "interrupted: the search stopped before the end\n";
    } else {
        out << "reliability: " << Number(o.state.LowerBound) << "\n"
            << "steps: " << o.steps << "\n";
    }
    return interrupted ? ExitInterrupted : ExitYes;
}

int RunGenerate(const std::string& verticesText, const std::string& edgesText,
                std::optional<std::uint64_t> seed, std::ostream& out)
{
    const std::int32_t vertices = StrToInt(verticesText);
    const std::int32_t edges = StrToInt(edgesText);
    MersenneRandom random = seed ? MersenneRandom(*seed) : MersenneRandom();
    Graph g;
    GenerateGraph(vertices, edges, g, random);
    const GraphTexts texts = ShowGraphTexts(g);
    out << texts.kao << "\n" << texts.fo << "\n";
    return ExitYes;
}

int RunDot(const NetworkOptions& options, std::istream& in, std::ostream& out)
{
    const LoadedNetwork network = LoadNetwork(options, false, in);
    RequireWellFormed(network.graph);
    out << ToDot(network.graph, network.reliabilitiesGiven);
    return ExitYes;
}

int RunCheck(const NetworkOptions& options, std::istream& in, std::ostream& out)
{
    const Graph g = LoadNetwork(options, false, in).graph;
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

    NetworkOptions network;
    std::string requirement;
    std::optional<double> timeout;
    std::string timeoutText;
    bool json = false;

    CLI::App* decide = app.add_subcommand("decide", "answer Yes or No: does R reach X?");
    AddNetworkOptions(decide, network, true);
    decide->add_option("--requirement", requirement, "the reliability requirement")->required();
    decide->add_option("--timeout", timeoutText, "stop after this many seconds (exit status 3)");
    decide->add_flag("--json", json, "print one JSON object");

    CLI::App* reliability =
        app.add_subcommand("reliability", "compute the exact all-terminal reliability");
    AddNetworkOptions(reliability, network, true);
    reliability->add_option("--timeout", timeoutText,
                            "stop after this many seconds (exit status 3)");
    reliability->add_flag("--json", json, "print one JSON object");

    std::string vertices;
    std::string edges;
    std::optional<std::uint64_t> seed;
    CLI::App* generate = app.add_subcommand("generate", "print a random connected network");
    generate->add_option("N", vertices, "number of vertices")->required();
    generate->add_option("M", edges, "number of edges")->required();
    generate->add_option("--seed", seed, "seed: the same seed gives the same network");

    CLI::App* dot = app.add_subcommand("dot", "print the network in Graphviz DOT");
    AddNetworkOptions(dot, network, false);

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

    try {
        if (!timeoutText.empty()) {
            timeout = StrToFloat(timeoutText, '.');
            if (!(*timeout >= 0))
                throw AppError("--timeout must be a number of seconds, 0 or more");
        }
        if (decide->parsed())
            return RunDecide(network, requirement, timeout, json, in, out, err);
        if (reliability->parsed())
            return RunReliability(network, timeout, json, in, out, err);
        if (generate->parsed())
            return RunGenerate(vertices, edges, seed, out);
        if (dot->parsed())
            return RunDot(network, in, out);
        return RunCheck(network, in, out);
    } catch (const std::exception& error) {
        err << "netrel-cli: " << error.what() << "\n";
        return ExitError;
    }
}
