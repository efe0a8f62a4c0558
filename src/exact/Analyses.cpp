#include "exact/Analyses.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>

#include "exact/Decomposition.h"
#include "exact/ExactReliability.h"
#include "exact/FrontierMoves.h"
#include "exact/FrontierPlan.h"
#include "exact/PairSweep.h"
#include "exact/Reductions.h"
#include "exact/SubsetEngine.h"
#include "exact/TreeEngine.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

// Without link e (and the links that never work) the network falls apart, while it holds
// together with it.
bool IsBridge(const Network& net, std::uint32_t e)
{
    if (net.links[e].p == 0 || net.links[e].u == net.links[e].v)
        return false;
    Network without;
    without.vertexCount = net.vertexCount;
    for (std::uint32_t k = 0; k < net.links.size(); ++k)
        if (k != e && net.links[k].p > 0)
            without.links.push_back(net.links[k]);
    if (ConnectedParts(without).size() == 1)
        return false;
    without.links.push_back(net.links[e]);
    return ConnectedParts(without).size() == 1;
}

// For each link, whether the terminals can be joined with it working and not without it: some
// state of the other links and sites joins them only through it. Over the links that may work
// between sites that may work: where they join the terminals already, the bridges (found by a
// depth-first search) with terminals on both sides; where the terminals lie in two parts, the
// links between those two. O(n + m).
std::vector<bool> TerminalBridges(const Network& net)
{
    const std::uint32_t n = net.vertexCount;
    std::vector<bool> bridge(net.links.size(), false);
    const auto up = [&net](std::uint32_t x) { return net.sites.empty() || net.sites[x].p > 0; };
    const auto terminal = [&net](std::uint32_t x) {
        return net.sites.empty() || net.sites[x].terminal;
    };
    std::uint32_t terminals = 0;
    for (std::uint32_t x = 0; x < n; ++x) {
        if (terminal(x) && !up(x))
            return bridge;  // a terminal that has failed: nothing joins them
        terminals += terminal(x);
    }
    std::vector<std::uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    const auto root = [&parent](std::uint32_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    const auto may = [&](const Link& link) {
        return link.p > 0 && link.u != link.v && up(link.u) && up(link.v);
    };
    for (const Link& link : net.links)
        if (may(link))
            parent[root(link.u)] = root(link.v);
    std::vector<std::uint32_t> parts;  // the parts holding a terminal
    for (std::uint32_t x = 0; x < n; ++x)
        if (terminal(x) && std::find(parts.begin(), parts.end(), root(x)) == parts.end())
            parts.push_back(root(x));
    if (parts.size() == 2) {
        for (std::uint32_t e = 0; e < net.links.size(); ++e) {
            const Link& link = net.links[e];
            if (link.u != link.v && up(link.u) && up(link.v)) {
                const std::uint32_t a = root(link.u);
                const std::uint32_t b = root(link.v);
                bridge[e] = (a == parts[0] && b == parts[1]) || (a == parts[1] && b == parts[0]);
            }
        }
        return bridge;
    }
    if (parts.size() != 1)
        return bridge;
    // Depth-first from a terminal over the links that may work: a tree link is a bridge when
    // nothing below it reaches above it, and it parts the terminals when some, not all, lie
    // below it.
    const auto next = SiteLinks(net, may);
    std::vector<std::uint32_t> order(n, 0);
    std::vector<std::uint32_t> low(n, 0);
    std::vector<std::uint32_t> below(n, 0);  // terminals in the subtree
    std::uint32_t start = 0;
    while (!terminal(start))
        ++start;
    std::uint32_t seen = 0;
    order[start] = low[start] = seen++;
    below[start] = terminal(start);
    DepthFirst(
        next, start,
        [&](std::uint32_t, std::uint32_t y, std::uint32_t) {
            order[y] = low[y] = seen++;
            below[y] = terminal(y);
        },
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t) {
            low[x] = std::min(low[x], order[y]);
        },
        [&](std::uint32_t x, std::uint32_t above, std::uint32_t via) {
            if (above == UINT32_MAX)
                return;
            low[above] = std::min(low[above], low[x]);
            below[above] += below[x];
            bridge[via] = low[x] > order[above] && below[x] > 0 && below[x] < terminals;
        });
    return bridge;
}

// The most sites of the part holding the terminals that importances sweep whole, by the
// terminal rule's moves (planning that sweep takes about a second at 300 sites, and beyond,
// the tree engine's pass back takes the links of a part whose frontier is wide).
constexpr std::uint32_t MaxAnalysedSites = 300;

// The part of a network that holds its terminals, without loops, as a network of its own: its
// sites, and each of its links' index in the network.
struct TerminalPart {
    Network network;
    std::vector<std::uint32_t> sites;  // each of its vertices' number in the network
    std::vector<std::uint32_t> links;
};

// None where the terminals lie apart (R is 0 at every p), or net has no sites to say which.
std::optional<TerminalPart> PartHoldingTerminals(const Network& net)
{
    if (net.sites.empty())
        return std::nullopt;
    Network simple{net.vertexCount, {}, net.sites};
    for (const Link& link : net.links)
        if (link.u != link.v)
            simple.links.push_back(link);
    std::vector<std::uint32_t> sites;
    for (const std::vector<std::uint32_t>& part : ConnectedParts(simple))
        if (std::any_of(part.begin(), part.end(),
                        [&net](std::uint32_t x) { return net.sites[x].terminal; })) {
            if (!sites.empty())
                return std::nullopt;
            sites = part;
        }
    // Restricted keeps the links of the part in their order.
    std::vector<char> inside(net.vertexCount, 0);
    for (const std::uint32_t x : sites)
        inside[x] = 1;
    TerminalPart part{Restricted(simple, sites), sites, {}};
    for (std::uint32_t e = 0; e < net.links.size(); ++e)
        if (net.links[e].u != net.links[e].v && inside[net.links[e].u])
            part.links.push_back(e);
    return part;
}

// Whether a dense core is better evaluated link by link by the subset engine (R, then R with
// each link working and failed: 2m + 1 runs) than by the moves of its frontier sweep along
// plan: the runs are priced below one sweep (K15: 211 runs of 0.02 s against a sweep of
// 2 billion states, whose moves took 40 s and 3 GB).
bool SubsetFarCheaper(const Network& core, const FrontierPlan& plan)
{
    if (!SubsetRefusal(core).empty() || plan.steps.empty())
        return false;
    // Each run also decomposes and plans its network anew: a run on K12 takes 6 ms, of
    // which the subset engine's sums are priced at 0.4 ms.
    constexpr double SecondsAroundRun = 5e-3;
    const double runs = 2.0 * static_cast<double>(core.links.size()) + 1;
    return runs * (SubsetCost(core.vertexCount, 1).seconds + SecondsAroundRun) <
           FrontierCost(plan, 1, SweepPricing::Crossing).seconds;
}

// R(link e always works) - R(link e absent) by two evaluations.
double TwoEvaluations(const Network& net, std::uint32_t e, const RunControl& control)
{
    Network changed = net;
    changed.links[e] = MakeLink(net.links[e].u, net.links[e].v, 1);
    const Bounds works = ExactValue(changed, control);
    changed.links[e] = MakeLink(net.links[e].u, net.links[e].v, 0);
    return ReliabilityGain(works, ExactValue(changed, control));
}

// A connected network taken apart once as the exact evaluation does it: the reductions
// recorded value by value, and the blocks left over after them (the cores), each with the
// moves of its frontier sweep where they fit. Every quantity the analyses need follows
// from it without reducing or planning again: R at other link reliabilities, by replaying
// the reductions and the moves, and dR/dp of every link, by reverse differentiation (each
// core's derivatives from its sweep, carried back through the reductions by the chain
// rule). The structure holds for link reliabilities strictly between 0 and 1: links at 0
// or 1 are dropped or contracted by the reductions and get no derivative here.
class ReducedForm {
public:
    ReducedForm(const Network& net, const RunControl& control)
        : control_(control), links_(net.links.size())
    {
        // Auto plans every core's sweep, except a large one whose sweep would take longer to
        // plan than the tree engine to run: that one has no moves.
        DecomposeOptions options;
        options.control = &control_;
        Decomposition d = Decompose(net, options);
        trace_ = std::move(d.trace);
        for (::Core& taken : d.cores) {
            Core core{std::move(taken), std::nullopt, {}};
            core.byLinks = SubsetFarCheaper(core.network, core.plan);
            try {
                if (!core.plan.steps.empty() && !core.byLinks)
                    core.moves = BuildFrontierMoves(core.network, core.plan, control_);
            } catch (const RangeError&) {
                // evaluated link by link instead
            }
            cores_.push_back(std::move(core));
        }
    }

