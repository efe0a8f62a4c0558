/*
 * Shrinks a network to a smaller one and a factor whose product with the smaller network's
 * reliability is the reliability sought, and cuts networks into blocks. The ReduceNetwork
 * overloads go through Reduce, which contracts perfect links with a union-find, feeds the other
 * links to a Reducer, lets it consume vertices of degree 2 or less from a work list, and reads out
 * the survivors renumbered from 0. A Reducer needs its links added before its Reduce runs, and
 * Result comes last. With a trace, steps that compute a value or extend the factor are recorded in
 * the order they must be replayed. SplitBlocks is a separate depth-first search;
 * SplitTerminalBlocks prunes its blocks and moves shared sites into the factor.
 */
#include "exact/Reductions.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "platform/Assert.h"

namespace {

// The smaller end goes in the high half, so a link has one key whichever way round it is given:
// (5, 2) and (2, 5) both give 0x0000000200000005.
std::uint64_t PairKey(std::uint32_t a, std::uint32_t b)
{
    if (a > b)
        std::swap(a, b);
    return (std::uint64_t{a} << 32) | b;
}

// The live link between each pair of ends, by PairKey: open addressing with linear probing,
// an erased slot filled again by the entries after it that probed past it, so that a
// reduction of millions of links allocates a few arrays rather than a node a link.
class LinkIndex {
public:
    // The index kept for key, and whether it was added (index) rather than found.
    std::pair<std::uint32_t, bool> TryEmplace(std::uint64_t key, std::uint32_t index)
    {
        // Keeps the table at most half full, so a probe ends at an Empty slot. It must come before
        // Home, whose result depends on the table's size.
        if (2 * (count_ + 1) > keys_.size())
            Grow();
        std::size_t i = Home(key);
        for (; keys_[i] != Empty; i = Next(i))
            if (keys_[i] == key)
                return {values_[i], false};
        keys_[i] = key;
        values_[i] = index;
        ++count_;
        return {index, true};
    }

    // Does nothing for a key that is not held. Otherwise it leaves no marker behind: the run after
    // the slot is closed up, so TryEmplace may go on treating the first Empty slot as proof of
    // absence.
    void Erase(std::uint64_t key)
    {
        // Before the first insertion there are no slots, and Home's mask of size - 1 would be all
        // ones.
        if (keys_.empty())
            return;
        std::size_t i = Home(key);
        for (; keys_[i] != key; i = Next(i))
            if (keys_[i] == Empty)
                return;
        // Pull back every later entry of the run that may not stay beyond the hole.
        for (std::size_t j = Next(i); keys_[j] != Empty; j = Next(j)) {
            const std::size_t home = Home(keys_[j]);
            // Whether home lies cyclically in (i, j]: such an entry is reached without crossing
            // the hole at i and must stay. With the hole at 5 and an entry at 7, home 6 stays and
            // home 5 moves. The second form is for a run that wraps: in 64 slots with the hole at
            // 62 and an entry at 1, home 63 stays and home 62 moves.
            const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!between) {
                keys_[i] = keys_[j];
                values_[i] = values_[j];
                // The moved entry leaves a new hole where it was, and the scan goes on from there
                // against that hole.
                i = j;
            }
        }
        keys_[i] = Empty;
        --count_;
    }

private:
    static constexpr std::uint64_t Empty = ~std::uint64_t{0};  // no PairKey: its ends differ

    // The mask keeps only low bits, which in a raw key come from the larger end alone; the shifts
    // and the multiplication bring the smaller end into them. Needs a table that is not empty,
    // with a power of two for its size.
    std::size_t Home(std::uint64_t key) const
    {
        std::uint64_t x = key;
        x ^= x >> 31;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 29;
        return static_cast<std::size_t>(x) & (keys_.size() - 1);
    }

    std::size_t Next(std::size_t i) const { return (i + 1) & (keys_.size() - 1); }

