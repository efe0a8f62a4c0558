// Faults found by trying every command as a hostile user would: limits that must hold, rows
// that must say what happened to them, and input that must not reach the terminal raw.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/CliRun.h"

namespace {

using Json = nlohmann::json;

// A GML file of the named sites and the links between them (by index), each at reliability
// r unless it is negative (no attribute).
std::string Gml(const std::vector<std::string>& names,
                const std::vector<std::pair<int, int>>& links, const std::vector<double>& r = {})
{
    // Node ids are the indexes into names, so the pairs in links refer to names directly and two
    // nodes may carry the same label. Names go into the quoted labels as they are: one holding a
    // double quote would end its label early.
    std::string text = "graph [\n";
    for (std::size_t k = 0; k < names.size(); ++k)
        text += " node [ id " + std::to_string(k) + " label \"" + names[k] + "\" ]\n";
    for (std::size_t k = 0; k < links.size(); ++k) {
        text += " edge [ source " + std::to_string(links[k].first) + " target " +
                std::to_string(links[k].second);
        // The list r may be shorter than links, and a negative entry counts as missing. With {0.9,
        // 0.9, -1} the first two edges get an attribute r and the third gets none, which is how a
        // test makes a partly filled attribute.
        if (k < r.size() && r[k] >= 0)
            text += " r " + std::to_string(r[k]);
        text += " ]\n";
    }
    return text + "]\n";
}

// The lines of a text.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    // A final newline adds no empty last line: "a\nb\n" gives two lines, and an empty text gives
    // none. Without a final newline, find returns npos; substr then clamps its count to the rest
    // of the text, and start moves to the end so the loop stops.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A count of nanoseconds in 64 bits ends near 9.2e9 seconds, so 1e20 and 1e308 are far outside it.
// A limit that overflowed would show up here as an interrupted run or a switch to sampling instead
// of an exact frontier result. The decide run exits 0 because R of the grid at 0.9 reaches 0.5.
TEST_F(Cli, HugeTimeoutsMeanNoTimeout)
{
    const std::string grid = File("grid.edges", GridEdgeList(8));
    for (const char* command : {"reliability", "decide --requirement 0.5 --engine auto"})
        for (const char* timeout : {"1e20", "1e308"}) {
            SCOPED_TRACE(std::string(command) + " --timeout " + timeout);
            const Outcome o =
                Run(std::string(command) + " " + grid + " -p 0.9 --json --timeout " + timeout);
            // The status is asserted before parsing, since parsing an empty or partial output
            // would throw and hide the message in o.err.
            ASSERT_EQ(o.status, 0) << o.err;
            const Json json = Json::parse(o.out);
            EXPECT_TRUE(json["exact"].get<bool>()) << o.out;
            EXPECT_EQ(json["engine"], "frontier");
            // A result without notes counts as an empty array, so the search works either way. The
            // stem "sampl" matches sample, samples and sampling alike.
            EXPECT_EQ(json.value("notes", Json::array()).dump().find("sampl"), std::string::npos)
                << o.out;
        }
}

// Two files on one command line give a "files" array with a row each, so an engine option has to
// reach each row and not just a run on one network.
TEST_F(Cli, BatchRowsUseTheEngineNamed)
{
    const std::string k5 = File("k5.edges", CompleteEdges(5));
    const std::string k6 = File("k6.edges", CompleteEdges(6));
    const Outcome subset = Run("reliability -p 0.9 --engine subset --json " + k5 + " " + k6);
    ASSERT_EQ(subset.status, 0) << subset.err;
    const Json subsetRows = Json::parse(subset.out)["files"];
    for (const Json& row : subsetRows) {
        EXPECT_EQ(row["engine"], "subset") << row;
        EXPECT_TRUE(row["exact"].get<bool>());
    }
    // Stopped, the frontier sweep's rows keep their engine and say so.
    const std::string grid = File("grid.edges", GridEdgeList(13));
    // The expected status 3 rests on the sweep of the 13x13 grid taking longer than 0.3 seconds.
    // If the engine becomes fast enough to finish, this needs a larger grid, not another status.
    const Outcome stopped =
        Run("reliability -p 0.9 --engine frontier --timeout 0.3 --json " + grid + " " + grid);
    EXPECT_EQ(stopped.status, 3) << stopped.err;
    const Json stoppedRows = Json::parse(stopped.out)["files"];
    for (const Json& row : stoppedRows) {
        EXPECT_EQ(row["engine"], "frontier") << row;
        EXPECT_TRUE(row["interrupted"].get<bool>());
        EXPECT_LE(row["lower"].get<double>(), row["upper"].get<double>());
    }
    // The option is checked for batches too: a wrong engine name ends the whole command with
    // status 2 instead of giving a row with an error.
    const Outcome unknown = Run("reliability -p 0.9 --engine fast " + k5 + " " + k6);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--engine must be"), std::string::npos) << unknown.err;
}

// One file carries the notes and the other a tab in its name. The JSON and the tab-separated table
// are both checked, since each has its own way to lose a note or to break a row.
TEST_F(Cli, BatchRowsCarryNotesAndEscapeTheirCells)
{
    // A loop and a parallel link: both noted in the file's row.
    const std::string loops =
        File("loops.gml", Gml({"A", "B", "C"}, {{0, 1}, {1, 2}, {2, 0}, {0, 0}, {0, 1}}));
    // The file name holds a real tab character, so the commands below put the paths in single
    // quotes; otherwise the shell would split the name into two arguments.
    const std::string odd = File("odd\tname.edges", "1 2\n2 3\n3 1\n");
    const Outcome json = Run("reliability -p 0.9 --json '" + loops + "' '" + odd + "'");
    ASSERT_EQ(json.status, 0) << json.err;
    const Json rows = Json::parse(json.out)["files"];
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(rows[0].contains("notes")) << rows[0];
    const std::string notes = rows[0]["notes"].dump();
    EXPECT_NE(notes.find("loop"), std::string::npos) << notes;
    EXPECT_NE(notes.find("parallel"), std::string::npos) << notes;
    // Tab-separated: a tab in a file name is escaped, so every row has the header's columns.
    const Outcome table = Run("reliability -p 0.9 '" + loops + "' '" + odd + "'");
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = Lines(table.out);
    ASSERT_EQ(lines.size(), 3u) << table.out;
    // The header's tabs set the count for the rows. An unescaped tab from the second file's name
    // would give its line one more than the header has.
    const auto columns = std::count(lines[0].begin(), lines[0].end(), '\t');
    for (const std::string& line : lines)
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), columns) << line;
    EXPECT_NE(lines[2].find("odd\\tname.edges"), std::string::npos) << lines[2];
    EXPECT_NE(lines[1].find("loop"), std::string::npos) << lines[1];
}

