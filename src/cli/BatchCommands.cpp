/*
 * Runs one analysis over many network files and keeps a bad file from ending the run. Each of the
 * three entry points loops over the files and hands RunFile a lambda that loads, calculates and
 * fills an ordered JSON row; RunFile turns exceptions into fields of that row. The flags failed
 * and stopped gather over the loop and become the exit status. When the user stops the run,
 * ListNotRun adds rows for the files left, and nothing is printed until WriteRows gets the rows at
 * the end.
 */
#include "cli/BatchCommands.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "cli/CliCommands.h"
#include "estimate/Estimator.h"
#include "exact/Analyses.h"
#include "exact/EngineList.h"
#include "exact/ExactReliability.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

using Row = nlohmann::ordered_json;

// Turns a JSON value into plain text for a table cell. Strings are taken out with get, since dump
// would add quotation marks; integers match none of the tests and reach dump, which prints their
// digits.
std::string CellText(const nlohmann::ordered_json& value)
{
    if (value.is_null())
        return "";
    if (value.is_number_float())
        return FloatToStr(value.get<double>());
    if (value.is_string())
        return WithoutControls(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? "yes" : "no";
    if (value.is_array()) {  // notes: one cell, separated by semicolons
        std::string joined;
        for (const auto& item : value)
            joined += (joined.empty() ? "" : "; ") + CellText(item);
        return joined;
    }
    return value.dump();
}

// A cell of a tab-separated table: tabs, line breaks and backslashes escaped as \t, \n,
// \r and \\, so that a file name holding one keeps its row and its columns.
std::string TabCell(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        // Doubling the backslash keeps the escapes reversible: a name with a backslash followed by
        // t comes out with two backslashes, a real tab with one.
        case '\\':
            escaped += "\\\\";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The rows under their columns: tab-separated with a header, CSV, or {"files": [...]}.
void WriteRows(const std::vector<std::string>& columns, const std::vector<Row>& rows,
               const BatchOutput& output, std::ostream& out)
{
    // JSON takes precedence over CSV and ignores columns: each row is dumped with its own fields,
    // among them ones the tables leave out, such as exact in the reliability rows. No rows give an
    // empty files array.
    if (output.json) {
        std::string files;
        for (const Row& row : rows)
            files += (files.empty() ? "" : ",") + DumpWithNumbers(row);
        out << "{\"files\":[" << files << "]}\n";
        return;
    }
    const char* separator = output.csv ? "," : "\t";
    for (std::size_t c = 0; c < columns.size(); ++c)
        out << (c == 0 ? "" : separator) << columns[c];
    out << "\n";
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            // Text that NumberOf finds for the column is preferred to the JSON value. row is const
            // here, and operator[] on a const JSON object must not be given a missing key, hence
            // the contains test; a field the row lacks becomes an empty cell.
            const std::optional<std::string> number = NumberOf(row, columns[c]);
            const std::string text = number                     ? *number
                                     : row.contains(columns[c]) ? CellText(row[columns[c]])
                                                                : "";
            out << (c == 0 ? "" : separator) << (output.csv ? CsvField(text) : TabCell(text));
        }
        out << "\n";
    }
}

// A row's notes: what reading changed, and why R is 0 when the network is apart.
void AddNotes(Row& row, const NamedNetwork& named)
{
    std::vector<std::string> notes = named.notes;
    if (const auto apart = ApartNote(named))
        notes.push_back(*apart);
    // A row without notes gets no notes field at all; RunImportanceBatch tests for the field
    // before it copies the notes to a link.
    if (!notes.empty())
        row["notes"] = notes;
}

// Runs one file's work into its row; an error becomes the row's "error". Returns false
// when the user stopped the run (Ctrl-C or SIGTERM, not a per-file timeout).
template <class Work>
bool RunFile(const std::string& file, std::vector<Row>& rows, bool& failed, bool& stopped,
             Work&& work)
{
    Row row;
    // An empty name stands for a network given without a file and is stored as null. The field is
    // set first because ordered_json keeps insertion order, so file leads the JSON object.
    row["file"] = file.empty() ? Row() : Row(file);
    try {
        // work stands to the left of || so that it runs even when an earlier file has already set
        // stopped; with the operands swapped, later files would get rows with nothing but their
        // name.
        stopped = work(row) || stopped;
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to come first. Fields that
        // work set before it threw stay in the row beside the error.
        row["error"] = OutOfMemoryText;
        failed = true;
    } catch (const Stopped&) {
        row["interrupted"] = true;
        stopped = true;
    } catch (const std::exception& error) {
        row["error"] = error.what();
        failed = true;
    }
    // A row is added whether work returned or threw one of the exceptions above, and it is the
    // last one; RunImportanceBatch relies on that when it takes the row off again.
    rows.push_back(std::move(row));
    return !InterruptRequested();
}

