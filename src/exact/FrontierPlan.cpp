#include "exact/FrontierPlan.h"

#include <algorithm>
#include <array>
#include <limits>
#include <queue>
#include <tuple>

Adjacency Neighbours(const Network& net)
{
    Adjacency adjacency(net.vertexCount);
    for (const Link& link : net.links) {
        adjacency[link.u].push_back(link.v);
        adjacency[link.v].push_back(link.u);
    }
    for (auto& list : adjacency) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return adjacency;
}

namespace {

std::vector<std::uint32_t> Distances(const Adjacency& adjacency, std::uint32_t from)
{
    std::vector<std::uint32_t> distance(adjacency.size(),
                                        std::numeric_limits<std::uint32_t>::max());
    std::vector<std::uint32_t> queue{from};
    distance[from] = 0;
    for (std::size_t head = 0; head < queue.size(); ++head)
        for (std::uint32_t y : adjacency[queue[head]])
            if (distance[y] == std::numeric_limits<std::uint32_t>::max()) {
                distance[y] = distance[queue[head]] + 1;
                queue.push_back(y);
            }
    return distance;
}

std::uint32_t Farthest(const std::vector<std::uint32_t>& distance)
{
    return static_cast<std::uint32_t>(std::max_element(distance.begin(), distance.end()) -
                                      distance.begin());
}

// Adds vertices one at a time, each time the candidate that grows the frontier least;
// ties go to the most links into the added set, then (or first, when distanceFirst) to
// the nearest to start. poll is called at each vertex added.
std::vector<std::uint32_t> GreedyOrder(const Adjacency& adjacency, std::uint32_t start,
                                       bool distanceFirst, StopPoll& poll)
{
    const auto n = static_cast<std::uint32_t>(adjacency.size());
    const std::vector<std::uint32_t> distance = Distances(adjacency, start);
    std::vector<std::uint32_t> unadded(n);
    std::vector<std::uint32_t> links(n, 0);  // links into the added set
    for (std::uint32_t x = 0; x < n; ++x)
        unadded[x] = static_cast<std::uint32_t>(adjacency[x].size());
    std::vector<bool> added(n, false);
    const auto key = [&](std::uint32_t c) {
        int growth = unadded[c] > links[c] ? 1 : 0;
        for (std::uint32_t y : adjacency[c])
            if (added[y] && unadded[y] == 1)
                --growth;
        const int linkKey = -static_cast<int>(links[c]);
        const int distanceKey = static_cast<int>(distance[c]);
        return distanceFirst ? std::tuple{growth, distanceKey, linkKey}
                             : std::tuple{growth, linkKey, distanceKey};
    };
    return GrowOrder(adjacency, start, added, key, [&](std::uint32_t c) {
        poll();
        for (std::uint32_t y : adjacency[c]) {
            --unadded[y];
            ++links[y];
        }
    });
}

}  // namespace

double Bell(std::uint32_t width)
{
    // Bell numbers by the triangle; exact to 25 in a double's range.
    std::vector<double> row{1};
    for (std::uint32_t i = 1; i <= width; ++i) {
        std::vector<double> next{row.back()};
        for (double value : row)
            next.push_back(next.back() + value);
        row = std::move(next);
    }
    return row.front();
}

namespace {

// The vertices whose components a sweep keeps marked after they have left the frontier
// (terminals): a beam search counts each such vertex that has left as still on it.
struct MarkedVertices {
    std::vector<char> marked;  // by vertex; empty: none

