#include "exact/FrontierPlan.h"

#include <algorithm>
#include <limits>
#include <queue>
#include <tuple>

namespace {

using Adjacency = std::vector<std::vector<std::uint32_t>>;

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
// the nearest to start.
std::vector<std::uint32_t> GreedyOrder(const Adjacency& adjacency, std::uint32_t start,
                                       bool distanceFirst)
{
    const auto n = static_cast<std::uint32_t>(adjacency.size());
    const std::vector<std::uint32_t> distance = Distances(adjacency, start);
    std::vector<std::uint32_t> unadded(n);
    std::vector<std::uint32_t> links(n, 0);  // links into the added set
    for (std::uint32_t x = 0; x < n; ++x)
        unadded[x] = static_cast<std::uint32_t>(adjacency[x].size());
    std::vector<bool> added(n, false);
    std::vector<bool> candidate(n, false);
    std::vector<std::uint32_t> candidates{start};
    candidate[start] = true;
    std::vector<std::uint32_t> order;
    order.reserve(n);
    while (order.size() < n) {
        std::size_t best = 0;
        std::tuple<int, int, int> bestKey{0, 0, 0};
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const std::uint32_t c = candidates[i];
            int growth = unadded[c] > links[c] ? 1 : 0;
            for (std::uint32_t y : adjacency[c])
                if (added[y] && unadded[y] == 1)
                    --growth;
            const int linkKey = -static_cast<int>(links[c]);
            const int distanceKey = static_cast<int>(distance[c]);
            const std::tuple<int, int, int> key = distanceFirst
                                                      ? std::tuple{growth, distanceKey, linkKey}
                                                      : std::tuple{growth, linkKey, distanceKey};
            if (i == 0 || key < bestKey) {
                best = i;
                bestKey = key;
            }
        }
        const std::uint32_t c = candidates[best];
        candidates[best] = candidates.back();
        candidates.pop_back();
        added[c] = true;
        order.push_back(c);
        for (std::uint32_t y : adjacency[c]) {
            --unadded[y];
            ++links[y];
            if (!added[y] && !candidate[y]) {
                candidate[y] = true;
                candidates.push_back(y);
            }
        }
        if (candidates.empty() && order.size() < n) {
            // Not reached when the network is connected; keeps the order complete anyway.
            for (std::uint32_t x = 0; x < n; ++x)
                if (!added[x] && !candidate[x]) {
                    candidate[x] = true;
                    candidates.push_back(x);
                    break;
                }
        }
    }
    return order;
}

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

// The sweep along a vertex order: each vertex's links to earlier vertices, in the order of
// those vertices.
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
                    ++step.enter;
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

}  // namespace

FrontierPlan PlanFrontier(const Network& net)
{
    const Adjacency adjacency = Neighbours(net);
    // Peripheral starts: the ends of a double breadth-first sweep.
    const std::uint32_t far1 = Farthest(Distances(adjacency, 0));
    const std::uint32_t far2 = Farthest(Distances(adjacency, far1));
    const auto minDegree = static_cast<std::uint32_t>(
        std::min_element(adjacency.begin(), adjacency.end(),
                         [](const auto& a, const auto& b) { return a.size() < b.size(); }) -
        adjacency.begin());
    // Each try costs O(n * candidates * degree); large networks get fewer tries.
    const bool small = net.vertexCount <= 2000;
    FrontierPlan best;
    bool haveBest = false;
    const auto tryFrom = [&](std::uint32_t start, bool widthOnly) {
        for (bool distanceFirst : {false, true}) {
            FrontierPlan plan = PlanFromOrder(net, GreedyOrder(adjacency, start, distanceFirst));
            const bool better = widthOnly ? plan.maxWidth < best.maxWidth
                                          : plan.estimatedStates < best.estimatedStates ||
                                                (plan.estimatedStates == best.estimatedStates &&
                                                 plan.maxWidth < best.maxWidth);
            if (!haveBest || better) {
                best = std::move(plan);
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
    return best;
}
