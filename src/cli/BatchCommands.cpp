#include "cli/BatchCommands.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "cli/CliCommands.h"
#include "estimate/Estimator.h"
#include "exact/Analyses.h"
#include "exact/ExactReliability.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

using Row = nlohmann::ordered_json;

std::string CellText(const nlohmann::ordered_json& value)
{
    if (value.is_null())
        return "";
    if (value.is_number_float())
        return FloatToStr(value.get<double>());
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "yes" : "no";
    return value.dump();
}

// The rows under their columns: tab-separated with a header, CSV, or {"files": [...]}.
void WriteRows(const std::vector<std::string>& columns, const std::vector<Row>& rows,
               const BatchOutput& output, std::ostream& out)
{
    if (output.json) {
        out << nlohmann::ordered_json{{"files", rows}}.dump() << "\n";
        return;
    }
    const char* separator = output.csv ? "," : "\t";
    for (std::size_t c = 0; c < columns.size(); ++c)
        out << (c == 0 ? "" : separator) << columns[c];
    out << "\n";
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::string text = row.contains(columns[c]) ? CellText(row[columns[c]]) : "";
            out << (c == 0 ? "" : separator) << (output.csv ? CsvField(text) : text);
        }
        out << "\n";
    }
}

// Runs one file's work into its row; an error becomes the row's "error". Returns false
// when the user stopped the run (Ctrl-C or SIGTERM, not a per-file timeout).
template <class Work>
bool RunFile(const std::string& file, std::vector<Row>& rows, bool& failed, bool& stopped,
             Work&& work)
{
    Row row;
    row["file"] = file;
    try {
        stopped = work(row) || stopped;
    } catch (const std::bad_alloc&) {
        row["error"] = OutOfMemoryText;
        failed = true;
    } catch (const std::exception& error) {
        row["error"] = error.what();
        failed = true;
    }
    rows.push_back(std::move(row));
    return !InterruptRequested();
}

int Status(bool failed, bool stopped)
{
    return failed ? ExitError : stopped ? ExitInterrupted : ExitYes;
}

NetworkSource ForFile(NetworkSource source, const std::string& file)
{
    source.file = file;
    return source;
}

}  // namespace

int RunReliabilityBatch(const NetworkSource& source, const std::vector<std::string>& files,
                        const RunOptions& run, const EstimateCliOptions& estimate,
                        const BatchOutput& output, std::ostream& out, std::ostream& err)
{
    std::vector<Row> rows;
    bool failed = false;
    bool stopped = false;
    std::istringstream noInput;
    for (const std::string& file : files) {
        const bool more = RunFile(file, rows, failed, stopped, [&](Row& row) {
            const NamedNetwork named = LoadNamedNetwork(ForFile(source, file), noInput);
            const NetworkShape shape = ShapeOf(named.network);
            row["sites"] = shape.sites;
            row["links"] = shape.links;
            row["parts"] = shape.parts;
            row["bridges"] = shape.bridges;
            Session session(run, err);
            const Decomposition d = DecomposeFor(named.network, EngineChoice::Auto, session);
            bool estimating = EstimationReason(d, session).has_value();
            if (!estimating) {
                // As for one file: the exact engines get a share of the time, sampling the rest.
                if (const auto limit = session.TimeLimit())
                    session.SetDeadline(ExactShare * *limit);
                ExactReport report;
                EngineResult r;
                const double seconds =
                    d.seconds +
                    session.Watch([&] { r = ExactReliability(d, session.Control(), report); },
                                  [] { return std::string(); }, err);
                estimating = r.interrupted && session.StoppedByDeadline();
                if (!estimating) {
                    row["seconds"] = seconds;
                    row["reliability"] = r.exact ? Row(r.value.rLow) : Row();
                    row["unreliability"] = r.exact ? Row(r.value.uLow) : Row();
                    row["lower"] = r.value.rLow;
                    row["upper"] = r.value.rHigh;
                    AddAvailability(row, r.value.uHigh);
                    row["engine"] = r.engine;
                    row["exact"] = r.exact;
                    row["interrupted"] = r.interrupted;
                    return r.interrupted;
                }
                session.SetDeadline(std::nullopt);
            }
            const EstimateOptions options =
                EstimateOptionsOf(estimate, false, false);  // chosen by auto: the goal of 1 %
            Estimate e;
            row["seconds"] = session.Watch(
                [&] { e = EstimateReliability(named.network, options, session.Control()); },
                [] { return std::string(); }, err);
            row["reliability"] = e.reliability;
            row["unreliability"] = e.unreliability;
            AddAvailability(row, e.unreliability);
            row["engine"] = e.engine;
            row["exact"] = e.engine == "exact";
            row["interrupted"] = e.interrupted;
            return e.interrupted;
        });
        if (!more)
            break;
    }
    WriteRows({"file", "sites", "links", "parts", "bridges", "reliability", "unreliability",
               "nines", "downtime_minutes_per_year", "engine", "seconds", "error"},
              rows, output, out);
    return Status(failed, stopped);
}