    // With terminals and every site certain to work or to have failed: the part of the
    // network that holds the terminals as one core, whose sweep keeps the terminal rule's
    // moves; where every site works and every link of the part may work or fail, the part is
    // reduced first (the reductions that keep R between terminals exact, recorded with each
    // site's value too), else taken as it is. None where the terminals lie apart, the core
    // has more than maxSites sites (planning its sweep takes up to a few seconds at 1,000) or
    // its moves do not fit: in memory, or in maxStates states over all layers, as the plan
    // counts them (the states of each width, at most) and as they are found (within twice
    // that), or where `takes` refuses the core (it may plan the core's sweep into plan).
    using CoreCheck = std::function<bool(const Network& core, std::optional<FrontierPlan>& plan)>;
    static std::optional<ReducedForm> Whole(const Network& net, const RunControl& control,
                                            std::uint32_t maxSites, double maxStates = HUGE_VAL,
                                            const CoreCheck& takes = {})
    {
        if (AllTerminal(net) || !SitesCertain(net) || TerminalCount(net) < 2)
            return std::nullopt;
        std::optional<TerminalPart> part = PartHoldingTerminals(net);
        if (!part || part->network.vertexCount < 2)
            return std::nullopt;
        ReducedForm form(control, net.links.size());
        for (const Link& link : net.links)
            form.trace_.Add(link.p, link.q);
        for (const Site& site : net.sites)
            form.trace_.Add(site.p, site.q);
        form.sites_ = net.sites.size();
        Core core;
        std::vector<std::uint32_t> siteValues;
        for (const std::uint32_t x : part->sites)
            siteValues.push_back(static_cast<std::uint32_t>(net.links.size()) + x);
        const Network& whole = part->network;
        // (A part whose sites are all terminals is all-terminal: its reductions would take
        // terminals.)
        const bool reducible = SitesAllWork(net) && !AllTerminal(whole) &&
                               std::all_of(whole.links.begin(), whole.links.end(),
                                           [](const Link& l) { return l.p > 0 && l.q > 0; });
        if (reducible) {
            ReductionReport report;
            ReducedNetwork reduced = ReduceNetwork(whole, report, form.trace_, part->links,
                                                   siteValues, core.values, core.siteValues);
            if (reduced.network.vertexCount < 2)
                return form;  // R is the reductions' factor
            core.network = std::move(reduced.network);
        } else {
            core.network = std::move(part->network);
            core.values = std::move(part->links);
            core.siteValues = std::move(siteValues);
        }
        std::optional<FrontierPlan> planned;
        if (core.network.vertexCount > maxSites || (takes && !takes(core.network, planned)))
            return std::nullopt;
        core.plan =
            planned ? std::move(*planned) : PlanFrontier(core.network, MovesWidthFor(core.network));
        if (core.plan.estimatedStates * core.plan.markedShare > maxStates)
            return std::nullopt;
        double states = 0;
        try {
            core.moves = BuildFrontierMoves(core.network, core.plan, control,
                                            [&states, maxStates](std::size_t, std::size_t layer) {
                                                states += static_cast<double>(layer);
                                                if (states > 2 * maxStates)
                                                    throw RangeError("more states than asked for");
                                            });
        } catch (const RangeError&) {
            return std::nullopt;  // too wide, too many states, or outgrew the memory
        }
        form.cores_.push_back(std::move(core));
        return form;
    }

    // A whole form's dR/dp of every site of the network, at its own reliabilities (every site
    // works): R with a site working less R with it failed. A site that the reductions took
    // gets it by the chain rule, from the values made of it; a site of the core from R with
    // its links down, by passes over the moves, a few dozen networks at a time, each thread
    // taking one run of them (a terminal's is R).
    std::vector<double> SiteDerivatives() const
    {
        std::vector<std::vector<double>> sites;
        for (const Core& core : cores_) {
            std::vector<std::vector<std::uint32_t>> downs(core.network.vertexCount + 1);
            for (std::uint32_t e = 0; e < core.network.links.size(); ++e) {
                const Link& link = core.network.links[e];
                downs[link.u].push_back(e);
                if (link.v != link.u)
                    downs[link.v].push_back(e);
            }
            const std::vector<Bounds> values = WithLinksDown(core, downs);  // the last: none
            std::vector<double>& own = sites.emplace_back();
            for (std::uint32_t x = 0; x < core.network.vertexCount; ++x)
                own.push_back(core.network.sites[x].terminal
                                  ? values.back().rLow
                                  : ReliabilityGain(values.back(), values[x]));
        }
        std::vector<double> adjoint = CarryBack(CoreDerivatives(), sites);
        return {adjoint.begin() + static_cast<std::ptrdiff_t>(links_),
                adjoint.begin() + static_cast<std::ptrdiff_t>(links_ + sites_)};
    }

    // dR/dp of every link of the network, at its own reliabilities.
    std::vector<double> Derivatives() const
    {
        std::vector<double> adjoint = CarryBack(CoreDerivatives(), {});
        adjoint.resize(links_);
        return adjoint;
    }

    // True when every core has its moves: ReliabilitiesAt then runs no engine and may run
    // on several threads at once.
    bool Replayable() const
    {
        return std::all_of(cores_.begin(), cores_.end(),
                           [](const Core& core) { return core.moves.has_value(); });
    }

    // R with every link at p, for each p of ps, 0 < p < 1.
    std::vector<Bounds> ReliabilitiesAt(const std::vector<double>& ps) const
    {
        std::vector<Bounds> results;
        std::vector<std::vector<Link>> values;
        for (const double p : ps) {
            results.push_back(Replay(p, values.emplace_back()));
        }
        for (const Core& core : cores_) {
            std::vector<Network> nets(ps.size(), core.network);
            for (std::size_t i = 0; i < ps.size(); ++i)
                for (std::size_t k = 0; k < core.network.links.size(); ++k) {
                    nets[i].links[k].p = values[i][core.values[k]].p;
                    nets[i].links[k].q = values[i][core.values[k]].q;
                }
            std::vector<Bounds> reliabilities;
            if (core.moves)
                reliabilities = MovedReliabilities(nets, core.plan, *core.moves);
            else
                for (const Network& net : nets)
                    reliabilities.push_back(ExactValue(net, control_));
            for (std::size_t i = 0; i < ps.size(); ++i)
                results[i] = CombineIndependent(results[i], reliabilities[i]);
        }
        for (Bounds& result : results)
            result = Complemented(Clamped(result));
        return results;
    }

private:
    // A core of the decomposition with the moves of its sweep.
    struct Core : ::Core {
        std::optional<FrontierMoves> moves;  // none: too wide, or outgrew the memory
        std::vector<std::uint32_t> siteValues;  // a whole form's: the trace value of each site
        bool byLinks = false;  // no moves: the subset engine's runs are far the cheaper
    };

    // A form of `links` links with nothing in it yet.
    ReducedForm(const RunControl& control, std::size_t links) : control_(control), links_(links) {}

    // R of a whole form's core at the network's own reliabilities with each set of its links
    // of downs failed, by passes over the moves, a few dozen networks at a time; each thread
    // takes one run of the sets.
    std::vector<Bounds> WithLinksDown(const Core& core,
                                      const std::vector<std::vector<std::uint32_t>>& downs) const
    {
        constexpr std::size_t Batch = 64;
        std::vector<Bounds> results(downs.size());
        const auto pass = [&](std::size_t first, std::size_t end) {
            if (StopRequested(control_))
                throw Stopped();
            std::vector<Network> nets(end - first, core.network);
            for (std::size_t i = 0; i < nets.size(); ++i)
                for (const std::uint32_t e : downs[first + i]) {
                    Link& link = nets[i].links[e];
                    link = MakeLink(link.u, link.v, 0);
                }
            const std::vector<Bounds> values = MovedReliabilities(nets, core.plan, *core.moves);
            std::copy(values.begin(), values.end(),
                      results.begin() + static_cast<std::ptrdiff_t>(first));
        };
        // A pass holds two layers of masses, four networks side by side: the threads are as
        // many as a quarter of the memory holds beside the moves.
        std::size_t widest = 1;
        for (const FrontierMoves::Step& step : core.moves->steps)
            widest = std::max(widest, step.fail.size());
        const double passBytes = 2.0 * 4 * sizeof(double) * static_cast<double>(widest);
        const int threads =
            static_cast<int>(std::clamp(static_cast<double>(MemoryFor(control_)) / 4 / passBytes,
                                        1.0, static_cast<double>(ThreadsFor(control_))));
        const std::size_t share = (downs.size() + threads - 1) / static_cast<std::size_t>(threads);
        ParallelFailure failure;
#pragma omp parallel for num_threads(threads) schedule(static, 1)
        for (int t = 0; t < threads; ++t)
            failure.Run([&] {
                const auto run = static_cast<std::size_t>(t);
                const std::size_t end = std::min(downs.size(), (run + 1) * share);
                for (std::size_t first = run * share; first < end; first += Batch)
                    pass(first, std::min(end, first + Batch));
            });
        failure.Rethrow();
        return results;
    }

