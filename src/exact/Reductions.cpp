#include "exact/Reductions.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace {

std::uint64_t PairKey(std::uint32_t a, std::uint32_t b)
{
    if (a > b)
        std::swap(a, b);
    return (std::uint64_t{a} << 32) | b;
}

// The multigraph under reduction: links die in place, a vertex's list may hold dead links.
class Reducer {
public:
    Reducer(std::uint32_t vertexCount, ReductionReport& report, ReductionTrace* trace)
        : incident_(vertexCount),
          degree_(vertexCount, 0),
          alive_(vertexCount, true),
          remaining_(vertexCount),
          report_(report),
          trace_(trace)
    {
    }

    // Adds a link (of the given traced value), folding it into a live link between the
    // same ends.
    void AddLink(const Link& link, std::uint32_t value = 0)
    {
        const auto [it, added] =
            byEnds_.try_emplace(PairKey(link.u, link.v), static_cast<std::uint32_t>(links_.size()));
        if (!added) {
            Link& old = links_[it->second];
            // Either works: p1 + q1 * p2, a sum of non-negative terms.
            old.p = old.p + old.q * link.p;
            old.q = old.q * link.q;
            ++report_.parallelFolded;
            if (trace_ != nullptr) {
                const std::uint32_t made = trace_->Add(old.p, old.q);
                trace_->steps.push_back(
                    {ReductionTrace::Kind::Fold, values_[it->second], value, made});
                values_[it->second] = made;
            }
            return;
        }
        links_.push_back(link);
        values_.push_back(value);
        linkAlive_.push_back(true);
        incident_[link.u].push_back(it->second);
        incident_[link.v].push_back(it->second);
        ++degree_[link.u];
        ++degree_[link.v];
    }

