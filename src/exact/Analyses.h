// The questions asked of a network once it is read: its reliability as every link gets
// better or worse, the link reliability a target needs, and which links matter most. Each
// answer is built from exact evaluations (ExactReliability with EngineChoice::Auto).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "exact/Engine.h"
#include "exact/Network.h"

// R and 1 - R of net by ExactReliability with EngineChoice::Auto; throws Stopped when the run
// is stopped, and what the engines throw.
Bounds ExactValue(const Network& net, const RunControl& control);

// with.R - without.R for with.R >= without.R, from whichever of R and 1 - R holds more digits.
double ReliabilityGain(const Bounds& with, const Bounds& without);

// R >= requirement, decided on 1 - R where that holds the digits (1 - requirement is exact
// from 0.5 up, so a requirement of 1 is met only at R = 1); an interval must reach it at its
// lower end.
bool ReachesRequirement(const Bounds& value, double requirement);

// net with every link at p (its q = 1 - p).
Network WithEveryLinkAt(const Network& net, double p);

// The shape of a network: its sites and links, and the parts, biconnected blocks and bridges
// (blocks of one link) of its links that can work (p > 0).
struct NetworkShape {
    std::uint32_t sites = 0;
    std::size_t links = 0;
    std::size_t parts = 0;
    std::size_t blocks = 0;
    std::size_t bridges = 0;
};

// net's shape. O(n + m).
NetworkShape ShapeOf(const Network& net);

struct CurvePoint {
    double p;
    Bounds value;
    bool done = false;  // false: the run stopped before this point was reached
};

// R(p) with every link at p (sites keep theirs), for `points` values of p evenly from
// `from` to `to` (one point at `from` when points is 1). Points strictly between 0 and 1 of
// an all-terminal network replay the reductions and sweep moves found once, a few side by side, one
// run of points a thread; the others, and cores too wide to keep moves, take full evaluations. When
// the run is stopped, the points not reached are left with done false. Throws what ExactReliability
// throws.
std::vector<CurvePoint> ReliabilityCurve(const Network& net, double from, double to, int points,
                                         const RunControl& control);

// The same at the given values of p, in their order.
std::vector<CurvePoint> ReliabilityCurve(const Network& net, const std::vector<double>& ps,
                                         const RunControl& control);

// `points` values of p evenly from `from` to `to` (one, `from`, when points is 1).
std::vector<double> EvenlySpacedPoints(double from, double to, int points);

// `points` values of p evenly spaced in nines (-log10(1 - p)) from `from` to `to`, both below
// 1 (one value, `from`, when points is 1): a curve whose change lies in the last decades of p.
std::vector<double> NinesSpacedPoints(double from, double to, int points);

// The last p of a curve on the nines scale that would run from `from` to p = 1: three nines
// past from and, with a threshold below 1, a decade past it; at most fifteen nines, beyond
// which p rounds to 1.
double NinesCurveEnd(double from, std::optional<double> threshold);

struct Threshold {
    double p = 1;              // the smallest common link reliability with R(p) >= requirement
    Bounds value;              // R(p)
    int evaluations = 0;       // exact evaluations used (bisection to 1e-9 takes 32)
    double low = 0;            // the largest p known to fall short (or 0)
    bool interrupted = false;  // stopped: the threshold lies in (low, p]
};

// The smallest p (to 1e-9, rounded up) with R(p) >= requirement when every link is at p,
// by Brent's method on a bracket that keeps it: R grows with p. requirement must lie in (0, 1]; a
// network that is not connected has none (RangeError), as has a requirement of 1 where R(1) = 1 is
// reached only at p = 1, which is then the answer. Like the curve, the evaluations replay the
// reductions and sweep moves found once. Stopped after the first evaluation, it returns
// the bracket reached; before it, it throws Stopped.
Threshold ThresholdReliability(const Network& net, double requirement, const RunControl& control);

// The same search with R at a common link p given by valueAt (p = 1 and 0, to see that a
// threshold exists) and searchAt (the points between), each throwing Stopped when stopped;
// shortfall, when given, says what keeps R below 1 with every link perfect (else net's
// terminals, failing sites or parts).
Threshold ThresholdBy(const Network& net, double requirement, const RunControl& control,
                      const std::function<Bounds(double)>& valueAt,
                      const std::function<Bounds(double)>& searchAt,
                      const char* shortfall = nullptr);

struct LinkImportance {
    std::uint32_t link;  // index in net.links
    double importance;   // Birnbaum: R(link always works) - R(link absent)
    double gain;         // R(link always works) - R
    bool bridge;         // without it the network cannot be connected
};