    // Sizes go 0, 64, 128 and so on, the powers of two that the masks in Home and Next rely on.
    // Each entry is placed anew, since its home changes with the size.
    void Grow()
    {
        std::vector<std::uint64_t> keys(std::max<std::size_t>(64, 2 * keys_.size()), Empty);
        std::vector<std::uint32_t> values(keys.size());
        keys.swap(keys_);
        values.swap(values_);
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (keys[k] != Empty) {
                std::size_t i = Home(keys[k]);
                // No test for an equal key is needed here: the old table held each key once.
                while (keys_[i] != Empty)
                    i = Next(i);
                keys_[i] = keys[k];
                values_[i] = values[k];
            }
    }

    // Slot i holds keys_[i] with values_[i]; the value means nothing where the key is Empty.
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> values_;
    std::size_t count_ = 0;
};

// The multigraph under reduction: links die in place, a vertex's list may hold dead links.
class Reducer {
public:
    // sites: one per vertex for R_K, or none for all-terminal reliability.
    // siteValues: with a trace and sites, each site's traced value.
    Reducer(std::uint32_t vertexCount, std::vector<Site> sites, ReductionReport& report,
            ReductionTrace* trace, std::vector<std::uint32_t> siteValues = {})
        : sites_(std::move(sites)),
          siteValues_(std::move(siteValues)),
          incident_(vertexCount),
          degree_(vertexCount, 0),
          alive_(vertexCount, true),
          remaining_(vertexCount),
          report_(report),
          trace_(trace)
    {
        for (const Site& site : sites_)
            terminals_ += site.terminal;
    }

    // Adds a link (of the given traced value), folding it into a live link between the
    // same ends.
    void AddLink(const Link& link, std::uint32_t value = 0)
    {
        // The id offered is the one the link gets if it is appended below. After a fold it stays
        // unused, and the next new link takes it.
        const auto [id, added] =
            byEnds_.TryEmplace(PairKey(link.u, link.v), static_cast<std::uint32_t>(links_.size()));
        if (!added) {
            Link& old = links_[id];
            // Either works: p1 + q1 * p2, a sum of non-negative terms.
            old.p = old.p + old.q * link.p;
            // Must follow the line above, which needs the q from before the fold. Links of p 0.9
            // and 0.8 give p = 0.9 + 0.1 * 0.8 = 0.98 and then q = 0.1 * 0.2 = 0.02.
            old.q = old.q * link.q;
            ++report_.parallelFolded;
            if (trace_ != nullptr) {
                const std::uint32_t made = trace_->Add(old.p, old.q);
                trace_->steps.push_back({ReductionTrace::Kind::Fold, values_[id], value, made});
                // Later steps must refer to the folded value, not to either of the two it was made
                // from.
                values_[id] = made;
            }
            return;
        }
        links_.push_back(link);
        values_.push_back(value);
        linkAlive_.push_back(true);
        incident_[link.u].push_back(id);
        incident_[link.v].push_back(id);
        ++degree_[link.u];
        ++degree_[link.v];
    }