    // The reductions' factors with every link at p (sites keep theirs), and every value's
    // link (or site) in value.
    Bounds Replay(double p, std::vector<Link>& value) const
    {
        using Kind = ReductionTrace::Kind;
        value.assign(trace_.p.size(), MakeLink(0, 0, p));
        for (std::size_t x = links_; x < links_ + sites_; ++x)
            value[x] = Link{0, 0, trace_.p[x], trace_.q[x]};
        Bounds result;
        for (const ReductionTrace::Step& step : trace_.steps) {
            const Link& a = value[step.a];
            const Link& b = value[step.b];
            const Link& site = value[step.site];
            switch (step.kind) {
            case Kind::Pendant:
                result = CombineIndependent(result, ExactBounds(a.p, a.q));
                break;
            case Kind::Fold:
                value[step.made].p = a.p + a.q * b.p;
                value[step.made].q = a.q * b.q;
                break;
            case Kind::Series: {  // the same sums as the reductions
                const double either = a.p + a.q * b.p;
                result = CombineIndependent(result, ExactBounds(either, a.q * b.q));
                value[step.made].p = a.p * b.p / either;
                value[step.made].q = (a.q * b.p + a.p * b.q) / either;
                break;
            }
            case Kind::Chain:
                value[step.made].p = a.p * site.p * b.p;
                value[step.made].q = a.q + a.p * (site.q + site.p * b.q);
                break;
            case Kind::TerminalPendant:
                result =
                    CombineIndependent(result, ExactBounds(site.p * a.p, site.q + site.p * a.q));
                break;
            }
        }
        return result;
    }

    // From the moves where there are any, else from the tree engine, else two evaluations a
    // link.
    LinkDerivatives Derivatives(const Core& core) const
    {
        if (core.moves)
            return MovedDerivatives(core.network, core.plan, *core.moves);
        if (!core.byLinks)
            if (auto derived = TreeDerivatives(core.network, core.tree, control_))
                return *derived;
        LinkDerivatives result;
        result.reliability = ExactValue(core.network, control_).rLow;
        for (std::uint32_t e = 0; e < core.network.links.size(); ++e)
            result.derivative.push_back(TwoEvaluations(core.network, e, control_));
        return result;
    }

    // Every core's derivatives, found once (the link and the site importances both take them).
    const std::vector<LinkDerivatives>& CoreDerivatives() const
    {
        if (!coreDerivatives_) {
            std::vector<LinkDerivatives> cores;
            for (const Core& core : cores_)
                cores.push_back(Derivatives(core));
            coreDerivatives_ = std::move(cores);
        }
        return *coreDerivatives_;
    }

    // R is the product of the reductions' factors and the cores' reliabilities; each
    // factor's and core's own derivatives (by its links, and where given by its sites), times
    // the product of the others, go to the values they read, and every made value passes its
    // derivative on to those it was made of, latest first. The derivative by every value.
    std::vector<double> CarryBack(const std::vector<LinkDerivatives>& cores,
                                  const std::vector<std::vector<double>>& sites) const
    {
        using Kind = ReductionTrace::Kind;
        const auto& p = trace_.p;
        const auto& q = trace_.q;
        const auto factorOf = [&](const ReductionTrace::Step& step) {
            switch (step.kind) {
            case Kind::Pendant:
                return p[step.a];
            case Kind::Series:
                return p[step.a] + q[step.a] * p[step.b];
            case Kind::TerminalPendant:
                return p[step.site] * p[step.a];
            case Kind::Fold:
            case Kind::Chain:
                break;
            }
            return 1.0;  // no factor
        };
        double factors = 1;
        for (const ReductionTrace::Step& step : trace_.steps)
            factors *= factorOf(step);
        std::vector<double> adjoint(p.size(), 0.0);
        for (std::size_t c = 0; c < cores.size(); ++c) {
            double others = factors;
            for (std::size_t k = 0; k < cores.size(); ++k)
                if (k != c)
                    others *= cores[k].reliability;
            for (std::size_t i = 0; i < cores_[c].values.size(); ++i)
                adjoint[cores_[c].values[i]] += others * cores[c].derivative[i];
            if (!sites.empty())
                for (std::size_t i = 0; i < cores_[c].siteValues.size(); ++i)
                    adjoint[cores_[c].siteValues[i]] += others * sites[c][i];
        }
        double reliability = factors;
        for (const LinkDerivatives& core : cores)
            reliability *= core.reliability;
        for (auto step = trace_.steps.rbegin(); step != trace_.steps.rend(); ++step) {
            const std::uint32_t a = step->a;
            const std::uint32_t b = step->b;
            const std::uint32_t site = step->site;
            switch (step->kind) {
            case Kind::Pendant:
                adjoint[a] += reliability / p[a];
                break;
            case Kind::Fold:  // p = 1 - qa * qb
                adjoint[a] += adjoint[step->made] * q[b];
                adjoint[b] += adjoint[step->made] * q[a];
                break;
            case Kind::Series: {  // factor e = 1 - qa * qb, made p = pa * pb / e
                const double e = factorOf(*step);
                const double made = adjoint[step->made] / (e * e);
                adjoint[a] += reliability / e * q[b] + made * p[b] * p[b];
                adjoint[b] += reliability / e * q[a] + made * p[a] * p[a];
                break;
            }
            case Kind::Chain: {  // made p = pa * ps * pb
                const double made = adjoint[step->made];
                adjoint[a] += made * p[site] * p[b];
                adjoint[b] += made * p[a] * p[site];
                adjoint[site] += made * p[a] * p[b];
                break;
            }
            case Kind::TerminalPendant:  // factor ps * pa
                adjoint[a] += reliability / p[a];
                adjoint[site] += reliability / p[site];
                break;
            }
        }
        return adjoint;
    }

    const RunControl& control_;
    std::size_t links_;
    std::size_t sites_ = 0;  // a whole form's: the values after the links' are the sites'
    ReductionTrace trace_;
    std::vector<Core> cores_;
    mutable std::optional<std::vector<LinkDerivatives>> coreDerivatives_;
};

// An exact evaluation of a part, priced as the cheaper of the tree engine (tree) and the
// frontier sweep over the whole of it, where the sweep is worth planning (without the
// reductions an evaluation would make first: where it does not, the tree wins anyway).
double EvaluationSeconds(const Network& within, const ExactCost& tree)
{
    if (!SweepWorthPlanning(within.vertexCount, tree))
        return tree.seconds;
    return std::min(tree.seconds,
                    FrontierCost(PlanFrontier(within), 1, SweepPricing::Planar).seconds);
}

// R between the terminals (two or more), and R with each site (links: each link) changed in
// turn, by the tree engine over the part holding the terminals; a site or link beyond it
// changes nothing. None where the part is not the tree engine's, where evaluating each
// change costs less, or where a state had to be dropped.
std::optional<TreeChanges> TreeChangesOf(const Network& net, bool links, const RunControl& control)
{
    const std::optional<TerminalPart> part =
        TerminalCount(net) >= 2 ? PartHoldingTerminals(net) : std::nullopt;
    if (!part)
        return std::nullopt;
    const Network& within = part->network;
    const EliminationPlan plan = PlanTree(within, &control);
    if (!TreeRefusal(within, plan).empty())
        return std::nullopt;
    // Only where the changes cost less than two evaluations each (the sweep planned only
    // where the tree alone does not refuse them).
    const double changeCount =
        static_cast<double>(links ? within.links.size() : within.vertexCount);
    const ExactCost tree = TreeCost(plan, false);
    const double seconds = TreeChangesSeconds(within, plan, links);
    if (!(seconds <= 2 * changeCount * tree.seconds) ||
        !(seconds <= 2 * changeCount * EvaluationSeconds(within, tree)))
        return std::nullopt;
    const std::optional<TreeChanges> inPart =
        links ? TreeLinksChanged(within, plan, control) : TreeSitesChanged(within, plan, control);
    if (!inPart)
        return std::nullopt;
    const std::size_t count = links ? net.links.size() : net.vertexCount;
    const std::vector<std::uint32_t>& index = links ? part->links : part->sites;
    TreeChanges changes{inPart->value, std::vector<Bounds>(count, inPart->value),
                        std::vector<Bounds>(count, inPart->value)};
    for (std::size_t i = 0; i < index.size(); ++i) {
        changes.works[index[i]] = inPart->works[i];
        changes.fails[index[i]] = inPart->fails[i];
    }
    return changes;
}

// dR/dp of every link of a network with terminals, and of every site where asked, by the tree
// engine's pass back over the part holding the terminals (links and sites beyond it change
// nothing: theirs are 0).
struct TreeDerived {
    std::vector<double> links;
    std::vector<double> sites;  // empty where not asked for
};