int RunImportanceBatch(const NetworkSource& source, const std::vector<std::string>& files,
                       const RunOptions& run, int top, const BatchOutput& output, std::ostream& out,
                       std::ostream& err)
{
    std::vector<Row> rows;
    bool failed = false;
    bool stopped = false;
    std::istringstream noInput;
    for (const std::string& file : files) {
        const NetworkSource one = ForFile(source, file);
        std::vector<Row> links;
        const bool more = RunFile(file, rows, failed, stopped, [&](Row& row) {
            const NamedNetwork named = LoadNamedNetwork(one, noInput);
            Session session(run, err);
            std::vector<LinkImportance> importances;
            bool interrupted = false;
            row["seconds"] = session.Watch(
                [&] {
                    try {
                        importances = LinkImportances(named.network, session.Control());
                    } catch (const Stopped&) {
                        interrupted = true;
                    }
                },
                [] { return std::string(); }, err);
            row["interrupted"] = interrupted;
            for (std::size_t k = 0; k < importances.size() && k < static_cast<std::size_t>(top);
                 ++k) {
                const Link& link = named.network.links[importances[k].link];
                links.push_back({{"file", file},
                                 {"rank", k + 1},
                                 {"from", named.names[link.u]},
                                 {"to", named.names[link.v]},
                                 {"importance", importances[k].importance},
                                 {"gain", importances[k].gain},
                                 {"bridge", importances[k].bridge}});
            }
            return interrupted;
        });
        // A file's links replace its own row unless it failed or was stopped before any.
        if (!links.empty()) {
            rows.pop_back();
            rows.insert(rows.end(), links.begin(), links.end());
        }
        if (!more)
            break;
    }
    WriteRows({"file", "rank", "from", "to", "importance", "gain", "bridge", "error"}, rows, output,
              out);
    return Status(failed, stopped);
}

int RunThresholdBatch(const NetworkSource& source, const std::vector<std::string>& files,
                      const AnalysisOptions& analysis, const RunOptions& run,
                      const BatchOutput& output, std::ostream& out, std::ostream& err)
{
    const double requirement =
        ProbabilityOption(analysis.requirement.value_or(""), "--requirement");
    if (requirement == 0)
        throw AppError("--requirement must lie above 0: every p reaches 0");
    if (source.p || source.pAttribute)
        throw AppError("--p does nothing for threshold: it sets every link to the same p itself");
    std::vector<Row> rows;
    bool failed = false;
    bool stopped = false;
    std::istringstream noInput;
    for (const std::string& file : files) {
        NetworkSource one = ForFile(source, file);
        one.p = "0.5";
        const bool more = RunFile(file, rows, failed, stopped, [&](Row& row) {
            const NamedNetwork named = LoadNamedNetwork(one, noInput);
            Session session(run, err);
            Threshold t;
            row["seconds"] = session.Watch(
                [&] { t = ThresholdReliability(named.network, requirement, session.Control()); },
                [] { return std::string(); }, err);
            row["p"] = t.interrupted ? Row() : Row(t.p);
            row["reliability"] = t.interrupted ? Row() : Row(t.value.rLow);
            row["evaluations"] = t.evaluations;
            row["interrupted"] = t.interrupted;
            return t.interrupted;
        });
        if (!more)
            break;
    }
    WriteRows({"file", "p", "reliability", "evaluations", "seconds", "error"}, rows, output, out);
    return Status(failed, stopped);
}
