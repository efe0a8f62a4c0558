// What every calculating command shares: its network and run options, the session that
// watches a calculation (Ctrl-C, --timeout, progress line), and the notes on reading.
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/Monitor.h"
#include "cli/Printer.h"
#include "exact/Engine.h"
#include "io/NetworkSource.h"
#include "report/Drawings.h"

// Adds the FILE arguments, --kao, --fo, --file, --p, --format, --p-attribute and
// --component to command.
void AddNetworkOptions(CLI::App* command, NetworkSource& source, bool pRequired);

// Adds --terminals, --site-p, --site-p-attribute, --sites and --links to command.
void AddSiteOptions(CLI::App* command, NetworkSource& source);

// Adds --groups, --group-attribute and --group-p, for the commands that take shared-risk
// groups.
void AddGroupOptions(CLI::App* command, NetworkSource& source);

// Adds --group-attribute and --group-p alone.
void AddGroupAttributeOptions(CLI::App* command, NetworkSource& source);

// In JSON, the terminals ("terminals", every one) and, when sites can fail,
// "site_failures"; then notes on what reading changed: standard error in text, a "notes"
// array in JSON.
void PrintNotes(const NamedNetwork& named, Printer& printer, std::ostream& err);

// The inputs that every JSON result echoes.
struct EchoedInputs {
    std::optional<std::string> file;  // none: --kao and --fo
    std::optional<std::string> p;     // none: each link's own reliability (per_link)
    std::optional<std::string> requirement;
    bool commonP = false;  // the command sets every link to a common p itself
};

// How a calculation runs, as given on the command line.
struct RunOptions {
    EchoedInputs inputs;
    std::string engine;
    std::optional<std::string> timeoutText;
    std::string threadsText;
    std::string memoryText;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    bool nines = false;  // show R as nines and downtime in text too
};

// The longest --timeout taken as given, about 31 years; a longer one is cut to it.
inline constexpr double MaxTimeoutSeconds = 1e9;

// R and 1 - R: exact, or only an interval ("between a and b" in text, null in JSON beside
// "lower", "upper", "unreliability_low" and "unreliability_high"), and "exact". R is the
// command's result when isResult.
void PrintReliability(Printer& printer, const Bounds& v, bool exact, bool isResult);

// R as availability: "nines" (-log10(1 - R), one decimal; null in JSON for R = 1) and
// "downtime_minutes_per_year" (525,960 * (1 - R)) from 1 - R (for an interval, its upper
// end: at least this many nines); in JSON always, in text with --nines.
void PrintAvailability(Printer& printer, double unreliability, bool nines);

// The same as the fields "nines" and "downtime_minutes_per_year" of a JSON row.
void AddAvailability(nlohmann::ordered_json& row, double unreliability);

// The same as two more columns of a table row, each after separator ("inf" nines for R = 1).
std::string AvailabilityColumns(double unreliability, const char* separator);

// The note that --threads asks for more threads than are used, if it does.
std::optional<std::string> ThreadsNote(const RunOptions& run);

// A printer for run's output (JSON, quiet) that has echoed run's inputs in JSON, and in JSON
// noted the threads cut to what is used.
Printer MakePrinter(std::ostream& out, const RunOptions& run);

// Adds --timeout, --threads, --memory, --json, --quiet and --verbose, and --engine with its
// default and help when a default is given (the analyses have one way only).
void AddRunOptions(CLI::App* command, RunOptions& run, const std::string& defaultEngine = {},
                   const std::string& engines = {});

// The help of --engine: every exact engine with what it is, then `more`, the choices a
// command adds.
std::string EngineHelp(const std::string& more = {});

// A calculation in progress: Ctrl-C and the timeout cancel it; standard error sees its
// progress (refreshed on a terminal, a line now and then in a log).
class Session {
public:
    // Takes --timeout, --threads and --memory from run; throws for malformed ones. The
    // progress line is shown when err is the process's standard error.
    Session(const RunOptions& run, std::ostream& err);

    // Runs work under a monitor showing line(); returns the seconds it took, which
    // LastSeconds() keeps also when work throws (Stopped). Ctrl-C and SIGTERM reach it
    // through the InterruptHandler of the run (RunCli's).
    template <class Work>
    double Watch(Work&& work, std::function<std::string()> line, std::ostream& err)
    {
        Monitor monitor(timeout_, progressMode_, progressOut_ != nullptr ? *progressOut_ : err,
                        cancel_, std::move(line));
        try {
            work();
        } catch (...) {
            EndWatch(monitor);
            throw;
        }
        return EndWatch(monitor);
    }

    // The seconds the last Watch took.
    double LastSeconds() const { return lastSeconds_; }

    // Counts seconds spent outside Watch (taking a network apart) against the timeout.
    void Spend(double seconds)
    {
        if (timeout_)
            timeout_ = std::max(0.0, *timeout_ - seconds);
    }

    std::atomic<bool>& Cancel() { return cancel_; }
    // The seconds left of --timeout, if given: what the calculations watched so far did not
    // spend.
    std::optional<double> TimeLimit() const { return timeout_; }
    // Ends the engines' runs after seconds from now (through the run control's deadline),
    // or no earlier than the timeout when none. seconds comes from TimeLimit(), which is
    // never more than MaxTimeoutSeconds.
    void SetDeadline(std::optional<double> seconds);
    // True when the last calculation was stopped by its deadline, not by the user or the
    // timeout.
    bool StoppedByDeadline() const;
    const RunControl& Control() const { return control_; }
    // Under mpirun: the exact sweeps share their states among the ranks, and the first rank
    // shows the progress on the process's standard error.
    void ShareAmong(const Distribution* distribution);
    const EngineProgress& Progress() const { return progress_; }

private:
    double EndWatch(Monitor& monitor)
    {
        monitor.Stop();
        lastSeconds_ = monitor.Seconds();
        Spend(lastSeconds_);
        return lastSeconds_;
    }

    std::optional<double> timeout_;
    double lastSeconds_ = 0;
    std::atomic<bool> cancel_{false};
    EngineProgress progress_;
    RunControl control_;
    ProgressMode progressMode_ = ProgressMode::None;
    std::ostream* progressOut_ = nullptr;  // where the progress goes, when not Watch's err
};
