/*
 * Works out what a new link is worth by evaluating R again with that link in the network, then
 * ranks the candidates or picks from them round by round. Both the table and the plan first get
 * the base value, then hand it to Rows, which spreads the candidates over threads and gives the
 * results back in the candidates' order, with an empty entry where a stop came first. The table
 * keeps whatever rows were finished, while the plan needs a full round to choose a link and so
 * returns with the steps it already had.
 */
#include "exact/Augment.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <thread>

#include "exact/Analyses.h"
#include "exact/Groups.h"
#include "platform/Errors.h"

namespace {

// A gain of 0.02 at cost 4 has merit 0.005 by cost and loses to a gain of 0.01 at cost 1, though
// it wins on gain alone.
double Merit(const AugmentRow& row, bool byCost)
{
    return byCost ? row.gain / row.link.cost : row.gain;
}

// R and 1 - R of net, with groups when there are any; throws Stopped when stopped.
Bounds ValueOf(const Network& net, const std::vector<Group>& groups, const RunControl& control)
{
    return groups.empty() ? ExactValue(net, control) : GroupedValue(net, groups, control);
}

// Each candidate's row on net whose R is base, in the candidates' order; nothing for those
// not finished when the run was stopped.
std::vector<std::optional<AugmentRow>> Rows(const Network& net, const Bounds& base,
                                            const std::vector<NewLink>& candidates,
                                            const std::vector<Group>& groups,
                                            const RunControl& control)
{
    std::vector<std::optional<AugmentRow>> rows(candidates.size());
    const int threads =
        static_cast<int>(std::min<std::size_t>(ThreadsFor(control), candidates.size()));
    // The work is split by candidate, so each evaluation gets one thread and an equal share of the
    // memory. Its own progress is switched off because the caller's counter advances here by one
    // per finished candidate.
    RunControl each = control;
    each.threads = 1;
    each.progress = nullptr;
    each.memoryBytes = MemoryFor(control) / std::max(threads, 1);
    // Hands out each index once, so no two threads write the same entry of rows, which is never
    // resized.
    std::atomic<std::size_t> next{0};
    ParallelFailure failure;
    const auto work = [&] {
        failure.Run([&] {
            for (std::size_t k = next++; k < candidates.size(); k = next++) {
                if (StopRequested(control))
                    return;
                Bounds value;
                try {
                    value = ValueOf(WithLink(net, candidates[k]), groups, each);
                } catch (const Stopped&) {
                    return;  // the rows finished stay
                }
                rows[k] = AugmentRow{candidates[k], value, ReliabilityGain(value, base)};
                if (control.progress != nullptr)
                    ++control.progress->steps;
            }
        });
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();
    // Comes after every join, since the threads hold references to this function's locals.
    failure.Rethrow();
    return rows;
}

}  // namespace

std::vector<NewLink> UnlinkedPairs(const Network& net, double p)
{
    // Ends are stored smaller first, so a link 5-2 is found as the pair 2-5.
    std::set<std::pair<std::uint32_t, std::uint32_t>> linked;
    for (const Link& link : net.links)
        if (link.p > 0)
            linked.insert(std::minmax(link.u, link.v));
    std::vector<NewLink> pairs;
    for (std::uint32_t u = 0; u < net.vertexCount; ++u)
        for (std::uint32_t v = u + 1; v < net.vertexCount; ++v)
            if (!linked.count({u, v}))
                pairs.push_back({u, v, p, 1});
    return pairs;
}

std::uint64_t UnlinkedPairCount(const Network& net)
{
    // Loops are left out because the total below counts pairs of different vertices only. Five
    // vertices with links 0-1, 1-0 and 2-3 give 10 - 2 = 8.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> linked;
    for (const Link& link : net.links)
        if (link.p > 0 && link.u != link.v)
            linked.push_back(std::minmax(link.u, link.v));
    std::sort(linked.begin(), linked.end());
    linked.erase(std::unique(linked.begin(), linked.end()), linked.end());
    const std::uint64_t n = net.vertexCount;
    return n * (n - (n > 0 ? 1 : 0)) / 2 - linked.size();
}

Network WithLink(const Network& net, const NewLink& link)
{
    Network with = net;
    with.links.push_back(MakeLink(link.u, link.v, link.p));
    return with;
}

AugmentTable AugmentedReliabilities(const Network& net, const std::vector<NewLink>& candidates,
                                    bool byCost, const RunControl& control,
                                    const std::vector<Group>& groups)
{
    AugmentTable table;
    table.base = ValueOf(net, groups, control);
    for (std::optional<AugmentRow>& row : Rows(net, table.base, candidates, groups, control)) {
        if (row)
            table.rows.push_back(*row);
        else
            table.interrupted = true;
    }
    std::stable_sort(table.rows.begin(), table.rows.end(),
                     [byCost](const AugmentRow& a, const AugmentRow& b) {
                         return Merit(a, byCost) > Merit(b, byCost);
                     });
    return table;
}

AugmentPlan GreedyAugmentation(const Network& net, const std::vector<NewLink>& candidates,
                               double requirement, bool byCost, const RunControl& control,
                               const std::vector<Group>& groups)
{
    AugmentPlan plan;
    plan.base = ValueOf(net, groups, control);
    Network current = net;
    // At the top of each round, value is R of current and left holds the candidates not yet added
    // to it.
    Bounds value = plan.base;
    std::vector<NewLink> left = candidates;
    while (!ReachesRequirement(value, requirement) && !left.empty()) {
        const std::vector<std::optional<AugmentRow>> rows =
            Rows(current, value, left, groups, control);
        std::optional<std::size_t> best;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            // The unfinished candidate might have been the best one, so no link is chosen from a
            // partial round.
            if (!rows[k]) {
                plan.interrupted = true;
                return plan;
            }
            if (rows[k]->gain > 0 &&
                (!best || Merit(*rows[k], byCost) > Merit(*rows[*best], byCost)))
                best = k;
        }
        if (!best)
            break;
        plan.steps.push_back(*rows[*best]);
        value = rows[*best]->value;
        current = WithLink(current, left[*best]);
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(*best));
    }
    plan.reached = ReachesRequirement(value, requirement);
    return plan;
}
