#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/CliRun.h"

namespace {

using Json = nlohmann::json;

// A square Paris-Lyon-Nice-Lille with a spur to Brest from Lille.
const std::string Spur = R"(graph [
  node [ id 1 label "Paris" ]
  node [ id 2 label "Lyon" ]
  node [ id 3 label "Nice" ]
  node [ id 4 label "Lille" ]
  node [ id 5 label "Brest" ]
  edge [ source 1 target 2 ]
  edge [ source 2 target 3 ]
  edge [ source 3 target 4 ]
  edge [ source 4 target 1 ]
  edge [ source 4 target 5 ]
]
)";

TEST_F(Cli, CutsNameWhatTheyCutOffAndTheirShare)
{
    const std::string spur = File("spur.gml", Spur);
    const Outcome o = Run("cuts '" + spur + "' -p 0.99 --json");
    ASSERT_EQ(o.status, 0) << o.err;
    const Json json = Json::parse(o.out);
    ASSERT_EQ(json["cuts"].size(), 7u);  // the spur, then the square's six pairs
    EXPECT_EQ(json["smallest"], 1);
    EXPECT_EQ(json["max_size"], 2);
    const Json& spurCut = json["cuts"][0];
    EXPECT_EQ(spurCut["links"], Json::parse(R"([["Lille", "Brest"]])"));
    EXPECT_EQ(spurCut["cuts_off"], Json::parse(R"(["Brest"])"));
    EXPECT_NEAR(spurCut["probability"].get<double>(), 0.01, 1e-15);
    const double u =
        Json::parse(Run("reliability '" + spur + "' -p 0.99 --json").out)["unreliability"];
    EXPECT_NEAR(json["unreliability"].get<double>(), u, 1e-15);
    EXPECT_NEAR(spurCut["share"].get<double>(), 0.01 / u, 1e-12);
    // Two links of the square that cut off one of its sites, or two sites a side.
    for (std::size_t k = 1; k < 7; ++k) {
        EXPECT_EQ(json["cuts"][k]["size"], 2);
        EXPECT_LE(json["cuts"][k]["cuts_off"].size(), 3u);
    }

    // Paris and Nice apart: the spur is no cut; Lille can fail and is one of a single site.
    const Json terminals = Json::parse(
        Run("cuts '" + spur + "' -p 0.99 --terminals Paris,Nice --site-p 0.999 --json --max-size 2")
            .out);
    bool lille = false;
    for (const Json& cut : terminals["cuts"]) {
        EXPECT_NE(cut["links"], Json::parse(R"([["Lille", "Brest"]])"));
        lille = lille || (cut["size"] == 1 && cut["sites"] == Json::parse(R"(["Lille"])"));
    }
    EXPECT_FALSE(lille);                         // Lille alone leaves Paris-Lyon-Nice
    EXPECT_EQ(terminals["cuts"][0]["size"], 1);  // a terminal that can fail

    // Text and CSV rows, --top, and the errors.
    const Outcome csv = Run("cuts '" + spur + "' -p 0.99 --csv --top 1");
    EXPECT_EQ(csv.out, "size,probability,share,links,sites,cuts_off\n1,0.010000000000000009," +
                           spurCut["share"].dump() + ",Lille -- Brest,,Brest\n")
        << csv.out;
    const Outcome bad = Run("cuts '" + spur + "' -p 0.99 --max-size 0");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--max-size must be a whole number from 1 to 1000"), std::string::npos);
}

