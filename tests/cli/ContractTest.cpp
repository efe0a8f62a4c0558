// One contract for every command: JSON with the same names, --quiet, refusals of bad
// probabilities, status 3 on a stop, several files, every format, and help that helps.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/CliRun.h"

namespace {

// The options of a row must contain -p 0.9, --requirement 0.9 or --points 3 word for word, because
// the refusal check makes its bad probability by replacing one of them. A row with none of these
// would run unchanged and fail that check.
struct Command {
    std::string name;
    // May hold {page} or {candidates}, which the test replaces with the path of a file it writes
    // first.
    std::string options;      // what it needs beside the network
    bool json;                // prints JSON with --json
    bool batch;               // takes several files
    // Compared with the whole output, newline included. When it is empty only that comparison is
    // skipped: status 0 and a silent stderr are still required.
    std::string quietAnswer;  // the one line --quiet prints on the triangle, or "" for tables
};

const std::vector<Command> Commands = {
    {"reliability", "-p 0.9", true, true, "0.972"},
    {"decide", "-p 0.9 --requirement 0.9", true, false, "Yes"},
    {"decide", "-p 0.9 --requirement 0.9 --engine auto", true, false, "Yes"},
    {"estimate", "-p 0.9 --sample-all --samples 2560 --seed 1", true, false, ""},
    {"curve", "--points 3", true, false, ""},
    {"threshold", "--requirement 0.9", true, true, ""},  // its p: below
    {"importance", "-p 0.9", true, true, ""},
    {"dot", "-p 0.9 --importance", false, false, ""},
    {"report", "-p 0.9 -o {page}", true, false, "0.972"},
    {"cuts", "-p 0.9", true, false, ""},
    {"augment", "-p 0.9 --candidates {candidates}", true, false, ""},
};

TEST_F(Cli, EveryCommandKeepsOneContract)
{
    const std::string tri = File("tri.txt", "1 2\n2 3\n3 1\n");
    // The triangle reaches 0.9 where 3p^2 - 2p^3 = 0.9, at p = 0.80419989434090828: quiet,
    // threshold prints the p it found, at most 1e-9 above.
    const Outcome threshold = Run("threshold --requirement 0.9 " + tri + " --quiet");
    // Must come before the next check: on empty output size() - 1 wraps round to npos, which is
    // also what find returns, so the one-line check would pass. std::stod would then throw.
    ASSERT_FALSE(threshold.out.empty());
    EXPECT_EQ(threshold.out.find('\n'), threshold.out.size() - 1);  // one line
    const double p = std::stod(threshold.out);
    // The error may lie on one side only: a p below the root would miss the requirement, so the
    // lower bound has no tolerance.
    EXPECT_GE(p, 0.80419989434090828);
    EXPECT_LE(p, 0.80419989434090828 + 1e-9);
    // Used only for the timeout runs, which count on no command finishing this grid within 0.3
    // seconds.
    const std::string grid = File("grid.edges", GridEdgeList(13));
    for (const Command& c : Commands) {
        SCOPED_TRACE(c.name + " " + c.options);
        std::string command = c.name + " " + c.options;
        // The placeholders are filled in before the first run, since every run below builds on
        // this string. The 6 here and the 12 below are the lengths of the placeholders, braces
        // included.
        if (const std::size_t at = command.find("{page}"); at != std::string::npos)
            command.replace(at, 6, File("report.html", ""));
        if (const std::size_t at = command.find("{candidates}"); at != std::string::npos)
            command.replace(at, 12, File("candidates.csv", "1,3\n"));
        // A failed ASSERT in this block leaves the whole test, so the commands after this one are
        // not tried. It stands before the parse, which throws on text that is not JSON.
        if (c.json) {
            const Outcome o = Run(command + " " + tri + " --json");
            ASSERT_EQ(o.status, 0) << o.err;
            const auto json = nlohmann::json::parse(o.out);
            EXPECT_EQ(json["file"], tri);
            for (const char* field : {"engine", "exact", "seconds", "interrupted"})
                EXPECT_TRUE(json.contains(field)) << field << " in " << o.out;
            EXPECT_FALSE(json["interrupted"].get<bool>());
        }
        const Outcome quiet = Run(command + " " + tri + " --quiet");
        EXPECT_EQ(quiet.status, 0) << quiet.err;
        if (!c.quietAnswer.empty()) {
            EXPECT_EQ(quiet.out, c.quietAnswer + "\n");
        }
        EXPECT_EQ(quiet.err, "");
        // A bad probability names its option.
        std::string bad = command;
        // Only the first match is replaced, so a single option is bad: "decide -p 0.9
        // --requirement 0.9" becomes "decide -p 1.5 --requirement 0.9". The order of the list
        // therefore decides which option is tested when a command has two.
        for (const char* p : {"-p 0.9", "--requirement 0.9", "--points 3"})
            if (const std::size_t at = bad.find(p); at != std::string::npos) {
                // A number of points is no probability, so for curve the whole option gives way to
                // an end of the range: "curve --points 3" becomes "curve --to 1.5". std::string(p,
                // 3) takes the first three characters, which tell -p from --requirement.
                bad.replace(at, std::string(p).size(),
                            std::string(p) == "--points 3" ? "--to 1.5"
                            : std::string(p, 3) == "-p "   ? "-p 1.5"
                                                           : "--requirement 1.5");
                break;
            }
        const Outcome refused = Run(bad + " " + tri);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find("must be a probability from 0 to 1"), std::string::npos)
            << refused.err;
        // A stop is status 3.
        {
            // Names the engine for reliability so that the stop does not depend on what the
            // automatic choice would pick for the grid.
            const std::string engine = c.name == "reliability" ? " --engine frontier" : "";
            const Outcome stopped =
                Run(command + engine + " " + grid + " --timeout 0.3" + (c.json ? " --json" : ""));
            EXPECT_EQ(stopped.status, 3) << stopped.out << stopped.err;
            // The status check above does not end the test when it fails, so the status is tested
            // again here: the output of a run that ended otherwise may not parse.
            if (c.json && stopped.status == 3) {
                EXPECT_TRUE(nlohmann::json::parse(stopped.out)["interrupted"].get<bool>());
            }
        }
        // A second file: one row each, or a refusal.
        const Outcome two = Run(command + " " + tri + " " + tri + (c.json ? " --json" : ""));
        // The same path is given twice on purpose: a repeated file still counts as a second one,
        // both for the rows and for the refusal.
        if (c.batch) {
            EXPECT_EQ(two.status, 0) << two.err;
            if (c.json) {
                EXPECT_GE(nlohmann::json::parse(two.out)["files"].size(), 2u);
            }
        } else {
            EXPECT_EQ(two.status, 2);
            EXPECT_NE(two.err.find("takes one network"), std::string::npos) << two.err;
        }
    }
}