// After a stop (Ctrl-C or SIGTERM), a row for each file from `next` on that was not run.
void ListNotRun(const std::vector<std::string>& files, std::size_t next, std::vector<Row>& rows)
{
    for (std::size_t k = next; k < files.size(); ++k)
        rows.push_back({{"file", files[k]},
                        {"interrupted", true},
                        {"notes", {"not run: the run was stopped before this file"}}});
}

int Status(bool failed, bool stopped)
{
    // A failure outranks a stop: if one file failed and another ran into its timeout, the result
    // is ExitError.
    return failed ? ExitError : stopped ? ExitInterrupted : ExitYes;
}

// source with file as its network; "" keeps the network source gives (--kao and --fo).
NetworkSource ForFile(NetworkSource source, const std::string& file)
{
    if (!file.empty())
        source.file = file;
    return source;
}

}  // namespace

int RunReliabilityBatch(const NetworkSource& source, const std::vector<std::string>& files,
                        const RunOptions& run, const EstimateCliOptions& estimate,
                        const BatchOutput& output, std::istream& in, std::ostream& out,
                        std::ostream& err)
{
    const ExactEngineEntry& engine = FindExactEngine(run.engine);
    std::vector<Row> rows;
    bool failed = false;
    bool stopped = false;
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::string& file = files[k];
        const bool more = RunFile(file, rows, failed, stopped, [&](Row& row) {
            const NamedNetwork named = LoadNamedNetwork(ForFile(source, file), in);
            AddNotes(row, named);
            const NetworkShape shape = ShapeOf(named.network);
            // The shape goes into the row before the calculation starts, so a file whose
            // calculation throws still shows its size beside the error.
            row["sites"] = shape.sites;
            row["links"] = shape.links;
            row["parts"] = shape.parts;
            row["bridges"] = shape.bridges;
            Session session(run, err);
            const auto exactRow = [&row](const EngineResult& r, double seconds) {
                // An inexact result has no single value: both fields become null, while lower and
                // upper still carry the interval reached.
                row["reliability"] = r.exact ? Row(r.value.rLow) : Row();
                row["unreliability"] = r.exact ? Row(r.value.uLow) : Row();
                row["lower"] = r.value.rLow;
                row["upper"] = r.value.rHigh;
                if (r.value.rScale != 0) {  // beyond the doubles' range: as decimal text
                    // Only an exact result gets its decimal text here; otherwise the null set
                    // above would be replaced by a lower bound that looks like the answer.
                    if (r.exact)
                        SetNumber(row, "reliability", LowerEndText(r.value));
                    SetNumber(row, "lower", LowerEndText(r.value));
                    SetNumber(row, "upper", UpperEndText(r.value));
                }
                AddAvailability(row, r.value.uHigh);
                row["engine"] = r.engine;
                row["exact"] = r.exact;
                row["seconds"] = seconds;
                row["interrupted"] = r.interrupted;
                return r.interrupted;
            };
            if (!engine.choice) {  // the factoring, on the network whole
                EngineResult r;
                const double seconds =
                    session.Watch([&] { r = engine.run(named.network, session.Control()); },
                                  [] { return std::string(); }, err);
                return exactRow(r, seconds);
            }
            SolveOptions options;
            options.engine = *engine.choice;
            options.timeLimit = session.TimeLimit();
            options.estimate = EstimateOptionsOf(estimate, false, false);  // the goal of 1 %
            options.groups = named.groups;
            Solution solution;
            // The time Watch returns is dropped, because the solution keeps exactSeconds and
            // samplingSeconds apart and the row takes the one that belongs to its result.
            session.Watch([&] { solution = Solve(named.network, options, session.Control()); },
                          [] { return std::string(); }, err);
            if (!solution.estimated)
                return exactRow(solution.exact, solution.exactSeconds);
            const Estimate& e = solution.estimate;
            row["seconds"] = solution.samplingSeconds;
            row["reliability"] = e.reliability;
            row["unreliability"] = e.unreliability;
            row["lower"] = e.reliabilityLow;
            row["upper"] = e.reliabilityHigh;
            AddAvailability(row, e.unreliability);
            row["engine"] = e.engine;
            // An estimate can name its engine as exact, in which case the row is marked exact
            // although it is filled from the estimate.
            row["exact"] = e.engine == "exact";
            row["interrupted"] = e.interrupted;
            return e.interrupted;
        });
        if (!more) {
            ListNotRun(files, k + 1, rows);
            break;
        }
    }
    WriteRows({"file", "sites", "links", "parts", "bridges", "reliability", "unreliability",
               "lower", "upper", "nines", "downtime_minutes_per_year", "engine", "seconds",
               "interrupted", "notes", "error"},
              rows, output, out);
    return Status(failed, stopped);
}

