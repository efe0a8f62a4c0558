// report: the page of report/Report.h written to a file, and R printed as reliability does.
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

// Writes the page to options.output (nothing when stopped before it is complete) and prints
// R as reliability does, with the page's path.
int RunReport(const NetworkSource& source, const ReportOptions& options, const RunOptions& run,
              std::istream& in, std::ostream& out, std::ostream& err);
