/*
 * Builds the two lookups a sweep along an elimination tree relies on: where the slots of two bags
 * land in their union, and which links and children belong to each vertex.
 */
#include "exact/TreeStates.h"

namespace tree {

Union::Union(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(bag));
    width = static_cast<std::uint32_t>(bag.size());
    wa = static_cast<std::uint32_t>(a.size());
    wb = static_cast<std::uint32_t>(b.size());
    std::fill(std::begin(fromA), std::end(fromA), 0xff);
    std::fill(std::begin(fromB), std::end(fromB), 0xff);
    // Both bags must be sorted, as the merge and SlotOf's binary search assume. Bags {2,5} and
    // {3,5} give {2,3,5}, inA {0,2}, inB {1,2} and shared 0b100.
    for (std::uint32_t i = 0; i < wa; ++i) {
        inA[i] = static_cast<std::uint8_t>(SlotOf(bag, a[i]));
        fromA[inA[i]] = static_cast<std::uint8_t>(i);
    }
    for (std::uint32_t i = 0; i < wb; ++i) {
        inB[i] = static_cast<std::uint8_t>(SlotOf(bag, b[i]));
        fromB[inB[i]] = static_cast<std::uint8_t>(i);
    }
    for (std::uint32_t k = 0; k < width; ++k)
        shared |= std::uint32_t{fromA[k] != 0xff && fromB[k] != 0xff} << k;
}

Walk WalkOf(const Network& net, const EliminationPlan& plan)
{
    const std::uint32_t n = net.vertexCount;
    const std::vector<std::uint32_t> position = EliminationPositions(plan);
    Walk walk;
    walk.incident.resize(n);
    // Filed only under the end eliminated first, so a sweep applies each link once.
    for (const Link& link : net.links)
        if (link.u != link.v)
            walk.incident[position[link.u] < position[link.v] ? link.u : link.v].push_back(&link);
    walk.children.resize(n);
    for (std::uint32_t v : plan.order)
        (plan.parent[v] == NoParent ? walk.roots : walk.children[plan.parent[v]]).push_back(v);
    return walk;
}

}  // namespace tree
