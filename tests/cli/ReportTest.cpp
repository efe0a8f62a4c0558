#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/CliRun.h"

namespace {

// A triangle of sites with coordinates and a spur: one name needs escaping in HTML.
const std::string SpurGml =
    "graph [\n"
    " node [ id 0 label \"<Hub & Co>\" Longitude 0 Latitude 0 ]\n"
    " node [ id 1 label \"B\" Longitude 2 Latitude 1 ]\n"
    " node [ id 2 label \"C\" Longitude 1 Latitude 2 ]\n"
    " node [ id 3 label \"Spur\" Longitude 3 Latitude 3 ]\n"
    " edge [ source 0 target 1 ]\n edge [ source 1 target 2 ]\n"
    " edge [ source 2 target 0 ]\n edge [ source 2 target 3 ]\n]\n";

TEST_F(Cli, ReportIsOnePageWithEverySection)
{
    // The page's title comes from the file's name: it is escaped too, in the curve's SVG as well.
    const std::string gml = File("spur<b>.gml", SpurGml);
    const std::string page = File("report.html", "");
    const Outcome o =
        Run("report -p 0.99 --requirement 0.99 --json -o '" + page + "' '" + gml + "'");
    ASSERT_EQ(o.status, 0) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    EXPECT_EQ(json["report"], page);
    // The spur times the triangle: 0.99 * (1 - 3 * 0.01^2 + 2 * 0.01^3).
    EXPECT_NEAR(json["reliability"].get<double>(), 0.99 * (1 - 3e-4 + 2e-6), 1e-15);
    const std::string html = Slurp(page);
    for (const char* part :
         {"<tr><th>sites</th><td class=\"n\">4</td></tr>",
          "<tr><th>blocks</th><td class=\"n\">2</td></tr>",
          "<tr><th>bridges</th><td class=\"n\">1</td></tr>", "<section id=\"curve\">",
          "<section id=\"links\">", "<section id=\"map\">", "&lt;Hub &amp; Co&gt;",
          "<th>requirement 0.99</th><td class=\"n\"><strong>not met</strong>"})
        EXPECT_NE(html.find(part), std::string::npos) << part;
    EXPECT_EQ(html.find("<Hub"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("reliability of spur&lt;b&gt;</title>"), std::string::npos);
    // The spur's link comes first among the links, a bridge.
    const std::size_t links = html.find("<section id=\"links\">");
    EXPECT_NE(html.find("<td>C - Spur</td>", links), std::string::npos);
    EXPECT_NE(html.find("<td>Spur</td></tr>", links), std::string::npos);  // what it cuts off
    // One format for the downtime, a footer with the version and the assumptions.
    EXPECT_NE(html.find("<th>downtime a year</th><td class=\"n\">90 h 15 min</td>"),
              std::string::npos);
    EXPECT_NE(html.find("Written by netrel 0."), std::string::npos);
    EXPECT_NE(html.find("Assumptions: every link and every site works"), std::string::npos);
    EXPECT_NE(html.find("<line", html.find("<section id=\"map\">")), std::string::npos);
    // The cuts, the spur's link first with what it cuts off and nearly all of 1 - R; the one
    // new link there is room for (Spur to <Hub & Co> or to B), with R once it is built.
    const std::size_t cuts = html.find("<section id=\"cuts\">");
    ASSERT_NE(cuts, std::string::npos);
    EXPECT_NE(html.find("<td>C - Spur</td><td class=\"n\">0.01</td><td class=\"n\">0.971</td>"
                        "<td>Spur</td>",
                        cuts),
              std::string::npos)
        << html.substr(cuts, 600);
    const std::size_t additions = html.find("<section id=\"additions\">");
    ASSERT_NE(additions, std::string::npos);
    EXPECT_NE(html.find("- Spur</td><td class=\"n\">0.99</td>", additions), std::string::npos)
        << html.substr(additions, 800);
}

TEST_F(Cli, ReportOfANetworkApartAndItsErrors)
{
    const std::string apart = File("apart.txt", "1 2\n3 4\n");
    const std::string page = File("apart.html", "");
    const Outcome o = Run("report -p 0.9 -q -o '" + page + "' " + apart);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "0\n");
    EXPECT_NE(Slurp(page).find("No curve: the network is apart"), std::string::npos);

    const std::string tri = File("tri.txt", "1 2\n2 3\n3 1\n");
    EXPECT_EQ(Run("report -p 0.9 -o out.pdf " + tri).err,
              "netrel-cli: --output must name an .html file, not out.pdf\n");
    const Outcome unwritable = Run("report -p 0.9 -o /nonexistent/r.html " + tri);
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_EQ(unwritable.err, "netrel-cli: cannot write /nonexistent/r.html\n");
    EXPECT_EQ(Run("report -p 0.9 " + tri).status, 2);  // no page named

    // Stopped before the page is complete: nothing is written.
    const std::string stoppedPage = (std::filesystem::path(page).parent_path() / "no.html");
    const Outcome stopped = Run("report -p 0.9 --timeout 0.3 -o '" + stoppedPage + "' " +
                                File("grid.txt", GridEdgeList(13)));
    EXPECT_EQ(stopped.status, 3) << stopped.err;
    EXPECT_FALSE(std::filesystem::exists(stoppedPage));
    // In JSON the stop gives the interval reached, never a bound as if it were 1 - R.
    const Outcome json = Run("report -p 0.9 --json --timeout 0.3 -o '" + stoppedPage + "' " +
                             File("grid.txt", GridEdgeList(13)));
    EXPECT_EQ(json.status, 3) << json.err;
    const auto fields = nlohmann::json::parse(json.out);
    EXPECT_EQ(fields["reliability"].is_null(), fields["unreliability"].is_null()) << json.out;
    for (const char* field : {"lower", "upper", "unreliability_low", "unreliability_high"})
        EXPECT_TRUE(fields[field].is_number()) << field << " in " << json.out;
}

TEST_F(Cli, ReportGroupsTiedBridgesWithWhatEachCutsOff)
{
    const std::string star =
        File("star.gml",
             "graph [ node [ id 0 label \"Hub\" ] node [ id 1 label \"A\" ] node [ id 2 label "
             "\"B\" ] node [ id 3 label \"C\" ]\n edge [ source 0 target 1 ] edge [ source 0 "
             "target 2 ] edge [ source 0 target 3 ] ]\n");
    const std::string page = File("star.html", "");
    ASSERT_EQ(Run("report -p 0.99 -q -o '" + page + "' '" + star + "'").status, 0);
    const std::string html = Slurp(page);
    const std::size_t row = html.find("<tr><td class=\"n\">1-3</td><td>Hub - ");
    ASSERT_NE(row, std::string::npos) << html;
    const std::string text = html.substr(row, html.find("</tr>", row) - row);
    for (const char* leaf : {"A", "B", "C"}) {
        EXPECT_NE(text.find(std::string("Hub - ") + leaf), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(">") + leaf + "<"), std::string::npos) << text;
    }
}

