// What to fix and where to build: the minimal cuts with what each cuts off, and the
// reliability with each candidate link added.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/Session.h"
#include "io/NetworkSource.h"

struct CutOptions {
    std::optional<std::string> maxSize;  // none: the smallest size and one more
    std::optional<std::string> top;      // none: every cut found
    bool csv = false;
};

// cuts: the minimal cut sets, smallest and most probable first, each with its probability,
// its share of 1 - R and the sites it cuts off, as a table, CSV or JSON.
int RunCuts(const NetworkSource& source, const CutOptions& c, const RunOptions& run,
            std::istream& in, std::ostream& out, std::ostream& err);

struct AugmentOptions {
    std::optional<std::string> candidates;   // a CSV table; none: every unlinked pair
    std::optional<std::string> newP;         // p of a candidate without one
    std::optional<std::string> requirement;  // the fewest links (greedy) that reach it
    std::optional<std::string> top;          // none: every candidate
    bool csv = false;
};

// augment: R with each candidate link added, by gain (per cost when the table gives costs);
// with a requirement, the links a greedy choice adds to reach it.
int RunAugment(const NetworkSource& source, const AugmentOptions& a, const RunOptions& run,
               std::istream& in, std::ostream& out, std::ostream& err);
