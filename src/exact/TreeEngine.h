// Exact reliability along a tree decomposition (an elimination order): the tree engine.
// Each vertex of the elimination tree gets one table: the joins of its children's tables,
// the vertices of its bag that none of them holds introduced, its links to later vertices,
// and then the vertex forgotten. A state is the partition of a bag into the components the
// working links below it have made (with terminals or failing sites: which components hold
// a terminal, and which sites failed); a component whose last vertex is forgotten is cut
// off, a failure unless the rule says it ends the network or holds no terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exact/Decomposition.h"
#include "exact/Engine.h"
#include "exact/FrontierMoves.h"
#include "exact/Network.h"
#include "exact/PairSweep.h"
#include "exact/TreeDecomposition.h"

// The largest bag the tree engine encodes: 15 vertices for all-terminal reliability, 12
// with terminals or failing sites (their states take more bits).
std::uint32_t MaxTreeBagFor(const Network& net);

// Why the tree engine cannot take net along plan (a bag larger than MaxTreeBagFor(net)),
// or "" when it can.
std::string TreeRefusal(const Network& net, const EliminationPlan& plan);

// R and 1 - R (R_K when net has sites) of a network along plan, an elimination of all its
// vertices. O(n * S * b + joins * S^2), S the states of a bag of b vertices. When the
// tables would outgrow MemoryFor(control), the least probable states of a table are
// dropped, their mass undecided, and the result is an interval that holds R and 1 - R
// (exact = false); after StopRequested (checked within long joins too) the rest of the tree
// is swept with no states, which ends it at once with the interval reached. Joins of 65,536
// pairs or more share them among ThreadsFor(control) OpenMP threads. Throws RangeError
// where TreeRefusal names a reason.
EngineResult TreeReliability(const Network& net, const EliminationPlan& plan,
                             const RunControl& control);

// The two-terminal reliabilities between every two of sites (vertices of net, which is
// connected; its sites may fail, and their terminal marks are not read), along plan: one
// sweep with no terminals keeps the tables of the subtrees that hang off the paths from the
// sites to the root, and each pair sweeps only its two paths, taking the others as kept.
// For a tree of depth d, some n * S + pairs * 2d * S' steps. Uses ThreadsFor(control)
// threads, one pair each. Checks StopRequested between pairs (and within them) and then
// returns the pairs finished. Throws RangeError where a bag is larger than the tree
// engine's with terminals.
SweptPairs TreePairReliabilities(const Network& net, const EliminationPlan& plan,
                                 const std::vector<std::uint32_t>& sites,
                                 const RunControl& control);

// The tree engine's decomposition of net: PlanTreeDecomposition, improved for the share of
// the engine's predicted time that ImproveTreeDecomposition gives it. With a control, a stop
// requested meanwhile throws Stopped.
EliminationPlan PlanTree(const Network& net, const RunControl* control = nullptr);

// plan improved so (plan is net's); with a control, a stop requested meanwhile throws Stopped.
EliminationPlan ImproveTree(const Network& net, EliminationPlan plan,
                            const RunControl* control = nullptr);

// R and dR/dp of every link of a connected network whose links all lie strictly between 0 and
// 1, between all its sites or between its terminals, its sites perfect or failing, along plan:
// the sweep with every table kept, then one pass back through them (reverse differentiation),
// some three times the sweep's time and the tables of all of it held at once. Where sites is
// given, also dR/dp of every site into it (R with the site working less R with it failed, a
// terminal's R with it working): the sweep then keeps the branches of the sites that never or
// always fail too. None where that does not hold, where the tree engine refuses plan, or where
// a state had to be dropped or the run stopped.
std::optional<LinkDerivatives> TreeDerivatives(const Network& net, const EliminationPlan& plan,
                                               const RunControl& control,
                                               std::vector<double>* sites = nullptr);

// R of a connected network with terminals or failing sites, and R with each site (or
// link) changed in turn, along plan: one sweep keeps every vertex's table, and each change
// sweeps only what it touches, taking the other subtrees as kept: a site, the vertices
// whose bags hold it and the path from it to the root; a link, the path to the root from its
// end eliminated first. For a tree of depth d, some n * S + changes * (d + h) * S steps, h
// the bags holding a site. Uses ThreadsFor(control) threads, one change each.
struct TreeChanges {
    Bounds value;
    // [site]: R with it working, and failed (a terminal's 0); [link]: perfect, and absent.
    // A change that cannot change anything (a perfect site working, a loop) is value.
    std::vector<Bounds> works;
    std::vector<Bounds> fails;
};
// None where the tree engine refuses plan, where net has neither terminals nor failing
// sites, or where a state had to be dropped; throws Stopped once StopRequested.
std::optional<TreeChanges> TreeSitesChanged(const Network& net, const EliminationPlan& plan,
                                            const RunControl& control);
std::optional<TreeChanges> TreeLinksChanged(const Network& net, const EliminationPlan& plan,
                                            const RunControl& control);

// The predicted seconds of TreeSitesChanged (TreeLinksChanged when links) along plan.
double TreeChangesSeconds(const Network& net, const EliminationPlan& plan, bool links);

// The predicted cost of the tree engine along plan, with terminals or failing sites when
// allTerminal is false.
ExactCost TreeCost(const EliminationPlan& plan, bool allTerminal);