    // poll is called at each vertex taken from the queue.
    void Reduce(StopPoll& poll)
    {
        std::vector<std::uint32_t> queue;
        // Degrees only fall during the reduction, so a vertex of higher degree need not be queued
        // until a neighbour is removed.
        for (std::uint32_t x = 0; x < degree_.size(); ++x)
            if (degree_[x] <= 2)
                queue.push_back(x);
        // Without sites the end is one vertex, which is connected by itself; with sites it is one
        // terminal, however many other vertices are left, as Result then needs only that terminal.
        while (!queue.empty() && (sites_.empty() ? remaining_ : terminals_) > 1) {
            poll();
            const std::uint32_t x = queue.back();
            queue.pop_back();
            if (!sites_.empty() && alive_[x] && degree_[x] <= 2) {
                ReduceSited(x, queue);
                continue;
            }
            // Queue entries are hints, tested again here: a vertex may be queued twice, be gone
            // already, or still have more than two links. One of degree 0 stays, so a network in
            // pieces is not reduced to a single vertex.
            if (!alive_[x] || degree_[x] == 0 || degree_[x] > 2)
                continue;
            std::uint32_t ends[2];
            const std::uint32_t found = LiveLinks(x, ends);
            if (found == 1) {
                const Link link = links_[ends[0]];
                // In all-terminal reliability a pendant vertex hangs on this one link, which must
                // therefore work: its p goes into the factor and the vertex goes.
                factor_ = CombineIndependent(factor_, ExactBounds(link.p, link.q));
                const std::uint32_t a = Other(link, x);
                if (trace_ != nullptr)
                    trace_->steps.push_back(
                        {ReductionTrace::Kind::Pendant, values_[ends[0]], 0, 0});
                RemoveVertex(x);
                ++report_.pendantRemoved;
                queue.push_back(a);
                continue;
            }
            const Link l1 = links_[ends[0]];
            const Link l2 = links_[ends[1]];
            const std::uint32_t a = Other(l1, x);
            const std::uint32_t b = Other(l2, x);
            // The two links connect a and b through x when both work; x stays attached
            // unless both fail (q1 * q2). Every quantity is a sum of non-negative terms.
            const double either = l1.p + l1.q * l2.p;  // 1 - q1 * q2
            const double both = l1.q * l2.q;
            factor_ = CombineIndependent(factor_, ExactBounds(either, both));
            // Must come before AddLink: it takes the two old links off the degrees of a and b, and
            // the new link then adds one to each, or none if it folds into a link already there.
            RemoveVertex(x);
            ++report_.seriesReduced;
            // The new link's p and q are conditional on x being attached, hence the division. With
            // both links at 0.9, either is 0.99, p is 0.81 / 0.99 = 0.818 and q is 0.18 / 0.99 =
            // 0.182. The ends a and b differ, because AddLink keeps at most one live link between
            // two vertices, so no loop arises.
            const Link made{a, b, l1.p * l2.p / either, (l1.q * l2.p + l1.p * l2.q) / either};
            std::uint32_t value = 0;
            if (trace_ != nullptr) {
                value = trace_->Add(made.p, made.q);
                trace_->steps.push_back(
                    {ReductionTrace::Kind::Series, values_[ends[0]], values_[ends[1]], value});
            }
            AddLink(made, value);
            // If the new link was folded, a and b have each lost a degree and may now be reducible
            // themselves.
            queue.push_back(a);
            queue.push_back(b);
        }
        // Matches the term that Result multiplies in for the last terminal, so that a replay of
        // the steps gives the same factor.
        if (trace_ != nullptr && !sites_.empty() && terminals_ == 1)  // the factor's last term
            trace_->steps.push_back(
                {ReductionTrace::Kind::Pendant, siteValues_[LastTerminal()], 0, 0});
    }

    // The optional vectors are appended to in the order of the result's links and vertices, so
    // entry i belongs to link or site i. With one terminal left they are not touched, and the
    // links still alive are left out.
    ReducedNetwork Result(std::vector<std::uint32_t>* reducedValues = nullptr,
                          std::vector<std::uint32_t>* reducedSiteValues = nullptr) const
    {
        std::vector<std::uint32_t> number(alive_.size(), 0);
        ReducedNetwork result;
        if (!sites_.empty() && terminals_ == 1) {
            // One terminal left: it need only work.
            const std::size_t last = LastTerminal();
            result.network.vertexCount = 1;
            result.network.sites.push_back(Site{});
            result.factor =
                CombineIndependent(factor_, ExactBounds(sites_[last].p, sites_[last].q));
            return result;
        }
        for (std::uint32_t x = 0; x < alive_.size(); ++x)
            if (alive_[x]) {
                number[x] = result.network.vertexCount++;
                if (!sites_.empty())
                    result.network.sites.push_back(sites_[x]);
                if (reducedSiteValues != nullptr)
                    reducedSiteValues->push_back(siteValues_[x]);
            }
        for (std::uint32_t id = 0; id < links_.size(); ++id)
            if (linkAlive_[id]) {
                Link link = links_[id];
                link.u = number[link.u];
                link.v = number[link.v];
                result.network.links.push_back(link);
                if (reducedValues != nullptr)
                    reducedValues->push_back(values_[id]);
            }
        result.factor = factor_;
        return result;
    }

private:
    // The one terminal left.
    std::size_t LastTerminal() const
    {
        // A removed terminal keeps its flag in sites_, so the flag counts only together with
        // alive_. The counter x advances on every call, as it is the first operand that moves it.
        return static_cast<std::size_t>(std::find_if(sites_.begin(), sites_.end(),
                                                     [this, x = 0u](const Site& site) mutable {
                                                         return alive_[x++] && site.terminal;
                                                     }) -
                                        sites_.begin());
    }