TEST_F(Cli, BatchRowsKeepGoingPastAFailure)
{
    const std::string tri = File("tri.txt", "1 2\n2 3\n3 1\n");
    // The third column is the link's own reliability, and 7 is out of range. The bad file stands
    // between two good ones, so the last row shows that the batch went on after it.
    const std::string bad = File("bad.txt", "1 2 7\n");
    const Outcome o = Run("reliability -p 0.9 --csv " + tri + " " + bad + " " + tri);
    // One failed file decides the status of the whole batch, though the other two rows hold
    // answers.
    EXPECT_EQ(o.status, 2);
    std::vector<std::string> lines;
    // Keeps only text that ends in a newline; an unfinished last line would be dropped. The four
    // lines expected below are the header and one finished row for each of the three files.
    for (std::size_t at = 0, end; (end = o.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(o.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u) << o.out;
    EXPECT_EQ(lines[0],
              "file,sites,links,parts,bridges,reliability,unreliability,lower,upper,nines,"
              "downtime_minutes_per_year,engine,seconds,interrupted,notes,error");
    // After the file come 3 sites, 3 links, 1 part, 0 bridges and the reliability. The closing
    // comma makes the match exact: 0.9720000000000001 would fail.
    EXPECT_TRUE(lines[1].starts_with(tri + ",3,3,1,0,0.972,")) << lines[1];
    // The error is part of the row on standard output, so a reader of the CSV sees which file
    // failed and at which of its lines.
    EXPECT_NE(lines[2].find("line 1: reliability 7 lies outside 0 to 1"), std::string::npos)
        << lines[2];
    EXPECT_TRUE(lines[3].starts_with(tri + ",3,3,1,0,0.972,")) << lines[3];
}

TEST_F(Cli, EveryCommandReadsEveryFormat)
{
    // The same triangle as GML, GraphML, Pajek and an edge list, named or on standard input.
    const std::vector<std::string> triangles = {
        "graph [ node [ id 1 ] node [ id 2 ] node [ id 3 ] edge [ source 1 target 2 ] "
        "edge [ source 2 target 3 ] edge [ source 3 target 1 ] ]\n",
        "<?xml version=\"1.0\"?>\n<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">"
        "<graph edgedefault=\"undirected\"><node id=\"a\"/><node id=\"b\"/><node id=\"c\"/>"
        "<edge source=\"a\" target=\"b\"/><edge source=\"b\" target=\"c\"/>"
        "<edge source=\"c\" target=\"a\"/></graph></graphml>\n",
        "*Vertices 3\n*Edges\n1 2\n2 3\n3 1\n",
        "# a triangle\n1 2\n2 3\n3 1\n",
    };
    // All four contents get the same file name and no option names a format, so the format has to
    // be told from the content itself.
    for (const std::string& content : triangles) {
        SCOPED_TRACE(content.substr(0, 20));
        const std::string file = File("net.data", content);
        // The requirement of 0.97 lies just under the triangle's 0.972. If a format lost one link,
        // the path left would have 0.9 * 0.9 = 0.81 and decide would no longer end with status 0.
        for (const std::string command :
             {"decide -p 0.9 --requirement 0.97", "reliability -p 0.9 --engine factoring",
              "reliability -p 0.9"}) {
            const Outcome named = Run(command + " " + file);
            EXPECT_EQ(named.status, 0) << command << ": " << named.err;
            const Outcome piped = Run(command + " --file -", content);
            EXPECT_EQ(piped.status, 0) << command << ": " << piped.err;
        }
        const Outcome check = Run("check " + file);
        EXPECT_EQ(check.out, "well formed: 3 vertices, 3 edges\n") << check.err;
    }
    // What the factoring cannot hold, it says, and points to the engine that can.
    const std::string doubled = File("doubled.gml",
                                     "graph [ node [ id 1 ] node [ id 2 ] "
                                     "edge [ source 1 target 2 ] "
                                     "edge [ source 1 target 2 ] ]\n");
    // Two parallel links would give 1 - 0.1 * 0.1 = 0.99, well above 0.9, so status 2 here is the
    // refusal of the doubled link and not an answer about the requirement.
    const Outcome o = Run("decide -p 0.9 --requirement 0.9 " + doubled);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("parallel links: --engine auto takes it"), std::string::npos) << o.err;
}

TEST_F(Cli, SitesThatShareANameStayApart)
{
    // The second "None" cannot become "None#2", because site 3 already bears that label; it has to
    // move on to "None#3".
    const std::string gml = File("zoo.gml", R"(graph [
  node [ id 0 label "None" ] node [ id 1 label "None" ] node [ id 2 label "Hub" ]
  node [ id 3 label "None#2" ]
  edge [ source 0 target 2 ] edge [ source 1 target 2 ] edge [ source 3 target 2 ]
])");
    const Outcome o = Run("importance -p 0.9 --json " + gml);
    ASSERT_EQ(o.status, 0) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    std::vector<std::string> names;
    for (const auto& edge : json["edges"]) {
        // An edge may be printed from either end. Putting Hub last and sorting afterwards makes
        // the comparison independent of direction and order. '#' sorts before '-', so "None-Hub"
        // comes last.
        std::string from = edge["from"], to = edge["to"];
        if (to != "Hub")
            std::swap(from, to);
        names.push_back(from + "-" + to);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"None#2-Hub", "None#3-Hub", "None-Hub"}));
    EXPECT_NE(json["notes"][0].get<std::string>().find("site names repeat: None (2 sites)"),
              std::string::npos)
        << o.out;
    const Outcome dot = Run("dot -p 0.9 " + gml);
    // The drawing numbers sites from 1 in file order, so the site with id 1 is 2 and Hub, with id
    // 2, is 3.
    EXPECT_NE(dot.out.find("  2 [label=\"None#3\"];"), std::string::npos) << dot.out;
    EXPECT_NE(dot.out.find("  2 -- 3"), std::string::npos) << dot.out;
}

