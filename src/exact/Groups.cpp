/*
 * Computes the probability that a network's terminals stay joined when links and sites also fail
 * together in shared-risk groups. A request is first reduced to the groups that can change the
 * result, then priced two ways: one frontier sweep that carries the group states, or a walk over
 * the groups' up and down states that solves a plain network for each. The plan fixes the method,
 * and running it fills the report. Values, curves, thresholds and pair tables are repeated runs on
 * altered networks or terminals. Importances try one differentiated sweep first and otherwise
 * re-evaluate the network with each part perfect and failed.
 */
#include "exact/Groups.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "exact/ExactReliability.h"
#include "platform/Errors.h"

namespace {

// members sorted, each once.
void SortUnique(std::vector<std::uint32_t>& members)
{
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
}

}  // namespace

// Drops groups that cannot fail and members that never work anyway, so groups that differ only in
// dead members become equal and are merged. The order of first appearance is kept, but indices no
// longer match the caller's list, so results reported per group must not be read through this one.
std::vector<Group> RelevantGroups(const Network& net, const std::vector<Group>& groups)
{
    std::vector<Group> relevant;
    std::map<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>, std::size_t> seen;
    for (const Group& group : groups) {
        if (group.q <= 0)
            continue;
        Group g{group.p, group.q, {}, {}};
        for (std::uint32_t e : group.links)
            if (net.links[e].p > 0)
                g.links.push_back(e);
        for (std::uint32_t x : group.sites)
            if (net.sites.empty() || net.sites[x].p > 0)
                g.sites.push_back(x);
        SortUnique(g.links);
        SortUnique(g.sites);
        if (g.links.empty() && g.sites.empty())
            continue;
        // The index stored is the size before the push, which is the place the new group then
        // takes.
        const auto [at, added] = seen.try_emplace({g.links, g.sites}, relevant.size());
        if (added) {
            relevant.push_back(std::move(g));
            continue;
        }
        // Two groups over the same members: they fail when either fails.
        Group& same = relevant[at->second];
        // q has to be updated before p, because it needs the old p. With p 0.9 and q 0.1 joined by
        // p 0.8 and q 0.2, q becomes 0.1 + 0.9 * 0.2 = 0.28 and p becomes 0.72. Adding products
        // keeps a tiny q accurate where 1 - p would lose digits.
        same.q = same.q + same.p * g.q;
        same.p = same.p * g.p;
    }
    return relevant;
}

double GroupedCost(const Decomposition& d, std::size_t relevantGroups)
{
    // An infinite price makes any finite sweep win the comparison in PlanGrouped.
    if (relevantGroups > MaxConditionedGroups)
        return HUGE_VAL;
    // Every state a network of its own, and a little for taking each apart.
    constexpr double StateOverhead = 2e-5;
    // Doubles with each group: a network priced at 0.001 s with 10 groups gives 0.00102 * 1024,
    // about 1.04 s. Pruned branches are not credited, so this is the price of the full walk.
    return std::ldexp(d.cost.seconds + StateOverhead, static_cast<int>(relevantGroups));
}

namespace {

// The depth-first walk over the groups' states, the failed groups' members down in work.
class Conditioning {
public:
    Conditioning(const Network& net, std::vector<Group> groups, EngineChoice choice,
                 const RunControl& control, GroupedReport& report)
        : original_(net),
          work_(net),
          groups_(std::move(groups)),
          choice_(choice),
          control_(control),
          report_(report)
    {
        const bool sitesInGroups = std::any_of(groups_.begin(), groups_.end(),
                                               [](const Group& g) { return !g.sites.empty(); });
        // Without sites there is nowhere to mark a group's site as down, so each vertex gets an
        // explicit default Site. SiteOf gives back the same default when the site is restored.
        if (work_.sites.empty() && sitesInGroups)
            work_.sites.assign(work_.vertexCount, Site{});
        // The likeliest failures first: their branches are the ones that prune.
        std::stable_sort(groups_.begin(), groups_.end(),
                         [](const Group& a, const Group& b) { return a.q > b.q; });
    }