    // The live links of x, a vertex of degree 2 or less, into ends; returns how many.
    std::uint32_t LiveLinks(std::uint32_t x, std::uint32_t* ends) const
    {
        // degree_[x] is the number of live links in this list, so the caller's test for degree 2
        // or less is what keeps found within its array of two.
        std::uint32_t found = 0;
        for (std::uint32_t id : incident_[x])
            if (linkAlive_[id])
                ends[found++] = id;
        return found;
    }

    // The reductions that keep R_K exact, at a vertex of degree 2 or less: a site that is
    // not a terminal goes when it is isolated or pendant, and becomes one link (p1 * s * p2)
    // at degree 2; a pendant terminal makes its neighbour a terminal, factor s * p.
    void ReduceSited(std::uint32_t x, std::vector<std::uint32_t>& queue)
    {
        const Site site = sites_[x];
        std::uint32_t ends[2];
        const std::uint32_t found = LiveLinks(x, ends);
        if (found == 0) {
            // An isolated terminal stays: while other terminals remain, it must show in the result
            // as cut off from them.
            if (!site.terminal)
                RemoveVertex(x);
            return;
        }
        if (found == 1) {
            const Link link = links_[ends[0]];
            const std::uint32_t a = Other(link, x);
            if (site.terminal) {
                // Both the site and its link must work: with 0.9 and 0.8 the factor takes p = 0.72
                // and q = 0.1 + 0.9 * 0.2 = 0.28.
                factor_ = CombineIndependent(
                    factor_, ExactBounds(site.p * link.p, site.q + site.p * link.q));
                if (trace_ != nullptr)
                    trace_->steps.push_back({ReductionTrace::Kind::TerminalPendant,
                                             values_[ends[0]], 0, 0, siteValues_[x]});
                // If the neighbour was already a terminal, two become one and the count drops. If
                // not, the role passes from x to the neighbour and the count stays.
                if (sites_[a].terminal)
                    --terminals_;
                sites_[a].terminal = true;
            }
            RemoveVertex(x);
            ++report_.pendantRemoved;
            queue.push_back(a);
            return;
        }
        // A terminal with two links cannot become a single link: it must be joined to the others
        // even when only one of its links works.
        if (site.terminal)
            return;
        const Link l1 = links_[ends[0]];
        const Link l2 = links_[ends[1]];
        const std::uint32_t a = Other(l1, x);
        const std::uint32_t b = Other(l2, x);
        // No factor arises here, unlike the series case without sites: x may be cut off without
        // harm, so the new link simply works when all three parts do. With 0.9, site 0.9 and 0.8,
        // p is 0.648 and q is 0.1 + 0.9 * (0.1 + 0.9 * 0.2) = 0.352.
        RemoveVertex(x);
        ++report_.seriesReduced;
        // Fails when the first link fails, or it works and the site or the second fails.
        const Link made{a, b, l1.p * site.p * l2.p, l1.q + l1.p * (site.q + site.p * l2.q)};
        std::uint32_t value = 0;
        if (trace_ != nullptr) {
            value = trace_->Add(made.p, made.q);
            trace_->steps.push_back({ReductionTrace::Kind::Chain, values_[ends[0]],
                                     values_[ends[1]], value, siteValues_[x]});
        }
        AddLink(made, value);
        queue.push_back(a);
        queue.push_back(b);
    }