    bool operator()(std::uint32_t x) const { return !marked.empty() && marked[x] != 0; }
};

// A beam search over vertex orders: of all the orders grown one vertex at a time from the
// starts, it keeps the `beam` best at each length: the narrowest widest frontier so far,
// then the narrowest frontier now, then the least cost, where adding a vertex with k links
// to earlier ones, to a frontier of f vertices, costs k * weight[f + 1] (the states of its
// steps, by the widest). Orders that reach the same set of vertices are kept once. The
// frontier is the set of added vertices with neighbours not yet added, with the marked
// vertices that have left it counted as marks says. O(n * beam * (n + c * d)) for c
// candidates of degree d at each length.
std::vector<std::uint32_t> BeamOrder(const Adjacency& adjacency, std::size_t beam,
                                     const std::vector<std::uint32_t>& starts,
                                     const std::vector<double>& weight, const MarkedVertices& marks,
                                     StopPoll& poll)
{
    const auto n = static_cast<std::uint32_t>(adjacency.size());
    std::vector<std::uint64_t> code(n);  // a random code a vertex: sets hash by their xor
    std::uint64_t mix = 0x9e3779b97f4a7c15ull;
    for (std::uint64_t& c : code) {
        mix = (mix ^ (mix >> 31)) * 0xbf58476d1ce4e5b9ull + 0x94d049bb133111ebull;
        c = mix ^ (mix >> 29);
    }
    struct Partial {
        std::vector<std::uint32_t> order;
        std::vector<std::uint32_t> unadded;  // each vertex's neighbours not yet added
        std::vector<char> added;
        std::uint32_t frontier = 0;
        std::uint32_t held = 0;  // marked vertices that have left the frontier
        std::uint32_t peak = 0;  // the widest frontier so far
        double cost = 0;
        std::uint64_t set = 0;
    };
    struct Child {
        std::uint32_t peak;
        double cost;
        std::uint32_t frontier;  // with the marked vertices held
        std::uint64_t set;
        std::size_t parent;
        std::uint32_t vertex;
    };
    const auto add = [&](Partial& p, std::uint32_t c) {
        std::uint32_t leaving = 0;
        for (std::uint32_t y : adjacency[c]) {
            --p.unadded[y];
            if (p.added[y] && p.unadded[y] == 0) {
                ++leaving;
                p.held += marks(y);
            }
        }
        p.added[c] = 1;
        p.frontier = p.frontier - leaving + (p.unadded[c] > 0);
        p.held += p.unadded[c] == 0 && marks(c);
        p.set ^= code[c];
        p.order.push_back(c);
    };
    std::vector<Partial> partials;
    for (std::uint32_t start : starts) {
        Partial p;
        p.unadded.resize(n);
        for (std::uint32_t x = 0; x < n; ++x)
            p.unadded[x] = static_cast<std::uint32_t>(adjacency[x].size());
        p.added.assign(n, 0);
        add(p, start);
        partials.push_back(std::move(p));
    }
    const auto cap = static_cast<std::uint32_t>(weight.size() - 1);
    std::vector<Child> children;
    std::vector<char> candidate(n, 0);
    for (std::uint32_t length = 1; length < n; ++length) {
        poll();
        children.clear();
        for (std::size_t i = 0; i < partials.size(); ++i) {
            const Partial& p = partials[i];
            std::vector<std::uint32_t> candidates;
            for (std::uint32_t x : p.order)
                if (p.unadded[x] > 0)
                    for (std::uint32_t y : adjacency[x])
                        if (!p.added[y] && !candidate[y]) {
                            candidate[y] = 1;
                            candidates.push_back(y);
                        }
            if (candidates.empty())  // not reached when the network is connected
                for (std::uint32_t x = 0; x < n && candidates.empty(); ++x)
                    if (!p.added[x])
                        candidates.push_back(x);
            for (std::uint32_t c : candidates) {
                candidate[c] = 0;
                std::uint32_t earlier = 0;
                std::uint32_t leaving = 0;
                std::uint32_t held = p.held + (p.unadded[c] == 0 && marks(c));
                for (std::uint32_t y : adjacency[c])
                    if (p.added[y]) {
                        ++earlier;
                        leaving += p.unadded[y] == 1;
                        held += p.unadded[y] == 1 && marks(y);
                    }
                const double cost =
                    p.cost + earlier * weight[std::min(p.frontier + p.held + 1, cap)];
                children.push_back({std::max(p.peak, p.frontier + p.held + 1), cost,
                                    p.frontier - leaving + (p.unadded[c] > 0) + held,
                                    p.set ^ code[c], i, c});
            }
        }
        std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
            return std::tie(a.peak, a.frontier, a.cost) < std::tie(b.peak, b.frontier, b.cost);
        });
        std::vector<Partial> next;
        std::vector<std::uint64_t> sets;
        for (const Child& child : children) {
            if (next.size() == beam)
                break;
            if (std::find(sets.begin(), sets.end(), child.set) != sets.end())
                continue;
            sets.push_back(child.set);
            Partial p = partials[child.parent];
            add(p, child.vertex);
            p.cost = child.cost;
            p.peak = child.peak;
            next.push_back(std::move(p));
        }
        partials = std::move(next);
    }
    return partials.front().order;
}

