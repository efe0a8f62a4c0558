#include "exact/GroupSweep.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "exact/FrontierSweep.h"
#include "exact/Groups.h"
#include "platform/Errors.h"

namespace {

using namespace frontier;

using NarrowGroupRule = TerminalRule<std::uint64_t, 4, true>;
using WideGroupRule = TerminalRule<WideKey, 5, true>;

// R of parts in series, each (p, q): R the product of the p, 1 - R the sum of each q times
// the p before it, so that neither cancels.
Bounds Series(const std::vector<std::pair<double, double>>& parts)
{
    CompensatedSum u;
    double r = 1;
    for (const auto& [p, q] : parts) {
        u.Add(r * q);
        r *= p;
    }
    return ExactBounds(r, u.Value());
}

const char* const EngineName = "frontier with groups";

// Which groups hold each link and site of a network, and the groups themselves.
struct Membership {
    const std::vector<std::vector<std::uint32_t>>& ofLink;
    const std::vector<std::vector<std::uint32_t>>& ofSite;
    const std::vector<Group>& groups;
};

// The groups' turns along plan: which member of each group draws its state, which bit keeps
// it while the group is open, and which member clears it; and the groups open after each
// step.
void ScheduleGroups(const FrontierPlan& plan, const Membership& m, GroupSchedule& schedule,
                    std::vector<std::uint32_t>& openAfter)
{
    const auto& steps = plan.steps;
    // Member k of step s takes turn 3s + k: its entering sites (k = 0, 1), then its link.
    const std::vector<std::uint32_t> none;
    const auto membersAt = [&](std::size_t s, std::uint32_t k) -> const std::vector<std::uint32_t>& {
        const FrontierStep& step = steps[s];
        if (k == 2)
            return m.ofLink[step.link];
        return k < step.enter ? m.ofSite[step.entering[k]] : none;
    };
    constexpr std::size_t Never = ~std::size_t{0};
    std::vector<std::size_t> first(m.groups.size(), Never);
    std::vector<std::size_t> last(m.groups.size(), Never);
    for (std::size_t s = 0; s < steps.size(); ++s)
        for (std::uint32_t k = 0; k < 3; ++k)
            for (std::uint32_t g : membersAt(s, k)) {
                if (first[g] == Never)
                    first[g] = 3 * s + k;
                last[g] = 3 * s + k;
            }
    // Bits go to groups while they are open, the lowest free first, so that the most open
    // at once is the number of bits.
    schedule = GroupSchedule{};
    openAfter.clear();
    std::vector<std::uint32_t> bitOf(m.groups.size(), 0);
    std::vector<bool> used;
    std::uint32_t open = 0;
    std::vector<std::uint32_t> closing;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            schedule.at.push_back(static_cast<std::uint32_t>(schedule.turns.size()));
            closing.clear();
            for (std::uint32_t g : membersAt(s, k)) {
                const std::size_t turn = 3 * s + k;
                GroupTurn t{0, first[g] == turn, last[g] == turn, m.groups[g].p, m.groups[g].q};
                if (t.opens && !t.closes) {
                    const auto freeBit = std::find(used.begin(), used.end(), false);
                    bitOf[g] = static_cast<std::uint32_t>(freeBit - used.begin());
                    if (freeBit == used.end())
                        used.push_back(true);
                    else
                        *freeBit = true;
                    ++open;
                }
                if (!(t.opens && t.closes))
                    t.bit = static_cast<std::uint8_t>(std::min<std::uint32_t>(bitOf[g], 255));
                if (t.closes && !t.opens)
                    closing.push_back(g);
                schedule.turns.push_back(t);
                schedule.group.push_back(g);
            }
            // Freed after the member's turns, so that no turn of it reuses a bit it clears.
            for (std::uint32_t g : closing) {
                used[bitOf[g]] = false;
                --open;
            }
        }
        openAfter.push_back(open);
    }
    schedule.at.push_back(static_cast<std::uint32_t>(schedule.turns.size()));
    schedule.bits = static_cast<std::uint32_t>(used.size());
}

// What the group-aware orders read of a network, built once for every try: its neighbours,
// each site's links with their other ends, and each group's members.
struct OrderTables {
    Adjacency adjacency;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> incident;  // link, end
    std::vector<std::uint32_t> members;                                          // by group