    static std::uint32_t Other(const Link& link, std::uint32_t x)
    {
        return link.u == x ? link.v : link.u;
    }

    // Kills the live links of x and then x itself. The neighbours' lists keep the dead ids, which
    // LiveLinks and this loop skip by linkAlive_, so no list has to be searched.
    void RemoveVertex(std::uint32_t x)
    {
        for (std::uint32_t id : incident_[x]) {
            if (!linkAlive_[id])
                continue;
            linkAlive_[id] = false;
            // Without this a later link between the same ends would be folded into the dead one
            // and lost.
            byEnds_.Erase(PairKey(links_[id].u, links_[id].v));
            --degree_[links_[id].u];
            --degree_[links_[id].v];
        }
        incident_[x].clear();
        alive_[x] = false;
        --remaining_;
    }

    std::vector<Site> sites_;
    std::vector<std::uint32_t> siteValues_;  // each site's traced value
    // Live terminals; stays 0 without sites.
    std::uint32_t terminals_ = 0;
    std::vector<Link> links_;
    std::vector<std::uint32_t> values_;  // each link's traced value
    std::vector<bool> linkAlive_;
    // Holds live links only, which is what keeps the multigraph free of parallel links.
    LinkIndex byEnds_;
    std::vector<std::vector<std::uint32_t>> incident_;
    // Live links at each vertex, unlike the size of its incident_ list.
    std::vector<std::uint32_t> degree_;
    std::vector<bool> alive_;
    std::uint32_t remaining_;
    // The product of the probabilities settled so far, one for each vertex removed that had to be
    // attached.
    Bounds factor_;
    ReductionReport& report_;
    ReductionTrace* trace_;
};

// The pointers are optional: values has one entry per link of net and siteValues one per vertex,
// and the reduced vectors receive those of the survivors.
ReducedNetwork Reduce(const Network& net, ReductionReport& report, ReductionTrace* trace,
                      const std::vector<std::uint32_t>* values,
                      std::vector<std::uint32_t>* reducedValues,
                      const std::vector<std::uint32_t>* siteValues,
                      std::vector<std::uint32_t>* reducedSiteValues, const RunControl* control)
{
    StopPoll poll(control);
    // Perfect links between perfect sites merge their ends for good: contract them first
    // with a union-find. A merged site is a terminal when either end was.
    const bool sited = !AllTerminal(net);
    const auto contracted = [&](const Link& link) {
        // With sites, a perfect link is contracted only if both its ends are perfect too;
        // otherwise one end could fail while the other works, and they are not one vertex.
        return link.q == 0 && (!sited || (net.sites[link.u].q == 0 && net.sites[link.v].q == 0));
    };
    VertexSets sets(net.vertexCount);
    for (const Link& link : net.links)
        if (contracted(link) && link.u != link.v) {
            sets.Join(link.u, link.v);
            // Counts links rather than merges: a triangle of perfect links adds 3, though two of
            // them already join its vertices.
            ++report.perfectContracted;
        }
    std::vector<std::uint32_t> number(net.vertexCount);
    std::uint32_t count = 0;
    // Only representatives get a number, so any other vertex has to be looked up as
    // number[sets.Find(x)].
    for (std::uint32_t x = 0; x < net.vertexCount; ++x)
        if (sets.Find(x) == x)
            number[x] = count++;
    std::vector<Site> sites;
    if (sited) {
        sites.assign(count, Site{1, 0, false});
        for (std::uint32_t x = 0; x < net.vertexCount; ++x) {
            Site& site = sites[number[sets.Find(x)]];
            // The flag is saved first because the representative's site overwrites the whole
            // entry. If vertices 3 and 5 merge under 5 and only 3 is a terminal, the flag set at 3
            // would be lost at 5.
            const bool terminal = site.terminal || net.sites[x].terminal;
            if (sets.Find(x) == x)
                site = net.sites[x];
            site.terminal = terminal;
        }
    }

    std::vector<std::uint32_t> ownSiteValues;  // a merged site's is its representative's
    if (siteValues != nullptr) {
        ownSiteValues.resize(count);
        for (std::uint32_t x = 0; x < net.vertexCount; ++x)
            if (sets.Find(x) == x)
                ownSiteValues[number[x]] = (*siteValues)[x];
    }
    Reducer reducer(count, std::move(sites), report, trace, std::move(ownSiteValues));
    for (std::uint32_t k = 0; k < net.links.size(); ++k) {
        poll();
        const Link& link = net.links[k];
        if (contracted(link))
            continue;
        // A link that cannot work adds nothing to connectivity. Leaving it out also keeps such
        // links away from the series step's division by 1 - q1 * q2.
        if (link.p == 0) {
            ++report.failedDropped;
            continue;
        }
        const std::uint32_t u = number[sets.Find(link.u)];
        const std::uint32_t v = number[sets.Find(link.v)];
        // Catches both the loops of net and links whose ends were merged by the contraction.
        if (u == v) {
            ++report.loopsDropped;
            continue;
        }
        reducer.AddLink(Link{u, v, link.p, link.q}, values != nullptr ? (*values)[k] : 0);
    }
    reducer.Reduce(poll);
    return reducer.Result(reducedValues, reducedSiteValues);
}

}  // namespace