TEST_F(Cli, AnalysesOfANetworkApartSayWhy)
{
    const std::string apart = File("apart.txt", "1 2\n3 4\n");
    for (const std::string command : {"importance -p 0.9", "curve --points 2"}) {
        // A reliability of 0 is a valid answer, so the status stays 0 and the explanation goes to
        // stderr.
        const Outcome o = Run(command + " " + apart);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.err.find("the network is not connected (2 parts): its reliability is 0; "
                             "--component largest"),
                  std::string::npos)
            << command << ": " << o.err;
    }
}

TEST_F(Cli, NoOptionDoesNothing)
{
    // The 0.3 is the first link's own reliability; the curve run without -p below needs it to
    // bring out the note that it is replaced.
    const std::string tri = File("tri.txt", "1 2 0.3\n2 3\n3 1\n");
    // Curve runs through values of p and threshold searches for one, so a given p has nothing to
    // set and is refused rather than ignored.
    for (const std::string command : {"curve", "threshold --requirement 0.9"}) {
        const Outcome o = Run(command + " -p 0.9 " + tri);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("--p does nothing for"), std::string::npos) << o.err;
    }
    const Outcome own = Run("curve --points 2 " + tri);
    EXPECT_NE(own.err.find("the file's own link reliabilities are replaced"), std::string::npos)
        << own.err;
    // The analyses have one way to compute: they take no --engine.
    for (const std::string command :
         {"curve", "threshold --requirement 0.9", "importance -p 0.9"}) {
        const Outcome o = Run(command + " --engine subset " + tri);
        EXPECT_EQ(o.status, 2) << command;
        EXPECT_NE(o.err.find("--engine"), std::string::npos) << o.err;
    }
}