TEST_F(Cli, AugmentRowsAreTheReliabilityWithTheLinkAdded)
{
    const std::string spur = File("spur.gml", Spur);
    const Outcome o = Run("augment '" + spur + "' -p 0.99 --json");
    ASSERT_EQ(o.status, 0) << o.err;
    const Json json = Json::parse(o.out);
    ASSERT_EQ(json["candidates"].size(), 5u);  // 10 pairs, 5 linked
    for (const Json& row : json["candidates"]) {
        // The network with that link, from an edge list of the same sites.
        std::string withLink = Spur.substr(0, Spur.rfind(']'));
        const std::vector<std::string> names = {"Paris", "Lyon", "Nice", "Lille", "Brest"};
        const auto id = [&](const Json& name) {
            return std::to_string(std::find(names.begin(), names.end(), name) - names.begin() + 1);
        };
        withLink += "  edge [ source " + id(row["from"]) + " target " + id(row["to"]) + " ]\n]\n";
        const std::string file = File("with.gml", withLink);
        const Json reliability = Json::parse(Run("reliability '" + file + "' -p 0.99 --json").out);
        EXPECT_NEAR(row["reliability"].get<double>(), reliability["reliability"].get<double>(),
                    1e-12);
        EXPECT_NEAR(row["unreliability"].get<double>(), reliability["unreliability"].get<double>(),
                    1e-12 * reliability["unreliability"].get<double>());
    }
    EXPECT_EQ(json["candidates"][0]["to"], "Brest");  // a second way to the spur gains most

    // The fewest links to a requirement, greedily.
    const Json plan =
        Json::parse(Run("augment '" + spur + "' -p 0.99 --requirement 0.9995 --json").out);
    EXPECT_TRUE(plan["reached"]);
    ASSERT_FALSE(plan["added"].empty());
    EXPECT_GE(plan["added"].back()["reliability"].get<double>(), 0.9995);
}

TEST_F(Cli, AugmentCandidateTables)
{
    const std::string spur = File("spur.gml", Spur);
    // A cheap small gain per cost beats a dear large one.
    const std::string costed = File("plans.csv",
                                    "from,to,p,cost\nBrest,Paris,0.99,100\n"
                                    "Lyon,Lille,0.99,1\n");
    const Json json =
        Json::parse(Run("augment '" + spur + "' -p 0.99 --candidates '" + costed + "' --json").out);
    ASSERT_EQ(json["candidates"].size(), 2u);
    EXPECT_EQ(json["candidates"][0]["from"], "Lyon");
    EXPECT_GT(json["candidates"][1]["gain"].get<double>(),
              json["candidates"][0]["gain"].get<double>());
    struct Case {
        const char* table;
        const char* message;
    };
    const Case cases[] = {
        {"Brest,Rome\n", "line 1: 'Rome' is not a site of the network"},
        {"Brest,Brest,0.9\n", "line 1: a link joins two sites, not 'Brest' to itself"},
        {"Brest,Paris,1.5\n", "line 1: '1.5' is not a reliability from 0 to 1"},
        {"Brest,Paris,0.9,-2\n", "line 1: '-2' is not a cost: give a number above 0"},
        {"# nothing\n", "no candidate links"},
    };
    for (const Case& c : cases) {
        const Outcome o =
            Run("augment '" + spur + "' -p 0.99 --candidates '" + File("c.csv", c.table) + "'");
        EXPECT_EQ(o.status, 2) << c.table;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
    // Links of several reliabilities and no --new-p: a candidate without p is refused.
    const std::string links = File("links.csv", "Paris,Lyon,0.9\n");
    const Outcome noP = Run("augment '" + spur + "' -p 0.99 --links '" + links + "'");
    EXPECT_EQ(noP.status, 2);
    EXPECT_NE(noP.err.find("give the new links' p with --new-p"), std::string::npos) << noP.err;
    // A path of 1,500 sites leaves 1,122,751 pairs unlinked: too many to list and try.
    std::string path;
    for (int x = 1; x < 1500; ++x)
        path += std::to_string(x) + " " + std::to_string(x + 1) + "\n";
    const Outcome many = Run("augment '" + File("path.edges", path) + "' -p 0.99");
    EXPECT_EQ(many.status, 2);
    EXPECT_NE(many.err.find("1122751 pairs of sites have no link, too many to try each"),
              std::string::npos)
        << many.err;
}

}  // namespace