// The same triangle is given as a bare path, by --file and as two lists. At 0.9 it works when at
// least two links do: 0.9^3 + 3 * 0.9^2 * 0.1 = 0.729 + 0.243 = 0.972, the value looked for in
// each row.
TEST_F(Cli, CsvIsHonouredForOneNetworkToo)
{
    const std::string tri = File("tri.txt", "1 2\n2 3\n3 1\n");
    const std::vector<std::string> networks = {tri, "--file " + tri,
                                               "--kao 0,2,4,6 --fo 2,3,1,3,1,2"};
    for (const std::string& network : networks) {
        SCOPED_TRACE(network);
        const Outcome o = Run("reliability -p 0.9 --csv " + network);
        ASSERT_EQ(o.status, 0) << o.err;
        const std::vector<std::string> lines = Lines(o.out);
        // One network still gives a header and a row, as a batch would, so a script can read both
        // with the same code.
        ASSERT_EQ(lines.size(), 2u) << o.out;
        EXPECT_TRUE(lines[0].starts_with("file,sites,links")) << lines[0];
        EXPECT_NE(lines[1].find(",0.972,"), std::string::npos) << lines[1];
    }
    const Outcome threshold = Run("threshold --requirement 0.9 --csv " + tri);
    ASSERT_EQ(threshold.status, 0) << threshold.err;
    EXPECT_TRUE(threshold.out.starts_with("file,p,")) << threshold.out;
}

