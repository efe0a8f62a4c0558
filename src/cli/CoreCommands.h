// The commands on the engine's core: decide (the factoring, or the exact engines and sampling
// through the one entry point), reliability, generate, dot and check.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/EstimateCommands.h"
#include "cli/Session.h"
#include "io/NetworkSource.h"

// decide: Yes or No, by the factoring (the window's decision) or, with another --engine, from
// the exact value or a sequential test by sampling where exact is out of reach.
int RunDecide(const NetworkSource& source, const std::string& requirementText,
              const RunOptions& run, const EstimateCliOptions& estimateCli, std::istream& in,
              std::ostream& out, std::ostream& err);

// reliability of one network: exact, or estimated where exact is out of reach.
int RunReliability(const NetworkSource& source, const RunOptions& run,
                   const EstimateCliOptions& estimateCli, std::istream& in, std::ostream& out,
                   std::ostream& err);

// reliability along a tree decomposition read from decompositionPath (the .td form): the
// tree engine on the network whole, without reductions.
int RunAlongDecomposition(const NetworkSource& source, const RunOptions& run,
                          const std::string& decompositionPath, std::istream& in,
                          std::ostream& out, std::ostream& err);

// generate: a random connected network as the KAO and FO lines.
int RunGenerate(const std::string& verticesText, const std::string& edgesText,
                const std::optional<std::string>& seedText, std::ostream& out);

// dot: the network in Graphviz DOT, with importances when asked.
int RunDot(const NetworkSource& source, bool importance, const RunOptions& run, std::istream& in,
           std::ostream& out, std::ostream& err);

// check: whether the network is well formed, and if not why.
int RunCheck(const NetworkSource& source, std::istream& in, std::ostream& out);