// For the links between perfect sites the pass back is taken wherever it runs. With failing
// sites, or for the sites (whose branches of failing the pass then keeps), only where it costs
// less than evaluating each change: the pass priced as three sweeps, an evaluation as the
// cheaper of the tree engine and the frontier sweep over the whole part.
std::optional<TreeDerived> TreeDerivativesOf(const Network& net, bool sites,
                                             const RunControl& control)
{
    const std::optional<TerminalPart> part =
        TerminalCount(net) >= 2 ? PartHoldingTerminals(net) : std::nullopt;
    if (!part || part->network.vertexCount < 2)
        return std::nullopt;
    const Network& within = part->network;
    const EliminationPlan plan = PlanTree(within, &control);
    if (sites || !SitesAllWork(net)) {
        if (!TreeRefusal(within, plan).empty())
            return std::nullopt;
        // (A pass priced under a tenth of a second is taken without planning the sweep.)
        const ExactCost tree = TreeCost(plan, false);
        const double evaluation =
            3 * tree.seconds >= 0.1 ? EvaluationSeconds(within, tree) : tree.seconds;
        const double changes =
            static_cast<double>(within.links.size() + (sites ? within.vertexCount : 0));
        if (!(3 * tree.seconds <= changes * evaluation))
            return std::nullopt;
    }
    std::vector<double> siteDerivatives;
    const std::optional<LinkDerivatives> derived =
        TreeDerivatives(within, plan, control, sites ? &siteDerivatives : nullptr);
    if (!derived)
        return std::nullopt;
    TreeDerived whole{std::vector<double>(net.links.size(), 0.0), {}};
    for (std::size_t k = 0; k < part->links.size(); ++k)
        whole.links[part->links[k]] = derived->derivative[k];
    if (sites) {
        whole.sites.assign(net.vertexCount, 0.0);
        for (std::size_t k = 0; k < part->sites.size(); ++k)
            whole.sites[part->sites[k]] = siteDerivatives[k];
    }
    return whole;
}

// Whether the tree engine's pass back over the part holding the terminals takes far less
// than building the moves of its sweep: where the pass applies (every link strictly between 0
// and 1), one frontier sweep of the part is priced at a tenth of a second or more, and three
// tree sweeps at less than one of it (a partial 3-tree of 300 sites and three terminals: a
// sweep of 7 s against 7 ms), or, on a part of a hundred sites or more, where the pass is
// priced at under a tenth of a second. Small parts keep the moves, whose values are as
// exact. The part's sweep, where it was planned, goes to planned.
bool TreeFarCheaper(const Network& net, std::optional<FrontierPlan>& planned)
{
    const bool uncertain = std::all_of(net.links.begin(), net.links.end(),
                                       [](const Link& link) { return link.p > 0 && link.q > 0; });
    const std::optional<TerminalPart> part =
        uncertain && TerminalCount(net) >= 2 ? PartHoldingTerminals(net) : std::nullopt;
    if (!part || part->network.vertexCount < 2 || part->network.vertexCount > MaxAnalysedSites)
        return false;
    const Network& within = part->network;
    const EliminationPlan plan = PlanTree(within);
    if (!TreeRefusal(within, plan).empty())
        return false;
    const double pass = 3 * TreeCost(plan, false).seconds;
    if (pass < 0.1 && within.vertexCount >= 100)
        return true;  // planning the sweep of so many sites would take longer
    planned = PlanFrontier(within, MovesWidthFor(within));
    const double sweep = FrontierCost(*planned, 1, SweepPricing::Planar).seconds;
    return sweep >= 0.1 && pass < sweep;
}

// What the link and the site importances of a network with terminals share, each built when
// first asked for and kept: the whole form (ReducedForm::Whole), whose moves both take, and
// the tree engine's derivatives, of the sites too where they are to be asked for.
class KeptForms {
public:
    KeptForms(const Network& net, const RunControl& control, bool sites)
        : net_(net), control_(control), sites_(sites)
    {
    }

    // None too where the tree engine's pass back or the subset engine's runs are far the
    // cheaper than the core's moves (TreeFarCheaper, SubsetFarCheaper).
    const std::optional<ReducedForm>& Whole()
    {
        if (!builtWhole_) {
            // (The whole form takes only sites certain to work or to have failed.)
            const auto takes = [this](const Network& core, std::optional<FrontierPlan>& planned) {
                if (TreeFarCheaper(core, planned))
                    return false;
                if (!planned)
                    planned = PlanFrontier(core, MovesWidthFor(core));
                byLinks_ = SubsetFarCheaper(core, *planned);
                return !byLinks_;
            };
            if (SitesCertain(net_))
                if (std::optional<ReducedForm> made =
                        ReducedForm::Whole(net_, control_, MaxAnalysedSites, HUGE_VAL, takes))
                    whole_.emplace(std::move(*made));
            builtWhole_ = true;
        }
        return whole_;
    }

    // Whether the whole form, once tried, found the subset engine's runs, link by link and
    // site by site, far the cheaper than the core's moves (SubsetFarCheaper): then the tree
    // engine's passes are not built either.
    bool ByLinks() const { return builtWhole_ && byLinks_; }

    const std::optional<TreeDerived>& Tree()
    {
        if (!builtTree_ && !ByLinks()) {
            tree_ = TreeDerivativesOf(net_, sites_, control_);
            builtTree_ = true;
        }
        return tree_;
    }

private:
    const Network& net_;
    const RunControl& control_;
    bool sites_;
    bool builtWhole_ = false;
    bool builtTree_ = false;
    bool byLinks_ = false;
    std::optional<ReducedForm> whole_;
    std::optional<TreeDerived> tree_;
};

// dR/dp of every link of a network with terminals: by the terminal rule's moves where they
// fit (each site certain), else, with every link between 0 and 1, by the tree engine's pass
// back over the part holding the terminals; none where neither takes it.
std::optional<std::vector<double>> TerminalDerivatives(KeptForms& forms)
{
    if (const std::optional<ReducedForm>& whole = forms.Whole())
        return whole->Derivatives();
    if (const std::optional<TreeDerived>& tree = forms.Tree())
        return tree->links;
    return std::nullopt;
}

// Between 0 and 1, with every link at the same p, every p has the same reductions, blocks and
// sweep moves: they are found once, on the links' common structure, and replayed at each p.
// None when the network is not connected, or when the run was stopped while building it
// (stopped then turns true).
std::optional<ReducedForm> CommonForm(const Network& net, const RunControl& control, bool& stopped)
{
    stopped = false;
    Network middle = net;
    for (Link& link : middle.links)
        link = MakeLink(link.u, link.v, 0.5);
    std::optional<ReducedForm> form;
    try {
        if (!AllTerminal(net)) {  // the whole form: its core reduced where every site works
            // Moves cost several sweeps to build (and their plan, on hundreds of sites, some
            // exact evaluations): where they would take more than about a second, a curve of
            // a few points or a bisection is as soon done point by point. (A core of 300
            // sites is planned in a few tenths of a second.)
            constexpr std::uint32_t MaxCommonSites = 300;
            constexpr double MaxCommonStates = 1 << 23;
            if (std::optional<ReducedForm> whole =
                    ReducedForm::Whole(middle, control, MaxCommonSites, MaxCommonStates))
                form.emplace(std::move(*whole));
        } else if (net.vertexCount >= 2 && ConnectedParts(middle).size() == 1)
            form.emplace(middle, control);
    } catch (const Stopped&) {
        stopped = true;
    }
    return form;
}

}  // namespace

Bounds ExactValue(const Network& net, const RunControl& control)
{
    ExactReport report;
    const EngineResult result = ExactReliability(net, EngineChoice::Auto, control, report);
    if (result.interrupted)
        throw Stopped();
    return result.value;
}

double ReliabilityGain(const Bounds& with, const Bounds& without)
{
    if (without.uLow < 0.5)
        return without.uLow - with.uLow;
    return with.rLow - without.rLow;
}

bool ReachesRequirement(const Bounds& value, double requirement)
{
    if (requirement >= 0.5)
        return value.uHigh <= 1 - requirement;
    return value.rLow >= requirement;
}

Network WithEveryLinkAt(const Network& net, double p)
{
    Network changed = net;
    for (Link& link : changed.links)
        link = MakeLink(link.u, link.v, p);
    return changed;
}

NetworkShape ShapeOf(const Network& net)
{
    const Network working = WorkingLinks(net);
    NetworkShape shape{net.vertexCount, net.links.size(), ConnectedParts(working).size(), 0, 0};
    for (const Network& block : SplitBlocks(working)) {
        ++shape.blocks;
        shape.bridges += block.links.size() == 1 ? 1 : 0;
    }
    return shape;
}

std::vector<CurvePoint> ReliabilityCurve(const Network& net, double from, double to, int points,
                                         const RunControl& control)
{
    return ReliabilityCurve(net, EvenlySpacedPoints(from, to, points), control);
}

std::vector<double> EvenlySpacedPoints(double from, double to, int points)
{
    std::vector<double> ps;
    for (int i = 0; i < points; ++i)
        ps.push_back(points == 1 ? from : from + (to - from) * i / (points - 1));
    return ps;
}