// The beam search's cost of a whole order, the marked vertices held as there.
double OrderCost(const Adjacency& adjacency, const MarkedVertices& marks,
                 const std::vector<std::uint32_t>& order, const std::vector<double>& weight)
{
    const auto n = static_cast<std::uint32_t>(adjacency.size());
    std::vector<std::uint32_t> unadded(n);
    for (std::uint32_t x = 0; x < n; ++x)
        unadded[x] = static_cast<std::uint32_t>(adjacency[x].size());
    std::vector<char> added(n, 0);
    const auto cap = static_cast<std::uint32_t>(weight.size() - 1);
    std::uint32_t frontier = 0;
    std::uint32_t held = 0;
    double cost = 0;
    for (std::uint32_t c : order) {
        std::uint32_t earlier = 0;
        for (std::uint32_t y : adjacency[c])
            earlier += added[y];
        cost += earlier * weight[std::min(frontier + held + 1, cap)];
        std::uint32_t leaving = 0;
        for (std::uint32_t y : adjacency[c])
            if (--unadded[y] == 0 && added[y]) {
                ++leaving;
                held += marks(y);
            }
        added[c] = 1;
        frontier = frontier - leaving + (unadded[c] > 0);
        held += unadded[c] == 0 && marks(c);
    }
    return cost;
}

// The Bell numbers of the widths below size: a beam search's weights.
std::vector<double> BellWeights(std::uint32_t size)
{
    std::vector<double> weight(size);
    for (std::uint32_t w = 0; w < size; ++w)
        weight[w] = Bell(w);
    return weight;
}

// A beam as wide as a few percent of a sweep of that many operations allows on n vertices.
std::size_t BeamFor(double sweepOperations, std::uint32_t n)
{
    const double vertices = n;
    return static_cast<std::size_t>(
        std::clamp(0.03 * sweepOperations / (vertices * (vertices + 64)), 4.0, 128.0));
}

// The distinct vertices of starts, in increasing order.
std::vector<std::uint32_t> Distinct(std::vector<std::uint32_t> starts)
{
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

// The most terminals for which the sweep's order is planned around them (see PlanFrontier).
constexpr std::uint32_t MaxPlannedTerminals = 4;

// The terminals, where a few of them (2 to MaxPlannedTerminals, not every site) are what
// the sweep joins; none otherwise.
std::vector<char> PlannedTerminals(const Network& net)
{
    const std::uint32_t terminals = TerminalCount(net);
    if (net.sites.empty() || terminals < 2 || terminals > MaxPlannedTerminals)
        return {};
    std::vector<char> marked(net.vertexCount, 0);
    for (std::uint32_t x = 0; x < net.vertexCount; ++x)
        marked[x] = net.sites[x].terminal ? 1 : 0;
    return marked;
}

}  // namespace