    OrderTables(const Network& net, const Membership& m)
        : adjacency(Neighbours(net)), incident(net.vertexCount), members(m.groups.size(), 0)
    {
        for (std::uint32_t e = 0; e < net.links.size(); ++e) {
            const Link& link = net.links[e];
            incident[link.u].emplace_back(e, link.v);
            incident[link.v].emplace_back(e, link.u);
        }
        for (const auto* of : {&m.ofLink, &m.ofSite})
            for (const auto& groups : *of)
                for (std::uint32_t g : groups)
                    ++members[g];
    }
};

// A vertex order grown one vertex at a time, each time the candidate that adds least to
// weight * (the frontier's growth) + (the groups it opens - the groups it closes), ties to
// the most links into the vertices added: the frontier's partitions and the open groups'
// states both multiply a layer's states. O(n * c * d * h) for c candidates of degree d
// whose links are in h groups.
std::vector<std::uint32_t> GroupAwareOrder(const OrderTables& tables, const Membership& m,
                                           std::uint32_t start, int weight)
{
    const Adjacency& adjacency = tables.adjacency;
    const auto& incident = tables.incident;
    const auto n = static_cast<std::uint32_t>(adjacency.size());
    std::vector<std::uint32_t> remaining = tables.members;  // members still to come
    std::vector<bool> opened(m.groups.size(), false);
    std::vector<std::uint32_t> taken(m.groups.size(), 0);  // members a candidate would take
    std::vector<std::uint32_t> touched;
    std::vector<std::uint32_t> unadded(n);  // neighbours not yet added
    for (std::uint32_t x = 0; x < n; ++x)
        unadded[x] = static_cast<std::uint32_t>(adjacency[x].size());
    std::vector<std::uint32_t> into(n, 0);  // neighbours added
    std::vector<bool> added(n, false);
    // The groups that adding c takes members of, with how many, into touched and taken.
    const auto take = [&](std::uint32_t c) {
        touched.clear();
        const auto bump = [&](std::uint32_t g) {
            if (taken[g]++ == 0)
                touched.push_back(g);
        };
        for (std::uint32_t g : m.ofSite[c])
            bump(g);
        for (const auto& [e, y] : incident[c])
            if (added[y])
                for (std::uint32_t g : m.ofLink[e])
                    bump(g);
    };
    const auto key = [&](std::uint32_t c) {
        int growth = unadded[c] > 0 ? 1 : 0;
        for (std::uint32_t y : adjacency[c])
            if (added[y] && unadded[y] == 1)
                --growth;
        take(c);
        int groups = 0;
        for (std::uint32_t g : touched) {
            const bool left = remaining[g] > taken[g];
            groups += !opened[g] && left ? 1 : opened[g] && !left ? -1 : 0;
            taken[g] = 0;
        }
        return std::pair<int, int>{weight * growth + groups, -static_cast<int>(into[c])};
    };
    return GrowOrder(adjacency, start, added, key, [&](std::uint32_t c) {
        take(c);  // its links to the vertices before it (c has none to itself)
        for (std::uint32_t g : touched) {
            remaining[g] -= taken[g];
            opened[g] = true;
            taken[g] = 0;
        }
        for (std::uint32_t y : adjacency[c]) {
            --unadded[y];
            ++into[y];
        }
    });
}

// The cheapest of the frontier engine's own plan and the group-aware orders from its
// starts, priced with the groups they leave open; its schedule and cost into sweep.
void ChoosePlan(GroupSweep& sweep, const Membership& m, int threads)
{
    const Network& network = sweep.network;
    double best = HUGE_VAL;
    const auto consider = [&](FrontierPlan plan) {
        GroupSchedule schedule;
        std::vector<std::uint32_t> openAfter;
        ScheduleGroups(plan, m, schedule, openAfter);
        const bool fits = schedule.bits <= MaxOpenGroups &&
                          WideGroupRule::WidthWith(schedule) >= plan.maxWidth;
        const double seconds =
            fits ? FrontierCost(plan, threads, SweepPricing::Planar, &openAfter).seconds
                 : HUGE_VAL;
        // The first plan stays when none fits, for its refusal.
        if (seconds < best || sweep.plan.steps.empty()) {
            best = seconds;
            sweep.plan = std::move(plan);
            sweep.schedule = std::move(schedule);
            sweep.openAfter = std::move(openAfter);
        }
    };
    consider(PlanFrontier(network));
    const OrderTables tables(network, m);
    std::array<std::uint32_t, 3> starts = SweepStarts(tables.adjacency);
    // Each try costs O(n * candidates * degree): large networks get one, as the frontier
    // engine's own planning gives them fewer.
    const bool small = network.vertexCount <= 2000;
    std::sort(starts.begin(), starts.end());
    const auto end = small ? std::unique(starts.begin(), starts.end()) : starts.begin() + 1;
    for (auto start = starts.begin(); start != end; ++start)
        for (int weight : {1, 2, 4})
            if (small || weight == 2)
                consider(PlanFromOrder(network, GroupAwareOrder(tables, m, *start, weight)));
}

}  // namespace