std::vector<double> NinesSpacedPoints(double from, double to, int points)
{
    const double low = -std::log10(1 - from);
    const double high = -std::log10(1 - to);
    std::vector<double> ps;
    for (int i = 0; i < points; ++i) {
        const double nines = points == 1 ? low : low + (high - low) * i / (points - 1);
        ps.push_back(i == 0 ? from : i == points - 1 ? to : 1 - std::pow(10.0, -nines));
    }
    return ps;
}

double NinesCurveEnd(double from, std::optional<double> threshold)
{
    double nines = std::ceil(-std::log10(1 - from) + 3);
    if (threshold && *threshold < 1)
        nines = std::max(nines, std::ceil(-std::log10(1 - *threshold)) + 1);
    return 1 - std::pow(10.0, -std::min(nines, 15.0));
}

std::vector<CurvePoint> ReliabilityCurve(const Network& net, const std::vector<double>& ps,
                                         const RunControl& control)
{
    const int points = static_cast<int>(ps.size());
    std::vector<CurvePoint> curve;
    for (const double p : ps)
        curve.push_back({p, Bounds{}});
    bool stopped = false;
    const std::optional<ReducedForm> form = CommonForm(net, control, stopped);
    if (stopped)
        return curve;
    const auto replayed = [&form](double p) { return form && p > 0 && p < 1; };
    // Each thread takes one run of points through the moves, a few side by side.
    const int threads = ThreadsFor(control);
    const int batch = std::max(1, (points + threads - 1) / threads);
    const auto replay = [&](int first) {
        std::vector<double> ps;
        for (int i = first; i < std::min(points, first + batch); ++i)
            if (replayed(curve[i].p))
                ps.push_back(curve[i].p);
        const std::vector<Bounds> values = form->ReliabilitiesAt(ps);
        for (int i = first, k = 0; i < std::min(points, first + batch); ++i)
            if (replayed(curve[i].p)) {
                curve[i].value = values[k++];
                curve[i].done = true;
            }
    };
    if (form && form->Replayable()) {
        // Each batch reads the form only: the batches share the threads.
        ParallelFailure failure;
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int first = 0; first < points; first += batch) {
            failure.Run([&] {
                if (!StopRequested(control))
                    replay(first);
            });
        }
        failure.Rethrow();
    } else if (form) {
        for (int first = 0; first < points; first += batch)
            replay(first);
    }
    for (CurvePoint& point : curve) {
        if (point.done)
            continue;
        if (StopRequested(control))
            break;
        try {
            point.value = ExactValue(WithEveryLinkAt(net, point.p), control);
            point.done = true;
        } catch (const Stopped&) {
            break;
        }
    }
    return curve;
}

Threshold ThresholdBy(const Network& net, double requirement, const RunControl& control,
                      const std::function<Bounds(double)>& valueAt,
                      const std::function<Bounds(double)>& searchAt, const char* shortfall)
{
    if (!(requirement > 0 && requirement <= 1))
        throw RangeError("the requirement must lie above 0 and at most 1");
    Threshold result{1, valueAt(1), 1};
    if (!ReachesRequirement(result.value, requirement))
        throw RangeError(
            AllTerminal(net) && shortfall == nullptr
                ? "no link reliability reaches the requirement: the network is not connected"
                : "no link reliability reaches the requirement: with every link perfect, R is " +
                      FloatToStr(result.value.rLow) + " (" +
                      (shortfall != nullptr ? shortfall : "terminals apart, or failing sites") +
                      ")");
    // With one terminal (or nothing left for the links to join) every p gives the same R:
    // there is no threshold to find.
    const Bounds none = valueAt(0);
    if (none.rLow == result.value.rLow && none.uLow == result.value.uLow)
        throw RangeError("R does not depend on the links' reliability: it is " +
                         FloatToStr(none.rLow) + " at every p" +
                         (AllTerminal(net) ? "" : " (one terminal: its own reliability)"));
    ++result.evaluations;
    // Brent's method on how far R(p) is from the requirement, as the logarithm of their ratio
    // (of 1 - R and 1 - requirement from 1/2 up): smooth where R(p) is steep, as a product
    // of many links' chances is. From a requirement of 0.9 up it runs over u = -log(1 - p)
    // instead of p: near p = 1, where 1 - R falls as a power of 1 - p, the logarithm is nearly
    // a line in u (seven nines: 5 evaluations instead of 30), while lower down the stretch
    // that u gives the top of the bracket costs a few more than p. It keeps a bracket,
    // [low, p] here, the requirement reached at one end only, and closes it to 1e-9 in p; a
    // step that interpolation would not shorten enough is a bisection.
    const double target = std::max(requirement >= 0.5 ? 1 - requirement : requirement, 1e-300);
    const auto gap = [&](const Bounds& value) {
        const bool reached = ReachesRequirement(value, requirement);
        const double x = requirement >= 0.5 ? value.uHigh : value.rLow;
        const double ratio = std::log(std::max(x, 1e-300) / target);
        // Its sign as the requirement says, reached below 0.
        const double size = std::max(std::abs(ratio), 1e-300);
        return reached ? -size : size;
    };
    const bool inU = requirement >= 0.9;
    const auto uOf = [inU](double p) { return inU ? -std::log1p(-p) : p; };
    const auto pOf = [inU](double u) { return inU ? -std::expm1(-u) : u; };
    struct Point {
        double u;  // where Brent's method sees p: -log(1 - p) or p itself
        double p;  // exactly 1 at the end p = 1, whose u is that of 1 - 2^-53
        double gap;
        Bounds value;
    };
    const double lastU = inU ? uOf(1 - std::numeric_limits<double>::epsilon() / 2) : 1;
    Point a{0, 0, gap(none), none};                      // the last point, or the other end
    Point b{lastU, 1, gap(result.value), result.value};  // the best estimate
    Point c = a;                                         // the end across from b
    double step = 1;                                     // the last step, and the one before it
    double before = 1;
    constexpr double Tolerance = 1e-9;
    // The shortest step in p: 0.4e-9, so that once the estimate is that close a step past it
    // turns the end across and closes the bracket.
    constexpr double ShortestStep = Tolerance / 2.5;
    while (true) {
        if ((b.gap > 0) == (c.gap > 0)) {
            c = a;
            step = before = b.u - a.u;
        }
        if (std::abs(c.gap) < std::abs(b.gap)) {
            a = b;
            b = c;
            c = a;
        }
        if (std::abs(c.p - b.p) <= Tolerance)
            break;
        const double half = (c.u - b.u) / 2;
        const double shortestP = b.p + std::copysign(ShortestStep, c.p - b.p);
        const double reach = std::max(2 * std::numeric_limits<double>::epsilon() * std::abs(b.u),
                                      std::abs(uOf(shortestP) - b.u));
        if (std::abs(before) >= reach && std::abs(a.gap) > std::abs(b.gap)) {
            // Interpolation: linear through a and b, or inverse quadratic through all three.
            const double sb = b.gap / a.gap;
            double num = 0;
            double den = 0;
            if (a.u == c.u) {
                num = 2 * half * sb;
                den = 1 - sb;
            } else {
                const double qa = a.gap / c.gap;
                const double rb = b.gap / c.gap;
                num = sb * (2 * half * qa * (qa - rb) - (b.u - a.u) * (rb - 1));
                den = (qa - 1) * (rb - 1) * (sb - 1);
            }
            if (num > 0)
                den = -den;
            else
                num = -num;
            if (2 * num <
                std::min(3 * half * den - std::abs(reach * den), std::abs(before * den))) {
                before = step;
                step = num / den;
            } else {
                step = before = half;
            }
        } else {
            step = before = half;
        }
        a = b;
        const bool stepped = std::abs(step) > reach;
        const double next = stepped ? pOf(b.u + step) : shortestP;
        const double nextU = stepped ? b.u + step : uOf(shortestP);
        Bounds value;
        try {
            if (StopRequested(control))
                throw Stopped();
            value = searchAt(next);
        } catch (const Stopped&) {
            result.interrupted = true;
            break;
        }
        ++result.evaluations;
        b = Point{nextU, next, gap(value), value};
    }
    const Point& reached = b.gap < 0 ? b : c;
    result.p = reached.p;
    result.value = reached.value;
    result.low = (b.gap < 0 ? c : b).p;
    return result;
}

Threshold ThresholdReliability(const Network& net, double requirement, const RunControl& control)
{
    const auto exact = [&](double p) { return ExactValue(WithEveryLinkAt(net, p), control); };
    // The reductions and sweep moves, found once at the first point of the search.
    std::unique_ptr<const std::optional<ReducedForm>> form;
    return ThresholdBy(net, requirement, control, exact, [&](double p) {
        if (!form) {
            bool stopped = false;
            form = std::make_unique<const std::optional<ReducedForm>>(
                CommonForm(net, control, stopped));
            if (stopped) {
                form.reset();
                throw Stopped();
            }
        }
        return *form && (*form)->Replayable() ? (*form)->ReliabilitiesAt({p}).front() : exact(p);
    });
}