FrontierPlan PlanFromOrder(const Network& net, const std::vector<std::uint32_t>& order)
{
    const std::uint32_t n = net.vertexCount;
    std::vector<std::uint32_t> position(n);
    for (std::uint32_t i = 0; i < n; ++i)
        position[order[i]] = i;
    std::vector<std::vector<std::uint32_t>> back(n);  // link ids by later end
    std::vector<std::uint32_t> remaining(n, 0);
    for (std::uint32_t id = 0; id < net.links.size(); ++id) {
        const Link& link = net.links[id];
        back[position[link.u] > position[link.v] ? link.u : link.v].push_back(id);
        ++remaining[link.u];
        ++remaining[link.v];
    }
    FrontierPlan plan;
    std::vector<std::uint32_t> frontier;  // vertices by slot
    std::vector<bool> seen(n, false);
    std::vector<double> bell(MaxFrontierWidth + 3, 0);
    for (std::uint32_t w = 0; w < bell.size(); ++w)
        bell[w] = Bell(w);
    const auto slotOf = [&frontier](std::uint32_t x) {
        return static_cast<std::size_t>(std::find(frontier.begin(), frontier.end(), x) -
                                        frontier.begin());
    };
    for (std::uint32_t x : order) {
        std::sort(back[x].begin(), back[x].end(), [&](std::uint32_t a, std::uint32_t b) {
            const auto early = [&](std::uint32_t id) {
                const Link& l = net.links[id];
                return std::min(position[l.u], position[l.v]);
            };
            return early(a) < early(b);
        });
        for (std::uint32_t id : back[x]) {
            const Link& link = net.links[id];
            FrontierStep step;
            step.startsVertex = id == back[x].front();
            for (std::uint32_t end : {link.u, link.v})
                if (!seen[end]) {
                    seen[end] = true;
                    frontier.push_back(end);
                    step.entering[step.enter++] = end;
                }
            const std::size_t width = frontier.size();
            plan.maxWidth = std::max(plan.maxWidth, static_cast<std::uint32_t>(width));
            plan.estimatedStates += width < bell.size() ? bell[width] : 1e300;
            // Slots are only filled in while the plan can run; its width is known anyway.
            const bool runnable = plan.maxWidth <= MaxFrontierWidth;
            step.width = static_cast<std::uint8_t>(runnable ? width : 0);
            step.slotA = static_cast<std::uint8_t>(runnable ? slotOf(link.u) : 0);
            step.slotB = static_cast<std::uint8_t>(runnable ? slotOf(link.v) : 0);
            step.p = link.p;
            step.q = link.q;
            step.link = id;
            std::size_t leaving[2];
            std::uint8_t count = 0;
            for (std::uint32_t end : {link.u, link.v})
                if (--remaining[end] == 0)
                    leaving[count++] = slotOf(end);
            if (count == 2 && leaving[0] < leaving[1])
                std::swap(leaving[0], leaving[1]);
            step.leaveCount = count;
            for (std::uint8_t i = 0; i < count; ++i) {
                step.leave[i] = static_cast<std::uint8_t>(runnable ? leaving[i] : 0);
                frontier.erase(frontier.begin() + static_cast<std::ptrdiff_t>(leaving[i]));
            }
            plan.steps.push_back(step);
        }
    }
    return plan;
}

std::array<std::uint32_t, 3> SweepStarts(const Adjacency& adjacency)
{
    const std::uint32_t far1 = Farthest(Distances(adjacency, 0));
    const std::uint32_t far2 = Farthest(Distances(adjacency, far1));
    const auto minDegree = static_cast<std::uint32_t>(
        std::min_element(adjacency.begin(), adjacency.end(),
                         [](const auto& a, const auto& b) { return a.size() < b.size(); }) -
        adjacency.begin());
    return {far1, far2, minDegree};
}

