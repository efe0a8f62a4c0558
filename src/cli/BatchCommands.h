// Many network files in one run (netrel-cli reliability zoo/*.gml): one row a file, as a
// table, CSV or JSON. A file that fails gives its row with the error and the run goes on.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/AnalysisCommands.h"
#include "cli/EstimateCommands.h"
#include "cli/Session.h"
#include "io/NetworkSource.h"

// How the rows are written.
struct BatchOutput {
    bool json = false;
    bool csv = false;
};

// reliability over files: sites, links, parts, bridges, R, 1 - R and their interval, nines,
// engine, seconds, whether stopped, and the notes on reading each file (with --engine auto
// estimated where the exact engines would not fit, as for one file; another engine is used
// as named). Returns 2 when a file failed, else 3 when one was stopped, else 0; Ctrl-C ends
// the run after that file, and the files not run get rows that say so. "-" reads in.
int RunReliabilityBatch(const NetworkSource& source, const std::vector<std::string>& files,
                        const RunOptions& run, const EstimateCliOptions& estimate,
                        const BatchOutput& output, std::istream& in, std::ostream& out,
                        std::ostream& err);

// importance over files: the `top` most important links of each.
int RunImportanceBatch(const NetworkSource& source, const std::vector<std::string>& files,
                       const RunOptions& run, int top, const BatchOutput& output, std::istream& in,
                       std::ostream& out, std::ostream& err);

// threshold over files: the common link reliability that reaches the requirement.
int RunThresholdBatch(const NetworkSource& source, const std::vector<std::string>& files,
                      const AnalysisOptions& analysis, const RunOptions& run,
                      const BatchOutput& output, std::istream& in, std::ostream& out,
                      std::ostream& err);