GroupSweep PlanGroupSweep(const Network& net, const std::vector<Group>& groups, int threads)
{
    GroupSweep sweep;
    std::vector<Site> sites = net.sites;
    if (sites.empty())
        sites.assign(net.vertexCount, Site{});
    for (const Site& site : sites)
        if (site.terminal && !(site.p > 0)) {
            sweep.settled = ExactBounds(0, 1);  // a terminal that never works
            return sweep;
        }

    // The links that can work and join two sites (a loop never matters).
    Network working;
    working.vertexCount = net.vertexCount;
    working.sites = sites;
    std::vector<std::uint32_t> workingOf;  // net's index of each working link
    for (std::uint32_t e = 0; e < net.links.size(); ++e)
        if (net.links[e].p > 0 && net.links[e].u != net.links[e].v) {
            working.links.push_back(net.links[e]);
            workingOf.push_back(e);
        }
    // Only the part holding the terminals counts, and one is all there may be.
    std::vector<std::uint32_t> part;
    std::size_t holding = 0;
    for (auto& candidate : ConnectedParts(working))
        if (std::any_of(candidate.begin(), candidate.end(),
                        [&](std::uint32_t x) { return sites[x].terminal; })) {
            ++holding;
            part = std::move(candidate);
        }
    if (holding != 1) {
        // Terminals apart: R = 0; none at all: nothing to join.
        sweep.settled = holding == 0 ? ExactBounds(1, 0) : ExactBounds(0, 1);
        return sweep;
    }

    // The part, renumbered in its order, with the groups on it.
    constexpr std::uint32_t None = ~std::uint32_t{0};
    std::vector<std::uint32_t> vertexAt(net.vertexCount, None);
    for (std::uint32_t i = 0; i < part.size(); ++i)
        vertexAt[part[i]] = i;
    Network& network = sweep.network;
    network.vertexCount = static_cast<std::uint32_t>(part.size());
    for (std::uint32_t x : part)
        network.sites.push_back(sites[x]);
    sweep.siteOf = part;
    std::vector<std::uint32_t> linkAt(net.links.size(), None);
    for (std::uint32_t w = 0; w < working.links.size(); ++w) {
        const Link& link = working.links[w];
        if (vertexAt[link.u] == None)
            continue;
        linkAt[workingOf[w]] = static_cast<std::uint32_t>(network.links.size());
        network.links.push_back({vertexAt[link.u], vertexAt[link.v], link.p, link.q});
        sweep.linkOf.push_back(workingOf[w]);
    }
    std::vector<std::vector<std::uint32_t>> ofLink(network.links.size());
    std::vector<std::vector<std::uint32_t>> ofSite(network.vertexCount);
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
        for (std::uint32_t e : groups[g].links)
            if (linkAt[e] != None)
                ofLink[linkAt[e]].push_back(g);
        for (std::uint32_t x : groups[g].sites)
            if (vertexAt[x] != None)
                ofSite[vertexAt[x]].push_back(g);
    }
    if (network.vertexCount == 1) {
        // One terminal: it and every group holding it must work.
        std::vector<std::pair<double, double>> series{{network.sites[0].p, network.sites[0].q}};
        for (std::uint32_t g : ofSite[0])
            series.emplace_back(groups[g].p, groups[g].q);
        sweep.settled = Series(series);
        return sweep;
    }

    ChoosePlan(sweep, Membership{ofLink, ofSite, groups}, threads);
    const std::uint32_t width = sweep.plan.maxWidth;
    const GroupSchedule& schedule = sweep.schedule;
    if (schedule.bits > MaxOpenGroups || WideGroupRule::WidthWith(schedule) < width) {
        sweep.refusal = "with " + std::to_string(schedule.bits) +
                        " shared-risk groups open at once, the frontier engine reaches a "
                        "frontier of " +
                        std::to_string(schedule.bits > MaxOpenGroups
                                           ? 0
                                           : WideGroupRule::WidthWith(schedule)) +
                        " sites; this network needs " + std::to_string(width);
        sweep.cost = ExactCost{HUGE_VAL, HUGE_VAL};
        return sweep;
    }
    sweep.cost = FrontierCost(sweep.plan, threads, SweepPricing::Probed, &sweep.openAfter);
    return sweep;
}

