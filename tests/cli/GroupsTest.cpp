#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/CliRun.h"

namespace {

// A ring A-B-C-D whose opposite links A-B and C-D share a duct: when the duct fails the ring
// falls in two, so R = p_duct * R(ring) = p_duct * (p^4 + 4 p^3 q).
const std::string Ring = "1 2\n2 3\n3 4\n4 1\n";

double RingWithDuct(double p, double duct)
{
    return duct * (std::pow(p, 4) + 4 * std::pow(p, 3) * (1 - p));
}

TEST_F(Cli, GroupsTakeTheirMembersDownTogether)
{
    const std::string ring = File("ring.edges", Ring);
    const std::string duct = File("duct.csv", "group,p,from,to\nduct,0.99,1,2\nduct,0.99,3,4\n");
    for (const std::string engine : {"auto", "frontier", "subset"}) {
        const Outcome o =
            Run("reliability " + ring + " -p 0.9 --json --engine " + engine + " --groups " + duct);
        ASSERT_EQ(o.status, 0) << o.err;
        const auto json = nlohmann::json::parse(o.out);
        EXPECT_NEAR(json["reliability"].get<double>(), RingWithDuct(0.9, 0.99), 1e-15) << engine;
        EXPECT_EQ(json["groups"], 1);
        EXPECT_EQ(json["exact"], true);
    }
    // Without a header: group,p,site for a site, group,mtbf,mttr,from,to for a link; a site in
    // a group is a terminal (every site is), so its failure cuts the network.
    const std::string mixed = File("mixed.csv", "power,0.999,2\nduct,99,1,1,2\nduct,99,1,3,4\n");
    const Outcome o = Run("reliability " + ring + " -p 0.9 -q --groups " + mixed);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NEAR(std::stod(o.out), 0.999 * RingWithDuct(0.9, 0.99), 1e-15);
    // Batches and rows take them too; the factoring does not.
    const Outcome rows = Run("reliability -p 0.9 --csv --groups " + duct + " " + ring);
    ASSERT_EQ(rows.status, 0) << rows.err;
    EXPECT_NE(rows.out.find(",0.93822"), std::string::npos) << rows.out;  // 0.99 * 0.9477
    const Outcome factoring =
        Run("reliability " + ring + " -p 0.9 --engine factoring --groups " + duct);
    EXPECT_EQ(factoring.status, 2);
    EXPECT_NE(factoring.err.find("does not take --groups"), std::string::npos);
}

// More groups than conditioning takes: one a link, the sweep holds them exactly (they are
// the same network with those links at 0.9 * 0.9); groups that each span the whole network
// are beyond it, and the automatic choice estimates and says why; estimate samples the
// groups with the links, and its interval holds the exact value.
TEST_F(Cli, ManyGroupsAreSweptOrSampled)
{
    std::string grid;
    std::string groups;
    std::vector<std::string> links;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            const int x = r * 6 + c + 1;
            for (const int y : {c + 1 < 6 ? x + 1 : 0, r + 1 < 6 ? x + 6 : 0}) {
                if (y == 0)
                    continue;
                grid += std::to_string(x) + " " + std::to_string(y) + "\n";
                links.push_back(std::to_string(x) + "," + std::to_string(y));
                if (links.size() <= 40)  // one group a link for the first 40
                    groups += "g" + std::to_string(links.size()) + ",0.9," + links.back() + "\n";
            }
        }
    const std::string file = File("grid.edges", grid);
    const std::string table = File("groups.csv", groups);
    std::string merged;
    std::size_t link = 0;
    for (std::size_t at = 0; at < grid.size();) {
        const std::size_t end = grid.find('\n', at);
        merged += grid.substr(at, end - at) + (link++ < 40 ? " 0.81\n" : " 0.9\n");
        at = end + 1;
    }
    const double exact = std::stod(Run("reliability " + File("m.edges", merged) + " -q").out);
    const Outcome swept = Run("reliability " + file + " -p 0.9 --json --groups " + table);
    ASSERT_EQ(swept.status, 0) << swept.err;
    const auto json = nlohmann::json::parse(swept.out);
    EXPECT_EQ(json["engine"], "frontier with groups");
    EXPECT_EQ(json["exact"], true);
    EXPECT_NEAR(json["reliability"].get<double>(), exact, 1e-13);