int RunImportanceBatch(const NetworkSource& source, const std::vector<std::string>& files,
                       const RunOptions& run, int top, const BatchOutput& output, std::istream& in,
                       std::ostream& out, std::ostream& err)
{
    // Thrown before the loop so that it ends the command once, instead of being repeated as the
    // error of each file.
    if (GroupsGiven(source))
        throw AppError("importance takes --groups for one network at a time");
    std::vector<Row> rows;
    bool failed = false;
    bool stopped = false;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const std::string& file = files[f];
        const NetworkSource one = ForFile(source, file);
        std::vector<Row> links;
        const bool more = RunFile(file, rows, failed, stopped, [&](Row& row) {
            const NamedNetwork named = LoadNamedNetwork(one, in);
            AddNotes(row, named);
            Session session(run, err);
            std::vector<LinkImportance> importances;
            bool interrupted = false;
            row["seconds"] = session.Watch(
                [&] {
                    // Catching Stopped inside the watched work lets Watch return its seconds
                    // normally. If it got past this point, RunFile would catch it and the row
                    // would have no seconds. importances stays empty after such a stop, so no link
                    // rows follow.
                    try {
                        importances = LinkImportances(named.network, session.Control());
                    } catch (const Stopped&) {
                        interrupted = true;
                    }
                },
                [] { return std::string(); }, err);
            row["interrupted"] = interrupted;
            // Ends at the smaller of the two counts: 4 links with top 10 give 4 rows. top must not
            // be negative, since the cast would turn it into a huge count. Ranks follow the order
            // LinkImportances returns, starting at 1.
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
            // The file's notes go with its first link.
            if (!links.empty() && row.contains("notes"))
                links.front()["notes"] = row["notes"];
            return interrupted;
        });
        // A file's links replace its own row unless it failed or was stopped before any.
        if (!links.empty()) {
            // RunFile put the file's own row last, so pop_back removes that row and no other; its
            // seconds and interrupted go with it. A network without links keeps its row.
            rows.pop_back();
            rows.insert(rows.end(), links.begin(), links.end());
        }
        if (!more) {
            ListNotRun(files, f + 1, rows);
            break;
        }
    }
    WriteRows({"file", "rank", "from", "to", "importance", "gain", "bridge", "interrupted", "notes",
               "error"},
              rows, output, out);
    return Status(failed, stopped);
}

int RunThresholdBatch(const NetworkSource& source, const std::vector<std::string>& files,
                      const AnalysisOptions& analysis, const RunOptions& run,
                      const BatchOutput& output, std::istream& in, std::ostream& out,
                      std::ostream& err)
{
    const double requirement =
        RequirementOption(analysis.requirement.value_or(""), "--requirement");
    if (requirement == 0)
        throw AppError("--requirement must lie above 0: every p reaches 0");
    if (source.p || source.pAttribute)
        throw AppError("--p does nothing for threshold: it sets every link to the same p itself");
    if (GroupsGiven(source))
        throw AppError("threshold takes --groups for one network at a time");
    std::vector<Row> rows;
    bool failed = false;
    bool stopped = false;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const std::string& file = files[f];
        NetworkSource one = ForFile(source, file);
        // The checks above refused a p of the user's, so this one replaces nothing.
        // ThresholdReliability is given the requirement and searches for the common p itself.
        one.p = "0.5";
        const bool more = RunFile(file, rows, failed, stopped, [&](Row& row) {
            const NamedNetwork named = LoadNamedNetwork(one, in);
            AddNotes(row, named);
            Session session(run, err);
            Threshold t;
            row["seconds"] = session.Watch(
                [&] { t = ThresholdReliability(named.network, requirement, session.Control()); },
                [] { return std::string(); }, err);
            // After a stop t.p is not the answer but the upper end of the bracket: p stays null
            // and the bracket goes into p_low and p_high. A finished search fills p and leaves
            // those two columns empty.
            row["p"] = t.interrupted ? Row() : Row(t.p);
            if (t.interrupted) {
                row["p_low"] = t.low;
                row["p_high"] = t.p;
            }
            row["reliability"] = t.interrupted ? Row() : Row(t.value.rLow);
            row["evaluations"] = t.evaluations;
            row["interrupted"] = t.interrupted;
            return t.interrupted;
        });
        if (!more) {
            ListNotRun(files, f + 1, rows);
            break;
        }
    }
    WriteRows({"file", "p", "p_low", "p_high", "reliability", "evaluations", "seconds",
               "interrupted", "notes", "error"},
              rows, output, out);
    return Status(failed, stopped);
}
