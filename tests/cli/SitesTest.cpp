/*
 * Runs the command line on small networks whose reliability can be worked out by hand, and checks
 * how it treats terminals, failing sites and per-link tables. A test puts its input text into
 * files through File, passes the results inside a quoted argument string to Run, and judges the
 * status, out and err of the Outcome. Numeric answers are compared with a closed formula for the
 * ring, with a second engine or with counts done by hand. Refused input is expected to end with
 * status 2 and a message naming the culprit. The network texts are built afresh in each test, so
 * the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "support/CliRun.h"

namespace {

// A ring North-East-South-West with a second North-East link, and a site apart.
const std::string Ring = R"(graph [
  node [ id 1 label "North" avail 0.99 ]
  node [ id 2 label "East" avail 0.9 ]
  node [ id 3 label "South" avail 0.98 ]
  node [ id 4 label "West" ]
  node [ id 5 label "Lonely" avail 1 ]
  edge [ source 1 target 2 ]
  edge [ source 2 target 3 ]
  edge [ source 3 target 4 ]
  edge [ source 4 target 1 ]
  edge [ source 1 target 2 ]
]
)";

// North to South with every link at p: both ends work, then the East or the West path.
double NorthSouth(double p, double north, double east, double south, double west)
{
    // The doubled North-East link fails only if both copies fail: at p = 0.9 that is 0.1 * 0.1, so
    // the step works at 0.99. With East perfect and East-South at 0.9 the path works at 0.891.
    const double viaEast = (1 - (1 - p) * (1 - p)) * east * p;
    const double viaWest = p * west * p;
    // The two paths share no link and no inner site, so their failures multiply. With perfect
    // sites at 0.9: 1 - 0.109 * 0.19 = 0.97929. The end sites stand outside the bracket because
    // either one failing breaks both paths at once.
    return north * south * (1 - (1 - viaEast) * (1 - viaWest));
}

TEST_F(Cli, TwoTerminalReliabilityWithFailingSites)
{
    const std::string ring = File("ring.gml", Ring);
    struct Case {
        std::string options;
        double expected;
        // Whether the JSON must carry the key site_failures; it has to be absent when the options
        // leave the sites perfect.
        bool siteFailures;
    };
    // The comment line, the indentation and the repeated blanks are part of the test: the reader
    // has to skip or accept them.
    const std::string sites = File("sites.txt", "# site p\nEast 0.5\n  West   0.8\n");
    // The cases fix which source wins for a site. --site-p is the fallback: West has no avail and
    // takes 0.7, and the sites file overrides 0.99 for East and West only. A single terminal needs
    // no link, so its R is 1, or just its own 0.99 when sites may fail.
    const Case cases[] = {
        {"--terminals North,South", NorthSouth(0.9, 1, 1, 1, 1), false},
        {"--terminals ' North , South '", NorthSouth(0.9, 1, 1, 1, 1), false},
        {"--terminals North,South --site-p 0.99", NorthSouth(0.9, 0.99, 0.99, 0.99, 0.99), true},
        {"--terminals North,South --site-p-attribute avail --site-p 0.7",
         NorthSouth(0.9, 0.99, 0.9, 0.98, 0.7), true},
        {"--terminals North,South --site-p 0.99 --sites '" + sites + "'",
         NorthSouth(0.9, 0.99, 0.5, 0.99, 0.8), true},
        {"--terminals North", 1, false},
        {"--terminals North --site-p 0.99", 0.99, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        for (const std::string engine : {"auto", "frontier"}) {
            const Outcome o = Run("reliability '" + ring + "' -p 0.9 --json --engine " + engine +
                                  " " + c.options);
            // ASSERT rather than EXPECT: after a failed run the output may not be JSON, and
            // parsing it would throw and hide the message in err.
            ASSERT_EQ(o.status, 0) << o.err;
            const auto json = nlohmann::json::parse(o.out);
            EXPECT_NEAR(json["reliability"].get<double>(), c.expected, 1e-12);
            EXPECT_NEAR(json["unreliability"].get<double>(), 1 - c.expected, 1e-12);
            EXPECT_EQ(json["terminals"][0], "North");
            EXPECT_EQ(json.contains("site_failures"), c.siteFailures);
        }
        // The requirement lies 1e-6 below the true value, so the decision must be yes, seen as
        // status 0. std::to_string keeps six decimals and may round up by 5e-7 at most, which
        // still leaves the requirement below the expected value.
        const Outcome decided = Run("decide '" + ring + "' -p 0.9 --engine auto --requirement " +
                                    std::to_string(c.expected - 1e-6) + " " + c.options);
        EXPECT_EQ(decided.status, 0) << decided.out << decided.err;
    }
}

TEST_F(Cli, EstimatesAndAnalysesTakeTerminals)
{
    const std::string ring = File("ring.gml", Ring);
    const std::string options = " --terminals North,South --site-p 0.99";
    const double expected = NorthSouth(0.9, 0.99, 0.99, 0.99, 0.99);
    // K4 does not reduce: the samplers see all of it.
    const std::string k4 = File("k4.edges", "1 2\n1 3\n1 4\n2 3\n2 4\n3 4\n");
    const std::string k4options = " --terminals 1,2 --site-p 0.95";
    // The reference comes from the reliability command on the same network and options, so the
    // samplers are held against the program's own exact answer, not against a formula.
    const double exact = nlohmann::json::parse(
        Run("reliability '" + k4 + "' -p 0.9 --json" + k4options).out)["unreliability"];
    // The fixed seed makes the check repeatable: an interval can miss the true value by chance,
    // but a given seed gives the same draw on each run.
    for (const std::string sampler : {"turnip", "crude"}) {
        const auto estimate = nlohmann::json::parse(
            Run("estimate '" + k4 + "' -p 0.9 --json --sample-all --samples 20000 --seed 3 " +
                "--sampler " + sampler + k4options)
                .out);
        EXPECT_EQ(estimate["engine"], sampler);
        EXPECT_LE(estimate["unreliability_low"].get<double>(), exact);
        EXPECT_GE(estimate["unreliability_high"].get<double>(), exact);
    }

    const Outcome curve =
        Run("curve '" + ring + "' --from 0.9 --to 0.9 --points 1 --json" + options);
    ASSERT_EQ(curve.status, 0) << curve.err;
    EXPECT_NEAR(nlohmann::json::parse(curve.out)["points"][0]["reliability"].get<double>(),
                expected, 1e-12);
    // Lonely leaves the network as a whole disconnected, but North and South can reach each other,
    // so no such warning may appear once terminals are named.
    EXPECT_EQ(curve.err.find("not connected"), std::string::npos) << curve.err;

    const auto importance =
        nlohmann::json::parse(Run("importance '" + ring + "' -p 0.9 --json" + options).out);
    ASSERT_EQ(importance["sites"].size(), 5u);
    // A terminal matters most: R with it perfect, less R with it failed (0).
    EXPECT_NEAR(importance["sites"][0]["importance"].get<double>(), expected / 0.99, 1e-12);
    EXPECT_EQ(importance["sites"][4]["site"], "Lonely");
    // Lonely has no link and is no terminal, so R is the same whether it works or fails; the
    // difference is exactly 0, hence no tolerance.
    EXPECT_EQ(importance["sites"][4]["importance"], 0.0);

    const Outcome dot = Run("dot '" + ring + "' -p 0.9" + options);
    // Terminals are told apart by a double outline; West, not a terminal, must keep a bare label.
    EXPECT_NE(dot.out.find("[label=\"North\", peripheries=2]"), std::string::npos) << dot.out;
    EXPECT_NE(dot.out.find("[label=\"West\"]"), std::string::npos);
    EXPECT_EQ(dot.out.find("terminals"), std::string::npos);
}

TEST_F(Cli, TerminalsApartGiveZeroAndAreNamed)
{
    const std::string ring = File("ring.gml", Ring);
    const Outcome o = Run("reliability '" + ring + "' -p 0.9 --terminals North,Lonely,South");
    // Terminals that can never be joined are a valid question with the answer 0, not an error, so
    // the status stays 0.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(Field(o.out, "reliability"), 0.0);
    EXPECT_NE(o.out.find("the terminals lie in 2 parts: North, South | Lonely"), std::string::npos)
        << o.out;
}

TEST_F(Cli, PolynomialOfTheTerminals)
{
    // North to South: the East path (either North-East link, and East-South) or the West one.
    // Of the 3-link subsets, only those without East-South and one of the West links fail.
    const std::string ring = File("ring.gml", Ring);
    const Outcome o = Run("polynomial '" + ring + "' --terminals North,South -q");
    // Each row is a number of working links and how many subsets of that size join the terminals.
    // Of the ten 3-link subsets two fail, leaving 8. Weighting the counts at p = 0.9 gives 0.00243
    // + 0.05832 + 0.32805 + 0.59049 = 0.97929, the value NorthSouth gives with perfect sites.
    EXPECT_EQ(o.out, "0 0\n1 0\n2 3\n3 8\n4 5\n5 1\n") << o.err;
    // The sum of the counts: 3 + 8 + 5 + 1 = 17.
    EXPECT_EQ(Run("polynomial '" + ring + "' --terminals North,South --sum -q").out, "17\n");
    for (const char* sum : {"", " --sum"})
        EXPECT_EQ(Run("polynomial '" + ring + "' --terminals North,South --site-p 0.9" + sum).err,
                  "netrel-cli: the polynomial takes perfect sites: with sites that may fail, R "
                  "is not a polynomial in the links' p alone\n");
}

TEST_F(Cli, PairsListsTheLeastReliablePairFirst)
{
    const std::string ring = File("ring.gml", Ring);
    const auto json = nlohmann::json::parse(
        Run("pairs '" + ring + "' -p 0.9 --terminals North,South,East --site-p 0.99 --json").out);
    ASSERT_EQ(json["pairs"].size(), 3u);
    EXPECT_EQ(json["pairs"][0]["from"], "North");
    EXPECT_EQ(json["pairs"][0]["to"], "South");
    EXPECT_NEAR(json["pairs"][0]["reliability"].get<double>(),
                NorthSouth(0.9, 0.99, 0.99, 0.99, 0.99), 1e-12);
    // Comparing neighbours is enough to prove the whole list ascending; equal values are allowed.
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_LE(json["pairs"][i - 1]["reliability"].get<double>(),
                  json["pairs"][i]["reliability"].get<double>());
    // Every site by default; a site apart is 0 with each of the others.
    const Outcome csv = Run("pairs '" + ring + "' -p 0.9 --csv");
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "from,to,reliability,unreliability");
    // Five sites make 5 * 4 / 2 = 10 pairs, and the header is the eleventh line.
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 11);
    EXPECT_NE(csv.out.find("North,Lonely,0,1\n"), std::string::npos) << csv.out;
    const Outcome one = Run("pairs '" + ring + "' -p 0.9 --terminals North");
    EXPECT_EQ(one.status, 2);
    EXPECT_NE(one.err.find("pairs needs two sites or more"), std::string::npos);
}

TEST_F(Cli, LinkTablesSetLinksByNameOrByAvailability)
{
    const std::string ring = File("ring.gml", Ring);
    // North-East twice (both set), East-South by MTBF and MTTR, West-South in either order.
    const std::string table =
        File("links.csv",
             "from,to,mtbf,mttr\n# doubled link\nNorth,East,0.9\nEast,South,998,2\n"
             "\"South\",West,0.7\n");
    const Outcome o = Run("reliability '" + ring +
                          "' -p 0.9 --terminals North,South --json --links '" + table + "'");
    ASSERT_EQ(o.status, 0) << o.err;
    // Availability is MTBF / (MTBF + MTTR), here 998 / 1000. The row with a single number gives
    // the probability directly, and it applies to both North-East links.
    const double viaEast = (1 - 0.1 * 0.1) * (998.0 / 1000);
    // West-North is not in the table and keeps the 0.9 of -p; only South-West takes 0.7.
    const double viaWest = 0.9 * 0.7;
    EXPECT_NEAR(nlohmann::json::parse(o.out)["reliability"].get<double>(),
                1 - (1 - viaEast) * (1 - viaWest), 1e-12);
    // The factoring reads the same table on the same numbers.
    const std::string numbered = File("numbered.csv", "1,4,0.5\n");
    // Site 1's neighbours are the first two entries of --fo, 4 and 5, so the table's row 1,4 names
    // an existing link. That link is listed again from site 4's side.
    const std::string initial =
        "--kao 0,2,3,4,8,10 --fo 4,5,4,4,1,2,3,5,1,4 --p 0.9 --links '" + numbered + "'";
    EXPECT_EQ(Field(Run("reliability " + initial + " --engine factoring").out, "reliability"),
              Field(Run("reliability " + initial + " --engine auto").out, "reliability"));

    // From MTBF and MTTR edge attributes: a triangle at 0.999, 0.99 and 0.9.
    const std::string triangle =
        File("av.gml",
             "graph [ node [ id 1 label \"A\" ] node [ id 2 label \"B\" ] node [ id 3 "
             "label \"C\" ]\n edge [ source 1 target 2 mtbf 999 mttr 1 ]\n edge [ source 2 "
             "target 3 mtbf 99 mttr 1 ]\n edge [ source 3 target 1 mtbf 9 mttr 1 ] ]\n");
    const std::string repair = " --mtbf-attribute mtbf --mttr-attribute mttr";
    const double a = 0.999, b = 0.99, c = 0.9;
    // The triangle is connected when at least two links work. The three products each include the
    // case of all three working, so it is counted three times and two are taken off: 2.77911 -
    // 1.780218 = 0.998892.
    EXPECT_NEAR(Field(Run("reliability '" + triangle + "'" + repair).out, "reliability"),
                a * b + a * c + b * c - 2 * a * b * c, 1e-12);
    EXPECT_NE(Run("reliability '" + triangle + "' --mtbf-attribute mtbf").err.find("go together"),
              std::string::npos);

    const std::string wrong =
        File("wrong.csv", "North,East,0.9\nNorth,South,0.9\nAtlantis,East,0.9\n");
    const Outcome unmatched = Run("reliability '" + ring + "' -p 0.9 --links '" + wrong + "'");
    EXPECT_EQ(unmatched.status, 2);
    EXPECT_NE(unmatched.err.find("no link between the sites of line 2 (North-South), line 3 "
                                 "(Atlantis-East)"),
              std::string::npos)
        << unmatched.err;
    // With MTBF and MTTR both 0 the availability would be 0 / 0.
    const std::string zero = File("zero.csv", "North,East,0,0\n");
    EXPECT_NE(Run("reliability '" + ring + "' -p 0.9 --links '" + zero + "'")
                  .err.find("must be numbers, 0 or more, not both 0"),
              std::string::npos);
    // The table is the bad one from above, yet the complaint must be about the option itself.
    EXPECT_NE(Run("curve '" + ring + "' --links '" + zero + "'").err.find("--links does nothing"),
              std::string::npos);
}

TEST_F(Cli, RefusesBadTerminalsAndSites)
{
    const std::string ring = File("ring.gml", Ring);
    const std::string edges = File("k4.edges", "1 2\n1 3\n1 4\n2 3\n2 4\n3 4\n");
    const std::string unknown = File("unknown.txt", "Nowhere 0.5\n");
    const std::string bad = File("bad.txt", "East 1.5\n");
    struct Case {
        std::string arguments;
        std::string message;
    };
    // Several cases differ from accepted ones by a single option. avail fails here for West
    // because no --site-p stands in for the missing value, and decide is refused because no
    // --engine auto is given. The nan case matters since NaN compares false with both bounds, so a
    // test for below 0 or above 1 would let it pass.
    const Case cases[] = {
        {"reliability '" + ring + "' -p 0.9 --terminals North,Atlantis",
         "--terminals: 'Atlantis' is not a site of the network"},
        {"reliability '" + ring + "' -p 0.9 --terminals ' , '", "--terminals names no site"},
        {"reliability '" + ring + "' -p 0.9 --site-p 1.5",
         "--site-p must be a probability from 0 to 1"},
        {"reliability '" + ring + "' -p 0.9 --site-p nan",
         "--site-p must be a probability from 0 to 1"},
        {"reliability '" + ring + "' -p 0.9 --sites '" + unknown + "'",
         "line 1: 'Nowhere' is not a site of the network"},
        {"reliability '" + ring + "' -p 0.9 --sites '" + bad + "'",
         "line 1: '1.5' is not a reliability from 0 to 1"},
        {"reliability '" + ring + "' -p 0.9 --site-p-attribute avail",
         "site West has no node attribute 'avail'"},
        {"reliability '" + ring + "' -p 0.9 --site-p-attribute colour",
         "no node attribute 'colour'"},
        {"reliability '" + edges + "' -p 0.9 --site-p-attribute avail",
         "--site-p-attribute applies to GML, GraphML and Pajek files"},
        {"decide '" + ring + "' -p 0.9 --requirement 0.5 --terminals North,South",
         "the factoring decision is all-terminal"},
        {"reliability '" + ring + "' -p 0.9 --engine factoring --site-p 0.9",
         "the factoring decision is all-terminal"},
        {"reliability '" + edges + "' -p 0.9 --engine subset --site-p 0.9",
         "the subset engine takes perfect sites only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome o = Run(c.arguments);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

}  // namespace