// Appends to both vectors together, so one index names a value's p and its q; steps refer to
// values by this index.
std::uint32_t ReductionTrace::Add(double pValue, double qValue)
{
    p.push_back(pValue);
    q.push_back(qValue);
    return static_cast<std::uint32_t>(p.size() - 1);
}

ReducedNetwork ReduceNetwork(const Network& net, ReductionReport& report, const RunControl* control)
{
    return Reduce(net, report, nullptr, nullptr, nullptr, nullptr, nullptr, control);
}

// Entry k of values is the index in trace of link k's value. On return, reducedValues has the same
// for the links of the reduced network.
ReducedNetwork ReduceNetwork(const Network& net, ReductionReport& report, ReductionTrace& trace,
                             const std::vector<std::uint32_t>& values,
                             std::vector<std::uint32_t>& reducedValues, const RunControl* control)
{
    NETREL_ASSERT(AllTerminal(net));  // with terminals, the sites' values too (below)
    reducedValues.clear();
    return Reduce(net, report, &trace, &values, &reducedValues, nullptr, nullptr, control);
}

ReducedNetwork ReduceNetwork(const Network& net, ReductionReport& report, ReductionTrace& trace,
                             const std::vector<std::uint32_t>& values,
                             const std::vector<std::uint32_t>& siteValues,
                             std::vector<std::uint32_t>& reducedValues,
                             std::vector<std::uint32_t>& reducedSiteValues,
                             const RunControl* control)
{
    NETREL_ASSERT(!AllTerminal(net) && siteValues.size() == net.vertexCount);
    reducedValues.clear();
    reducedSiteValues.clear();
    return Reduce(net, report, &trace, &values, &reducedValues, &siteValues, &reducedSiteValues,
                  control);
}