FrontierPlan PlanFrontier(const Network& net, std::uint32_t terminalReach,
                          const RunControl* control)
{
    StopPoll poll(control);
    const Adjacency adjacency = Neighbours(net);
    const auto [far1, far2, minDegree] = SweepStarts(adjacency);
    // Each try costs O(n * candidates * degree); large networks get fewer tries.
    const bool small = net.vertexCount <= 2000;
    FrontierPlan best;
    std::vector<std::uint32_t> bestOrder;
    bool haveBest = false;
    const auto tryFrom = [&](std::uint32_t start, bool widthOnly) {
        for (bool distanceFirst : {false, true}) {
            std::vector<std::uint32_t> order = GreedyOrder(adjacency, start, distanceFirst, poll);
            FrontierPlan plan = PlanFromOrder(net, order);
            const bool better = widthOnly ? plan.maxWidth < best.maxWidth
                                          : plan.estimatedStates < best.estimatedStates ||
                                                (plan.estimatedStates == best.estimatedStates &&
                                                 plan.maxWidth < best.maxWidth);
            if (!haveBest || better) {
                best = std::move(plan);
                bestOrder = std::move(order);
                haveBest = true;
            }
            if (!small)
                break;
        }
    };
    for (std::uint32_t start : {far1, far2, minDegree}) {
        tryFrom(start, false);
        if (!small)
            break;
    }
    // In small blocks every vertex is tried as a start too, and wins only with a narrower
    // frontier: the state estimate cannot tell equal widths apart well, and the peripheral
    // starts suit the regular networks (grids, ladders) best.
    // Below a width of 10 a sweep takes milliseconds: not worth the tries.
    if (net.vertexCount <= 300 && best.maxWidth >= 10)
        for (std::uint32_t start = 0; start < net.vertexCount; ++start)
            tryFrom(start, true);
    // Where the sweep takes a second or more, a beam search looks further than the greedy
    // orders, with a beam as wide as a few percent of the sweep's predicted time allows.
    if (best.maxWidth >= 11 && best.maxWidth <= MaxFrontierWidth + 2 && net.vertexCount <= 2000) {
        const std::vector<double> weight = BellWeights(MaxFrontierWidth + 4);
        const double sweepOperations = best.estimatedStates * 20;  // of about 2 ns each
        std::vector<std::uint32_t> order =
            BeamOrder(adjacency, BeamFor(sweepOperations, net.vertexCount),
                      Distinct({far1, far2, minDegree}), weight, {}, poll);
        FrontierPlan plan = PlanFromOrder(net, order);
        if (plan.estimatedStates < best.estimatedStates) {
            best = std::move(plan);
            bestOrder = std::move(order);
        }
    }
    // With a few terminals a state also marks the components that hold one, and a
    // terminal's component stays marked after the terminal has left the frontier: the
    // sweep holds about the states of a frontier that keeps every terminal from its arrival
    // to the end. A beam search that counts the frontier so finds orders that bring the
    // terminals late or close together; its order replaces the one above where that count
    // is clearly lower (by half as much again: the count is rough) or, where its frontier
    // is wider (more memory, states of more slots; at most terminalReach), three times lower.
    const MarkedVertices marks{PlannedTerminals(net)};
    if (!marks.marked.empty() && best.maxWidth >= 8 && net.vertexCount <= 2000) {
        const std::vector<double> weight = BellWeights(MaxFrontierWidth + 4 + MaxPlannedTerminals);
        const double plainCost = OrderCost(adjacency, marks, bestOrder, weight);
        const std::vector<std::uint32_t> order =
            BeamOrder(adjacency, BeamFor(plainCost * 20, net.vertexCount),
                      Distinct({far1, far2, minDegree}), weight, marks, poll);
        const double cost = OrderCost(adjacency, marks, order, weight);
        if (1.5 * cost < plainCost) {
            FrontierPlan plan = PlanFromOrder(net, order);
            const bool wider = plan.maxWidth > best.maxWidth;
            if (!wider || (3 * cost < plainCost && plan.maxWidth <= terminalReach)) {
                plan.markedShare = cost / plainCost * best.estimatedStates / plan.estimatedStates;
                best = std::move(plan);
            }
        }
    }
    return best;
}
