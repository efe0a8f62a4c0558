/*
 * Runs the command-line tool as a user would and compares its exit status, standard output and
 * standard error with known answers. Each test builds its network as text, a file or options,
 * passes the command line through a shell (hence the quotes inside the strings) and reads the
 * outcome. Status 0 stands for success or Yes, 1 for No, 2 for refused input or lost output, and 3
 * for a run that was stopped or could not decide. Expected values come from closed formulas, from
 * small networks worked out by hand, or from a second engine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "support/CliRun.h"

namespace {

// Vertex v's neighbours are the FO entries from KAO[v-1] up to, but not including, KAO[v]: vertex
// 1 has entries 0 and 1, so 4 and 5. The links are 1-4, 1-5, 4-5, 2-4 and 3-4, a triangle with two
// pendant sites. At 0.9 its R is 0.972 * 0.9 * 0.9 = 0.78732, the value many tests below rest on.
const std::string Initial = "--kao 0,2,3,4,8,10 --fo 4,5,4,4,1,2,3,5,1,4";

// As grep does for a match, Yes exits 0 and No exits 1, so a shell script can branch on the
// command directly. The requirements 0.5 and 0.8 lie on either side of 0.78732.
TEST_F(Cli, DecideAnswersWithTheGrepConvention)
{
    const Outcome yes = Run("decide " + Initial + " --p 0.9 --requirement 0.5");
    EXPECT_EQ(yes.status, 0);
    // The text is compared up to the elapsed time, which differs from run to run; the labels,
    // their order and the number format before it are fixed.
    EXPECT_EQ(yes.out.substr(0, yes.out.find("seconds")),
              "answer: Yes\nrecursions: 2\nlower: 0.78732\nupper: 0.78732\n");
    const Outcome no = Run("decide " + Initial + " --p 0.9 --requirement 0.8");
    EXPECT_EQ(no.status, 1);
    EXPECT_NE(no.out.find("answer: No\nrecursions: 2\n"), std::string::npos);
}

// A requirement this high is settled early: after one recursion the upper bound is 0.99, already
// below 0.999, so the answer is No while the lower bound is still 0. The bounds are what was known
// at the decision, not R itself.
TEST_F(Cli, DecidePrintsJson)
{
    const Outcome o = Run("decide " + Initial + " --p 0.9 --requirement 0.999 --json");
    EXPECT_EQ(o.status, 1);
    const auto json = nlohmann::json::parse(o.out);
    EXPECT_EQ(json["answer"], "No");
    EXPECT_EQ(json["recursions"], 1);
    EXPECT_EQ(json["lower"], 0.0);
    EXPECT_NEAR(json["upper"].get<double>(), 0.99, 1e-15);
    EXPECT_GE(json["seconds"].get<double>(), 0.0);
}

TEST_F(Cli, ReadsFilesAndStandardInput)
{
    const std::string textForm = File("net.txt", "0,2,3,4,8,10\n4,5,4,4,1,2,3,5,1,4\n");
    // The last link has no value of its own and takes --p, so the star's R is 0.9^3 = 0.729. Tests
    // in this file send both the two-line form and edge lists through "--file -", so the form has
    // to be told from the text and not from a file name.
    const std::string edgeList = File("net.edges", "# star\n1 2 0.9\n1 3 0.9\n1 4\n");
    EXPECT_EQ(Run("decide --file '" + textForm + "' --p 0.9 --requirement 0.5").status, 0);
    EXPECT_EQ(
        Run("decide --file - --p 0.9 --requirement 0.5", "0,2,3,4,8,10\n4,5,4,4,1,2,3,5,1,4\n")
            .status,
        0);
    const Outcome star = Run("decide --file '" + edgeList + "' --p 0.9 --requirement 0.5");
    EXPECT_EQ(star.status, 0);
    EXPECT_NEAR(Field(star.out, "lower"), 0.729, 1e-12);
}

// The lists are the complete network on four sites. Counting its connected states at 0.9 gives 16
// p^3 q^3 + 15 p^4 q^2 + 6 p^5 q + p^6 = 0.011664 + 0.098415 + 0.354294 + 0.531441 = 0.995814. The
// recursion count is fixed too, so a change in how the tree is cut shows here even when R stays
// right.
TEST_F(Cli, ReliabilityRunsTheWholeTree)
{
    const Outcome o =
        Run("reliability --kao 0,3,6,9,12 --fo 2,3,4,1,3,4,1,2,4,1,2,3 --p 0.9 --engine factoring");
    EXPECT_EQ(o.status, 0);
    EXPECT_NEAR(Field(o.out, "reliability"), 0.995814, 1e-12);
    EXPECT_EQ(Field(o.out, "recursions"), 4);
}

TEST_F(Cli, ReliabilityIsExactByDefault)
{
    // A 4x4 grid: frontier engine after the corners' series reductions.
    const std::string grid = GridEdgeList(4);
    const Outcome o = Run("reliability --file - --p 0.9 --json", grid);
    ASSERT_EQ(o.status, 0) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    // The factoring engine serves as an independent check: it reaches the same R by another
    // method, so an error in the frontier sweep would not be repeated in the expected value.
    const Outcome factoring = Run("reliability --file - --p 0.9 --engine factoring --json", grid);
    const double expected = nlohmann::json::parse(factoring.out)["reliability"].get<double>();
    EXPECT_NEAR(json["reliability"].get<double>(), expected, 1e-12);
    EXPECT_NEAR(json["unreliability"].get<double>(), 1 - expected, 1e-12);
    EXPECT_TRUE(json["exact"].get<bool>());
    // An exact result has no width: both bounds must be the very same number, not just close ones.
    EXPECT_EQ(json["lower"], json["upper"]);
    EXPECT_EQ(json["engine"], "frontier");
    EXPECT_EQ(json["blocks"], 1);
    EXPECT_GT(json["max_frontier"].get<int>(), 0);
    // The four corners are the sites with two links; each is replaced by one link between its
    // neighbours. That leaves 16 - 4 = 12 vertices, the size of the block printed further down.
    EXPECT_EQ(json["reductions"]["series_reduced"], 4);
    // Text: the shortest form that reads back, and the reductions on request.
    const Outcome text = Run("reliability --file - --p 0.9 --verbose", grid);
    EXPECT_NE(text.out.find("reliability: " + nlohmann::json(json["reliability"]).dump() + "\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("block 1: 12 vertices"), std::string::npos) << text.out;
}

TEST_F(Cli, ExactEnginesTakeRepeatedPairsAndKeepTinyUnreliabilities)
{
    // Two links between the same sites fold into one: q = 0.1 * 0.1.
    const Outcome pair = Run("reliability --file - --json", "1 2 0.9\n2 1 0.9\n");
    ASSERT_EQ(pair.status, 0) << pair.err;
    EXPECT_NEAR(nlohmann::json::parse(pair.out)["unreliability"].get<double>(), 0.01, 1e-17);
    // The second line names the same link from its other end, so the pair must be recognised in
    // either order for the fold to be counted.
    EXPECT_EQ(nlohmann::json::parse(pair.out)["reductions"]["parallel_folded"], 1);
    // The factoring keeps its simple-graph rule.
    const Outcome factoring = Run("reliability --engine factoring --file -", "1 2 0.9\n2 1 0.9\n");
    EXPECT_EQ(factoring.status, 2);
    // The whole of standard error is compared: the message names the line of the repeat, the ends
    // as the user wrote them, and the line it repeats.
    EXPECT_EQ(factoring.err, "netrel-cli: line 2: edge 2-1 repeats line 1\n");
    // K8 at 0.999: 1 - R = 8.000000000000028e-21, far below what R can show.
    std::string k8;
    for (int u = 1; u <= 8; ++u)
        for (int v = u + 1; v <= 8; ++v)
            k8 += std::to_string(u) + " " + std::to_string(v) + "\n";
    const auto json = nlohmann::json::parse(Run("reliability --file - --p 0.999 --json", k8).out);
    // The likeliest failure cuts off one site: 8 sites with 7 links each give 8 * 0.001^7 = 8e-21.
    // Doubles near 1 are about 1e-16 apart, so 1 minus a computed R would give 0; the
    // unreliability has to be summed on its own. The tolerance is one part in 1e9.
    EXPECT_NEAR(json["unreliability"].get<double>(), 8.000000000000028e-21, 8e-30);
}

// R of a path of 3,000 sites at 1/2 is 2^-2999, far below the doubles' range: every output
// writes its shortest decimal (JSON as a number), never a product of subnormals. A ladder
// whose frontier sweep sums below that range gives an interval that holds R, and says why.
TEST_F(Cli, WritesRBelowTheDoublesRangeInFull)
{
    // The path has 2999 links in series, so R is 0.5 multiplied by itself 2999 times.
    std::string path;
    for (int v = 1; v < 3000; ++v)
        path += std::to_string(v) + " " + std::to_string(v + 1) + "\n";
    const std::string r = "1.625709725111547e-903";
    // The raw text is compared because a parser would read this number into a double, where it
    // becomes 0. Parsing is used just to show that the output is valid JSON. The unreliability
    // rounds to 1.0, since R is far too small to change it.
    const Outcome json = Run("reliability --file - -p 0.5 --json", path);
    EXPECT_NE(json.out.find("\"reliability\":" + r +
                            ",\"unreliability\":1.0,\"exact\":true,"
                            "\"lower\":" +
                            r + ",\"upper\":" + r + ","),
              std::string::npos)
        << json.out;
    EXPECT_TRUE(nlohmann::json::accept(json.out));
    // With -q the output is the bare number and a newline, so a script can take it without cutting
    // anything off.
    EXPECT_EQ(Run("reliability --file - -p 0.5 -q", path).out, r + "\n");
    const std::string file = File("path.edges", path);
    const Outcome rows = Run("reliability -p 0.5 --csv '" + file + "' '" + file + "'");
    EXPECT_NE(rows.out.find(",2999,1,2999," + r + ",1," + r + "," + r + ","), std::string::npos)
        << rows.out;
    // Two files take the batch route, which writes its rows separately from a single result; a
    // tiny R could survive in one and turn into 0 in the other.
    const Outcome files = Run("reliability -p 0.5 --json '" + file + "' '" + file + "'");
    ASSERT_TRUE(nlohmann::json::accept(files.out)) << files.out;
    EXPECT_NE(files.out.find("\"reliability\":" + r + ","), std::string::npos);
    EXPECT_EQ(files.out.find("numbers"), std::string::npos);
    // The curve's points too, as text and as JSON.
    const std::string curve = "curve '" + file + "' --from 0.5 --to 0.6 --points 2";
    // Two points from 0.5 to 0.6 are just the two ends. The first is the p used above, so the same
    // decimal must come back in the tab-separated row.
    EXPECT_NE(Run(curve).out.find("\n0.5\t" + r + "\t1\n"), std::string::npos);
    const Outcome points = Run(curve + " --json");
    ASSERT_TRUE(nlohmann::json::accept(points.out)) << points.out;
    EXPECT_NE(points.out.find("{\"p\":0.5,\"reliability\":" + r + ","), std::string::npos)
        << points.out;

    // Sites are numbered along the rows: row 0 holds 1 to 600, row 1 starts at 601 and row 2 at
    // 1201. The two conditions leave out the link to the right in the last column and the link
    // downwards in the last row, which gives 3 * 599 + 2 * 600 = 2997 links.
    std::string ladder;
    for (int c = 0; c < 600; ++c)
        for (int row = 0; row < 3; ++row) {
            const int v = row * 600 + c + 1;
            if (c + 1 < 600)
                ladder += std::to_string(v) + " " + std::to_string(v + 1) + "\n";
            if (row + 1 < 3)
                ladder += std::to_string(v) + " " + std::to_string(v + 600) + "\n";
        }
    // R = 1.40765511927504e-427 (a transfer matrix in 60 digits): the tree engine keeps it,
    // the frontier sweep bounds it.
    const Outcome kept = Run("reliability --file - -p 0.3", ladder);
    EXPECT_NE(kept.out.find("reliability: 1.40765511927"), std::string::npos) << kept.out;
    EXPECT_NE(kept.out.find("exact: true"), std::string::npos);
    // Naming the frontier engine keeps the tool from choosing the one that holds the value. The
    // run still exits 0: an interval that contains R is a valid answer, provided the output says
    // it is not exact.
    const Outcome below = Run("reliability --file - -p 0.3 --engine frontier", ladder);
    EXPECT_EQ(below.status, 0);
    EXPECT_NE(below.out.find("reliability: between 0 and "), std::string::npos) << below.out;
    EXPECT_NE(below.out.find("exact: false"), std::string::npos);
    EXPECT_NE(below.out.find("where the exact engines' sums keep no digits; the interval holds R"),
              std::string::npos);
}

// The link 3-4 has reliability 0 and so joins nothing: the parts are {1, 2, 3}, {4, 5} and {6, 7},
// of 3, 2 and 2 vertices. A network in pieces is an answer, R = 0 with status 0, not an error.
TEST_F(Cli, ANetworkInPiecesHasReliabilityZero)
{
    const Outcome o = Run("reliability --file - --p 0.9", "1 2\n2 3\n4 5\n3 4 0\n7 6\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("reliability: 0\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("the network is not connected: 3 parts, of 3, 2, 2 vertices"),
              std::string::npos)
        << o.out;
    const auto json =
        nlohmann::json::parse(Run("reliability --file - --p 0.9 --json", "1 2\n3 4\n").out);
    // The JSON form gives the sizes of the parts as numbers, here two parts of two sites.
    EXPECT_EQ(json["parts"], nlohmann::json::parse("[2, 2]"));
}

TEST_F(Cli, DecideByAnExactEngineSaysSo)
{
    // R is 0.78732, so 0.78 is met and 0.79 is not. The third case asks for R itself: the
    // comparison is "at least", and an engine result even slightly too low would turn it into No.
    const std::pair<std::string, int> cases[] = {
        {"--requirement 0.78 --engine frontier", 0},
        {"--requirement 0.79 --engine auto", 1},
        {"--requirement 0.78732 --engine subset", 0},  // equality reaches the requirement
    };
    for (const auto& [arguments, status] : cases) {
        SCOPED_TRACE(arguments);
        const Outcome o = Run("decide " + Initial + " --p 0.9 " + arguments);
        EXPECT_EQ(o.status, status) << o.err;
        EXPECT_NE(o.out.find("decided from the exact value"), std::string::npos) << o.out;
    }
    // A memory limit too small for the 6x6 grid leaves an interval; the decision says what
    // it can, or Unknown (status 3) when the interval straddles the requirement.
    const std::string grid = GridEdgeList(6);
    const Outcome bounded =
        Run("reliability --file - --p 0.9 --memory 2K --engine frontier --json", grid);
    const auto json = nlohmann::json::parse(bounded.out);
    // The limit forces the sweep to give up part of its work, so no exact value comes out. The
    // interval must still contain the grid's true R, which is the constant in the two comparisons.
    EXPECT_FALSE(json["exact"].get<bool>());
    EXPECT_LE(json["lower"].get<double>(), 0.935087698650615794);
    EXPECT_GE(json["upper"].get<double>(), 0.935087698650615794);
    // A requirement just above the lower bound falls inside the interval, where neither Yes nor No
    // can be shown. The JSON dump writes the shortest text that reads back as the same double; a
    // printout with fewer digits could round the requirement to the wrong side of the bound.
    const Outcome unknown =
        Run("decide --file - --p 0.9 --memory 2K --engine frontier --requirement " +
                nlohmann::json(json["lower"].get<double>() + 1e-9).dump(),
            grid);
    EXPECT_EQ(unknown.status, 3);
    EXPECT_NE(unknown.out.find("answer: Unknown"), std::string::npos) << unknown.out;
}

// One seed must give the same text twice and another seed a different one. Other tests depend on
// this: they generate a network with a fixed seed and expect it to be hard to compute on each run.
TEST_F(Cli, GenerateIsReproducibleWithASeed)
{
    const Outcome a = Run("generate 15 35 --seed 7");
    const Outcome b = Run("generate 15 35 --seed 7");
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out, Run("generate 15 35 --seed 8").out);
    const std::string kao = a.out.substr(0, a.out.find('\n'));
    // The first list starts at 0 and ends with the length of the second. Each of the 35 links is
    // listed from both of its ends, so the last entry is 70.
    EXPECT_EQ(kao.substr(0, 2), "0,");
    EXPECT_EQ(kao.substr(kao.size() - 3), ",70");
    // The generated text feeds straight back in.
    EXPECT_EQ(Run("check --file -", a.out).status, 0);
    // Two sites and one link leave a single possible network, so the output is known without a
    // seed.
    EXPECT_EQ(Run("generate 2 1").out, "0,1,2\n2,1\n");
}

// The lists hold each link twice, once from each end, yet an undirected drawing must show it once.
TEST_F(Cli, DotDrawsEachEdgeOnce)
{
    const Outcome o = Run("dot --kao 0,1,2 --fo 2,1 --p 0.9");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "graph network {\n  1 -- 2 [label=\"0.9\"];\n}\n");
    // Labels only where the reliabilities are known.
    EXPECT_EQ(Run("dot --kao 0,1,2 --fo 2,1").out, "graph network {\n  1 -- 2;\n}\n");
    EXPECT_EQ(Run("dot --file -", "1 2 0.25\n2 3 0.5\n").out,
              "graph network {\n  1 -- 2 [label=\"0.25\"];\n  2 -- 3 [label=\"0.5\"];\n}\n");
    // One link without a reliability takes the labels off the whole drawing: the 0.25 known for
    // the first link is not shown either, so a drawing has labels on all its links or on none.
    EXPECT_EQ(Run("dot --file -", "1 2 0.25\n2 3\n").out,
              "graph network {\n  1 -- 2;\n  2 -- 3;\n}\n");
}

TEST_F(Cli, CheckSaysWhichConditionFails)
{
    const Outcome good = Run("check " + Initial);
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, "well formed: 5 vertices, 5 edges\n");
    // KAO gives vertex 1 the single entry 3, and vertices 2 and 3 nothing, so the link exists from
    // one side only. For this command an ill-formed network is a finding, told on standard output
    // with status 1; status 2 is left for input that cannot be read.
    const Outcome bad = Run("check --kao 0,1,1,1 --fo 3");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out,
              "not well formed: vertex 1 lists vertex 3, but vertex 3 does not list "
              "vertex 1\n");
    // A list holding just the 0 describes no vertices at all, which does not count as well formed.
    EXPECT_EQ(Run("check --kao 0 --fo ''").status, 1);
}

// Each wrong input must give exactly one known message and nothing on standard output, so a script
// never mistakes half a result for an answer. The case with "0,9" covers a decimal comma, which
// must not be read as 0 with the rest dropped. The last case reads standard input but is given
// none.
TEST_F(Cli, ErrorsNameTheirCauseWithStatusTwo)
{
    const std::pair<std::string, std::string> cases[] = {
        {"decide " + Initial + " --p abc --requirement 0.5",
         "netrel-cli: --p must be a probability from 0 to 1, not 'abc'\n"},
        {"decide " + Initial + " --p 0,9 --requirement 0.5",
         "netrel-cli: --p must be a probability from 0 to 1, not '0,9'\n"},
        {"decide " + Initial + " --requirement 0.5", "netrel-cli: --p is required with --fo\n"},
        {"decide --kao 0,1,x --fo 2,1 --p 0.5 --requirement 0.5",
         "netrel-cli: 'x' is not a valid integer value\n"},
        {"decide --kao 0,1,1,1 --fo 3 --p 0.5 --requirement 0.5",
         "netrel-cli: the network is not well formed: vertex 1 lists vertex 3, but vertex 3 "
         "does not list vertex 1\n"},
        {"decide --file /nonexistent/net --p 0.5 --requirement 0.5",
         "netrel-cli: cannot read /nonexistent/net\n"},
        {"generate 70000 35", "netrel-cli: The number of vertices must lie between 2 and 32768\n"},
        {"generate 15 x", "netrel-cli: 'x' is not a valid integer value\n"},
        {"check --kao 0,x --fo 2,1", "netrel-cli: 'x' is not a valid integer value\n"},
        {"dot --file /nonexistent/net", "netrel-cli: cannot read /nonexistent/net\n"},
        {"check --kao 0,1,2 --fo 2,1 --file x",
         "netrel-cli: give either --file or --kao and --fo, not both\n"},
        {"reliability " + Initial + " --p 0.9 --engine magic",
         "netrel-cli: --engine must be auto, frontier, tree, subset or factoring, not 'magic'\n"},
        {"decide " + Initial + " --p 0.9 --requirement 0.5 --engine magic",
         "netrel-cli: --engine must be auto, frontier, tree, subset, factoring or estimate, not "
         "'magic'\n"},
        {"reliability " + Initial + " --p 0.9 --threads 0",
         "netrel-cli: --threads must be 1 or more\n"},
        {"reliability " + Initial + " --p 0.9 --memory 12Q",
         "netrel-cli: '12Q' is not a valid floating point value\n"},
        {"reliability --file - --p 0.9", "netrel-cli: the network is empty\n"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments);
        const Outcome o = Run(arguments);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, message);
        EXPECT_EQ(o.out, "");
    }
    // Option errors come from the parser: one line naming the option, status 2.
    const std::string parseErrors[] = {"decide " + Initial + " --bogus", "decide " + Initial,
                                       "frobnicate", "generate 15 35 --seed x", ""};
    for (const std::string& arguments : parseErrors) {
        SCOPED_TRACE(arguments);
        const Outcome o = Run(arguments);
        EXPECT_EQ(o.status, 2);
        // A search backwards that may start no later than position 0 can match only at the very
        // beginning, so this tests for the prefix without scanning the rest.
        EXPECT_EQ(o.err.rfind("netrel-cli: ", 0), 0u);
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
    }
}

TEST_F(Cli, EdgesThatNeverWorkAreAbsent)
{
    // Two edges that never work in series once met the factoring as 0/0; R = 0.2999997.
    const std::string net = "5 1 0.999999\n5 4 0\n3 1 0.6\n2 5 0.5\n4 2 0\n1 2 0\n4 1 1\n";
    for (const std::string engine : {"factoring", "auto"}) {
        SCOPED_TRACE(engine);
        const Outcome o = Run("reliability --file - --engine " + engine, net);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NEAR(Field(o.out, "reliability"), 0.2999997, 1e-12);
    }
    // The requirement lies just under R, so deciding has to treat the absent links the same way to
    // arrive at Yes.
    EXPECT_EQ(Run("decide --file - --requirement 0.2999", net).status, 0);
    // With every edge absent the network is in pieces: R = 0, an answer, not an error.
    const Outcome none = Run("decide " + Initial + " --p 0 --requirement 0.5");
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_EQ(Field(none.out, "upper"), 0);
}

// The largest seed is 2^64 - 1: it is accepted below, while one more is refused instead of
// wrapping round to 0. Reading /dev/zero never ends, so only a limit on size can stop it. The
// input with the byte-order mark is written as two literals because a hexadecimal escape takes as
// many digits as follow: the "0" after \xBF would become part of it.
TEST_F(Cli, HostileInputsAreRefusedCleanly)
{
    // An empty file is created just to learn where the test keeps its files: the path up to the
    // last slash is the folder, which then serves as a --file that exists but cannot be read as
    // one.
    const std::string dir = File("x", "");  // a path inside the test's folder
    const std::string folder = dir.substr(0, dir.rfind('/'));
    const std::pair<std::string, std::string> cases[] = {
        {"check --file '" + folder + "'", "netrel-cli: " + folder + " is a directory\n"},
        {"check --file /dev/zero",
         "netrel-cli: /dev/zero holds more than 256 MiB, more than any network the tool can "
         "hold\n"},
        {"generate 15 35 --seed -1",
         "netrel-cli: --seed must be a whole number from 0 to 18446744073709551615, not '-1'\n"},
        {"generate 15 35 --seed 18446744073709551616",
         "netrel-cli: --seed must be a whole number from 0 to 18446744073709551615, not "
         "'18446744073709551616'\n"},
        {"decide " + Initial + " --p 0.9 --requirement 0.5 --timeout ''",
         "netrel-cli: '' is not a valid floating point value\n"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments);
        const Outcome o = Run(arguments);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, message);
    }
    EXPECT_EQ(Run("generate 15 35 --seed 18446744073709551615").status, 0);
    // A byte-order mark is not part of the first vertex number.
    EXPECT_EQ(Run("check --file -",
                  "\xEF\xBB\xBF"
                  "0,1,2\n2,1\n")
                  .out,
              "well formed: 2 vertices, 1 edges\n");
}

// A row pairs a command and its input with the status and the full text of standard error. Rows
// with status 1 or 0 expect standard error to be empty: extreme input that can still be read is
// judged, not refused.
TEST_F(Cli, HostileInputTable)
{
    std::string manyTokens = "0";
    // This makes 70001 numbers on the first line, more than 16 bits can count. The row that uses
    // it follows them with an empty second line and expects an ordinary verdict, status 1, with no
    // message.
    for (int i = 0; i < 70'000; ++i)
        manyTokens += ",0";
    // Three times 2^20 digits, about 3 MB in a single token. The message must not repeat them all:
    // it shows 28 characters from each end with an ellipsis between.
    const std::string megabytes(3 << 20, '7');
    struct Case {
        std::string arguments;
        std::string input;
        int status;
        std::string err;  // exact standard error; empty: none
    };
    // A zero byte is joined on as a char, since inside a plain literal it would end the string.
    // Numbers that overflow to infinity, and nan, are refused like any other value outside 0 to 1.
    // The highest vertex 70000 with one link leaves 70000 - 2 = 69998 sites without any. A
    // requirement of 1e-400 is not zero but would be read as 0, which any network meets; 0.0e-400
    // really is zero and passes.
    const Case cases[] = {
        {"check --file -", manyTokens + "\n\n", 1, ""},
        {"check --file -", megabytes + "\n1\n", 2,
         "netrel-cli: line 1: '" + std::string(28, '7') + "\u2026" + std::string(28, '7') +
             "' is not a valid integer value\n"},
        {"reliability --file - --p 0.9", "1 2\n\xff\xfe 3\n", 2,
         "netrel-cli: line 2: '\xff\xfe' is not a valid integer value\n"},
        {"check --file -", std::string("1 2\n3") + '\0' + "4\n", 2,
         "netrel-cli: line 2: expected \"u v\" or \"u v p\"\n"},
        {"reliability --file - --p 0.9", std::string("1 2\n3 4") + '\0' + "\n", 2,
         "netrel-cli: line 2: '4\\0' is not a valid integer value\n"},
        {"reliability --engine factoring --file - --p 0.9", "1 65535\n", 0, ""},
        {"reliability --engine factoring --file - --p 0.9", "1 65536\n", 2,
         "netrel-cli: line 1: vertex 65536: vertices are numbered up to 65535\n"},
        {"reliability --file - --p 0.9", "1 70000\n", 2,
         "netrel-cli: vertex 70000 is the highest of only 1 links: at least 69998 sites would "
         "have no link (R = 0); number the sites from 1 without large gaps\n"},
        {"reliability --file - --p 0.9", "0 1\n", 2,
         "netrel-cli: line 1: vertex 0: vertices are numbered from 1\n"},
        {"check --kao 0,65535 --fo ''", "", 1, ""},
        {"check --kao 0,65536 --fo ''", "", 0, ""},  // kept modulo 65536, as the window does
        {"decide " + Initial + " --p nan --requirement 0.5", "", 2,
         "netrel-cli: --p must be a probability from 0 to 1, not 'nan'\n"},
        {"decide " + Initial + " --p inf --requirement 0.5", "", 2,
         "netrel-cli: --p must be a probability from 0 to 1, not 'inf'\n"},
        {"decide " + Initial + " --p 1e999 --requirement 0.5", "", 2,
         "netrel-cli: --p must be a probability from 0 to 1, not '1e999'\n"},
        {"decide " + Initial + " --p 0.9 --requirement nan", "", 2,
         "netrel-cli: --requirement must be a probability from 0 to 1, not 'nan'\n"},
        {"decide " + Initial + " --p -0 --requirement 0", "", 0, ""},  // -0 never works
        // A nonzero requirement that reads as 0 or a subnormal would be compared as another.
        {"decide " + Initial + " --p 0.9 --requirement 1e-400", "", 2,
         "netrel-cli: --requirement 1e-400 lies below 2.2250738585072014e-308, the smallest "
         "requirement held in full; give 0 or a larger one\n"},
        {"decide --engine auto " + Initial + " --p 0.9 --requirement 4e-320", "", 2,
         "netrel-cli: --requirement 4e-320 lies below 2.2250738585072014e-308, the smallest "
         "requirement held in full; give 0 or a larger one\n"},
        {"decide " + Initial + " --p 0.9 --requirement 0.0e-400", "", 0, ""},
        {"reliability --file - --p 0.9", "1 2 -0\n", 0, ""},
    };
    for (const Case& c : cases) {
        // The trace shows at most 40 characters of the input, because one row's input is several
        // megabytes long.
        SCOPED_TRACE(c.arguments + " < " + c.input.substr(0, 40));
        const Outcome o = Run(c.arguments, c.input);
        EXPECT_EQ(o.status, c.status) << o.err;
        // The comparison is exact for good rows too: an empty expected text means that not even a
        // warning may be printed.
        EXPECT_EQ(o.err, c.err);
    }
}

// A pipe can be read just once, from start to end, and its size is not known beforehand. A reader
// that measured the file, or opened it a second time after guessing its format, would fail or hang
// here.
TEST_F(Cli, ReadsANetworkFromAFifo)
{
    const std::string fifo = File("marker", "") + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for writing waits until someone opens it for reading. The trailing "&" puts
    // the writer in the background, so system returns at once and the tool can be started; without
    // it the test would hang. The doubled backslashes leave the newlines to printf.
    const std::string writer = "(printf '1 2 0.9\\n2 3 0.9\\n3 1 0.9\\n' > '" + fifo + "') &";
    ASSERT_EQ(std::system(writer.c_str()), 0);
    const Outcome o = Run("reliability --file '" + fifo + "' --json");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NEAR(nlohmann::json::parse(o.out)["reliability"].get<double>(), 0.972, 1e-15);
}

// A network of named sites in two parts: four sites joined by five links, two of them parallel
// between North and East, and one site on its own. The file also holds a loop.
const std::string Sites = std::string(NETREL_TEST_DATA) + "/sites.gml";

TEST_F(Cli, GraphFilesKeepNamesAndSayWhatReadingChanged)
{
    const Outcome apart = Run("reliability --file '" + Sites + "' --p-attribute p");
    EXPECT_EQ(apart.status, 0);
    EXPECT_NE(apart.out.find("the network is not connected: 2 parts, of 4, 1 vertices"),
              std::string::npos);
    // What reading changed is reported on standard error, so standard output stays free for the
    // result. The text is compared in full, which also fixes the order of the notes.
    EXPECT_EQ(apart.err,
              "netrel-cli: note: 1 parallel link, folded with the link it repeats (q = q1 * q2)\n"
              "netrel-cli: note: 1 loop dropped\n");
    const Outcome largest =
        Run("reliability --file '" + Sites + "' --p-attribute p --component largest --json");
    const auto json = nlohmann::json::parse(largest.out);
    EXPECT_NEAR(json["reliability"].get<double>(), 0.7654, 1e-15);
    // In JSON the notes are part of the result. Besides the two above there is a third once the
    // smaller part is left out, so the result shows that it is not about the whole file.
    EXPECT_EQ(json["notes"].size(), 3u);
    const Outcome broken =
        Run("reliability --file '" + std::string(NETREL_TEST_DATA) + "/broken.gml' --p 0.9");
    EXPECT_EQ(broken.status, 2);
    // A file that cannot be parsed is refused with its name and the line at fault, the two things
    // needed to mend it.
    EXPECT_NE(broken.err.find("broken.gml: Parse error in GML file, line 4"), std::string::npos)
        << broken.err;
}

TEST_F(Cli, CurveThresholdAndImportanceOnAGraphFile)
{
    const std::string net = "--file '" + Sites + "' --component largest";
    const auto curve =
        nlohmann::json::parse(Run("curve " + net + " --from 0.5 --to 0.9 --points 3 --json").out);
    ASSERT_EQ(curve["points"].size(), 3u);
    for (const auto& point : curve["points"]) {
        const double p = point["p"].get<double>();
        // The folded pair is two links at p: q = (1 - p)^2.
        const double pair = 1 - (1 - p) * (1 - p);
        // The part is a ring of four with one side doubled, so it works with at most one side
        // down. The terms are: everything up, the pair down, and one of the three single links
        // down. At p = 0.5 the pair is 0.75 and R = 0.09375 + 0.03125 + 0.28125 = 0.40625.
        const double r = pair * p * p * p + (1 - pair) * p * p * p + 3 * pair * p * p * (1 - p);
        EXPECT_NEAR(point["reliability"].get<double>(), r, 1e-14);
        EXPECT_NEAR(point["unreliability"].get<double>(), 1 - r, 1e-14);
    }
    const std::string csv = Run("curve " + net + " --points 2 --csv").out;
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "p,reliability,unreliability");
    const auto threshold =
        nlohmann::json::parse(Run("threshold " + net + " --requirement 0.9 --json").out);
    // The p that is returned must itself meet the requirement; one a rounding step too low would
    // give an R just under 0.9. The evaluations are bounded from above because each one is a full
    // computation of R: halving the range down to the 53 bits of a double would take far more than
    // 31.
    EXPECT_GE(threshold["reliability"].get<double>(), 0.9);
    EXPECT_GT(threshold["evaluations"].get<int>(), 2);
    EXPECT_LT(threshold["evaluations"].get<int>(), 32);
    EXPECT_EQ(Run("threshold " + net + " --requirement 1.5").err,
              "netrel-cli: --requirement must be a probability from 0 to 1, not '1.5'\n");
    const auto importance =
        nlohmann::json::parse(Run("importance " + net + " --p-attribute p --json").out)["edges"];
    // Parallel links keep a row each although they are folded for the computation, so there are
    // five rows for the five links. They run from the most to the least important.
    ASSERT_EQ(importance.size(), 5u);
    for (std::size_t k = 1; k < importance.size(); ++k)
        EXPECT_GE(importance[k - 1]["importance"].get<double>(),
                  importance[k]["importance"].get<double>());
    EXPECT_EQ(importance.back()["from"], "North");  // one of the pair matters least
    EXPECT_EQ(importance.back()["to"], "East");
    // The two links of the pair back each other up and are equally reliable to lose, so both rows
    // at the end must name North and East.
    EXPECT_EQ(importance[3]["from"], "North");
    EXPECT_EQ(importance[3]["to"], "East");
    // Here the common --p stands in for the file's own attribute, and the legend must name that p.
    // Vertices are numbered from 1 in the drawing and carry their names as labels; a width of 6.00
    // marks the most important link.
    const Outcome dot = Run("dot " + net + " --p 0.99 --importance");
    EXPECT_EQ(dot.status, 0) << dot.err;
    EXPECT_NE(dot.out.find("1 [label=\"North\"];"), std::string::npos) << dot.out;
    EXPECT_NE(dot.out.find("1 -- 2 [color=\"#"), std::string::npos) << dot.out;
    EXPECT_NE(dot.out.find("penwidth=6.00"), std::string::npos) << dot.out;
    EXPECT_NE(dot.out.find("label=\"link labels: importance dR/dp, at p = 0.99; colour and "
                           "width from grey ("),
              std::string::npos)
        << dot.out;
}

TEST_F(Cli, ImportanceDrawingsScaleLogarithmically)
{
    // A bridge (importance near 1) beside a ring of four with a chord, links at 0.99: the
    // ring's links (about 1e-2) and the chord (about 4e-4) would be equally thin on a linear
    // scale; on the log scale the ring's lie between the chord's and the bridge's, and every
    // label has one format.
    const std::string net = File("spur.edges", "1 2\n2 3\n3 4\n4 1\n1 5\n1 3\n");
    const Outcome dot = Run("dot " + net + " --p 0.99 --importance");
    // The bridge is the only way to site 5, so its importance is that of the rest working, nearly
    // 1. It gets the widest line and the chord the thinnest, the two ends of the scale.
    EXPECT_NE(dot.out.find("1 -- 5 [color=\"#d62728\", penwidth=6.00, label=\"1.00e+00\"]"),
              std::string::npos)
        << dot.out;
    EXPECT_NE(dot.out.find("1 -- 3 [color=\"#bebebe\", penwidth=1.00, label=\"3.88e-04\"]"),
              std::string::npos)
        << dot.out;
    const std::size_t ring = dot.out.find("1 -- 2 [");
    ASSERT_NE(ring, std::string::npos);
    // The search starts at the ring's link, so the width found is not that of an earlier edge. The
    // 9 skips "penwidth=", and four characters cover a number such as 3.07. On the log scale 1e-2
    // lies about 1.4 of 3.4 decades above the chord: 1 + 5 * 0.41 is about 3.1. A linear scale
    // would give about 1.05, outside the range allowed.
    const double width = std::stod(dot.out.substr(dot.out.find("penwidth=", ring) + 9, 4));
    EXPECT_GT(width, 2.5) << dot.out;
    EXPECT_LT(width, 4.0) << dot.out;
}

TEST_F(Cli, DrawingsKeepTheMapOfAFileWithCoordinates)
{
    // Longitude 0 to 2 and latitude 0 to 1 (where a degree of longitude is one of latitude):
    // 1000 points across the longer side; the site without coordinates goes just under its
    // neighbour.
    const std::string map = File("map.gml",
                                 "graph [\n node [ id 0 label \"A\" Longitude 0 Latitude 0 ]\n"
                                 " node [ id 1 label \"B\" Longitude 2 Latitude 1 ]\n"
                                 " node [ id 2 label \"C\" ]\n"
                                 " edge [ source 0 target 1 ] edge [ source 1 target 2 ]\n]\n");
    // Two degrees take 1000 points, so one degree is 500 points in both directions and B lands at
    // (1000, 500). C has no coordinates and is put 40 points below B, its only neighbour, at
    // (1000, 460).
    const Outcome dot = Run("dot " + map + " -p 0.9");
    EXPECT_NE(dot.out.find("1 [label=\"A\", pos=\"0.0,0.0\"];"), std::string::npos) << dot.out;
    EXPECT_NE(dot.out.find("2 [label=\"B\", pos=\"1000.0,500.0\"];"), std::string::npos);
    EXPECT_NE(dot.out.find("3 [label=\"C\", pos=\"1000.0,460.0\"];"), std::string::npos);
    EXPECT_NE(dot.out.find("neato -n2"), std::string::npos);
    // A network without coordinates gets no positions at all, leaving the layout to Graphviz.
    const Outcome plain = Run("dot " + File("plain.edges", "1 2\n") + " -p 0.9");
    EXPECT_EQ(plain.out.find("pos="), std::string::npos) << plain.out;
}

// The ending of the file name chooses the format, and an ending other than the two is refused by
// name. The files are created empty beforehand, so any content found afterwards was written by the
// tool.
TEST_F(Cli, PlotsTheCurveIntoSvgOrPng)
{
    const std::string net = "--file '" + Sites + "' --component largest";
    const std::string png = File("curve.png", "");
    const std::string svg = File("curve.svg", "");
    const Outcome drawnPng =
        Run("curve " + net + " --requirement 0.9 --log-unreliability --plot '" + png + "'");
    EXPECT_EQ(drawnPng.status, 0) << drawnPng.err;
    const Outcome drawnSvg = Run("curve " + net + " --requirement 0.9 --plot '" + svg + "'");
    EXPECT_EQ(drawnSvg.status, 0) << drawnSvg.err;
    const std::string pngBytes = Slurp(png);
    ASSERT_GT(pngBytes.size(), 1000u);
    // These eight bytes are the signature that opens each PNG file. They show that the picture is
    // really in that format and not SVG text under another name.
    EXPECT_EQ(pngBytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const std::string svgText = Slurp(svg);
    EXPECT_NE(svgText.find("<svg"), std::string::npos);
    EXPECT_NE(svgText.find("All-terminal reliability of sites"), std::string::npos);
    // R from 0.5 up to 1 on round ticks: 0.6 is a label, 0.63 (for 0.625) is not.
    EXPECT_NE(svgText.find(">0.60<"), std::string::npos);
    EXPECT_EQ(svgText.find(">0.63<"), std::string::npos);
    const std::string terminals = File("terminals.svg", "");
    // With terminals the curve shows another quantity, the chance that the named sites are joined,
    // so the title has to change with it.
    const Outcome drawnTerminals =
        Run("curve " + net + " --terminals North,South --plot '" + terminals + "'");
    EXPECT_EQ(drawnTerminals.status, 0) << drawnTerminals.err;
    EXPECT_NE(Slurp(terminals).find("Reliability of the terminals of sites"), std::string::npos);
    EXPECT_EQ(Run("curve " + net + " --plot out.pdf").err,
              "netrel-cli: --plot must name a .svg or .png file, not out.pdf\n");
}

TEST_F(Cli, CurveOnTheNinesScaleEndsADecadePastTheThreshold)
{
    // The triangle: 1 - R = 3q^2 - 2q^3 reaches 1e-9 at q of about 1.8e-5 (4.7 nines), so the
    // curve runs from 0.9 to six nines, evenly in nines.
    const std::string tri = File("tri.txt", "1 2\n2 3\n3 1\n");
    const std::string svg = File("nines.svg", "");
    const auto curve = nlohmann::json::parse(Run("curve --from 0.9 --points 6 --requirement "
                                                 "0.999999999 --nines -j -o '" +
                                                 svg + "' " + tri)
                                                 .out);
    ASSERT_EQ(curve["points"].size(), 6u);
    // Six points from one nine to six nines lie exactly one nine apart. Spaced evenly in p, nearly
    // all of them would be in the flat part of the curve before 0.99.
    const double expected[] = {0.9, 0.99, 0.999, 0.9999, 0.99999, 0.999999};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(curve["points"][i]["p"].get<double>(), expected[i], 1e-12) << i;
    // From 3q^2 = 1e-9, q is about 1.83e-5 and p about 0.99998, which these two bounds enclose.
    EXPECT_GT(curve["threshold"].get<double>(), 0.9999);
    EXPECT_LT(curve["threshold"].get<double>(), 0.99999);
    // Every decade of both axes is labelled by its value.
    const std::string text = Slurp(svg);
    // The last label belongs to the axis of R: at p = 0.999999, 1 - R is about 3 * (1e-6)^2 =
    // 3e-12, so that axis has to go on to the decade 1e-12. Values so near 1 are written as a
    // difference, as a row of twelve nines could not be read.
    for (const char* label : {">0.9<", ">0.99<", ">0.999999<", ">0.99999999<", ">1 - 1e-12<"})
        EXPECT_NE(text.find(label), std::string::npos) << label;
    // The curve always ends at or before p = 1, but a start there has no place on a scale that
    // counts nines.
    EXPECT_EQ(Run("curve --from 1 --nines " + tri).err,
              "netrel-cli: --from must lie below 1 with --nines: p = 1 has infinitely many "
              "nines\n");
}

// Each write to /dev/full fails as on a full disk. Output is usually buffered, so the error may
// appear only when the buffer is flushed at the end; a tool that did not look then would exit 0
// with its result lost. The decide command would otherwise give 0 for Yes, so here 2 must take the
// place of the answer.
TEST_F(Cli, LostOutputIsAFailure)
{
    const std::string commands[] = {"generate 2000 4000", "dot " + Initial,
                                    "decide " + Initial + " --p 0.9 --requirement 0.5 --json"};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // The shell is called directly because standard output has to go to the device instead of
        // being captured. The value returned is a wait status, from which the exit code must be
        // taken, and only after a normal exit.
        const int raw = std::system(
            (std::string(NETREL_CLI_PATH) + " " + command + " > /dev/full 2> /dev/null").c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 2);
    }
}

TEST_F(Cli, HelpForTheToolAndEachCommand)
{
    const Outcome tool = Run("--help");
    EXPECT_EQ(tool.status, 0);
    // The newline, two spaces and trailing space tie the match to the start of a line in the list
    // of commands. A command's name inside another's description would not count.
    for (const char* command : {"decide", "reliability", "cuts", "augment", "pairs"})
        EXPECT_NE(tool.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    EXPECT_NE(tool.out.find("where to build next"), std::string::npos) << tool.out;
    const Outcome decide = Run("decide --help");
    EXPECT_EQ(decide.status, 0);
    EXPECT_NE(decide.out.find("--requirement"), std::string::npos);
}

// The list of commands in docs/cli.md shows each command of the tool at work, and each command's
// help ends with its example and exit statuses: a command added without them fails here.
TEST_F(Cli, EveryCommandHasAnExampleInItsHelpAndTheCommandList)
{
    const std::string help = Run("--help").out;
    const std::string readme = Slurp(NETREL_CLI_DOC);
    const std::size_t list = readme.find("## Commands");
    ASSERT_NE(list, std::string::npos);
    // The inner search finds the fence that opens the first code block after the heading, and the
    // 3 steps over it; the outer search then finds the closing one. The text in between is the
    // list, so a command mentioned elsewhere in the document does not pass for one listed.
    const std::string block =
        readme.substr(list, readme.find("```", readme.find("```", list) + 3) - list);
    std::size_t commands = 0;
    // Each line indented by two spaces after "Subcommands:" is taken as a command, its name
    // running up to the next space. The help must therefore not wrap a description onto such a
    // line. If the heading is not found, the search starts at npos and the body never runs.
    for (std::size_t at = help.find("Subcommands:");
         (at = help.find("\n  ", at)) != std::string::npos;) {
        at += 3;
        const std::string name = help.substr(at, help.find(' ', at) - at);
        ++commands;
        EXPECT_NE(block.find("netrel-cli " + name), std::string::npos)
            << name << " is missing from docs/cli.md's list of commands";
        const Outcome own = Run(name + " --help");
        EXPECT_NE(own.out.find("Example:\n  netrel-cli " + name), std::string::npos) << own.out;
        EXPECT_NE(own.out.find("Exit status: 0"), std::string::npos) << own.out;
    }
    // A floor on the count keeps the test from passing without checking anything, should the
    // layout of the help change and the loop find no commands.
    EXPECT_GE(commands, 15u);
}

TEST_F(Cli, TimeoutStopsWithTheBoundsSoFar)
{
    // A 30-vertex, 90-edge network has a factoring tree far too large for a fifth of a second.
    const Outcome network = Run("generate 30 90 --seed 1");
    const std::string file = File("big.txt", network.out);
    for (const std::string command :
         {"decide --requirement 0.9", "reliability --engine factoring"}) {
        SCOPED_TRACE(command);
        const Outcome o = Run(command + " --file '" + file + "' --p 0.9 --timeout 0.2 --json");
        EXPECT_EQ(o.status, 3);
        const auto json = nlohmann::json::parse(o.out);
        EXPECT_TRUE(json["interrupted"].get<bool>());
        const bool decide = command.starts_with("decide");
        // What could not be settled is null, under the name the command uses for its result. The
        // bounds stay ordered, and a count of recursions above 0 shows that work had begun and did
        // not end before the first step.
        EXPECT_TRUE(json[decide ? "answer" : "reliability"].is_null());
        EXPECT_LE(json["lower"].get<double>(), json["upper"].get<double>());
        EXPECT_GT(json.value("recursions", 0u), 0u);
    }
}

TEST_F(Cli, CtrlCStopsWithTheBoundsSoFar)
{
    const std::string file = File("big.txt", Run("generate 30 90 --seed 1").out);
    // No --timeout is given: the stop comes from Run's third argument. It must lead to the same
    // status 3 as a timeout, and in the text form R is written as an interval with a line saying
    // that the run was interrupted.
    const Outcome o =
        Run("reliability --engine factoring --file '" + file + "' --p 0.9", "", "0.5");
    EXPECT_EQ(o.status, 3);
    EXPECT_NE(o.out.find("reliability: between "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("interrupted: "), std::string::npos);
}

TEST_F(Cli, EstimatesAndDecidesBySampling)
{
    // The 6 x 6 grid at 0.99, every block sampled: the interval holds the exact value.
    const std::string grid = File("grid.txt", GridEdgeList(6));
    const Outcome exact = Run("reliability --file '" + grid + "' --p 0.99");
    // The exact value is taken from the tool itself; the sampled intervals and the two decisions
    // below are measured against it. The four corners alone, with two links each, give about 4 *
    // 0.01^2 = 4e-4.
    const double u = Field(exact.out, "unreliability");
    const Outcome o =
        Run("estimate --file '" + grid + "' --p 0.99 --sample-all --samples 20000 --seed 4 --json");
    ASSERT_EQ(o.status, 0) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    EXPECT_EQ(json["engine"], "turnip");
    // Samples are drawn in whole batches of 256, so the 20000 asked for become 79 * 256 = 20224.
    // The seed is fixed: a 95% interval may miss the exact value now and then, and a free seed
    // would make the next checks fail at random.
    EXPECT_EQ(json["samples"], 20224);
    EXPECT_EQ(json["confidence"], 0.95);
    EXPECT_LE(json["unreliability_low"].get<double>(), u);
    EXPECT_GE(json["unreliability_high"].get<double>(), u);
    EXPECT_NEAR(json["reliability"].get<double>() + json["unreliability"].get<double>(), 1, 1e-15);
    for (const char* field : {"relative_error", "seconds"})
        EXPECT_TRUE(json.contains(field)) << field;
    EXPECT_EQ(json["interrupted"], false);
    // The same seed gives the same estimate.
    EXPECT_EQ(Run("estimate --file '" + grid +
                  "' --p 0.99 --sample-all --samples 20000 --seed 4 "
                  "--json --threads 1")
                  .out.substr(0, 120),
              o.out.substr(0, 120));

    // The requirements allow an unreliability three times the true one, and then a third of it.
    // Both are far enough from u for sampling to tell the sides apart, and the six decimals of
    // to_string are fine enough for values near 1e-3 and 1e-4.
    const Outcome yes = Run("decide --file '" + grid +
                            "' --p 0.99 --engine estimate --sample-all "
                            "--requirement " +
                            std::to_string(1 - 3 * u));
    EXPECT_EQ(yes.status, 0) << yes.out << yes.err;
    EXPECT_NE(yes.out.find("answer: Yes"), std::string::npos);
    EXPECT_NE(yes.out.find("wrong is at most 0.05"), std::string::npos);
    const Outcome no = Run("decide --file '" + grid +
                           "' --p 0.99 --engine estimate --sample-all "
                           "--requirement " +
                           std::to_string(1 - u / 3));
    EXPECT_EQ(no.status, 1) << no.out << no.err;

    // Nothing left to sample: the interval on R is R itself, to the last bit.
    const auto whole =
        nlohmann::json::parse(Run("estimate --file '" + grid + "' --p 0.99 --json").out);
    // Without --sample-all the grid is small enough to be computed, so the engine reported is
    // "exact". The equality is between the numbers as written: taking R as 1 minus a rounded value
    // could differ in the last digit.
    EXPECT_EQ(whole["engine"], "exact");
    EXPECT_EQ(whole["lower"], whole["reliability"]);
    EXPECT_EQ(whole["upper"], whole["reliability"]);
    // A few failures: the estimate says what its interval rests on.
    const auto few =
        nlohmann::json::parse(Run("estimate --file '" + grid +
                                  "' --p 0.99 --sample-all --sampler crude --samples 2560 "
                                  "--seed 1 --json")
                                  .out);
    EXPECT_LT(few["effective_samples"].get<double>(), 300);
    EXPECT_NE(few["notes"].dump().find("effective samples, fewer than 300"), std::string::npos)
        << few;

    // A relative error of 0.0001 is out of reach with 512 samples. The limit ends the run normally
    // with status 0, and the output has to say that the goal was missed.
    const Outcome limited = Run("estimate --file '" + grid +
                                "' --p 0.99 --sample-all --samples 512 --relative-error 0.0001");
    EXPECT_EQ(limited.status, 0);
    EXPECT_NE(limited.out.find("the sample limit came before"), std::string::npos) << limited.out;

    // One wrong value for each option: an unknown name, two values at or past the end of their
    // range, a zero count and a negative seed. Each must be refused and not replaced by a default.
    for (const char* bad : {"--sampler mystery", "--confidence 1", "--samples 0",
                            "--relative-error 2", "--seed -1"}) {
        const Outcome refused = Run("estimate --file '" + grid + "' --p 0.99 " + bad);
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_NE(refused.err.find("netrel-cli: "), std::string::npos) << bad;
    }
}

TEST_F(Cli, AutoEstimatesWhereTheExactEnginesWouldNotFit)
{
    // The 20 x 20 grid needs a frontier of 20: far beyond the timeout, so auto estimates
    // and says why; the 4 x 4 grid is computed exactly.
    const std::string big = File("big.txt", GridEdgeList(20));
    // The exact cost is far beyond even an hour; the estimate stops at its goal long before.
    const Outcome reliability =
        Run("reliability --file '" + big + "' --p 0.99 --timeout 3600 --relative-error 0.05");
    EXPECT_EQ(reliability.status, 0) << reliability.err;
    EXPECT_NE(reliability.out.find("the exact engines would need about"), std::string::npos)
        << reliability.out;
    // The time left of the timeout, rounded as the cost is: whole seconds at this size.
    EXPECT_TRUE(std::regex_search(reliability.out, std::regex("more than 3[0-9]{3} s:")))
        << reliability.out;
    // Beyond every engine's reach the reason says so, not an infinite time.
    const Outcome wide = Run("reliability --file '" + File("wide.txt", GridEdgeList(30)) +
                             "' --p 0.99 --samples 256");
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_NE(wide.out.find("the exact engines cannot take this network (its frontier is wider "
                            "than 25 sites)"),
              std::string::npos)
        << wide.out;
    EXPECT_NE(reliability.out.find("engine: turnip"), std::string::npos);
    // The estimate ends by reaching its goal and not by the timeout, so the error reported has to
    // be at or under the 0.05 asked for.
    EXPECT_LE(Field(reliability.out, "relative_error"), 0.05);
    const Outcome decide = Run("decide --file '" + big +
                               "' --p 0.99 --engine auto --timeout 3600 --requirement 0.9999");
    // The requirement allows 1 - R up to 1e-4, about a fifth of the true value, so sampling can
    // reach a clear No.
    EXPECT_EQ(decide.status, 1) << decide.out << decide.err;  // 1 - R is near 5e-4
    EXPECT_NE(decide.out.find("answer: No"), std::string::npos);
    const std::string small = File("small.txt", GridEdgeList(4));
    const Outcome exact = Run("reliability --file '" + small + "' --p 0.99 --timeout 3600");
    EXPECT_NE(exact.out.find("exact: true"), std::string::npos) << exact.out;
}

TEST_F(Cli, AutoComputesUnderTheLimitWhatItPricedALittleBeyondIt)
{
    // The 10 x 10 grid's sweep priced at 1.4 times the memory limit (a limit this small is
    // half of --memory, the rest being the process's own): auto runs it under the limit,
    // whose dropped states leave an interval that holds R and is far narrower than the
    // sampling goal; with a goal narrower still, it samples and says why.
    const std::string grid = File("grid.txt", GridEdgeList(10));
    // So small a limit rules out the exact engines, and the message then states the price in
    // megabytes. The test reads the price from there, so it goes on working when the size of a
    // state changes.
    const Outcome refused = Run("reliability --file '" + grid + "' --p 0.9 --memory 1K");
    std::smatch price;
    ASSERT_TRUE(std::regex_search(refused.out, price, std::regex("would need about ([0-9.]+) MB")))
        << refused.out;
    // Half of --memory is open to the sweep, so the price is doubled first and then divided by
    // 1.4. For a price of 7 MB this gives 10,000,000 bytes: half of it is 5 MB, and 7 / 5 = 1.4.
    const std::string memory =
        std::to_string(static_cast<long long>(2 * std::stod(price[1].str()) * 1e6 / 1.4));
    const std::string run =
        "reliability --file '" + grid + "' --p 0.9 --threads 1 --json --memory " + memory;
    const auto exact = nlohmann::json::parse(
        Run("reliability --file '" + grid + "' --p 0.9 --engine frontier --json").out);
    const auto kept = nlohmann::json::parse(Run(run).out);
    // The sweep was priced too high and run all the same: the engine is "frontier", the result is
    // marked as not exact, and the bounds on 1 - R must enclose the value computed without the
    // limit.
    EXPECT_EQ(kept["engine"], "frontier");
    EXPECT_FALSE(kept["exact"]);
    EXPECT_LE(kept["unreliability_low"].get<double>(), exact["unreliability"].get<double>());
    EXPECT_GE(kept["unreliability_high"].get<double>(), exact["unreliability"].get<double>());
    // A goal of 1e-13 is narrower than the interval the limited sweep can leave, so its result is
    // not good enough and sampling takes over. The note must still tell how far the exact attempt
    // got.
    const auto sampled =
        nlohmann::json::parse(Run(run + " --relative-error 1e-13 --samples 256").out);
    EXPECT_EQ(sampled["engine"], "turnip");
    EXPECT_NE(sampled["notes"].dump().find(
                  "under the memory limit the exact engines reached only 1 - R in ["),
              std::string::npos)
        << sampled.dump();
}

TEST_F(Cli, SharesSamplesAmongMpiRanks)
{
    // Two ranks on this machine draw the same samples as one process: the same seed gives
    // the same estimate, and only the first rank prints. (Open MPI's own allocations are
    // not ours to check for leaks.)
    const std::string grid = File("grid.txt", GridEdgeList(5));
    const std::string arguments =
        "estimate --file '" + grid + "' --p 0.995 --sample-all --samples 30000 --seed 8 --json";
    const Outcome alone = Run(arguments);
    ASSERT_EQ(alone.status, 0) << alone.err;
    // The fourth argument goes in front of the command, so mpirun starts two copies of the tool.
    const Outcome ranks =
        Run(arguments, "", nullptr,
            "ASAN_OPTIONS=detect_leaks=0 mpirun --allow-run-as-root --oversubscribe -np 2 ");
    ASSERT_EQ(ranks.status, 0) << ranks.err;
    auto a = nlohmann::json::parse(alone.out);
    // Output from both ranks would be two documents in a row, which the parser rejects; parsing
    // therefore also shows that just one of them printed.
    auto b = nlohmann::json::parse(ranks.out);
    // The elapsed time is the one field that may differ. It is removed from both so that the rest
    // can be compared as a whole, including the bounds and notes. The samples are again whole
    // batches: 118 * 256 = 30208.
    a.erase("seconds");
    b.erase("seconds");
    EXPECT_EQ(a, b);
    EXPECT_EQ(b["samples"], 30208);
}

TEST_F(Cli, SharesExactSweepsAmongMpiRanks)
{
    // Two and three ranks each hold a share of every layer's states (parts by hash, their
    // successors sent to the rank that holds them) and give the one process's R and 1 - R
    // (and its count of connected spanning subgraphs):
    // a grid whose layers are large enough to be split, with all sites and with terminals and
    // failing sites; and under a memory limit tight enough to drop states, an interval that
    // holds the exact value.
    const std::string grid = File("grid.txt", GridEdgeList(10));
    const std::string launch =
        "ASAN_OPTIONS=detect_leaks=0 mpirun --allow-run-as-root --oversubscribe -np ";
    // The tree engine's tables are shared the same way, where its bags are wide (the 8 x 8
    // grid's are of 10 sites, the complete network's on 10 sites too).
    const std::string narrow = File("narrow.txt", GridEdgeList(8));
    const std::string complete = File("complete.txt", CompleteEdges(10));
    // The order matters: the memory checks at the end pick the first and third entries by index,
    // one for the frontier engine and one for the tree engine.
    const std::string cases[] = {
        "reliability --file '" + grid + "' --p 0.9 --engine frontier --threads 2 --json",
        "reliability --file '" + grid +
            "' --p 0.95 --terminals 1,45,100 --site-p 0.97 "
            "--engine frontier --threads 2 --json",
        "reliability --file '" + narrow + "' --p 0.9 --engine tree --threads 2 --json",
        "reliability --file '" + complete +
            "' --p 0.9 --terminals 1,5,9 --site-p 0.97 --engine tree --threads 2 --json",
    };
    for (const std::string& arguments : cases) {
        SCOPED_TRACE(arguments);
        const Outcome alone = Run(arguments);
        ASSERT_EQ(alone.status, 0) << alone.err;
        const auto one = nlohmann::json::parse(alone.out);
        for (const int ranks : {2, 3}) {
            const Outcome shared =
                Run(arguments, "", nullptr, launch + std::to_string(ranks) + " ");
            ASSERT_EQ(shared.status, 0) << shared.err;
            const auto many = nlohmann::json::parse(shared.out);
            EXPECT_TRUE(many["exact"].get<bool>());
            // The values are compared to one part in 1e14 and not for equality, since the ranks
            // add the same terms in another order and the last bits may change.
            for (const char* field : {"reliability", "unreliability"})
                EXPECT_NEAR(many[field].get<double>(), one[field].get<double>(),
                            1e-14 * one[field].get<double>())
                    << field << " on " << ranks << " ranks";
            // The number of states must agree exactly. A state kept by two ranks, or lost on its
            // way between them, would change this count even where R still came out close.
            EXPECT_EQ(many["states"], one["states"]);
        }
    }
    // The count of connected spanning subgraphs, shared the same way, is the same number, and
    // the polynomial's counts (each process gathering the counts its states send to another's
    // and sending them there) are the same numbers, for all sites and for terminals.
    for (const auto& [count, field] :
         {std::pair{"polynomial --file '" + grid + "' --sum --threads 2 --json", "subgraphs"},
          std::pair{"polynomial --file '" + narrow + "' --threads 2 --json", "coefficients"},
          std::pair{"polynomial --file '" + narrow + "' --terminals 1,8,57 --threads 2 --json",
                    "coefficients"}}) {
        const Outcome counted = Run(count);
        ASSERT_EQ(counted.status, 0) << counted.err;
        for (const int ranks : {2, 3}) {
            const Outcome shared = Run(count, "", nullptr, launch + std::to_string(ranks) + " ");
            ASSERT_EQ(shared.status, 0) << shared.err;
            // These are counts, not rounded sums, so there is no tolerance: one graph counted
            // twice or left out is an error.
            EXPECT_EQ(nlohmann::json::parse(shared.out)[field],
                      nlohmann::json::parse(counted.out)[field])
                << count << " on " << ranks << " ranks";
        }
    }
    for (const auto& [arguments, memory] :
         {std::pair{cases[0], "10M"}, std::pair{cases[2], "1M"}}) {
        // The exact value comes from one process without a memory limit; the two ranks then run
        // the same arguments under the limit. The run exits 0, is marked as not exact, and its
        // bounds must enclose that value.
        const auto exact = nlohmann::json::parse(Run(arguments).out)["reliability"].get<double>();
        const Outcome tight = Run(arguments + " --memory " + memory, "", nullptr, launch + "2 ");
        ASSERT_EQ(tight.status, 0) << tight.err;
        const auto bounds = nlohmann::json::parse(tight.out);
        EXPECT_FALSE(bounds["exact"].get<bool>()) << arguments;
        EXPECT_LE(bounds["lower"].get<double>(), exact);
        EXPECT_GE(bounds["upper"].get<double>(), exact);
    }
}

// A decomposition the user gives: the tree engine along it gives the value auto gives, for
// all sites and for terminals; one that is not of the network is refused with the reason.
TEST_F(Cli, ReliabilityAlongAGivenTreeDecomposition)
{
    // A wheel: hub 1, rim 2-5; every bag holds the hub and one rim link.
    const std::string net = File("wheel.txt", "1 2\n1 3\n1 4\n1 5\n2 3\n3 4\n4 5\n5 2\n");
    // The "s" line declares 2 bags, at most 4 vertices in a bag, and 5 vertices in all; the last
    // line joins the two bags. Bag 1 covers the rim links 2-3 and 3-4, bag 2 covers 4-5 and 5-2,
    // and both contain the hub.
    const std::string td =
        File("wheel.td", "c the hub in every bag\ns td 2 4 5\nb 1 1 2 3 4\nb 2 1 2 4 5\n1 2\n");
    for (const std::string terminals : {"", " --terminals 2,4"}) {
        SCOPED_TRACE(terminals);
        const Outcome along = Run("reliability " + net + " --p 0.9 --json --decomposition " + td +
                                  terminals);
        const Outcome plain = Run("reliability " + net + " --p 0.9 --json" + terminals);
        ASSERT_EQ(along.status, 0) << along.err;
        const auto a = nlohmann::json::parse(along.out);
        const auto b = nlohmann::json::parse(plain.out);
        EXPECT_EQ(a["engine"], "tree");
        // The width of a decomposition is its largest bag less one, here 4 - 1 = 3. Together with
        // the engine's name it shows that the given bags were used.
        EXPECT_EQ(a["tree_width"], 3);
        EXPECT_NEAR(a["reliability"].get<double>(), b["reliability"].get<double>(), 1e-15);
        EXPECT_NEAR(a["unreliability"].get<double>(), b["unreliability"].get<double>(),
                    1e-14 * b["unreliability"].get<double>());
    }
    struct Refused {
        std::string text;
        std::string arguments;
        std::string message;
    };
    // In the first text bag 2 lacks vertex 2, so the link 5-2 lies in no bag. In the second it has
    // five vertices where four are declared. The third is the valid decomposition, refused because
    // the engine named does not work along one.
    const Refused refused[] = {
        {"s td 2 4 5\nb 1 1 2 3 4\nb 2 1 4 5\n1 2\n", "",
         "is not one of the network: no bag holds both ends of the link 5-2"},
        {"s td 2 4 5\nb 1 1 2 3 4\nb 2 1 2 4 5 3\n1 2\n", "",
         "line 3: bag 2 holds 5 vertices, more than the 4 the line 's td' declares"},
        {"s td 2 4 5\nb 1 1 2 3 4\nb 2 1 2 4 5\n1 2\n", " --engine frontier",
         "it takes --engine tree or auto, not 'frontier'"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text + r.arguments);
        const Outcome o = Run("reliability " + net + " --p 0.9 --decomposition " +
                              File("refused.td", r.text) + r.arguments);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(r.message), std::string::npos) << o.err;
    }
    // A file that does not exist is refused by name; going on without the decomposition would give
    // a result the user did not ask for.
    const Outcome missing = Run("reliability " + net + " --p 0.9 --decomposition nothere.td");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot read the decomposition 'nothere.td'"), std::string::npos);
}

}  // namespace