// Returns the biconnected blocks, each with its own vertex numbers from 0. Entry b of blockLinks
// lists the ids in net of block b's links, in the block's order, and entry b of blockVertices maps
// its vertex numbers back to net's. A vertex without links to others appears in no block, and
// loops are in none.
std::vector<Network> SplitBlocks(const Network& net,
                                 std::vector<std::vector<std::uint32_t>>* blockLinks,
                                 std::vector<std::vector<std::uint32_t>>* blockVertices,
                                 const RunControl* control)
{
    StopPoll poll(control);
    const std::uint32_t n = net.vertexCount;
    std::vector<std::vector<std::uint32_t>> incident(n);
    for (std::uint32_t id = 0; id < net.links.size(); ++id) {
        incident[net.links[id].u].push_back(id);
        incident[net.links[id].v].push_back(id);
    }
    // Hopcroft-Tarjan with an explicit stack of (vertex, parent link, next incident index).
    struct Frame {
        std::uint32_t vertex;
        std::uint32_t parentLink;
        std::uint32_t next;
    };
    constexpr std::uint32_t None = 0xffffffffu;
    // The number at which the search reached each vertex; low is the smallest such number known to
    // be reachable from its subtree by a link back.
    std::vector<std::uint32_t> order(n, None);
    std::vector<std::uint32_t> low(n, 0);
    // Links seen but not yet given to a block, in the order the search met them.
    std::vector<std::uint32_t> linkStack;
    std::vector<Frame> frames;
    std::vector<Network> blocks;
    std::vector<std::uint32_t> local(n, None);

    // Takes links off the stack down to and including untilLink, the tree link that leads into the
    // block; those above it were met later and belong to the same block.
    const auto emitBlock = [&](std::uint32_t untilLink) {
        Network block;
        std::vector<std::uint32_t> touched;
        if (blockLinks != nullptr)
            blockLinks->emplace_back();
        while (true) {
            const std::uint32_t id = linkStack.back();
            linkStack.pop_back();
            if (blockLinks != nullptr)
                blockLinks->back().push_back(id);
            Link link = net.links[id];
            for (std::uint32_t* end : {&link.u, &link.v}) {
                if (local[*end] == None) {
                    local[*end] = block.vertexCount++;
                    touched.push_back(*end);
                }
                *end = local[*end];
            }
            block.links.push_back(link);
            if (id == untilLink)
                break;
        }
        // Only the entries this block used are reset, so a block costs its own size rather than n.
        for (std::uint32_t x : touched)
            local[x] = None;
        if (blockVertices != nullptr)
            blockVertices->push_back(std::move(touched));
        blocks.push_back(std::move(block));
    };

    std::uint32_t counter = 0;
    // One search per connected component, so a network in pieces is split too.
    for (std::uint32_t root = 0; root < n; ++root) {
        if (order[root] != None)
            continue;
        order[root] = low[root] = counter++;
        frames.push_back({root, None, 0});
        while (!frames.empty()) {
            poll();
            Frame& frame = frames.back();
            const std::uint32_t x = frame.vertex;
            if (frame.next < incident[x].size()) {
                const std::uint32_t id = incident[x][frame.next++];
                // Compares the link's id, not the vertex it leads to: a second link parallel to
                // the parent link counts as a way back and puts both in one block.
                if (id == frame.parentLink)
                    continue;
                const Link& link = net.links[id];
                const std::uint32_t y = link.u == x ? link.v : link.u;
                if (order[y] == None) {
                    linkStack.push_back(id);
                    order[y] = low[y] = counter++;
                    // This may move the frames in memory, so the reference frame must not be used
                    // after it.
                    frames.push_back({y, id, 0});
                } else if (order[y] < order[x]) {
                    // A link back to an earlier vertex is stacked from its later end only. From
                    // the earlier end order[y] is the greater, and for a loop the two are equal,
                    // so both are passed over.
                    linkStack.push_back(id);
                    low[x] = std::min(low[x], order[y]);
                }
                continue;
            }
            const std::uint32_t parentLink = frame.parentLink;
            frames.pop_back();
            if (frames.empty())
                break;
            const std::uint32_t parent = frames.back().vertex;
            low[parent] = std::min(low[parent], low[x]);
            // Nothing below x reaches above parent, so parent separates the block. On the path
            // 0-1-2, leaving 2 has low 2 >= order 1 and emits link 1-2 alone. On a triangle,
            // low[2] is 0 and nothing is emitted until 1 is left, when 0 >= 0 emits all three
            // links.
            if (low[x] >= order[parent])
                emitBlock(parentLink);
        }
    }
    return blocks;
}