TEST_F(Cli, PolynomialPrintsEveryCountExactly)
{
    // The 4-cycle with a chord: 5 links, connected spanning subgraphs of 3, 4 and 5 links.
    const std::string net = File("net.txt", "1 2\n2 3\n3 4\n4 1\n1 3\n");
    const Outcome text = Run("polynomial " + net);
    EXPECT_EQ(text.status, 0) << text.err;
    // Each line is a number of links and its count. Of the 10 ways to take 3 links, the 2
    // triangles beside the chord leave a site out, so 8 remain; any 4 links connect the four
    // sites, 5 ways; all 5 links, 1 way. The sum is 14.
    EXPECT_EQ(text.out, "0 0\n1 0\n2 0\n3 8\n4 5\n5 1\n");
    const Outcome json = Run("polynomial -j " + net);
    EXPECT_EQ(json.status, 0);
    const auto object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["links"], 5);
    // The place in the array is the number of links. The counts are strings, since a reader that
    // holds numbers as doubles would round large ones above 2^53.
    EXPECT_EQ(object["coefficients"], nlohmann::json({"0", "0", "0", "8", "5", "1"}));
    EXPECT_FALSE(object.contains("p"));
    const Outcome withP = Run("polynomial -p 0.9 " + net);
    EXPECT_EQ(withP.status, 2);
    EXPECT_NE(withP.err.find("--p does nothing for polynomial"), std::string::npos) << withP.err;
    // The sum alone, by its own sweep or, with terminals, from the polynomial: 1 and 3 are
    // joined by the chord (16 subsets) or else by a path round (7 of the other 16).
    EXPECT_EQ(Run("polynomial --sum -q " + net).out, "14\n");
    // The 7: without the chord, the paths 1-2-3 and 1-4-3 each fail in 3 of their 4 states, so 16
    // - 3 * 3 subsets still join 1 and 3. With the chord's 16 that makes 23.
    const auto sum = nlohmann::json::parse(Run("polynomial --sum -j --terminals 1,3 " + net).out);
    EXPECT_EQ(sum["subgraphs"], "23");
    EXPECT_EQ(sum["links"], 5);
}