    EngineResult Run()
    {
        Visit(0, 1);
        EngineResult result;
        // Weight that was never evaluated may belong to either outcome, so it widens both upper
        // ends and neither lower one. With 0.5 known joined, 0.2 known apart and 0.3 skipped, R
        // lies in 0.5 to 0.8 and 1 - R in 0.2 to 0.5.
        result.value = Bounds{rLow_.Value(), rHigh_.Value() + skipped_.Value(), uLow_.Value(),
                              uHigh_.Value() + skipped_.Value()};
        result.interrupted = stopped_;
        result.exact = exact_ && !stopped_;
        result.engine = "groups (" + std::to_string(groups_.size()) + " conditioned)" +
                        (engines_.empty() ? "" : ", " + engines_);
        return result;
    }

private:
    // Settles the states of groups k and later, given those before it; weight is the probability
    // of the choices made so far. Each call leaves work_ as it found it, also when stopped, and
    // its whole weight ends up in the leaf sums, the pruned sums or skipped_.
    void Visit(std::size_t k, double weight)
    {
        if (stopped_ || StopRequested(control_)) {
            stopped_ = true;
            skipped_.Add(weight);
            return;
        }
        if (k == groups_.size()) {
            Leaf(weight);
            return;
        }
        const Group& group = groups_[k];
        // The working branch goes first, while the members still stand as the outer groups left
        // them.
        Visit(k + 1, weight * group.p);
        // Down: its members that still work go down, and come back up after.
        std::vector<std::uint32_t> links;
        std::vector<std::uint32_t> sites;
        // A link may belong to several groups. Recording just the ones this level takes down means
        // that coming back up does not revive a link that an outer failed group still holds down.
        for (std::uint32_t e : group.links)
            if (work_.links[e].p > 0) {
                links.push_back(e);
                work_.links[e].p = 0;
                work_.links[e].q = 1;
            }
        for (std::uint32_t x : group.sites)
            if (work_.sites[x].p > 0) {
                sites.push_back(x);
                work_.sites[x].p = 0;
                work_.sites[x].q = 1;
            }
        if (links.empty() && sites.empty())
            Visit(k + 1, weight * group.q);  // nothing more goes down: the same network
        else if (TerminalsApart()) {
            // The whole branch has R = 0, so its weight goes to both ends of 1 - R and nothing to
            // R. With three groups still to choose, this saves up to 8 leaves.
            ++report_.pruned;
            uLow_.Add(weight * group.q);
            uHigh_.Add(weight * group.q);
        } else {
            Visit(k + 1, weight * group.q);
        }
        // A part in work_ is either as in original_ or down, so the original values are the right
        // ones to put back for those taken down here.
        for (std::uint32_t e : links) {
            work_.links[e].p = original_.links[e].p;
            work_.links[e].q = original_.links[e].q;
        }
        for (std::uint32_t x : sites)
            work_.sites[x] = SiteOf(x);
    }

    // Solves the network left by one full choice of group states, with the independent failures of
    // its links and sites still in it. An interrupted solve still adds its bounds, which cover the
    // leaf's whole weight; setting stopped_ then sends the remaining branches to skipped_.
    void Leaf(double weight)
    {
        ++report_.states;
        ExactReport report;
        const EngineResult r = ExactReliability(work_, choice_, control_, report);
        rLow_.Add(weight * r.value.rLow);
        rHigh_.Add(weight * r.value.rHigh);
        uLow_.Add(weight * r.value.uLow);
        uHigh_.Add(weight * r.value.uHigh);
        exact_ = exact_ && r.exact;
        stopped_ = stopped_ || r.interrupted;
        if (engines_.find(r.engine) == std::string::npos)
            engines_ += (engines_.empty() ? "" : ", ") + r.engine;
    }