// Multiplies factor, which the caller must have set, by the sites shared between the blocks kept,
// and returns those blocks with sites of their own. On the path a-b-c-d with terminals a and c,
// block cd is pruned, ab and bc are kept, and the site of b goes into the factor.
std::vector<Network> SplitTerminalBlocks(const Network& net, Bounds& factor,
                                         const RunControl* control)
{
    // Each block's vertices in net's numbering, and the blocks at each vertex.
    std::vector<std::vector<std::uint32_t>> members;
    std::vector<Network> blocks = SplitBlocks(net, nullptr, &members, control);
    std::vector<std::vector<std::uint32_t>> blocksAt(net.vertexCount);
    for (std::uint32_t b = 0; b < blocks.size(); ++b)
        for (std::uint32_t x : members[b])
            blocksAt[x].push_back(b);
    // Leaf blocks without a terminal of their own lie on no path between terminals: prune
    // them until none is left. A cut vertex left in one block belongs to it alone.
    std::vector<std::uint32_t> live(net.vertexCount);  // live blocks at each vertex
    std::vector<std::uint32_t> own(blocks.size(), 0);  // terminals in this block alone
    // Vertices of each block that other live blocks share. As blocks are pruned, live, own and
    // cuts are kept up to date together.
    std::vector<std::uint32_t> cuts(blocks.size(), 0);
    std::vector<bool> alive(blocks.size(), true);
    for (std::uint32_t x = 0; x < net.vertexCount; ++x) {
        live[x] = static_cast<std::uint32_t>(blocksAt[x].size());
        for (std::uint32_t b : blocksAt[x]) {
            own[b] += live[x] == 1 && net.sites[x].terminal;
            cuts[b] += live[x] >= 2;
        }
    }
    // A terminal at a shared vertex does not hold the block back, since another live block still
    // contains it.
    const auto prunable = [&](std::uint32_t b) { return alive[b] && cuts[b] <= 1 && own[b] == 0; };
    std::vector<std::uint32_t> queue;
    for (std::uint32_t b = 0; b < blocks.size(); ++b)
        if (prunable(b))
            queue.push_back(b);
    while (!queue.empty()) {
        const std::uint32_t b = queue.back();
        queue.pop_back();
        // A block can be queued more than once, and since it was queued a shared terminal may have
        // become its own.
        if (!prunable(b))
            continue;
        alive[b] = false;
        for (std::uint32_t x : members[b]) {
            // Acts only when the count falls from 2 to 1, as the vertex then belongs to one block
            // alone. From 3 to 2 it is still shared. A vertex found only in the pruned block keeps
            // its 1, which the tests for 2 or more below ignore.
            if (live[x] < 2 || --live[x] != 1)
                continue;
            for (std::uint32_t other : blocksAt[x])
                if (alive[other]) {
                    --cuts[other];
                    // The block left with a shared terminal now has to answer for it, which may be
                    // what saves it from pruning.
                    own[other] += net.sites[x].terminal;
                    if (prunable(other))
                        queue.push_back(other);
                }
        }
    }
    // A cut vertex between the blocks left must work, once, and joins them: it is a
    // terminal of each, perfect there.
    for (std::uint32_t x = 0; x < net.vertexCount; ++x)
        if (live[x] >= 2)
            factor = CombineIndependent(factor, ExactBounds(net.sites[x].p, net.sites[x].q));
    std::vector<Network> kept;
    for (std::uint32_t b = 0; b < blocks.size(); ++b) {
        if (!alive[b])
            continue;
        Network& block = blocks[b];
        // members[b] is in the order of the block's vertex numbers, so the sites pushed here line
        // up with them.
        for (std::uint32_t x : members[b])
            block.sites.push_back(live[x] >= 2 ? Site{} : net.sites[x]);
        kept.push_back(std::move(block));
    }
    return kept;
}