    void Reduce()
    {
        std::vector<std::uint32_t> queue;
        for (std::uint32_t x = 0; x < degree_.size(); ++x)
            if (degree_[x] <= 2)
                queue.push_back(x);
        while (!queue.empty() && remaining_ > 1) {
            const std::uint32_t x = queue.back();
            queue.pop_back();
            if (!alive_[x] || degree_[x] == 0 || degree_[x] > 2)
                continue;
            std::uint32_t ends[2];
            std::uint32_t found = 0;
            for (std::uint32_t id : incident_[x])
                if (linkAlive_[id])
                    ends[found++] = id;
            if (found == 1) {
                const Link link = links_[ends[0]];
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
            RemoveVertex(x);
            ++report_.seriesReduced;
            const Link made{a, b, l1.p * l2.p / either, (l1.q * l2.p + l1.p * l2.q) / either};
            std::uint32_t value = 0;
            if (trace_ != nullptr) {
                value = trace_->Add(made.p, made.q);
                trace_->steps.push_back(
                    {ReductionTrace::Kind::Series, values_[ends[0]], values_[ends[1]], value});
            }
            AddLink(made, value);
            queue.push_back(a);
            queue.push_back(b);
        }
    }

    ReducedNetwork Result(std::vector<std::uint32_t>* reducedValues = nullptr) const
    {
        std::vector<std::uint32_t> number(alive_.size(), 0);
        ReducedNetwork result;
        for (std::uint32_t x = 0; x < alive_.size(); ++x)
            if (alive_[x])
                number[x] = result.network.vertexCount++;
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
    static std::uint32_t Other(const Link& link, std::uint32_t x)
    {
        return link.u == x ? link.v : link.u;
    }

    void RemoveVertex(std::uint32_t x)
    {
        for (std::uint32_t id : incident_[x]) {
            if (!linkAlive_[id])
                continue;
            linkAlive_[id] = false;
            byEnds_.erase(PairKey(links_[id].u, links_[id].v));
            --degree_[links_[id].u];
            --degree_[links_[id].v];
        }
        incident_[x].clear();
        alive_[x] = false;
        --remaining_;
    }

    std::vector<Link> links_;
    std::vector<std::uint32_t> values_;  // each link's traced value
    std::vector<bool> linkAlive_;
    std::unordered_map<std::uint64_t, std::uint32_t> byEnds_;
    std::vector<std::vector<std::uint32_t>> incident_;
    std::vector<std::uint32_t> degree_;
    std::vector<bool> alive_;
    std::uint32_t remaining_;
    Bounds factor_;
    ReductionReport& report_;
    ReductionTrace* trace_;
};

ReducedNetwork Reduce(const Network& net, ReductionReport& report, ReductionTrace* trace,
                      const std::vector<std::uint32_t>* values,
                      std::vector<std::uint32_t>* reducedValues)
{
    // Perfect links merge their ends for good: contract them first with a union-find.
    VertexSets sets(net.vertexCount);
    for (const Link& link : net.links)
        if (link.q == 0 && link.u != link.v) {
            sets.Join(link.u, link.v);
            ++report.perfectContracted;
        }
    std::vector<std::uint32_t> number(net.vertexCount);
    std::uint32_t count = 0;
    for (std::uint32_t x = 0; x < net.vertexCount; ++x)
        if (sets.Find(x) == x)
            number[x] = count++;

    Reducer reducer(count, report, trace);
    for (std::uint32_t k = 0; k < net.links.size(); ++k) {
        const Link& link = net.links[k];
        if (link.q == 0)
            continue;
        if (link.p == 0) {
            ++report.failedDropped;
            continue;
        }
        const std::uint32_t u = number[sets.Find(link.u)];
        const std::uint32_t v = number[sets.Find(link.v)];
        if (u == v) {
            ++report.loopsDropped;
            continue;
        }
        reducer.AddLink(Link{u, v, link.p, link.q}, values != nullptr ? (*values)[k] : 0);
    }
    reducer.Reduce();
    return reducer.Result(reducedValues);
}

}  // namespace

std::uint32_t ReductionTrace::Add(double pValue, double qValue)
{
    p.push_back(pValue);
    q.push_back(qValue);
    return static_cast<std::uint32_t>(p.size() - 1);
}

ReducedNetwork ReduceNetwork(const Network& net, ReductionReport& report)
{
    return Reduce(net, report, nullptr, nullptr, nullptr);
}

ReducedNetwork ReduceNetwork(const Network& net, ReductionReport& report, ReductionTrace& trace,
                             const std::vector<std::uint32_t>& values,
                             std::vector<std::uint32_t>& reducedValues)
{
    reducedValues.clear();
    return Reduce(net, report, &trace, &values, &reducedValues);
}

std::vector<Network> SplitBlocks(const Network& net,
                                 std::vector<std::vector<std::uint32_t>>* blockLinks)
{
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
    std::vector<std::uint32_t> order(n, None);
    std::vector<std::uint32_t> low(n, 0);
    std::vector<std::uint32_t> linkStack;
    std::vector<Frame> frames;
    std::vector<Network> blocks;
    std::vector<std::uint32_t> local(n, None);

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
        for (std::uint32_t x : touched)
            local[x] = None;
        blocks.push_back(std::move(block));
    };

    std::uint32_t counter = 0;
    for (std::uint32_t root = 0; root < n; ++root) {
        if (order[root] != None)
            continue;
        order[root] = low[root] = counter++;
        frames.push_back({root, None, 0});
        while (!frames.empty()) {
            Frame& frame = frames.back();
            const std::uint32_t x = frame.vertex;
            if (frame.next < incident[x].size()) {
                const std::uint32_t id = incident[x][frame.next++];
                if (id == frame.parentLink)
                    continue;
                const Link& link = net.links[id];
                const std::uint32_t y = link.u == x ? link.v : link.u;
                if (order[y] == None) {
                    linkStack.push_back(id);
                    order[y] = low[y] = counter++;
                    frames.push_back({y, id, 0});
                } else if (order[y] < order[x]) {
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
            if (low[x] >= order[parent])
                emitBlock(parentLink);
        }
    }
    return blocks;
}