// No --timeout is given, so the stop comes from Run's third argument. The 14x14 grid stands first
// to be the one at work then, and the two triangles behind it have not been started.
TEST_F(Cli, AnInterruptedBatchMarksItsRowAndListsTheFilesNotRun)
{
    const std::string grid = File("grid.edges", GridEdgeList(14));
    const std::string tri = File("tri.txt", "1 2\n2 3\n3 1\n");
    const Outcome o =
        Run("reliability -p 0.9 --engine frontier --json " + grid + " " + tri + " " + tri, "", "1");
    EXPECT_EQ(o.status, 3) << o.err;
    const Json rows = Json::parse(o.out)["files"];
    ASSERT_EQ(rows.size(), 3u) << o.out;
    EXPECT_TRUE(rows[0]["interrupted"].get<bool>());
    // A stopped row has null for R, never a bound in its place; what is known stays in lower and
    // upper.
    EXPECT_TRUE(rows[0]["reliability"].is_null());
    EXPECT_LE(rows[0]["lower"].get<double>(), rows[0]["upper"].get<double>());
    // Files that were not reached keep their rows, in the order of the command line, so the output
    // still accounts for each argument. Their note is what tells them from the row that was
    // stopped midway.
    for (std::size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(rows[k]["file"], tri);
        EXPECT_TRUE(rows[k]["interrupted"].get<bool>());
        EXPECT_NE(rows[k]["notes"].dump().find("not run"), std::string::npos) << rows[k];
    }
}

TEST_F(Cli, StoppedAnalysesAreNotExactAndKeepWhatFinished)
{
    const std::string grid = File("grid.edges", GridEdgeList(13));
    const Outcome polynomial = Run("polynomial " + grid + " --json --timeout 0.3");
    EXPECT_EQ(polynomial.status, 3) << polynomial.err;
    const Json counts = Json::parse(polynomial.out);
    EXPECT_FALSE(counts["exact"].get<bool>());
    EXPECT_GT(counts["seconds"].get<double>(), 0);

    // The sweep that the 45 pairs of the 13x13 grid share takes seconds even without
    // sanitizers.
    const std::string wide = File("wide.edges", GridEdgeList(13));
    // Ten terminals make 10 * 9 / 2 = 45 pairs. A stopped run must give an array with fewer than
    // that, without filling it up with pairs it did not finish.
    const Outcome pairs = Run("pairs " + wide +
                              " -p 0.9 --terminals 1,10,23,34,45,56,67,78,91,100 --json "
                              "--timeout 0.5");
    EXPECT_EQ(pairs.status, 3) << pairs.err;
    const Json table = Json::parse(pairs.out);
    EXPECT_FALSE(table["exact"].get<bool>());
    EXPECT_TRUE(table["interrupted"].get<bool>());
    ASSERT_TRUE(table["pairs"].is_array()) << pairs.out;
    EXPECT_LT(table["pairs"].size(), 45u);

    // Dense networks go by vertex subsets: stopped, they say so the same way.
    const std::string k19 = File("k19.edges", CompleteEdges(19));
    // The complete network on 19 sites has 19 * 18 / 2 = 171 links. Only the status and the exact
    // flag are checked, as these are what a caller tests first.
    const Outcome dense = Run("polynomial " + k19 + " --json --timeout 0.5");
    EXPECT_EQ(dense.status, 3) << dense.err;
    EXPECT_FALSE(Json::parse(dense.out)["exact"].get<bool>());
}

TEST_F(Cli, NinesAreAFloor)
{
    const std::string link = File("link.edges", "1 2\n");
    struct Case {
        const char* p;
        double nines;
    };
    for (const Case c : {Case{"0.999989", 4.9}, Case{"0.99999", 5.0}, Case{"0.95", 1.3}}) {
        SCOPED_TRACE(c.p);
        const Outcome o = Run("reliability " + link + " --json -p " + c.p);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(Json::parse(o.out)["nines"].get<double>(), c.nines);
        // The same link twice makes a batch, whose rows must show the same figure as the run on
        // one network.
        const Outcome row =
            Run("reliability --json -p " + std::string(c.p) + " " + link + " " + link);
        EXPECT_EQ(Json::parse(row.out)["files"][0]["nines"].get<double>(), c.nines);
    }
}

