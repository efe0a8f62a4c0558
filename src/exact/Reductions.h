// Reductions that keep the reliability exact (all-terminal, or R_K with terminals and
// failing sites), and the split of a network into its biconnected blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "exact/Engine.h"
#include "exact/Network.h"

// How many times each reduction applied.
struct ReductionReport {
    std::uint64_t failedDropped = 0;      // links with p = 0
    std::uint64_t perfectContracted = 0;  // links with p = 1
    std::uint64_t loopsDropped = 0;
    std::uint64_t parallelFolded = 0;  // q = q1 * q2
    std::uint64_t pendantRemoved = 0;  // degree-1 vertex: factor p
    std::uint64_t seriesReduced = 0;   // degree-2 vertex: factor 1 - q1 * q2
};

// A network and the factor that multiplies its reliability: R(original) = factor * R(net).
struct ReducedNetwork {
    Network network;
    Bounds factor;  // exact: (f, 1 - f)
};

// What the reductions did, value by value, so that derivatives found on a reduced network
// can be carried back to the links it came from. A value is one link's (p, q): the caller
// numbers the values of its own links, and each fold or series reduction makes a new one.
// With terminals, a site's (p, q) is a value too (the caller numbers them as well).
struct ReductionTrace {
    enum class Kind : std::uint8_t {
        Fold,     // made = a or b works: p = 1 - qa * qb
        Series,   // factor 1 - qa * qb, made = a and b work given either does
        Pendant,  // factor pa
        // With terminals:
        Chain,            // made = a, the site `site` and b work: p = pa * ps * pb
        TerminalPendant,  // factor ps * pa: a terminal's one link a and the terminal `site`
    };
    struct Step {
        Kind kind;
        std::uint32_t a;
        std::uint32_t b;         // Fold, Series and Chain
        std::uint32_t made;      // Fold, Series and Chain
        std::uint32_t site = 0;  // Chain and TerminalPendant
    };
    std::vector<double> p;  // every value's p and q
    std::vector<double> q;
    std::vector<Step> steps;

    std::uint32_t Add(double pValue, double qValue);
};

// Drops failed links and loops, contracts perfect links, then folds parallel links and
// removes degree-1 and degree-2 vertices until none is left; vertices are renumbered
// densely. net must be connected once its failed links are dropped. Counts go to report.
// O(m) expected time (hashing of vertex pairs).
// With terminals or failing sites, only perfect links between perfect sites contract, and
// what goes is a site that is not a terminal and has one link (no factor) or two (one link
// of p1 * s * p2 instead), and a terminal with one link (factor s * p; its neighbour
// becomes a terminal). With one terminal left, the network is that terminal alone and the
// factor holds its s.
// With a control (here and below), a stop requested meanwhile throws Stopped.
ReducedNetwork ReduceNetwork(const Network& net, ReductionReport& report,
                             const RunControl* control = nullptr);

// ReduceNetwork of an all-terminal network, recording its steps in trace: values[k] is the
// value of net.links[k], and the values of the reduced network's links go to reducedValues.
ReducedNetwork ReduceNetwork(const Network& net, ReductionReport& report, ReductionTrace& trace,
                             const std::vector<std::uint32_t>& values,
                             std::vector<std::uint32_t>& reducedValues,
                             const RunControl* control = nullptr);

// The same with terminals, whose network has no perfect link between perfect sites (nothing
// is contracted): siteValues[x] is the value of net.sites[x], and the values of the reduced
// network's sites go to reducedSiteValues. A pendant site that is not a terminal leaves no
// step (its link cannot matter); one terminal left makes a Pendant step of its site.
ReducedNetwork ReduceNetwork(const Network& net, ReductionReport& report, ReductionTrace& trace,
                             const std::vector<std::uint32_t>& values,
                             const std::vector<std::uint32_t>& siteValues,
                             std::vector<std::uint32_t>& reducedValues,
                             std::vector<std::uint32_t>& reducedSiteValues,
                             const RunControl* control = nullptr);

// The blocks of a connected network with sites (at least two terminals) on the paths
// between its terminals, each with its sites: a cut vertex between two of them is a
// terminal of each, perfect there, and its s goes into factor. R_K is factor times the
// product of the blocks' R_K. O(n + m).
std::vector<Network> SplitTerminalBlocks(const Network& net, Bounds& factor,
                                         const RunControl* control = nullptr);

// The biconnected blocks of a connected network, each renumbered from 0; bridges are
// blocks of one link. A network of one vertex has no block. O(n + m), iterative.
// When blockLinks is given, it receives the indices in net.links of each block's links; when
// blockVertices is, each block's vertices in net's numbering, by their number in the block.
std::vector<Network> SplitBlocks(const Network& net,
                                 std::vector<std::vector<std::uint32_t>>* blockLinks = nullptr,
                                 std::vector<std::vector<std::uint32_t>>* blockVertices = nullptr,
                                 const RunControl* control = nullptr);