TEST_F(Cli, ReportWithFailingSitesKeepsItsCurve)
{
    // Sites at 0.9999: no common link p reaches 0.9999, but the curve is drawn all the same.
    const std::string gml = File("spur.gml", SpurGml);
    const std::string page = File("sites.html", "");
    const Outcome o = Run("report -p 0.99 --site-p 0.9999 --requirement 0.9999 -q -o '" + page +
                          "' '" + gml + "'");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string html = Slurp(page);
    EXPECT_EQ(html.find("No curve"), std::string::npos);
    EXPECT_NE(html.find("<figure>\n<svg"), std::string::npos);
    EXPECT_NE(html.find("<th>p that reaches it</th><td class=\"n\">none: no link reliability"),
              std::string::npos);
}

TEST_F(Cli, AReportThatCannotBeWrittenLeavesTheOldOne)
{
    // A page written through a symbolic link replaces its target and keeps the link.
    const std::string tri = File("tri.txt", "1 2\n2 3\n3 1\n");
    const std::filesystem::path old = File("old.html", "<html>old</html>\n");
    const std::filesystem::path link = old.parent_path() / "link.html";
    std::filesystem::create_symlink(old, link);
    ASSERT_EQ(Run("report -p 0.9 -q -o '" + link.string() + "' " + tri).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(Slurp(old).find("</html>"), std::string::npos);
    EXPECT_NE(Slurp(old).find("<section id=\"curve\">"), std::string::npos);
    // A file system that fills up (a 4 KB file size limit): status 2, and both the link and
    // the page it points to stay as they were.
    std::filesystem::remove(old);
    File("old.html", "<html>old</html>\n");
    const Outcome limited = Run("report -p 0.9 -q -o '" + link.string() + "' " + tri, "", nullptr,
                                "trap '' XFSZ; ulimit -f 4; ");
    EXPECT_EQ(limited.status, 2) << limited.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Slurp(old), "<html>old</html>\n");
    for (const auto& entry : std::filesystem::directory_iterator(old.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".old.html"))
            << "temporary file left: " << entry.path();
}

// Beyond exact reach the report and reliability take R from the same entry point: the same
// estimate, the same note, and a page that says what it leaves out.
TEST_F(Cli, ReportBeyondExactReachGivesReliabilitysEstimate)
{
    std::string grid;
    const auto site = [](int r, int c) { return std::to_string(r * 30 + c + 1); };
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 30; ++c) {
            if (c + 1 < 30)
                grid += site(r, c) + " " + site(r, c + 1) + "\n";
            if (r + 1 < 30)
                grid += site(r, c) + " " + site(r + 1, c) + "\n";
        }
    const std::string file = File("grid30.txt", grid);
    const std::string page = File("grid.html", "");
    const Outcome report = Run("report -p 0.99 --json -o '" + page + "' " + file);
    const Outcome reliability = Run("reliability -p 0.99 --json " + file);
    ASSERT_EQ(report.status, 0) << report.err;
    ASSERT_EQ(reliability.status, 0) << reliability.err;
    const auto a = nlohmann::json::parse(report.out);
    const auto b = nlohmann::json::parse(reliability.out);
    for (const char* field :
         {"reliability", "unreliability_low", "unreliability_high", "samples", "engine", "notes"})
        EXPECT_EQ(a[field], b[field]) << field;
    EXPECT_EQ(a["engine"], "turnip");
    EXPECT_EQ(a["interrupted"], false);
    const std::string html = Slurp(page);
    EXPECT_NE(html.find("Not computed: importances need exact values"), std::string::npos);
    EXPECT_NE(html.find("<section id=\"cuts\">"), std::string::npos);
}

}  // namespace