TEST_F(Cli, ALinkWithoutItsAttributeTakesTheCommonP)
{
    const std::string pa =
        File("pa.gml", Gml({"A", "B", "C"}, {{0, 1}, {1, 2}, {2, 0}}, {0.9, 0.9, -1}));
    // Without a common p the third link has no reliability at all. The command is refused, naming
    // the attribute, instead of taking the link as perfect or absent.
    const Outcome refused = Run("reliability " + pa + " --p-attribute r");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("has no edge attribute 'r': give --p for the links without one"),
              std::string::npos)
        << refused.err;
    const Outcome taken = Run("reliability " + pa + " --p-attribute r -p 0.5 --json");
    ASSERT_EQ(taken.status, 0) << taken.err;
    const Json json = Json::parse(taken.out);
    // A triangle works when two of its links do: ab + bc + ca - 2abc. With 0.9, 0.9 and 0.5 that
    // is 0.81 + 0.45 + 0.45 - 2 * 0.405 = 0.9, so the last link did take 0.5.
    EXPECT_NEAR(json["reliability"].get<double>(), 0.81 + 2 * 0.45 - 2 * 0.405, 1e-12);
    EXPECT_NE(json["notes"].dump().find("1 link without edge attribute 'r'"), std::string::npos);
}

// The four sites form a ring, and the first and last share a label. A repeated label alone is
// refused; the suffix #2 picks the second site that bears it, and a slip in upper or lower case
// gets a suggestion.
TEST_F(Cli, NamesThatAreAmbiguousOrQuotedOrHostile)
{
    const std::string net = File("net.gml", Gml({"Atlanta", "New York", "Den Haag, NL", "Atlanta"},
                                                {{0, 1}, {1, 2}, {2, 3}, {3, 0}}));
    const Outcome ambiguous = Run("reliability " + net + " -p 0.9 --terminals Atlanta,'New York'");
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_NE(ambiguous.err.find("'Atlanta' names 2 sites: say which, 'Atlanta', 'Atlanta#2'"),
              std::string::npos)
        << ambiguous.err;
    const Outcome slip = Run("reliability " + net + " -p 0.9 --terminals Atlanta#2,'New york'");
    EXPECT_EQ(slip.status, 2);
    EXPECT_NE(slip.err.find("did you mean 'New York'?"), std::string::npos) << slip.err;
    // CSV quoting: a name with a comma, as a terminal and in a link table.
    const Outcome quoted =
        Run("reliability " + net + " -p 0.9 --json --terminals '\"Den Haag, NL\",Atlanta#2'");
    ASSERT_EQ(quoted.status, 0) << quoted.err;
    EXPECT_EQ(Json::parse(quoted.out)["terminals"], Json({"Den Haag, NL", "Atlanta#2"}));
    // The row sets the link between the two terminals to 0.5 and leaves the rest at 0.9. The other
    // way round the ring has three links, so R = 1 - 0.5 * (1 - 0.729) = 0.8645.
    const std::string links = File("links.csv", "\"Den Haag, NL\",Atlanta#2,0.5\n");
    const Outcome table =
        Run("reliability " + net +
            " -p 0.9 --json --terminals '\"Den Haag, NL\",Atlanta#2' --links " + links);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NEAR(Json::parse(table.out)["reliability"].get<double>(),
                1 - 0.5 * (1 - 0.9 * 0.9 * 0.9), 1e-12);
    // Unquoted, the comma splits the name: the row is refused for its fields, not its MTBF.
    const Outcome unquoted = Run("reliability " + net + " -p 0.9 --links " +
                                 File("unquoted.csv", "Den Haag, NL,Atlanta#2,0.5\n"));
    EXPECT_EQ(unquoted.status, 2);
    EXPECT_NE(unquoted.err.find("4 fields here; quote a name that holds a comma"),
              std::string::npos)
        << unquoted.err;
    // A row of four fields can also be two names and two numbers, as in huge.csv below. The split
    // name must not be taken for that form, or the message would complain about a number the user
    // never wrote.
    EXPECT_EQ(unquoted.err.find("MTBF"), std::string::npos) << unquoted.err;
    // Control characters are escaped, and a long list of unmatched rows is cut short.
    std::string rows = "A\x1b[31mB,C\x07,0.9\n";
    // With the first row that makes 31 rows that match no link. The message ends in "and 21 more",
    // so ten of them are written out.
    for (int k = 0; k < 30; ++k)
        rows += "X" + std::to_string(k) + ",Y,0.9\n";
    const Outcome hostile = Run("reliability " + net + " -p 0.9 --links " + File("bad.csv", rows));
    EXPECT_EQ(hostile.status, 2);
    EXPECT_EQ(hostile.err.find('\x1b'), std::string::npos) << hostile.err;
    EXPECT_EQ(hostile.err.find('\x07'), std::string::npos);
    EXPECT_NE(hostile.err.find("A\\x1b[31mB"), std::string::npos) << hostile.err;
    EXPECT_NE(hostile.err.find("and 21 more"), std::string::npos) << hostile.err;
    // Availabilities whose sum passes the largest double.
    const std::string huge = File("huge.csv", "New York,\"Den Haag, NL\",1e308,1e308\n");
    // The sum 1e308 + 1e308 overflows to infinity, and dividing by it would give 0 instead of one
    // half. With -p 0 the other links never work, so R between the two terminals is that one
    // link's 0.5.
    const Outcome half =
        Run("reliability " + net +
            " -p 0 --json --terminals '\"New York\",\"Den Haag, NL\"' --links " + huge);
    ASSERT_EQ(half.status, 0) << half.err;
    EXPECT_EQ(Json::parse(half.out)["reliability"].get<double>(), 0.5);
}