TEST_F(Cli, ReliabilityAsNinesAndDowntime)
{
    // The triangle at 0.999: 1 - R = 2.998e-6, 5.5 nines, 1.577 minutes a year.
    const std::string tri = File("tri.txt", "1 2\n2 3\n3 1\n");
    for (const std::string command :
         {"reliability", "estimate", "decide --requirement 0.99 --engine auto",
          "decide --requirement 0.99"}) {
        const Outcome json = Run(command + " -p 0.999 -j " + tri);
        EXPECT_EQ(json.status, 0) << command << "\n" << json.err;
        const auto object = nlohmann::json::parse(json.out);
        EXPECT_EQ(object["nines"], 5.5) << command;
        // 525960 is 365.25 days of 1440 minutes. The tolerance of 1e-9 minutes is about 2e-15 in 1
        // - R, far too tight for a sampled value to pass by luck.
        EXPECT_NEAR(object["downtime_minutes_per_year"].get<double>(), 525960 * 2.998e-6, 1e-9);
        const Outcome plain = Run(command + " -p 0.999 " + tri);
        // JSON carries both fields without being asked, while the text output shows them only with
        // --nines.
        EXPECT_EQ(plain.out.find("nines"), std::string::npos) << plain.out;
        const Outcome nines = Run(command + " -p 0.999 --nines " + tri);
        EXPECT_NE(nines.out.find("nines: 5.5\n"), std::string::npos) << nines.out;
        EXPECT_NE(nines.out.find("downtime_minutes_per_year: 1.57"), std::string::npos)
            << nines.out;
    }
}

TEST_F(Cli, TablesOfReliabilitiesGainNinesAndDowntime)
{
    const std::string tri = File("tri.txt", "1 2\n2 3\n3 1\n");
    const auto curve =
        nlohmann::json::parse(Run("curve --from 0.999 --to 1 --points 2 -j " + tri).out);
    EXPECT_EQ(curve["points"][0]["nines"], 5.5);
    // With 1 - R = 0 the number of nines is infinite, which JSON cannot write as a number, so the
    // field is null while the downtime is plainly 0.
    EXPECT_TRUE(curve["points"][1]["nines"].is_null());  // R = 1
    EXPECT_EQ(curve["points"][1]["downtime_minutes_per_year"], 0.0);
    // Sites 1 and 2: the direct link, or the two others: 1 - R = 0.001 * (1 - 0.999^2).
    const auto pairs = nlohmann::json::parse(Run("pairs -p 0.999 -j --terminals 1,2 " + tri).out);
    // This value tells the two roundings apart: to the nearest tenth it would be 5.7. The 5.52 of
    // the triangle gives 5.5 either way.
    EXPECT_EQ(pairs["pairs"][0]["nines"], 5.6);  // -log10(1.999e-6) = 5.699, rounded down
    const Outcome csv = Run("pairs -p 0.999 --csv --nines --terminals 1,2 " + tri);
    EXPECT_NE(csv.out.find("unreliability,nines,downtime_minutes_per_year\n1,2,"),
              std::string::npos)
        << csv.out;
    const auto threshold =
        nlohmann::json::parse(Run("threshold --requirement 0.99999 -j " + tri).out);
    // Holds only because threshold returns a p on the upper side: with R a hair under 0.99999,
    // rounding down would give 4.9.
    EXPECT_GE(threshold["nines"].get<double>(), 5.0);
}

