// One self-contained HTML page on a network that an engineer can hand on: its shape, its
// reliability with the nines and the downtime, the curve, the links and sites that matter
// most, what cuts it, where to build, and its map. R comes from Solve, so a network beyond
// exact reach gets an estimate and the page says which analyses that leaves out.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "exact/Analyses.h"
#include "exact/Augment.h"
#include "exact/Cuts.h"
#include "exact/Groups.h"
#include "io/GraphFiles.h"
#include "solve/Solve.h"

// The most important links (and sites) the page lists.
inline constexpr std::size_t ReportTop = 10;

// The most unlinked pairs of sites whose new links the page tries.
inline constexpr std::size_t MaxReportCandidates = 1000;

struct ReportRequest {
    std::optional<double> requirement;  // say whether R meets it, and the p that reaches it
    std::optional<double> timeLimit;    // seconds for R, as Solve takes it
    EstimateOptions estimate;           // how R is sampled when it is beyond exact reach
};

// Everything the page shows, computed before a line of it is written.
struct ReportData {
    NamedNetwork named;
    NetworkShape shape;
    Solution solution;  // R: exact (or an interval), or estimated
    std::vector<LinkImportance> links;
    std::vector<SiteImportance> sites;
    std::vector<GroupImportance> groups;  // with shared-risk groups, most important first
    std::vector<CurvePoint> curve;
    std::optional<double> requirement;
    std::optional<double> threshold;
    std::string noThreshold;  // why no common link reliability reaches the requirement
    CutTable cuts;
    std::vector<AugmentRow> additions;  // the candidate links that gain most, best first
    std::string noAdditions;            // why there are none
    bool apart = false;
    bool stopped = false;  // by control before the page was complete
};

// R of named through Solve, then, when R is exact, the importances, the cuts, the best new
// links, the p that reaches the requirement and the curve; with an estimate, the cuts only.
// With named's shared-risk groups, R and the importances take them (with the groups' own
// table), and the cuts, new links, threshold and curve, which do not yet, are left out.
// A stop by control (while the network is taken apart too) sets stopped and returns what was
// reached. Throws what Solve and the analyses throw otherwise (AppError).
ReportData GatherReport(NamedNetwork named, const ReportRequest& request, const RunControl& control,
                        std::atomic<SolvePhase>* phase = nullptr);

// R as the page gives it: the exact value or interval, or the estimate's interval.
Bounds ReportedBounds(const ReportData& data);

// The page. The curve is drawn by the plot module; where that cannot be loaded, the page
// lists the curve's points and says why.
std::string ReportPage(const ReportData& data);
