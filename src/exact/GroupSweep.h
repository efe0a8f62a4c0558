// Exact reliability with shared-risk groups as variables of the frontier sweep: a group's
// state is drawn at its first member in sweep order, kept in the state while members are
// still to come, and read by each of them. Where the groups are many but each spans a few
// neighbouring links, this costs a small factor over the sweep without groups, where
// conditioning on their states costs a factor of 2 to the number of groups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exact/Decomposition.h"
#include "exact/Engine.h"
#include "exact/FrontierPlan.h"
#include "exact/Network.h"

struct Group;

// The sweep of one network with groups, planned: the part of the network that matters (its
// working links, the part that holds the terminals, every site given), the groups on it,
// the sweep order and the groups' turns along it.
struct GroupSweep {
    Network network;
    FrontierPlan plan;
    GroupSchedule schedule;
    std::vector<std::uint32_t> openAfter;  // groups open after each step
    std::vector<std::uint32_t> linkOf;     // net's index of each of network's links
    std::vector<std::uint32_t> siteOf;     // net's index of each of network's sites
    std::optional<Bounds> settled;         // R known without a sweep
    std::string refusal;                   // why the sweep cannot run, or ""
    ExactCost cost;                        // predicted (0 when settled)
};

// The most groups a sweep's states hold open at once.
inline constexpr std::uint32_t MaxOpenGroups = 64;

// Plans the sweep of net with groups, each listing a member once (as RelevantGroups gives
// them; a group that never fails costs no states, only a bit while it is open), priced for
// threads threads. O(m log m) plus the sweep planning.
GroupSweep PlanGroupSweep(const Network& net, const std::vector<Group>& groups, int threads);

// R and 1 - R of a planned sweep; an interval when stopped or when a layer outgrows the
// memory limit, as the frontier engine. Throws RangeError with the refusal when it cannot
// run.
EngineResult RunGroupSweep(const GroupSweep& sweep, const RunControl& control);

// R, and dR/dp of each link and site of a sweep's network and of each of the groups given
// to PlanGroupSweep (groups of them): one forward pass that keeps every layer, one backward
// pass, and for each part one more expansion of its step's states at p = 1 and at p = 0.
// Single-threaded. Nothing when the sweep was settled without one or its layers would
// outgrow half the memory limit (its widest layer priced past it, or the layers kept
// passing it); throws Stopped when stopped, RangeError with the refusal.
struct SweepDerivatives {
    Bounds value;
    std::vector<double> links;   // by the sweep network's links
    std::vector<double> sites;   // by its sites
    std::vector<double> groups;  // by the groups given
};
std::optional<SweepDerivatives> GroupSweepDerivatives(const GroupSweep& sweep, std::size_t groups,
                                                      const RunControl& control);