TEST_F(Cli, EngineChoicesComeFromTheListOfEngines)
{
    const std::string tri = File("tri.txt", "1 2\n2 3\n3 1\n");
    for (const std::string name : {"auto", "frontier", "subset", "factoring"}) {
        const Outcome o = Run("reliability -p 0.9 --engine " + name + " " + tri);
        EXPECT_EQ(o.status, 0) << name << "\n" << o.err;
        EXPECT_NEAR(Field(o.out, "reliability"), 0.972, 1e-12) << name;
    }
    const Outcome wrong = Run("reliability -p 0.9 --engine sweep " + tri);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find(
                  "--engine must be auto, frontier, tree, subset or factoring, not 'sweep'"),
              std::string::npos)
        << wrong.err;
    // The list in the message depends on the command: decide can also answer by sampling, so it
    // offers estimate as well.
    const Outcome deciding = Run("decide -p 0.9 --requirement 0.9 --engine sweep " + tri);
    EXPECT_NE(deciding.err.find("auto, frontier, tree, subset, factoring or estimate"),
              std::string::npos)
        << deciding.err;
    const Outcome help = Run("reliability --help");
    EXPECT_NE(help.out.find("factoring (the decision's factoring recursion"), std::string::npos)
        << help.out;
}

TEST_F(Cli, CountsAndHelpTellTheirRanges)
{
    const std::string tri = File("tri.txt", "1 2\n2 3\n3 1\n");
    const std::string grid = File("grid.edges", GridEdgeList(5));
    // 3000000000 is more than a signed 32-bit integer holds (2147483647), so the count has to be
    // read into a wider type. Status 2 would mean that it was refused.
    const Outcome many =
        Run("estimate -p 0.9 --sample-all --samples 3000000000 --timeout 0.5 " + grid);
    EXPECT_EQ(many.status, 3) << many.err;  // accepted, and stopped by the timeout
    EXPECT_EQ(Run("estimate -p 0.9 --samples 0 " + tri).status, 2);
    const Outcome help = Run("estimate --help");
    EXPECT_NE(help.out.find("--samples 1-10^15"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("-p,--p PROBABILITY"), std::string::npos);
    EXPECT_NE(help.out.find("Example:"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status: 0"), std::string::npos);
    EXPECT_EQ(Run("--version").out, Run("version").out);
    EXPECT_TRUE(Run("--version").out.starts_with("netrel-cli "));
    // Compared whole, so nothing else may be printed to stderr, not even the usage text.
    EXPECT_EQ(Run("relability " + tri).err,
              "netrel-cli: unknown command 'relability'; did you mean 'reliability'?\n");
    EXPECT_NE(Run("reliability -p 0.9 --timout 3 " + tri).err.find("did you mean '--timeout'?"),
              std::string::npos);
}

TEST_F(Cli, UnknownAnswersSayWhy)
{
    const std::string grid = File("grid.edges", GridEdgeList(7));
    // The 7 x 7 grid at 0.9 has R = 0.9301434393241946, inside the interval 20K leaves.
    const Outcome o =
        Run("decide --engine frontier -p 0.9 --requirement 0.93 --memory 20K " + grid);
    // R is only 0.00014 above the requirement, so an interval around R that reaches that far down
    // cannot settle the question. A memory limit ends in status 3 just as a timeout does.
    ASSERT_EQ(o.status, 3) << o.out << o.err;
    EXPECT_NE(o.out.find("Unknown: the memory limit (--memory) left the interval below"),
              std::string::npos)
        << o.out;
}

TEST_F(Cli, ASmallNetworkLoadsNeitherQtNorMpi)
{
    // The dynamic loader lists every library it opens: the plot's Qt and MPI stay out
    // unless a command needs them.
    const std::string tri = File("tri.txt", "1 2\n2 3\n3 1\n");
    // The last argument goes in front of the command as an environment setting; LD_DEBUG=libs
    // makes the loader write its library searches to stderr, where the checks look.
    const Outcome o = Run("reliability -p 0.9 " + tri, "", nullptr, "LD_DEBUG=libs ");
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.err.find("libQt6"), std::string::npos);
    EXPECT_EQ(o.err.find("libmpi"), std::string::npos);
    // The counterpart that gives the checks above their meaning: it shows that the loader's report
    // does reach stderr. Without it, they would also pass on an empty report.
    const Outcome plot =
        Run("curve --points 3 -o " + File("c.svg", "") + " " + tri, "", nullptr, "LD_DEBUG=libs ");
    ASSERT_EQ(plot.status, 0);
    EXPECT_NE(plot.err.find("libQt6Charts"), std::string::npos);
}

}  // namespace