TEST_F(Cli, WaitingThreadsSleepUnlessTheUserAsksOtherwise)
{
    // The OpenMP runtime shows its settings as it starts: no spinning before sleeping.
    const Outcome passive = Run("version", "", nullptr, "OMP_DISPLAY_ENV=verbose ");
    ASSERT_EQ(passive.status, 0) << passive.err;
    EXPECT_NE(passive.err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << passive.err;
    // The prefix sets the variables for this one run. A policy the user has set must win over the
    // tool's own default, so the zero spin count has to be gone. Both checks rely on names that
    // GCC's OpenMP runtime prints.
    const Outcome active =
        Run("version", "", nullptr, "OMP_DISPLAY_ENV=verbose OMP_WAIT_POLICY=active ");
    EXPECT_EQ(active.err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << active.err;
}

TEST_F(Cli, SmallAuditFaults)
{
    // Every site alone: the parts are all isolated vertices, said without an empty list.
    std::string ring;
    // The remainder closes the ring: for k = 11, 11 % 11 + 1 is 1. At p = 0 no link works, which
    // leaves 11 parts of one vertex each. The double space searched for below is what an empty
    // list of sizes would leave in the sentence.
    for (int k = 1; k <= 11; ++k)
        ring += std::to_string(k) + " " + std::to_string(k % 11 + 1) + "\n";
    const Outcome apart = Run("reliability " + File("ring.edges", ring) + " -p 0");
    EXPECT_NE(apart.out.find("11 parts, all 11 isolated vertices"), std::string::npos) << apart.out;
    EXPECT_EQ(apart.out.find("of  vertices"), std::string::npos);

    // With one terminal, R does not depend on p.
    const std::string k4 = File("k4.edges", CompleteEdges(4));
    // A lone terminal needs no link to reach another, so no p can move R to the requirement. That
    // is refused with status 2 instead of giving some arbitrary p.
    const Outcome one = Run("threshold " + k4 + " --requirement 0.5 --terminals 1 --site-p 0.9");
    EXPECT_EQ(one.status, 2);
    EXPECT_NE(one.err.find("R does not depend on the links' reliability"), std::string::npos)
        << one.err;

    // Drawing and checking need no engine: more links than the factoring takes.
    std::string path;
    // A path of 40001 sites. The last link is the one looked for in the drawing, so an output cut
    // short or a number that wrapped on the way would be noticed.
    for (int k = 1; k <= 40000; ++k)
        path += std::to_string(k) + " " + std::to_string(k + 1) + "\n";
    const std::string large = File("path.edges", path);
    const Outcome dot = Run("dot " + large);
    ASSERT_EQ(dot.status, 0) << dot.err;
    EXPECT_NE(dot.out.find("  40000 -- 40001;\n"), std::string::npos);
    const Outcome check = Run("check " + large);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("well formed: 40001 vertices, 40000 edges"), std::string::npos)
        << check.out;
}

}  // namespace