    std::string wide;  // group k holds every link but the k-th
    for (std::size_t k = 0; k < 40; ++k)
        for (std::size_t e = 0; e < links.size(); ++e)
            if (e != k)
                wide += "w" + std::to_string(k) + ",0.999," + links[e] + "\n";
    const Outcome o = Run("reliability " + file + " -p 0.9 --json --samples 4096 --groups " +
                          File("wide.csv", wide));
    ASSERT_EQ(o.status, 0) << o.err;
    const auto estimated = nlohmann::json::parse(o.out);
    // 1 - R is large here: crude samples cost less than the permutation method's, and the
    // notes say so after why it was estimated.
    EXPECT_EQ(estimated["engine"], "crude");
    EXPECT_NE(estimated["notes"][0].get<std::string>().find("with 40 shared-risk groups"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("sampled crude: 1 - R is large enough"), std::string::npos) << o.out;
    const Outcome turnip = Run("reliability " + file + " -p 0.9 --json --samples 4096 "
                               "--sampler turnip --groups " + File("wide2.csv", wide));
    EXPECT_EQ(nlohmann::json::parse(turnip.out)["engine"], "permutation") << turnip.out;

    const Outcome sampled =
        Run("estimate " + file + " -p 0.9 --json --samples 16384 --groups " + table);
    ASSERT_EQ(sampled.status, 0) << sampled.err;
    const auto e = nlohmann::json::parse(sampled.out);
    EXPECT_LE(e["lower"].get<double>(), exact);
    EXPECT_GE(e["upper"].get<double>(), exact);
}

// The analyses take the groups as reliability does: pairs, the curve, the threshold and the
// new links agree with it at the same terminals and p, and deciding by sampling with it; dot
// draws the groups' links dashed; batches of threshold refuse groups as importance's do.
TEST_F(Cli, AnalysesTakeGroups)
{
    const std::string ring = File("ring.edges", Ring);
    const std::string duct = File("duct.csv", "group,p,from,to\nduct,0.99,1,2\nduct,0.99,3,4\n");
    const auto reliability = [&](const std::string& options) {
        const Outcome o = Run("reliability " + ring + " -q --groups " + duct + " " + options);
        EXPECT_EQ(o.status, 0) << o.err;
        return std::stod(o.out);
    };
    const Outcome pairs = Run("pairs " + ring + " -p 0.9 --json --groups " + duct);
    ASSERT_EQ(pairs.status, 0) << pairs.err;
    const auto table = nlohmann::json::parse(pairs.out)["pairs"];
    ASSERT_EQ(table.size(), 6u);
    for (const auto& row : table)
        EXPECT_NEAR(row["reliability"].get<double>(),
                    reliability("-p 0.9 --terminals " + row["from"].get<std::string>() + "," +
                                row["to"].get<std::string>()),
                    1e-15)
            << row;
    const Outcome curve =
        Run("curve " + ring + " --from 0.8 --to 0.9 --points 2 --json --groups " + duct);
    ASSERT_EQ(curve.status, 0) << curve.err;
    const auto points = nlohmann::json::parse(curve.out)["points"];
    ASSERT_EQ(points.size(), 2u);
    EXPECT_NEAR(points[1]["reliability"].get<double>(), RingWithDuct(0.9, 0.99), 1e-15);
    EXPECT_NEAR(points[0]["reliability"].get<double>(), RingWithDuct(0.8, 0.99), 1e-15);
    const Outcome threshold =
        Run("threshold " + ring + " --requirement 0.9 --json --groups " + duct);
    ASSERT_EQ(threshold.status, 0) << threshold.err;
    const double p = nlohmann::json::parse(threshold.out)["p"].get<double>();
    EXPECT_GE(RingWithDuct(p, 0.99), 0.9);
    EXPECT_LT(RingWithDuct(p - 2e-9, 0.99), 0.9);
    // The duct alone keeps R below 0.995 however good the links.
    const Outcome beyond = Run("threshold " + ring + " --requirement 0.995 --groups " + duct);
    EXPECT_EQ(beyond.status, 2);
    EXPECT_NE(beyond.err.find("shared-risk groups that fail"), std::string::npos) << beyond.err;
    const Outcome dot = Run("dot " + ring + " -p 0.9 --groups " + duct);
    ASSERT_EQ(dot.status, 0) << dot.err;
    EXPECT_NE(dot.out.find("1 -- 2 [label=\"0.9 (duct)\", style=dashed"), std::string::npos)
        << dot.out;
    EXPECT_NE(dot.out.find("2 -- 3 [label=\"0.9\"]"), std::string::npos) << dot.out;
    // A new link joins no group: each candidate's R is the ring's with it added.
    const Outcome augment = Run("augment " + ring + " -p 0.9 --json --groups " + duct);
    ASSERT_EQ(augment.status, 0) << augment.err;
    const auto candidates = nlohmann::json::parse(augment.out)["candidates"];
    ASSERT_EQ(candidates.size(), 2u);
    for (const auto& row : candidates) {
        const std::string with = File("with.edges", Ring + row["from"].get<std::string>() + " " +
                                                        row["to"].get<std::string>() + "\n");
        const Outcome o = Run("reliability " + with + " -p 0.9 -q --groups " + duct);
        EXPECT_NEAR(row["reliability"].get<double>(), std::stod(o.out), 1e-15) << row;
    }
    // Deciding by sampling takes the groups: R = 0.938 with the duct, 0.948 without.
    const Outcome yes =
        Run("decide " + ring + " -p 0.9 --engine estimate --requirement 0.92 --groups " + duct);
    EXPECT_EQ(yes.status, 0) << yes.out << yes.err;
    EXPECT_NE(yes.out.find("answer: Yes"), std::string::npos) << yes.out;
    const Outcome no =
        Run("decide " + ring + " -p 0.9 --engine estimate --requirement 0.944 --groups " + duct);
    EXPECT_EQ(no.status, 1) << no.out << no.err;
    const Outcome batch = Run("threshold --requirement 0.9 --groups " + duct + " " + ring + " " +
                              File("two.edges", Ring));
    EXPECT_EQ(batch.status, 2);
    EXPECT_NE(batch.err.find("one network at a time"), std::string::npos) << batch.err;
}

// A graph file's attribute names each link's and site's groups; their p comes from
// --group-p or from the groups table, which may add members; the same groups as a table give
// the same R.
TEST_F(Cli, GroupsFromAGraphFilesAttribute)
{
    const std::string gml = File("ring.gml", R"(graph [
  node [ id 1 label "A" ]
  node [ id 2 label "B" srlg "power" ]
  node [ id 3 label "C" ]
  node [ id 4 label "D" ]
  edge [ source 1 target 2 srlg "duct; north" ]
  edge [ source 2 target 3 ]
  edge [ source 3 target 4 srlg "duct" ]
  edge [ source 4 target 1 srlg "" ]
  edge [ source 4 target 4 srlg "loop" ]
])");
    const auto reliability = [&](const std::string& options) {
        const Outcome o = Run("reliability " + gml + " -p 0.9 -q " + options);
        EXPECT_EQ(o.status, 0) << o.err;
        return o.status == 0 ? std::stod(o.out) : -1.0;
    };
    // The loop is dropped, and its group is left empty.
    const std::string table =
        File("same.csv", "duct,0.99,A,B\nduct,0.99,C,D\nnorth,0.99,A,B\npower,0.99,B\n");
    EXPECT_NEAR(reliability("--group-attribute srlg --group-p 0.99"),
                reliability("--groups " + table), 1e-15);
    EXPECT_LT(reliability("--group-attribute srlg --group-p 0.99"), RingWithDuct(0.9, 0.99));
    // The table gives the duct its p (and a member more), --group-p the rest.
    const std::string duct = File("duct.csv", "duct,0.95,B,C\n");
    const std::string all = File("all.csv", "duct,0.95,A,B\nduct,0.95,C,D\nduct,0.95,B,C\n"
                                            "north,0.9,A,B\npower,0.9,B\n");
    EXPECT_NEAR(reliability("--group-attribute srlg --group-p 0.9 --groups " + duct),
                reliability("--groups " + all), 1e-15);
    struct Case {
        std::string options;
        std::string message;
    };
    const Case refused[] = {
        {"--group-attribute srlg", "group 'duct' of attribute 'srlg' has no p: give --group-p"},
        {"--group-attribute colour --group-p 0.9", "no edge or node attribute 'colour'"},
        {"--group-p 0.9", "--group-p gives the p of the groups that --group-attribute names"},
        {"--group-attribute srlg --group-p 1.5", "--group-p"},
    };
    for (const Case& c : refused) {
        const Outcome o = Run("reliability " + gml + " -p 0.9 " + c.options);
        EXPECT_EQ(o.status, 2) << c.options;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
    const Outcome text =
        Run("reliability " + File("ring.edges", Ring) + " -p 0.9 --group-attribute srlg");
    EXPECT_EQ(text.status, 2);
    EXPECT_NE(text.err.find("applies to GML, GraphML and Pajek files"), std::string::npos);
}

TEST_F(Cli, RefusesBadGroupTablesNamingTheRow)
{
    const std::string ring = File("ring.edges", Ring);
    struct Case {
        std::string table;
        std::string message;
    };
    const Case cases[] = {
        {"duct,0.99,1,3\n", "line 1: no link between '1' and '3'"},
        {"duct,0.99,1,2\nduct,0.98,3,4\n", "line 2: group 'duct' has p 0.99 on an earlier row"},
        {"duct,0.99,9\n", "line 1"},
        {"duct,1.5,1,2\n", "line 1"},
        {"duct,0.99\n", "line 1: a row is group,p,from,to"},
        {"group,p,from\nduct,0.9,1\n", "line 1: a header names"},
        {"group,p,colour,from,to\n", "not 'colour'"},
        {"# nothing\n", "no group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const Outcome o =
            Run("reliability " + ring + " -p 0.9 --groups " + File("bad.csv", c.table));
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
    // A member listed twice counts once, with a note.
    const Outcome twice = Run("reliability " + ring + " -p 0.9 --json --groups " +
                              File("twice.csv", "duct,0.99,1,2\nduct,0.99,2,1\nduct,0.99,3,4\n"));
    ASSERT_EQ(twice.status, 0) << twice.err;
    const auto json = nlohmann::json::parse(twice.out);
    EXPECT_NEAR(json["reliability"].get<double>(), RingWithDuct(0.9, 0.99), 1e-15);
    EXPECT_NE(json["notes"][0].get<std::string>().find("1 member listed twice in a group"),
              std::string::npos)
        << twice.out;
}

}  // namespace