EngineResult RunGroupSweep(const GroupSweep& sweep, const RunControl& control)
{
    if (sweep.settled) {
        EngineResult result;
        result.value = *sweep.settled;
        result.engine = EngineName;
        return result;
    }
    if (!sweep.refusal.empty())
        throw RangeError(sweep.refusal);
    EngineResult result =
        NarrowGroupRule::WidthWith(sweep.schedule) >= sweep.plan.maxWidth
            ? Sweep(NarrowGroupRule(sweep.network, sweep.plan, &sweep.schedule), sweep.plan,
                    control)
                  .Run()
            : Sweep(WideGroupRule(sweep.network, sweep.plan, &sweep.schedule), sweep.plan,
                    control)
                  .Run();
    result.engine = EngineName;
    return result;
}

namespace {

// The derivatives of R by every link, site and group of a sweep, from its layers kept: a
// forward pass gives each state's mass f, a backward pass each state's chance b to end with
// the terminals joined, and since R is linear in each part's p, dR/dp of a part taken at
// step group t is the sum over t's states of f times (b with the part perfect - b with it
// failed), each b from one more expansion of the state.
template <class Rule>
class LayerDerivatives {
public:
    using Key = typename Rule::Key;

    LayerDerivatives(const GroupSweep& sweep, std::size_t groups, const RunControl& control)
        : groups_(groups),
          sweep_(sweep),
          plan_(sweep.plan),
          schedule_(sweep.schedule),
          rule_(sweep.network, plan_, &schedule_),
          control_(control),
          starts_(frontier::StepGroups(plan_))
    {
        rule_.KeepZeroBranches();
        buckets_.Reset(1);
    }

    // Nothing when the layers outgrow the memory limit; throws Stopped when stopped.
    std::optional<SweepDerivatives> Run()
    {
        if (!Forward())
            return std::nullopt;
        Backward();
        SweepDerivatives d;
        d.value = ExactBounds(success_.Value(), failure_.Value());
        d.links.assign(sweep_.network.links.size(), 0);
        d.sites.assign(sweep_.network.vertexCount, 0);
        d.groups.assign(groups_, 0);
        for (std::size_t t = 0; t + 1 < starts_.size(); ++t) {
            if (StopRequested(control_))
                throw Stopped();
            for (std::size_t s = starts_[t]; s < starts_[t + 1]; ++s) {
                FrontierStep& step = plan_.steps[s];
                d.links[step.link] = Swing(t, step.p, step.q);
                for (std::uint32_t e = 0; e < step.enter; ++e) {
                    Site& site = rule_.EnteringSite(s, e);
                    d.sites[step.entering[e]] = Swing(t, site.p, site.q);
                }
                for (std::uint32_t k = schedule_.at[3 * s]; k < schedule_.at[3 * s + 3]; ++k)
                    if (schedule_.turns[k].opens)
                        d.groups[schedule_.group[k]] =
                            Swing(t, schedule_.turns[k].p, schedule_.turns[k].q);
            }
        }
        return d;
    }

private:
    struct Layer {
        std::vector<frontier::Entry<Key>> states;
        std::vector<double> chance;  // b of each state
        std::unordered_map<Key, std::uint32_t, std::function<std::size_t(Key)>> index;
    };

    const FrontierStep* First(std::size_t t) const { return plan_.steps.data() + starts_[t]; }
    const FrontierStep* End(std::size_t t) const { return plan_.steps.data() + starts_[t + 1]; }
    std::uint32_t WidthBefore(std::size_t t) const
    {
        return t == 0 ? 0 : End(t - 1)[-1].width - End(t - 1)[-1].leaveCount;
    }

    // Expands state into the buckets and sums, starting both afresh.
    void Expand(std::size_t t, const frontier::Entry<Key>& state, frontier::StepSinks& sums)
    {
        buckets_.Reset(1);
        sums = frontier::StepSinks{};
        frontier::Sinks<Key> sinks{buckets_, sums, 64, starts_[t + 1] == plan_.steps.size()};
        rule_.Expand(First(t), End(t), state.key, WidthBefore(t), state.mass, sinks);
    }

