/*
 * Checks the output name and the requirement before the network is read, so that a wrong option
 * fails before any long work. The loaded network is then moved into GatherReport, which runs under
 * Session::Watch and fills the data that both the page and the printed result are made from. A
 * stopped run skips the page but still prints the result it has, with the exit status for an
 * interruption.
 */
#include "cli/ReportCommand.h"

#include <atomic>
#include <filesystem>
#include <ostream>

#include "cli/CliCommands.h"
#include "cli/EstimateCommands.h"
#include "io/NetworkFile.h"
#include "platform/Errors.h"
#include "report/Report.h"

int RunReport(const NetworkSource& source, const ReportOptions& options, const RunOptions& run,
              std::istream& in, std::ostream& out, std::ostream& err)
{
    // The match is case-sensitive and looks at the last suffix alone: net.v2.html passes,
    // page.HTML does not, nor does a bare .html, which std::filesystem takes as a name without an
    // extension.
    const std::string extension = std::filesystem::path(options.output).extension().string();
    if (extension != ".html" && extension != ".htm")
        throw AppError("--output must name an .html file, not " + options.output);
    ReportRequest request;
    if (options.requirement)
        request.requirement = RequirementOption(*options.requirement, "--requirement");
    NamedNetwork named = LoadNamedNetwork(source, in);
    Session session(run, err);
    request.timeLimit = session.TimeLimit();
    // Beyond exact reach, R is sampled to the tool's default goal within the time given.
    request.estimate = EstimateOptionsOf(EstimateCliOptions{}, false, false);
    std::atomic<SolvePhase> phase{SolvePhase::TakingApart};
    ReportData data;
    // The work moves named away, so after this call the network and its notes are reached through
    // data.named only.
    const double seconds = session.Watch(
        [&] { data = GatherReport(std::move(named), request, session.Control(), &phase); },
        [&session, &phase] {
            return phase.load() == SolvePhase::Sampling ? SamplesLine(session.Progress())
                                                        : EngineProgressLine(session.Progress());
        },
        err);
    const bool stopped = data.stopped;
    Printer printer = MakePrinter(out, run);
    PrintNotes(data.named, printer, err);
    if (!stopped)
        WriteWholeFile(options.output, ReportPage(data));
    // The path is null in JSON when stopped, since no page was written.
    printer.Field(
        "report",
        stopped ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(options.output),
        stopped ? std::string() : options.output);
    const Solution& s = data.solution;
    if (s.estimated) {
        printer.Note(s.note);
        Estimate estimate = s.estimate;
        estimate.interrupted = stopped;  // by the cuts too
        PrintEstimate(printer, estimate, seconds, true, run.nines);
    } else {
        PrintReliability(printer, s.exact.value, s.exact.exact, true);
        PrintAvailability(printer, s.exact.value.uHigh, run.nines);
        printer.Field("engine", s.exact.engine);
        printer.Field("seconds", seconds);
        printer.Field("interrupted", stopped, std::string(stopped ? "yes" : "no"));
    }
    if (stopped)
        printer.Note("interrupted: stopped before the report was complete; nothing written");
    printer.Finish();
    return stopped ? ExitInterrupted : ExitYes;
}