    // True when the links and sites that can still work cannot join the terminals (every
    // site without sites): R = 0 whatever the later groups do.
    bool TerminalsApart()
    {
        // An empty site list means that every vertex is a terminal and none can fail, so both
        // tests on sites are switched off.
        const bool sited = !work_.sites.empty();
        const auto alive = [&](std::uint32_t x) { return !sited || work_.sites[x].p > 0; };
        VertexSets sets(work_.vertexCount);
        for (const Link& link : work_.links)
            if (link.p > 0 && alive(link.u) && alive(link.v))
                sets.Join(link.u, link.v);
        std::optional<std::uint32_t> root;
        for (std::uint32_t x = 0; x < work_.vertexCount; ++x) {
            if (sited && !work_.sites[x].terminal)
                continue;
            // A terminal that is down cannot be joined to anything, even when it is the only one.
            if (!alive(x))
                return true;
            const std::uint32_t r = sets.Find(x);
            if (root && *root != r)
                return true;
            root = r;
        }
        return false;
    }

    Site SiteOf(std::uint32_t x) const
    {
        return original_.sites.empty() ? Site{} : original_.sites[x];
    }

    // Held by reference, so the network passed in must outlive the walk; work_ is the copy that
    // gets changed.
    const Network& original_;
    Network work_;
    std::vector<Group> groups_;
    EngineChoice choice_;
    const RunControl& control_;
    GroupedReport& report_;
    // R and 1 - R are summed apart, so a very small 1 - R is not lost by subtracting a near-one R
    // from 1. Compensation matters because up to 2 to the number of groups terms are added.
    CompensatedSum rLow_, rHigh_, uLow_, uHigh_, skipped_;
    bool exact_ = true;
    bool stopped_ = false;
    std::string engines_;
};

}  // namespace

// Prices conditioning always and the sweep only where it could be chosen, then takes the cheaper.
// The Frontier choice takes the sweep whenever it can run, whatever the prices; any other explicit
// choice goes to conditioning. A sweep that refuses falls back to conditioning, and the plan
// itself refuses only when there are too many groups for that as well.
GroupedPlan PlanGrouped(const Network& net, const Decomposition& d,
                        const std::vector<Group>& groups, EngineChoice choice, int threads)
{
    GroupedPlan plan;
    plan.relevant = RelevantGroups(net, groups);
    const std::size_t count = plan.relevant.size();
    const double conditioning = GroupedCost(d, count);
    // A handful of networks costs less than planning the sweep.
    constexpr double Trivial = 1e-3;
    // Even for a network that costs almost nothing, five groups come to 32 * 2e-5 = 0.00064 s and
    // skip the sweep planning, while six come to 0.00128 s and have it priced. Too many groups
    // price at infinity and so are also offered to the sweep.
    const bool sweepPriced =
        choice == EngineChoice::Frontier || (choice == EngineChoice::Auto && count > 0 &&
                                             !(conditioning < Trivial));
    if (sweepPriced)
        plan.sweep = PlanGroupSweep(net, plan.relevant, threads);
    const bool sweepRuns = sweepPriced && plan.sweep.refusal.empty();
    const double swept = sweepRuns ? plan.sweep.cost.seconds : HUGE_VAL;
    const bool sweep = sweepRuns && (choice == EngineChoice::Frontier || swept < conditioning);
    plan.method = sweep ? GroupMethod::Sweep : GroupMethod::Conditioning;
    plan.seconds = sweep ? swept : conditioning;
    // Conditioning solves its networks one after another, so its memory is that of a single one.
    plan.bytes = sweep ? plan.sweep.cost.bytes : d.cost.bytes;
    if (!sweep && count > MaxConditionedGroups)
        plan.refusal = "the exact engines cannot take " + std::to_string(count) +
                       " shared-risk groups (at most " + std::to_string(MaxConditionedGroups) +
                       " that can fail by conditioning on them" +
                       (sweepPriced ? "; " + plan.sweep.refusal : std::string()) + ")";
    return plan;
}