double SettledImportance(double value, bool relevant)
{
    return relevant ? std::max(0.0, value) : 0.0;
}

void SettleImportances(std::vector<LinkImportance>& importances, const Relevance& relevant)
{
    for (LinkImportance& i : importances) {
        i.importance = SettledImportance(i.importance, relevant.links[i.link]);
        i.gain = SettledImportance(i.gain, relevant.links[i.link]);
        i.bridge = i.bridge && relevant.links[i.link];
    }
}

void SettleImportances(std::vector<SiteImportance>& importances, const Relevance& relevant)
{
    for (SiteImportance& i : importances) {
        i.importance = SettledImportance(i.importance, relevant.sites[i.site]);
        i.gain = SettledImportance(i.gain, relevant.sites[i.site]);
    }
}

namespace {

std::vector<LinkImportance> LinkImportancesBy(const Network& net, const RunControl& control,
                                              KeptForms& forms)
{
    std::vector<LinkImportance> importances;
    const Relevance relevant = RelevantToTerminals(net);
    Network working;  // the links that can work
    working.vertexCount = net.vertexCount;
    std::vector<std::uint32_t> index;
    for (std::uint32_t e = 0; e < net.links.size(); ++e)
        if (net.links[e].p > 0) {
            working.links.push_back(net.links[e]);
            index.push_back(e);
        }
    const bool sited = !AllTerminal(net);
    if (!sited && net.vertexCount >= 2 && ConnectedParts(working).size() == 1) {
        // Bridges are the blocks of one link.
        std::vector<bool> bridge(net.links.size(), false);
        std::vector<std::vector<std::uint32_t>> blockLinks;
        SplitBlocks(working, &blockLinks);
        for (const auto& links : blockLinks)
            if (links.size() == 1)
                bridge[index[links[0]]] = true;
        const std::vector<double> derivative = ReducedForm(net, control).Derivatives();
        for (std::uint32_t e = 0; e < net.links.size(); ++e) {
            const Link& link = net.links[e];
            // The reductions drop or contract links that never or always work.
            const bool certain = (link.p == 0 || link.q == 0) && link.u != link.v;
            const double value = certain ? TwoEvaluations(net, e, control) : derivative[e];
            importances.push_back({e, value, value * link.q, bridge[e]});
        }
    } else if (const std::optional<std::vector<double>> derivatives =
                   sited ? TerminalDerivatives(forms) : std::nullopt) {
        // Terminals: R's derivatives by each link. A link is a bridge when the terminals can
        // be joined with it and not without it.
        const std::vector<double>& derivative = *derivatives;
        const std::vector<bool> bridges = TerminalBridges(net);
        for (std::uint32_t e = 0; e < net.links.size(); ++e) {
            importances.push_back({e, derivative[e], derivative[e] * net.links[e].q, bridges[e]});
        }
    } else if (const std::optional<TreeChanges> changes =
                   sited && !forms.ByLinks() ? TreeChangesOf(net, true, control) : std::nullopt) {
        // Terminals and failing sites, or links that never or always work, on the tree engine.
        for (std::uint32_t e = 0; e < net.links.size(); ++e) {
            const Bounds& works = changes->works[e];
            const Bounds& absent = changes->fails[e];
            importances.push_back({e, ReliabilityGain(works, absent),
                                   ReliabilityGain(works, changes->value),
                                   absent.rHigh == 0 && works.rLow > 0});
        }
    } else {  // R = 0 (a link may join the parts), or what the tree engine does not take
        const Bounds base = ExactValue(net, control);
        Network changed = net;
        for (std::uint32_t e = 0; e < net.links.size(); ++e) {
            if (!relevant.links[e]) {
                importances.push_back({e, 0, 0, false});
                continue;
            }
            const Link original = net.links[e];
            changed.links[e] = MakeLink(original.u, original.v, 1);
            const Bounds works = ExactValue(changed, control);
            changed.links[e] = MakeLink(original.u, original.v, 0);
            const Bounds absent = ExactValue(changed, control);
            changed.links[e] = original;
            // With terminals: without it they cannot be joined, while with it they can.
            const bool bridge = sited ? absent.rHigh == 0 && works.rLow > 0 : IsBridge(net, e);
            importances.push_back(
                {e, ReliabilityGain(works, absent), ReliabilityGain(works, base), bridge});
        }
    }
    SettleImportances(importances, relevant);
    std::stable_sort(importances.begin(), importances.end(),
                     [](const LinkImportance& a, const LinkImportance& b) {
                         if (a.bridge != b.bridge)
                             return a.bridge;
                         return a.importance > b.importance;
                     });
    return importances;
}

std::vector<SiteImportance> SiteImportancesBy(const Network& net, const RunControl& control,
                                              KeptForms& forms)
{
    std::vector<SiteImportance> importances;
    const Relevance relevant = RelevantToTerminals(net);
    // Terminals and perfect sites: a site that fails is its links failed, or, a terminal, the
    // terminals apart; the moves give R with each site's links down, one pass a few sites.
    if (const std::optional<ReducedForm>* whole =
            SitesAllWork(net) && forms.Whole() ? &forms.Whole() : nullptr) {
        const std::vector<double> derivative = (*whole)->SiteDerivatives();
        for (std::uint32_t x = 0; x < net.vertexCount; ++x)
            importances.push_back({x, derivative[x], 0.0});
    } else if (const std::optional<TreeDerived>* tree =
                   forms.Tree() && !forms.Tree()->sites.empty() ? &forms.Tree() : nullptr) {
        // R with a site working less R with it failed is dR/dp of the site, and R with it
        // perfect less R that times its q.
        for (std::uint32_t x = 0; x < net.vertexCount; ++x) {
            const double derivative = (*tree)->sites[x];
            importances.push_back({x, derivative, derivative * net.sites[x].q});
        }
    } else if (const std::optional<TreeChanges> changes =
                   forms.ByLinks() ? std::nullopt : TreeChangesOf(net, false, control)) {
        for (std::uint32_t x = 0; x < net.vertexCount; ++x) {
            const Bounds& works = changes->works[x];
            importances.push_back({x, ReliabilityGain(works, changes->fails[x]),
                                   ReliabilityGain(works, changes->value)});
        }
    } else {
        const Bounds base = ExactValue(net, control);
        Network changed = net;
        if (changed.sites.empty())
            changed.sites.assign(net.vertexCount, Site{});
        for (std::uint32_t x = 0; x < net.vertexCount; ++x) {
            if (!relevant.sites[x]) {
                importances.push_back({x, 0, 0});
                continue;
            }
            // A perfect site works as it is; a terminal that fails leaves the terminals apart,
            // and another is as its links failed (which keeps the sites as certain as they
            // were: the subset engine takes only those).
            const Site original = changed.sites[x];
            changed.sites[x] = Site{1, 0, original.terminal};
            const Bounds works = original.q == 0 ? base : ExactValue(changed, control);
            Bounds fails = ExactBounds(0, 1);
            if (!original.terminal) {
                changed.sites[x] = Site{1, 0, false};
                const std::vector<Link> links = changed.links;
                for (Link& link : changed.links)
                    if (link.u == x || link.v == x)
                        link = MakeLink(link.u, link.v, 0);
                fails = ExactValue(changed, control);
                changed.links = links;
            }
            changed.sites[x] = original;
            importances.push_back({x, ReliabilityGain(works, fails), ReliabilityGain(works, base)});
        }
    }
    SettleImportances(importances, relevant);
    std::stable_sort(importances.begin(), importances.end(),
                     [](const SiteImportance& a, const SiteImportance& b) {
                         return a.importance > b.importance;
                     });
    return importances;
}

}  // namespace

std::vector<LinkImportance> LinkImportances(const Network& net, const RunControl& control)
{
    KeptForms forms(net, control, false);
    return LinkImportancesBy(net, control, forms);
}

std::vector<SiteImportance> SiteImportances(const Network& net, const RunControl& control)
{
    KeptForms forms(net, control, true);
    return SiteImportancesBy(net, control, forms);
}

ElementImportances LinkAndSiteImportances(const Network& net, const RunControl& control)
{
    KeptForms forms(net, control, !AllTerminal(net));
    ElementImportances importances;
    importances.links = LinkImportancesBy(net, control, forms);
    if (!AllTerminal(net))
        importances.sites = SiteImportancesBy(net, control, forms);
    return importances;
}

