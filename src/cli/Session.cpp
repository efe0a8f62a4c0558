#include "cli/Session.h"

#include <unistd.h>

#include <iostream>
#include <ostream>

#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

// The --timeout in seconds, if given; throws for a malformed or negative one.
std::optional<double> Timeout(const RunOptions& run)
{
    if (!run.timeoutText)
        return std::nullopt;
    const double seconds = StrToFloat(*run.timeoutText, '.');
    if (!(seconds >= 0))
        throw AppError("--timeout must be a number of seconds, 0 or more");
    return seconds;
}

// --memory in bytes (K, M, G allowed), 0 when not given; throws for a malformed one.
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

}  // namespace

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

void AddRunOptions(CLI::App* command, RunOptions& run, const std::string& defaultEngine,
                   const std::string& engines)
{
    run.engine = defaultEngine;
    command->add_option("--engine", run.engine, engines + " (default " + defaultEngine + ")");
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

Session::Session(const RunOptions& run, std::ostream& err) : timeout_(Timeout(run))
{
    control_.cancel = &cancel_;
    control_.progress = &progress_;
    if (!run.threadsText.empty()) {
        control_.threads = StrToInt(run.threadsText);
        if (control_.threads < 1)
            throw AppError("--threads must be 1 or more");
        if (control_.threads > MaxThreads()) {
            err << "netrel-cli: note: --threads " << control_.threads << " is more than "
                << MaxThreads() << ", four a core: using " << MaxThreads() << "\n";
            control_.threads = MaxThreads();
        }
    }
    control_.memoryBytes = MemoryBytes(run.memoryText);
    showProgress_ = isatty(STDERR_FILENO) == 1 && &err == &std::cerr;
}