// The plan must have been made for this same net: conditioning applies the plan's member indices
// to net, while the sweep runs on the network stored in the plan. Throws RangeError when the plan
// was refused.
EngineResult GroupedReliability(const Network& net, const GroupedPlan& plan, EngineChoice choice,
                                const RunControl& control, GroupedReport& report)
{
    report.groups = plan.relevant.size();
    if (!plan.refusal.empty())
        throw RangeError(plan.refusal);
    EngineResult result;
    if (plan.method == GroupMethod::Sweep) {
        report.open = plan.sweep.schedule.bits;
        result = RunGroupSweep(plan.sweep, control);
    } else {
        result = Conditioning(net, plan.relevant, choice, control, report).Run();
    }
    result.value = Complemented(result.value);
    return result;
}

EngineResult GroupedReliability(const Network& net, const std::vector<Group>& groups,
                                EngineChoice choice, const RunControl& control,
                                GroupedReport& report)
{
    DecomposeOptions options;
    options.choice = choice;
    options.threads = ThreadsFor(control);
    options.memoryBytes = MemoryFor(control);
    const Decomposition d = Decompose(net, options);
    return GroupedReliability(net, PlanGrouped(net, d, groups, choice, options.threads), choice,
                              control, report);
}

namespace {

// R alone.
double GroupedR(const Network& net, const std::vector<Group>& groups, const RunControl& control)
{
    return GroupedValue(net, groups, control).rLow;
}

// True when the links that can work, without link cut, cannot join the terminals (every site
// without sites).
bool CutsAlone(const Network& net, std::uint32_t cut)
{
    VertexSets sets(net.vertexCount);
    // The link is left out by index, so a parallel link between the same ends still joins them and
    // neither of the two cuts alone. Group failures and site probabilities play no part here.
    for (std::uint32_t e = 0; e < net.links.size(); ++e)
        if (e != cut && net.links[e].p > 0)
            sets.Join(net.links[e].u, net.links[e].v);
    std::optional<std::uint32_t> root;
    for (std::uint32_t x = 0; x < net.vertexCount; ++x) {
        if (!net.sites.empty() && !net.sites[x].terminal)
            continue;
        if (root && *root != sets.Find(x))
            return true;
        root = sets.Find(x);
    }
    return false;
}

}  // namespace

// Turns an interrupted run into Stopped, so callers need not tell a partial interval from a
// result. Bounds that are inexact without an interruption are returned as they are.
Bounds GroupedValue(const Network& net, const std::vector<Group>& groups,
                    const RunControl& control)
{
    GroupedReport report;
    const EngineResult r = GroupedReliability(net, groups, EngineChoice::Auto, control, report);
    if (r.interrupted)
        throw Stopped();
    return r.value;
}

std::vector<CurvePoint> GroupedCurve(const Network& net, const std::vector<Group>& groups,
                                     const std::vector<double>& ps, const RunControl& control)
{
    std::vector<CurvePoint> curve;
    // All points are entered before any is computed, so a curve stopped at its third point of five
    // still lists five, with the last three not done.
    for (const double p : ps)
        curve.push_back({p, Bounds{}});
    for (CurvePoint& point : curve) {
        try {
            point.value = GroupedValue(WithEveryLinkAt(net, point.p), groups, control);
        } catch (const Stopped&) {
            break;
        }
        point.done = true;
    }
    return curve;
}

Threshold GroupedThreshold(const Network& net, const std::vector<Group>& groups,
                           double requirement, const RunControl& control)
{
    // Only the links move with p; the groups keep their own probabilities, as do the sites.
    const auto at = [&](double p) {
        return GroupedValue(WithEveryLinkAt(net, p), groups, control);
    };
    return ThresholdBy(net, requirement, control, at, at,
                       "shared-risk groups that fail, terminals apart, or failing sites");
}