    bool Forward()
    {
        const auto hash = [](Key key) { return static_cast<std::size_t>(Rule::Hash(key)); };
        layers_.resize(starts_.size());
        for (auto& layer : layers_)
            layer.index = decltype(layer.index)(16, hash);
        layers_[0].states.push_back({Key{0}, 1.0});
        const double limit = static_cast<double>(MemoryFor(control_)) / 2;
        double bytes = 0;
        for (std::size_t t = 0; t + 1 < starts_.size(); ++t) {
            if (StopRequested(control_))
                throw Stopped();
            Layer& next = layers_[t + 1];
            for (const auto& state : layers_[t].states) {
                frontier::StepSinks sums;
                Expand(t, state, sums);
                success_.Add(sums.success);
                failure_.Add(sums.failure);
                buckets_.ForEachBlock(0, [&](const auto* begin, const auto* end) {
                    for (const auto* entry = begin; entry != end; ++entry) {
                        const auto [at, added] = next.index.try_emplace(
                            entry->key, static_cast<std::uint32_t>(next.states.size()));
                        if (added)
                            next.states.push_back(*entry);
                        else
                            next.states[at->second].mass += entry->mass;
                    }
                });
            }
            // A state, its chance and its place in the index.
            bytes += static_cast<double>(next.states.size()) * (2 * sizeof(Key) + 48);
            if (bytes > limit)
                return false;
        }
        return true;
    }

    // b of state at step group t: its chance to end joined, from the chances of layer t + 1.
    double Chance(std::size_t t, frontier::Entry<Key> state)
    {
        state.mass = 1;
        frontier::StepSinks sums;
        Expand(t, state, sums);
        CompensatedSum chance = sums.success;
        const Layer& next = layers_[t + 1];
        buckets_.ForEachBlock(0, [&](const auto* begin, const auto* end) {
            for (const auto* entry = begin; entry != end; ++entry)
                if (const auto at = next.index.find(entry->key); at != next.index.end())
                    chance.Add(entry->mass * next.chance[at->second]);
        });
        return chance.Value();
    }

    void Backward()
    {
        layers_.back().chance.assign(layers_.back().states.size(), 0);
        for (std::size_t t = starts_.size() - 1; t-- > 0;) {
            if (StopRequested(control_))
                throw Stopped();
            Layer& layer = layers_[t];
            layer.chance.resize(layer.states.size());
            for (std::size_t i = 0; i < layer.states.size(); ++i)
                layer.chance[i] = Chance(t, layer.states[i]);
        }
    }

    // dR/dp of the part whose reliability (p, q) step group t reads: its states' masses times
    // their chances with the part perfect, less the same with it failed.
    double Swing(std::size_t t, double& p, double& q)
    {
        const double p0 = p;
        const double q0 = q;
        double swing = 0;
        for (const bool perfect : {true, false}) {
            p = perfect ? 1 : 0;
            q = perfect ? 0 : 1;
            CompensatedSum sum;
            for (const auto& state : layers_[t].states)
                sum.Add(state.mass * Chance(t, state));
            swing += perfect ? sum.Value() : -sum.Value();
        }
        p = p0;
        q = q0;
        return swing;
    }

    std::size_t groups_;
    const GroupSweep& sweep_;
    FrontierPlan plan_;
    GroupSchedule schedule_;
    Rule rule_;
    const RunControl& control_;
    std::vector<std::size_t> starts_;
    frontier::Chains<frontier::Entry<Key>> buckets_;
    std::vector<Layer> layers_;
    CompensatedSum success_;
    CompensatedSum failure_;
};

template <class Rule>
std::optional<SweepDerivatives> DerivativesBy(const GroupSweep& sweep, std::size_t groups,
                                              const RunControl& control)
{
    return LayerDerivatives<Rule>(sweep, groups, control).Run();
}

}  // namespace

std::optional<SweepDerivatives> GroupSweepDerivatives(const GroupSweep& sweep, std::size_t groups,
                                                      const RunControl& control)
{
    if (sweep.settled)
        return std::nullopt;
    if (!sweep.refusal.empty())
        throw RangeError(sweep.refusal);
    // Every layer is kept: a sweep whose widest layer alone is priced past half the limit
    // would not fit, and is not begun.
    if (sweep.cost.bytes > static_cast<double>(MemoryFor(control)) / 2)
        return std::nullopt;
    return NarrowGroupRule::WidthWith(sweep.schedule) >= sweep.plan.maxWidth
               ? DerivativesBy<NarrowGroupRule>(sweep, groups, control)
               : DerivativesBy<WideGroupRule>(sweep, groups, control);
}
