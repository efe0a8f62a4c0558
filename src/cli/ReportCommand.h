// report: one self-contained HTML page on a network that an engineer can hand on: its shape,
// its reliability with the nines and the downtime, the curve, the links and sites that
// matter most, and its map.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/Session.h"
#include "io/NetworkSource.h"

struct ReportOptions {
    std::string output;  // the .html file written
    std::optional<std::string> requirement;
};

// The most important links (and sites) the page lists.
inline constexpr std::size_t ReportTop = 10;

// Writes the page to options.output (nothing when stopped before it is complete) and prints
// R as reliability does, with the page's path.
int RunReport(const NetworkSource& source, const ReportOptions& options, const RunOptions& run,
              std::istream& in, std::ostream& out, std::ostream& err);
