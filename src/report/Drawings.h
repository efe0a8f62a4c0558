// What the pages, drawings and printouts of a network share: importance as colour on a
// logarithmic scale, one label format, the sites' places on their map, R as nines and
// downtime, and why a network that falls apart has R = 0.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exact/Analyses.h"
#include "io/GraphFiles.h"

// Grey to red by share (0 to 1), as "#rrggbb".
std::string ShareColour(double share);

// Where each value lies between the smallest and the largest positive value on a
// logarithmic scale, 0 to 1 (0 for values at or below 0); the scale spans at most 12 decades
// below the largest, given back in low and high.
std::vector<double> LogShares(const std::vector<double>& values, double& low, double& high);

// Each site's position on the map, scaled to 1000 points across its longer side (y grows to
// the north); a site without one goes just under the middle of its neighbours that have one,
// or else in a row under the map. Nothing when no site has a position.
std::vector<std::pair<double, double>> MapPoints(const NamedNetwork& named);

// An importance in one format for every label: three significant digits, with an exponent.
std::string ImportanceLabel(double value);

// Importances on the colour scale: each link's value (by its index in the network) and
// share, each site's share (0 without site importances), and both ends of each scale.
struct ImportanceScale {
    std::vector<double> linkValue;
    std::vector<double> linkShare;
    double linkLow = 0;
    double linkHigh = 0;
    std::vector<double> siteShare;
    double siteLow = 0;
    double siteHigh = 0;
};

ImportanceScale ScaleImportances(const Network& net, const std::vector<LinkImportance>& links,
                                 const std::vector<SiteImportance>& sites);

// The reliability every link shares, or nothing when they differ or there is no link.
std::optional<double> CommonLinkReliability(const Network& net);

// Why R = 0 when the links that can work leave the network apart (with terminals: the
// terminals, naming them), or nothing when they hold it together.
std::optional<std::string> ApartNote(const NamedNetwork& named);

// "the terminals lie in 2 parts: a, b | c", a few of each part that holds some.
std::string TerminalsApartText(const NamedNetwork& named,
                               const std::vector<std::vector<std::uint32_t>>& parts);

// Minutes in an average year (365.25 days): the downtime a year of 1 - R.
inline constexpr double MinutesPerYear = 525960;

// Nines of a reliability: -log10(1 - R) rounded down to one decimal (R has at least that
// many nines); infinite for R = 1.
double Nines(double unreliability);
