#include <gtest/gtest.h>

#include <string>

#include "exact/ExactReliability.h"
#include "report/Report.h"
#include "support/SampleNetworks.h"

namespace {

NamedNetwork Named(Network net, const std::string& title)
{
    NamedNetwork named;
    for (std::uint32_t x = 0; x < net.vertexCount; ++x)
        named.names.push_back("s" + std::to_string(x + 1));
    named.network = std::move(net);
    named.title = title;
    return named;
}

bool Holds(const std::string& page, const std::string& part)
{
    return page.find(part) != std::string::npos;
}

TEST(Report, ExactNetworkHasEveryAnalysisAndTheSameRAsTheEngines)
{
    const Network net = GridNetwork(3, 4, 0.9);
    ReportRequest request;
    request.requirement = 0.99;
    const RunControl control;
    const ReportData data = GatherReport(Named(net, "grid"), request, control);
    ASSERT_FALSE(data.stopped);
    ASSERT_FALSE(data.solution.estimated);
    ExactReport report;
    const EngineResult direct = ExactReliability(net, EngineChoice::Auto, control, report);
    EXPECT_EQ(ReportedBounds(data).rLow, direct.value.rLow);
    EXPECT_EQ(ReportedBounds(data).uLow, direct.value.uLow);
    EXPECT_EQ(data.links.size(), net.links.size());
    EXPECT_FALSE(data.curve.empty());
    ASSERT_TRUE(data.threshold);
    const std::string page = ReportPage(data);
    EXPECT_TRUE(Holds(page, "<strong>not met</strong>"));  // R(0.9) of a 3x4 grid < 0.99
    EXPECT_TRUE(Holds(page, "Every figure is exact."));
    EXPECT_FALSE(Holds(page, "Not computed"));
}

// A 30 x 30 grid is wider than any exact engine takes: R is estimated, the cuts (exact) stay,
// and the page says which analyses it leaves out instead of failing or guessing.
TEST(Report, BeyondExactReachEstimatesAndLeavesOutWhatNeedsExactValues)
{
    ReportRequest request;
    request.requirement = 0.5;
    request.estimate.samples = 512;
    request.estimate.relativeError = 0;
    const ReportData data =
        GatherReport(Named(GridNetwork(30, 30, 0.99), "big grid"), request, RunControl{});
    ASSERT_FALSE(data.stopped);
    ASSERT_TRUE(data.solution.estimated);
    EXPECT_NE(data.solution.note.find("cannot take this network"), std::string::npos);
    const Bounds v = ReportedBounds(data);
    EXPECT_LE(v.rLow, data.solution.estimate.reliability);
    EXPECT_GE(v.rHigh, data.solution.estimate.reliability);
    EXPECT_GT(v.rLow, 0.5);
    EXPECT_TRUE(data.links.empty());
    EXPECT_TRUE(data.curve.empty());
    // The corners hang on two links each: four cuts of two, the smallest.
    ASSERT_FALSE(data.cuts.cuts.empty());
    EXPECT_EQ(data.cuts.smallest, 2u);
    const std::string page = ReportPage(data);
    for (const char* part : {"<th>R, every site joined, estimated</th>", "<th>95 % interval</th>",
                             "<th>requirement 0.5</th><td class=\"n\">met</td>",
                             "Not computed: importances need exact values",
                             "Not computed: the gains of new links need exact values",
                             "No curve: its points need exact values", "<section id=\"cuts\">",
                             "R is estimated by sampling; the cuts are exact."})
        EXPECT_TRUE(Holds(page, part)) << part;
    EXPECT_FALSE(Holds(page, "Every figure is exact."));
}

// With shared-risk groups R, the importances, the new links and the curve take them, the
// groups get a table of their own, and the cuts, which do not take groups yet, say so
// instead of ignoring them.
TEST(Report, GroupsHaveTheirTableAndTheRestSaysWhatItLeavesOut)
{
    NamedNetwork named = Named(GridNetwork(3, 3, 0.9), "grid");
    named.groups = {Group{0.95, 0.05, {0, 1, 2}, {}}, Group{0.99, 0.01, {5}, {}}};
    named.groupNames = {"duct <1>", "card"};
    for (std::uint32_t x = 0; x < 9; ++x)  // on the map, the groups' four links dashed
        named.positions.emplace_back(100.0 * (x % 3), 100.0 * (x / 3));
    const ReportData data = GatherReport(named, ReportRequest{}, RunControl{});
    ASSERT_FALSE(data.stopped);
    GroupedReport report;
    EXPECT_EQ(
        ReportedBounds(data).rLow,
        GroupedReliability(named.network, named.groups, EngineChoice::Auto, RunControl{}, report)
            .value.rLow);
    ASSERT_EQ(data.groups.size(), 2u);
    const std::string page = ReportPage(data);
    for (const char* part :
         {"<section id=\"groups\">", "<td>duct &lt;1&gt;</td>", "<section id=\"links\">",
          "Not computed: the cuts do not take shared-risk groups yet",
          "but for the shared-risk groups", "sites and shared-risk groups keep",
          "links of shared-risk groups dashed", "(groups: duct &lt;1&gt;)</title>"})
        EXPECT_TRUE(Holds(page, part)) << part;
    std::size_t dashed = 0;
    for (std::size_t at = page.find("stroke-dasharray"); at != std::string::npos;
         at = page.find("stroke-dasharray", at + 1))
        ++dashed;
    EXPECT_EQ(dashed, 4u);
    // The duct cuts the corner site 0 off when it fails: it matters more than the card, and
    // caps R at its own p however good the links, all along the curve.
    EXPECT_EQ(data.groups[0].group, 0u);
    // New links take the groups too: the best one's R is the grouped R with it added.
    ASSERT_FALSE(data.additions.empty());
    const AugmentRow& best = data.additions.front();
    EXPECT_NEAR(best.value.rLow,
                GroupedValue(WithLink(named.network, best.link), named.groups, RunControl{}).rLow,
                1e-15);
    ASSERT_FALSE(data.curve.empty());
    for (const CurvePoint& point : data.curve)
        EXPECT_LE(point.value.rLow, 0.95 * (1 + 1e-15)) << point.p;
}

TEST(Report, StopBeforeTheEndSaysSo)
{
    std::atomic<bool> cancel{true};
    RunControl control;
    control.cancel = &cancel;
    const ReportData data =
        GatherReport(Named(GridNetwork(4, 4, 0.9), "grid"), ReportRequest{}, control);
    EXPECT_TRUE(data.stopped);
}

}  // namespace
