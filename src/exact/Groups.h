// Shared-risk groups: links and sites that fail together. A group works with probability p,
// independently of every link, site and other group, and its failure takes every member
// down; a link (or site) works when it and every group holding it work. R is then the
// probability that the terminals are joined through working links and sites.
#pragma once

#include <cstdint>
#include <vector>

#include "exact/Analyses.h"
#include "exact/Decomposition.h"
#include "exact/Engine.h"
#include "exact/GroupSweep.h"
#include "exact/Network.h"

struct Group {
    double p = 1;                      // works
    double q = 0;                      // fails: 1 - p, kept beside it as for links
    std::vector<std::uint32_t> links;  // indices into the network's links
    std::vector<std::uint32_t> sites;  // vertices
};

// The groups that can change R, each once: groups that never fail (q = 0) and groups without
// a member that can work are dropped, and groups with the same members are one group that
// fails when any of them does (q = 1 - (1 - q1)(1 - q2) without cancellation). Members come
// sorted and without repeats.
std::vector<Group> RelevantGroups(const Network& net, const std::vector<Group>& groups);

// The exact engines' predicted seconds for net with groups conditioned on: a network of its
// own for every state of the relevant groups that conditioning cannot prune, at the cost of
// the network's decomposition d (infinite when the groups are too many to enumerate).
double GroupedCost(const Decomposition& d, std::size_t relevantGroups);

// The most relevant groups whose states the exact engines enumerate.
inline constexpr std::size_t MaxConditionedGroups = 30;

// How the exact engines take a network's groups: conditioning on their states (few groups),
// or the frontier sweep with the groups as variables of its states (groups that each span
// a few neighbouring links and sites, however many).
enum class GroupMethod { Conditioning, Sweep };

struct GroupedPlan {
    std::vector<Group> relevant;  // RelevantGroups
    GroupMethod method = GroupMethod::Conditioning;
    GroupSweep sweep;     // planned where the sweep was priced
    double seconds = 0;   // predicted for the method chosen; infinite when neither can run
    double bytes = 0;
    std::string refusal;  // why neither can run, or ""
};

// Chooses how to take groups on net, whose decomposition is d: choice Subset conditions;
// Frontier sweeps with the groups as variables where the sweep can hold them, and
// conditions otherwise; Auto takes the cheaper by the cost model, priced for threads.
GroupedPlan PlanGrouped(const Network& net, const Decomposition& d,
                        const std::vector<Group>& groups, EngineChoice choice, int threads);

struct GroupedReport {
    std::uint64_t states = 0;  // states of the groups whose network was computed
    std::uint64_t pruned = 0;  // states settled without one: the terminals cut off
    std::size_t groups = 0;    // relevant groups
    std::uint32_t open = 0;    // swept: the most groups open at once
};

// R and 1 - R of net with groups, by the method of plan (PlanGrouped on net). Conditioning:
// each state of the relevant groups gives a network (the failed groups' members down) for
// ExactReliability with choice, and a state whose failed groups already part the terminals
// counts as R = 0 without its later groups; R and 1 - R are summed separately, so both keep
// their precision, and a stop returns the interval that holds R (the states not computed
// count as R in [0, 1]). Sweep: RunGroupSweep. Throws RangeError with plan.refusal, and
// what the engines throw.
EngineResult GroupedReliability(const Network& net, const GroupedPlan& plan, EngineChoice choice,
                                const RunControl& control, GroupedReport& report);

// The same, planned for net's own decomposition with ThreadsFor(control).
EngineResult GroupedReliability(const Network& net, const std::vector<Group>& groups,
                                EngineChoice choice, const RunControl& control,
                                GroupedReport& report);

struct GroupImportance {
    std::uint32_t group;  // index in the groups given
    double importance;    // Birnbaum: R(group never fails) - R(group failed)
    double gain;          // R(group never fails) - R
};

// Every link's, site's (with terminals or failing sites) and group's importance with the
// groups in place, each most important first (bridges first among the links): two grouped
// evaluations a link, site and group. Throws Stopped when stopped, and what
// GroupedReliability throws.
struct GroupedImportances {
    std::vector<LinkImportance> links;
    std::vector<SiteImportance> sites;
    std::vector<GroupImportance> groups;
};
GroupedImportances ImportancesWithGroups(const Network& net, const std::vector<Group>& groups,
                                         const RunControl& control);

// R and 1 - R of net with groups, exact (GroupedReliability, Auto); throws Stopped when
// stopped before it was.
Bounds GroupedValue(const Network& net, const std::vector<Group>& groups,
                    const RunControl& control);

// R(p) with every link at p and the groups (and sites) keeping theirs, at each of ps in
// order; the points not reached when stopped keep done false. Throws what
// GroupedReliability throws.
std::vector<CurvePoint> GroupedCurve(const Network& net, const std::vector<Group>& groups,
                                     const std::vector<double>& ps, const RunControl& control);

// The smallest common link p with R(p) >= requirement, the groups keeping theirs: the
// bisection of ThresholdReliability over grouped evaluations.
Threshold GroupedThreshold(const Network& net, const std::vector<Group>& groups,
                           double requirement, const RunControl& control);

// The two-terminal reliability with groups of every pair of the given sites (each keeps its
// own reliability; the others are not terminals), least reliable first, one grouped
// evaluation a pair. Stopped, it returns the pairs finished.
PairTable GroupedPairs(const Network& net, const std::vector<Group>& groups,
                       const std::vector<std::uint32_t>& sites, const RunControl& control);