PairTable GroupedPairs(const Network& net, const std::vector<Group>& groups,
                       const std::vector<std::uint32_t>& sites, const RunControl& control)
{
    Network pair = net;
    if (pair.sites.empty())
        pair.sites.assign(net.vertexCount, Site{});
    // The network's own terminals are cleared so that each run asks only about its pair. Four
    // sites give 6 runs.
    for (Site& site : pair.sites)
        site.terminal = false;
    PairTable table;
    for (std::size_t i = 0; i < sites.size() && !table.interrupted; ++i)
        for (std::size_t j = i + 1; j < sites.size(); ++j) {
            const std::uint32_t a = sites[i];
            const std::uint32_t b = sites[j];
            pair.sites[a].terminal = pair.sites[b].terminal = true;
            try {
                table.pairs.push_back({a, b, GroupedValue(pair, groups, control)});
            } catch (const Stopped&) {
                table.interrupted = true;
            }
            // Cleared after a stop too, and before the next pair, or earlier sites would remain as
            // extra terminals.
            pair.sites[a].terminal = pair.sites[b].terminal = false;
            if (table.interrupted)
                break;
        }
    LeastReliableFirst(table.pairs);
    return table;
}

namespace {

// groups with their members sorted and without repeats, none dropped or merged.
std::vector<Group> DistinctMembers(std::vector<Group> groups)
{
    // The groups stay index for index with the caller's, which lets the sweep's derivatives be
    // read by the caller's group numbers.
    for (Group& g : groups) {
        SortUnique(g.links);
        SortUnique(g.sites);
    }
    return groups;
}

// Settles the importances (SettleImportances; a group none of whose members can change R
// is 0 too), then sorts each list most important first, bridges first among the links.
void MostImportantFirst(GroupedImportances& result, const Network& net,
                        const std::vector<Group>& groups)
{
    const Relevance relevant = RelevantToTerminals(net);
    SettleImportances(result.links, relevant);
    SettleImportances(result.sites, relevant);
    for (GroupImportance& g : result.groups) {
        const Group& group = groups[g.group];
        const bool matters = std::any_of(group.links.begin(), group.links.end(),
                                         [&](std::uint32_t e) { return relevant.links[e] != 0; }) ||
                             std::any_of(group.sites.begin(), group.sites.end(),
                                         [&](std::uint32_t x) { return relevant.sites[x] != 0; });
        g.importance = SettledImportance(g.importance, matters);
        g.gain = SettledImportance(g.gain, matters);
    }
    std::stable_sort(result.links.begin(), result.links.end(),
                     [](const LinkImportance& a, const LinkImportance& b) {
                         // A bridge with importance 0.1 comes before a non-bridge with 0.9;
                         // importance decides only between links of the same kind. Equal ones keep
                         // index order, because the sort is stable.
                         return a.bridge != b.bridge ? a.bridge : a.importance > b.importance;
                     });
    std::stable_sort(result.sites.begin(), result.sites.end(),
                     [](const SiteImportance& a, const SiteImportance& b) {
                         return a.importance > b.importance;
                     });
    std::stable_sort(result.groups.begin(), result.groups.end(),
                     [](const GroupImportance& a, const GroupImportance& b) {
                         return a.importance > b.importance;
                     });
}

// The importances from one sweep that keeps its layers: R is linear in each part's p, so a
// part's importance is dR/dp and its gain q * dR/dp. Links the sweep leaves out matter not
// at all (loops, links apart from the terminals) or take two evaluations (links that never
// work). Nothing where the sweep does not run or its layers do not fit.
std::optional<GroupedImportances> SweptImportances(const Network& net,
                                                   const std::vector<Group>& groups,
                                                   const RunControl& control)
{
    const GroupSweep sweep = PlanGroupSweep(net, DistinctMembers(groups), ThreadsFor(control));
    if (sweep.settled || !sweep.refusal.empty())
        return std::nullopt;
    const std::optional<SweepDerivatives> d = GroupSweepDerivatives(sweep, groups.size(), control);
    if (!d)
        return std::nullopt;
    const double r = d->value.rLow;
    constexpr std::uint32_t None = ~std::uint32_t{0};
    // Inverts linkOf, so that a link of net finds its place in the sweep's network; None marks
    // links the sweep left out.
    std::vector<std::uint32_t> swept(net.links.size(), None);
    for (std::uint32_t e = 0; e < sweep.linkOf.size(); ++e)
        swept[sweep.linkOf[e]] = e;
    GroupedImportances result;
    Network work = net;
    for (std::uint32_t e = 0; e < net.links.size(); ++e) {
        const Link& link = net.links[e];
        double importance = 0;
        double gain = 0;
        if (swept[e] != None) {
            importance = d->links[swept[e]];
            // Making the link perfect raises its p by q. With q 0.1 and dR/dp 0.5 the gain is
            // 0.05.
            gain = link.q * importance;
        } else if (link.u != link.v && !(link.p > 0)) {
            // Never working: it may still join the terminals' part to another.
            work.links[e] = MakeLink(link.u, link.v, 1);
            // r already is the value with this link failed, so one perfect run gives the whole
            // swing. The gain is the same number because the link's q is 1.
            importance = GroupedR(work, groups, control) - r;
            gain = importance;
            work.links[e] = link;
        }
        result.links.push_back({e, importance, gain, CutsAlone(net, e)});
    }
    if (!AllTerminal(net)) {
        // Sites that siteOf does not name keep the 0.
        std::vector<double> site(net.vertexCount, 0);
        for (std::uint32_t x = 0; x < sweep.siteOf.size(); ++x)
            site[sweep.siteOf[x]] = d->sites[x];
        for (std::uint32_t x = 0; x < net.vertexCount; ++x)
            result.sites.push_back({x, site[x], net.sites[x].q * site[x]});
    }
    for (std::uint32_t g = 0; g < groups.size(); ++g)
        result.groups.push_back({g, d->groups[g], groups[g].q * d->groups[g]});
    MostImportantFirst(result, net, groups);
    return result;
}

}  // namespace

