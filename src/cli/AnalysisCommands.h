// The questions asked of a network once it is read: curve, threshold, importance, and the
// network in Graphviz DOT with its sites' names (and the links' importance).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/Session.h"
#include "io/NetworkSource.h"

class Printer;

// The fields every exact analysis ends with: engine, exact, seconds and interrupted.
void PrintExactRun(Printer& printer, double seconds, bool interrupted);

// Options of curve and threshold.
struct AnalysisOptions {
    std::string from = "0.5";
    std::string to = "1";
    std::string points = "11";
    std::optional<std::string> requirement;
    std::optional<std::string> plot;
    bool logUnreliability = false;
    bool csv = false;
};

// curve: R(p) with every link at p over a range, as a table, CSV or JSON, and a plot.
int RunCurve(const NetworkSource& source, const AnalysisOptions& a, const RunOptions& run,
             std::istream& in, std::ostream& out, std::ostream& err);

// threshold: the smallest common link reliability that reaches the requirement.
int RunThreshold(const NetworkSource& source, const AnalysisOptions& a, const RunOptions& run,
                 std::istream& in, std::ostream& out, std::ostream& err);

// importance: every link's Birnbaum importance and gain, bridges first.
int RunImportance(const NetworkSource& source, const RunOptions& run, std::istream& in,
                  std::ostream& out, std::ostream& err);

// pairs: the two-terminal reliability of every pair of the sites given by --terminals (every
// site of a network of at most MaxPairSites), least reliable first, as a table, CSV or JSON.
int RunPairs(const NetworkSource& source, const AnalysisOptions& a, const RunOptions& run,
             std::istream& in, std::ostream& out, std::ostream& err);

// polynomial: the counts N_k of connected spanning subgraphs with k links, one per line
// ("k N_k"), or in JSON as decimal strings; with sum, only their sum ("subgraphs"), whose
// sweep is shared among the processes of distribution when given (under mpirun).
int RunPolynomial(const NetworkSource& source, const RunOptions& run, bool sum, std::istream& in,
                  std::ostream& out, std::ostream& err,
                  const Distribution* distribution = nullptr);

// dot for a graph file or with --importance: sites by name; with importance, each link
// coloured, thickened and labelled by it.
int RunNamedDot(const NamedNetwork& named, bool importance, const RunOptions& run,
                std::ostream& out, std::ostream& err);