// Every link's importance, most important first (bridges before the others). On a connected
// network: one pass of the reductions and blocks, one forward and one backward frontier sweep
// a core (two exact evaluations a core link where its frontier is wider than 16), and the
// chain rule back to the links; links that never or always work, and every link of a network
// that is not connected, take two exact evaluations each, from the unreliabilities where
// they are small, so that values near R = 1 keep their digits. With terminals, a bridge is a
// link without which the terminals cannot be joined; where every site works or has failed
// for certain, the part holding the terminals is swept once forward and once back by the
// terminal rule's moves (where every site works and every link may work or fail, once the
// reductions that keep R between terminals exact have taken its chains and pendant sites, and
// the chain rule carries the derivatives back), its core having up to 300 sites and a frontier
// of up to 15, unless the tree engine's pass is far the cheaper; else, with
// perfect sites and links strictly between 0 and 1, by the tree engine forward and back;
// else (failing sites, links at 0 or 1), where the part is the tree engine's and it costs
// less, by one tree sweep that keeps every table and, for each link perfect and absent, a
// sweep of only the path from the table that sweeps it to the root; else every link takes
// two evaluations. Throws Stopped when stopped.
std::vector<LinkImportance> LinkImportances(const Network& net, const RunControl& control);

struct SiteImportance {
    std::uint32_t site;
    double importance;  // Birnbaum: R(site always works) - R(site fails)
    double gain;        // R(site always works) - R
};

// Every site's importance, most important first: two exact evaluations a site (one where it
// is perfect, none for a terminal), or, with terminals and perfect sites where the terminal
// rule's moves fit (as for LinkImportances), one pass over them for every few dozen of the
// sites the reductions left, each with its links failed (the threads sharing the passes; the
// sites taken by the chain rule), and beyond them (or with failing
// sites), where the part holding the terminals is the tree engine's and it costs less than the
// evaluations, one sweep of it that keeps every table and, for each site working and failed, a
// sweep of only the bags that hold it and its path to the root. Throws Stopped when stopped.
std::vector<SiteImportance> SiteImportances(const Network& net, const RunControl& control);

// Every link's importance and, with terminals, every site's (LinkImportances and
// SiteImportances), the terminal rule's moves built once for both where both take them.
struct ElementImportances {
    std::vector<LinkImportance> links;
    std::vector<SiteImportance> sites;  // none between all sites
};
ElementImportances LinkAndSiteImportances(const Network& net, const RunControl& control);

// R never falls as a link or site gets better: sets an importance or gain below 0 (rounding)
// to 0, and those of the links and sites that cannot change R (RelevantToTerminals) to 0
// rather than the difference of two values of R that round apart; such a link is no bridge.
void SettleImportances(std::vector<LinkImportance>& importances, const Relevance& relevant);
void SettleImportances(std::vector<SiteImportance>& importances, const Relevance& relevant);

// One importance or gain so settled: 0 where its link, site or group cannot change R.
double SettledImportance(double value, bool relevant);

struct PairReliability {
    std::uint32_t from;
    std::uint32_t to;
    Bounds value;  // R and 1 - R of the two sites joined
};

// The most sites whose pairs are all taken when none are named.
inline constexpr std::size_t MaxPairSites = 60;

// The sites whose pairs are asked for: the terminals when named, else every site. Throws
// AppError, saying to name them with --terminals, for more than MaxPairSites sites not named,
// and for fewer than two sites.
std::vector<std::uint32_t> PairSites(const Network& net, bool named);

struct PairTable {
    std::vector<PairReliability> pairs;  // least reliable first
    bool interrupted = false;            // stopped: the pairs finished before the stop
};

// The two-terminal reliability of every pair of the given sites (each site keeps its own
// reliability; the others are not terminals), least reliable first. Pairs in different parts
// are 0 without an evaluation. When every site works and more than three are given, a pair's
// R is the product of R across the blocks on the path between them, and each block's pairs
// come from one sweep that they share (pair by pair where that sweep is refused). With
// failing sites and more than three given, where the tree engine sweeps every part holding
// two of them cheaply (or the frontier would not be planned) and pair by pair would take a
// second or more, each part's pairs come from one tree sweep of it that they share.
// Otherwise pair by pair: a core (a block between the same terminals, reduced the same way)
// that an earlier pair left too is not evaluated again while the cores kept fit in a quarter
// of the memory limit. Stopped, it returns the pairs finished; throws what the engines throw.
PairTable PairReliabilities(const Network& net, const std::vector<std::uint32_t>& sites,
                            const RunControl& control);

// Sorts pairs least reliable first (the less reliable of equal R by 1 - R), stably.
void LeastReliableFirst(std::vector<PairReliability>& pairs);