GroupedImportances ImportancesWithGroups(const Network& net, const std::vector<Group>& groups,
                                         const RunControl& control)
{
    // The fallback below needs one run for r and two for each link, each site (unless all are
    // terminals) and each group: 10 links, 5 sites and 3 groups take 1 + 20 + 10 + 6 = 37 runs. A
    // stop in any of them leaves as Stopped, without a partial result.
    if (std::optional<GroupedImportances> swept = SweptImportances(net, groups, control))
        return std::move(*swept);
    GroupedImportances result;
    const double r = GroupedR(net, groups, control);
    Network work = net;
    // R with a link or site of work perfect, then failed; it is then put back as it was.
    const auto swing = [&](auto& part, const auto& was) {
        part.p = 1;
        part.q = 0;
        const double up = GroupedR(work, groups, control);
        part.p = 0;
        part.q = 1;
        const double down = GroupedR(work, groups, control);
        part = was;
        return std::pair{up, down};
    };
    for (std::uint32_t e = 0; e < net.links.size(); ++e) {
        const auto [up, down] = swing(work.links[e], net.links[e]);
        result.links.push_back({e, up - down, up - r, CutsAlone(net, e)});
    }
    if (!AllTerminal(net))
        for (std::uint32_t x = 0; x < net.vertexCount; ++x) {
            const auto [up, down] = swing(work.sites[x], net.sites[x]);
            result.sites.push_back({x, up - down, up - r});
        }
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
        // A group that never fails has no effect, so leaving it out of the list gives the perfect
        // case.
        std::vector<Group> others = groups;
        others.erase(others.begin() + g);
        const double up = GroupedR(net, others, control);
        // Failed: its members down in a network of their own, the other groups in place.
        Network failed = net;
        if (failed.sites.empty() && !groups[g].sites.empty())
            failed.sites.assign(failed.vertexCount, Site{});
        for (std::uint32_t e : groups[g].links) {
            failed.links[e].p = 0;
            failed.links[e].q = 1;
        }
        for (std::uint32_t x : groups[g].sites) {
            failed.sites[x].p = 0;
            failed.sites[x].q = 1;
        }
        // A member shared with another group stays down whatever that group does, since its own p
        // is now 0.
        const double down = GroupedR(failed, others, control);
        result.groups.push_back({g, up - down, up - r});
    }
    MostImportantFirst(result, net, groups);
    return result;
}