namespace {

// A core's links and sites as bytes: a pair that leaves the same core as an earlier one
// (the same block between the same terminals) reuses its value.
std::string CoreKey(const Network& core)
{
    std::string key;
    const auto put = [&key](const auto& value) {
        key.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    put(core.vertexCount);
    for (const Link& link : core.links) {
        put(link.u);
        put(link.v);
        put(link.p);
        put(link.q);
    }
    for (const Site& site : core.sites) {
        put(site.p);
        put(site.q);
        put(static_cast<char>(site.terminal));
    }
    return key;
}

// The connected part of working that holds each vertex, by its index in ConnectedParts.
std::vector<std::uint32_t> PartOfEach(const Network& working)
{
    std::vector<std::uint32_t> part(working.vertexCount, 0);
    const auto parts = ConnectedParts(working);
    for (std::uint32_t k = 0; k < parts.size(); ++k)
        for (std::uint32_t x : parts[k])
            part[x] = k;
    return part;
}

// The pairs one by one: each pair's network decomposed with its two sites as terminals, and
// each core evaluated unless an earlier pair left the same core.
PairTable PairsOneByOne(const Network& net, const std::vector<std::uint32_t>& sites,
                        const RunControl& control)
{
    Network pair = net;
    if (pair.sites.empty())
        pair.sites.assign(net.vertexCount, Site{});
    for (Site& site : pair.sites)
        site.terminal = false;
    const std::vector<std::uint32_t> part = PartOfEach(WorkingLinks(net));
    DecomposeOptions options;
    options.threads = ThreadsFor(control);
    options.memoryBytes = MemoryFor(control);
    options.control = &control;
    // Each core's value, by CoreKey. The keys hold whole cores: they count against a quarter
    // of the memory limit, and the cache starts afresh when they would pass it.
    std::unordered_map<std::string, Bounds> known;
    std::size_t knownBytes = 0;
    const std::size_t knownLimit = options.memoryBytes / 4;
    PairTable table;
    std::vector<PairReliability>& pairs = table.pairs;
    for (std::size_t i = 0; i < sites.size() && !table.interrupted; ++i)
        for (std::size_t j = i + 1; j < sites.size(); ++j) {
            const std::uint32_t a = sites[i];
            const std::uint32_t b = sites[j];
            if (part[a] != part[b]) {
                pairs.push_back({a, b, ExactBounds(0, 1)});
                continue;
            }
            if (StopRequested(control)) {
                table.interrupted = true;
                break;
            }
            pair.sites[a].terminal = pair.sites[b].terminal = true;
            Decomposition d;
            try {
                d = Decompose(pair, options);
            } catch (const Stopped&) {
                table.interrupted = true;
                break;
            }
            pair.sites[a].terminal = pair.sites[b].terminal = false;
            Bounds value = d.factor;
            for (const Core& core : d.cores) {
                std::string key = CoreKey(core.network);
                auto found = known.find(key);
                if (found == known.end()) {
                    const EngineResult one = CoreReliability(core, control);
                    if (one.interrupted) {
                        table.interrupted = true;
                        break;
                    }
                    const std::size_t bytes = key.size() + sizeof(Bounds) + 64;
                    if (knownBytes + bytes > knownLimit) {
                        known.clear();
                        knownBytes = 0;
                    }
                    knownBytes += bytes;
                    found = known.emplace(std::move(key), one.value).first;
                }
                value = CombineIndependent(value, found->second);
            }
            if (table.interrupted)
                break;
            pairs.push_back({a, b, Complemented(Clamped(value))});
        }
    return table;
}

// A block of the network with the sites that pairs pass through it by: the sites asked for
// and its cut vertices, and R between each two of them once known.
struct BlockPairs {
    std::vector<std::uint32_t> members;         // the block's vertices in the network's numbering
    std::vector<std::uint32_t> sites;           // in the block's numbering
    std::vector<std::uint32_t> place;           // each vertex's index in sites
    std::vector<std::optional<Bounds>> values;  // [i * sites.size() + j]
};

// The predicted seconds up to which pairs take the tree engine's shared sweep rather than
// the frontier's, or one by one: a sweep that cheap is worth it whatever the others cost.
constexpr double CheapTreeSweep = 1;

// R between each two of the block's sites: one link or parallel ones directly; a larger
// block by one sweep that the pairs share or, where that is refused, pair by pair. Sets
// interrupted when stopped, with the pairs not reached left unknown.
void EvaluateBlock(const Network& block, BlockPairs& b, const RunControl& control,
                   bool& interrupted)
{
    const std::size_t k = b.sites.size();
    b.values.assign(k * k, std::nullopt);
    for (std::size_t i = 0; i < k; ++i)
        b.values[i * k + i] = ExactBounds(1, 0);
    if (k < 2)
        return;
    if (block.vertexCount == 2) {
        double r = 0;
        double u = 1;
        for (const Link& link : block.links) {
            r += u * link.p;
            u *= link.q;
        }
        b.values[1] = b.values[k] = Complemented(Clamped(ExactBounds(r, u)));
        return;
    }
    // The tree engine's shared sweep where it is cheap (a tree-like block: its paths from
    // the sites to the root are short) or done before the frontier's could be planned, else
    // the frontier's, else the tree's where it reaches at all.
    const EliminationPlan tree = PlanTree(block, &control);
    const ExactCost treeCost = TreeCost(tree, false);
    const bool treeTakes = ExactFits(treeCost, HUGE_VAL, MemoryFor(control));
    const auto shared = [&](SweptPairs swept) {
        b.values = std::move(swept.values);
        interrupted = interrupted || swept.interrupted;
    };
    if (treeTakes && (treeCost.seconds <= CheapTreeSweep ||
                      !SweepWorthPlanning(block.vertexCount, treeCost)))
        return shared(TreePairReliabilities(block, tree, b.sites, control));
    try {
        return shared(SweptPairReliabilities(block, b.sites, control));
    } catch (const RangeError&) {
        // Too wide or too large to share: the tree's, or pair by pair, each pair's cores
        // reduced first.
    }
    if (treeTakes)
        return shared(TreePairReliabilities(block, tree, b.sites, control));
    const PairTable table = PairsOneByOne(block, b.sites, control);
    for (const PairReliability& pair : table.pairs)
        b.values[b.place[pair.from] * k + b.place[pair.to]] =
            b.values[b.place[pair.to] * k + b.place[pair.from]] = pair.value;
    interrupted = interrupted || table.interrupted;
}

// For each block and each of its vertices, whether a site asked for lies beyond it: in the
// blocks reached through that vertex without passing through the block. Found on the tree
// of blocks and cut vertices rooted at each of its parts' first block, by the asked sites
// below each node. O(n + blocks).
std::vector<std::vector<bool>> AskedBeyond(
    const std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>& blocksAt,
    const std::vector<BlockPairs>& blocks, const std::vector<bool>& asked)
{
    constexpr std::uint32_t None = 0xffffffffu;
    const std::size_t count = blocks.size();
    // Tree nodes: block b is b, cut vertex v is count + v.
    std::vector<std::uint32_t> parent(count + blocksAt.size(), None);
    std::vector<std::uint32_t> below(count + blocksAt.size(), 0);  // asked sites in subtree
    std::vector<bool> seen(count + blocksAt.size(), false);
    std::vector<std::uint32_t> order;  // every node after its parent
    for (std::uint32_t root = 0; root < count; ++root) {
        if (seen[root])
            continue;
        seen[root] = true;
        std::vector<std::uint32_t> stack{root};
        while (!stack.empty()) {
            const std::uint32_t node = stack.back();
            stack.pop_back();
            order.push_back(node);
            const auto visit = [&](std::uint32_t next) {
                if (!seen[next]) {
                    seen[next] = true;
                    parent[next] = node;
                    stack.push_back(next);
                }
            };
            if (node < count) {
                for (std::uint32_t v : blocks[node].members)
                    if (blocksAt[v].size() > 1)
                        visit(static_cast<std::uint32_t>(count + v));
            } else {
                for (const auto& [b, local] : blocksAt[node - count])
                    visit(b);
            }
        }
    }
    // An asked site counts at its cut-vertex node, or else in its one block.
    for (std::uint32_t v = 0; v < blocksAt.size(); ++v)
        if (asked[v] && !blocksAt[v].empty())
            ++below[blocksAt[v].size() > 1 ? count + v : blocksAt[v][0].first];
    std::vector<std::uint32_t> total(count + blocksAt.size(), 0);  // asked sites in its tree
    for (auto node = order.rbegin(); node != order.rend(); ++node)
        if (parent[*node] != None)
            below[parent[*node]] += below[*node];
    for (std::uint32_t node : order)
        total[node] = parent[node] == None ? below[node] : total[parent[node]];
    std::vector<std::vector<bool>> beyond(count);
    for (std::uint32_t b = 0; b < count; ++b) {
        beyond[b].assign(blocks[b].members.size(), false);
        for (std::uint32_t x = 0; x < blocks[b].members.size(); ++x) {
            const std::uint32_t v = blocks[b].members[x];
            if (blocksAt[v].size() < 2)
                continue;
            const std::uint32_t node = static_cast<std::uint32_t>(count + v);
            // Below the cut vertex (less what is in this block's own subtree when the block
            // hangs from it), or everything not below this block when the vertex is above.
            const std::uint32_t through =
                parent[b] == node ? total[b] - below[b] : below[node] - asked[v];
            beyond[b][x] = through > 0;
        }
    }
    return beyond;
}

// The pairs of a network whose sites all work: R of two sites is the product of R across the
// blocks on the one path of blocks between them. Each block's pairs are found once (the sites
// asked for and its cut vertices), then each site walks the tree of blocks.
PairTable PairsByBlocks(const Network& net, const std::vector<std::uint32_t>& sites,
                        const RunControl& control)
{
    constexpr std::uint32_t None = 0xffffffffu;
    const Network working = WorkingLinks(net);
    std::vector<std::vector<std::uint32_t>> members;
    const std::vector<Network> blocks = SplitBlocks(working, nullptr, &members, &control);
    std::vector<BlockPairs> pairsIn(blocks.size());
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> blocksAt(
        net.vertexCount);  // (block, the vertex's number there)
    for (std::uint32_t b = 0; b < blocks.size(); ++b) {
        pairsIn[b].members = std::move(members[b]);
        for (std::uint32_t x = 0; x < blocks[b].vertexCount; ++x)
            blocksAt[pairsIn[b].members[x]].push_back({b, x});
    }
    std::vector<bool> asked(net.vertexCount, false);
    for (std::uint32_t x : sites)
        asked[x] = true;
    const std::vector<std::vector<bool>> beyond = AskedBeyond(blocksAt, pairsIn, asked);
    for (std::uint32_t b = 0; b < blocks.size(); ++b) {
        BlockPairs& block = pairsIn[b];
        block.place.assign(blocks[b].vertexCount, None);
        for (std::uint32_t x = 0; x < blocks[b].vertexCount; ++x) {
            const std::uint32_t v = block.members[x];
            // A cut vertex is a way through the block only towards sites asked for.
            if (asked[v] || (blocksAt[v].size() > 1 && beyond[b][x])) {
                block.place[x] = static_cast<std::uint32_t>(block.sites.size());
                block.sites.push_back(x);
            }
        }
    }
    PairTable table;
    std::vector<std::uint32_t> order(blocks.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return blocks[a].links.size() < blocks[b].links.size();
    });
    for (std::uint32_t b : order) {
        if (table.interrupted)
            break;
        EvaluateBlock(blocks[b], pairsIn[b], control, table.interrupted);
    }
    const std::vector<std::uint32_t> part = PartOfEach(working);
    std::vector<std::optional<Bounds>> reached(net.vertexCount);
    std::vector<bool> walked(blocks.size(), false);
    std::vector<std::uint32_t> stack;
    std::vector<std::uint32_t> touched;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        for (std::uint32_t x : touched)
            reached[x].reset();
        touched = {sites[i]};
        std::fill(walked.begin(), walked.end(), false);
        reached[sites[i]] = ExactBounds(1, 0);
        stack = {sites[i]};
        while (!stack.empty()) {
            const std::uint32_t x = stack.back();
            stack.pop_back();
            for (const auto& [b, local] : blocksAt[x]) {
                if (walked[b])
                    continue;
                walked[b] = true;
                const BlockPairs& block = pairsIn[b];
                const std::size_t k = block.sites.size();
                const std::uint32_t from = block.place[local];
                for (std::uint32_t j = 0; j < k; ++j) {
                    const std::uint32_t y = block.members[block.sites[j]];
                    const auto& value = block.values[from * k + j];
                    if (y == x || !value)
                        continue;
                    reached[y] = CombineIndependent(*reached[x], *value);
                    touched.push_back(y);
                    stack.push_back(y);
                }
            }
        }
        for (std::size_t j = i + 1; j < sites.size(); ++j) {
            const std::uint32_t b = sites[j];
            if (part[sites[i]] != part[b])
                table.pairs.push_back({sites[i], b, ExactBounds(0, 1)});
            else if (reached[b])
                table.pairs.push_back({sites[i], b, Complemented(Clamped(*reached[b]))});
        }
    }
    return table;
}

// With sites that may fail, the pairs of each part from one tree engine's sweep of it that
// they share (a pair whose sites no links join is 0), where each part holding two of the sites is
// swept cheaply by it (or the frontier would not be planned) and pair by pair would take a second
// or more even at a whole tree sweep a pair; none otherwise (pair by pair, each pair reduced
// first, is then cheaper, and keeps the last digits too).
std::optional<PairTable> PairsOnTheTree(const Network& net, const std::vector<std::uint32_t>& sites,
                                        const RunControl& control)
{
    constexpr double QuickPairs = 1;  // seconds
    const Network working = WorkingLinks(net);
    const std::vector<std::vector<std::uint32_t>> parts = ConnectedParts(working);
    std::vector<std::uint32_t> part(net.vertexCount, 0);
    std::vector<std::uint32_t> place(net.vertexCount, 0);  // the site's number in its part
    for (std::uint32_t k = 0; k < parts.size(); ++k)
        for (std::uint32_t x = 0; x < parts[k].size(); ++x) {
            part[parts[k][x]] = k;
            place[parts[k][x]] = x;
        }
    std::vector<std::vector<std::size_t>> asked(parts.size());  // indices into sites
    for (std::size_t i = 0; i < sites.size(); ++i)
        asked[part[sites[i]]].push_back(i);
    struct PartSweep {
        std::uint32_t part;
        Network network;
        EliminationPlan tree;
    };
    std::vector<PartSweep> sweeps;
    double pairByPair = 0;  // seconds, at a whole sweep a pair
    for (std::uint32_t k = 0; k < parts.size(); ++k) {
        if (asked[k].size() < 2)
            continue;
        Network whole = Restricted(working, parts[k]);
        EliminationPlan tree = PlanTree(whole, &control);
        const ExactCost cost = TreeCost(tree, false);
        if (!ExactFits(cost, HUGE_VAL, MemoryFor(control)) ||
            (cost.seconds > CheapTreeSweep && SweepWorthPlanning(whole.vertexCount, cost)))
            return std::nullopt;
        const auto count = static_cast<double>(asked[k].size());
        pairByPair += count * (count - 1) / 2 * cost.seconds;
        sweeps.push_back({k, std::move(whole), std::move(tree)});
    }
    if (pairByPair < QuickPairs)
        return std::nullopt;
    PairTable table;
    for (std::size_t i = 0; i < sites.size(); ++i)
        for (std::size_t j = i + 1; j < sites.size(); ++j)
            if (part[sites[i]] != part[sites[j]])
                table.pairs.push_back({sites[i], sites[j], ExactBounds(0, 1)});
    for (const PartSweep& sweep : sweeps) {
        const std::vector<std::size_t>& own = asked[sweep.part];
        std::vector<std::uint32_t> local;
        for (std::size_t i : own)
            local.push_back(place[sites[i]]);
        const SweptPairs swept = TreePairReliabilities(sweep.network, sweep.tree, local, control);
        const std::size_t k = own.size();
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = i + 1; j < k; ++j)
                if (const std::optional<Bounds>& value = swept.values[i * k + j])
                    table.pairs.push_back({sites[own[i]], sites[own[j]], *value});
        if (swept.interrupted) {
            table.interrupted = true;
            break;
        }
    }
    return table;
}

}  // namespace

std::vector<std::uint32_t> PairSites(const Network& net, bool named)
{
    std::vector<std::uint32_t> sites;
    for (std::uint32_t x = 0; x < net.vertexCount; ++x)
        if (net.sites.empty() || net.sites[x].terminal)
            sites.push_back(x);
    if (!named && sites.size() > MaxPairSites)
        throw AppError("pairs takes every site of a network of at most " +
                       std::to_string(MaxPairSites) + " sites; this one has " +
                       std::to_string(sites.size()) + ": name the sites with --terminals");
    if (sites.size() < 2)
        throw AppError("pairs needs two sites or more");
    return sites;
}

PairTable PairReliabilities(const Network& net, const std::vector<std::uint32_t>& sites,
                            const RunControl& control)
{
    // One shared sweep costs as much as several single pairs, each of which shrinks by the
    // reductions first: up to three sites, pair by pair is cheaper.
    constexpr std::size_t FewSites = 3;
    PairTable table;
    try {
        std::optional<PairTable> onTree;
        if (!SitesAllWork(net) && sites.size() > FewSites)
            onTree = PairsOnTheTree(net, sites, control);
        table = onTree ? std::move(*onTree)
                : !SitesAllWork(net) || sites.size() <= FewSites
                    ? PairsOneByOne(net, sites, control)
                    : PairsByBlocks(net, sites, control);
    } catch (const Stopped&) {
        // Stopped while a shared sweep was planned: no pair was finished.
        table.interrupted = true;
    }
    std::vector<PairReliability>& pairs = table.pairs;
    LeastReliableFirst(pairs);
    return table;
}

void LeastReliableFirst(std::vector<PairReliability>& pairs)
{
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const PairReliability& x, const PairReliability& y) {
                         return x.value.rLow < y.value.rLow ||
                                (x.value.rLow == y.value.rLow && x.value.uLow > y.value.uLow);
                     });
}
