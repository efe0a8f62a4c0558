#include "exact/ExactReliability.h"

#include <cmath>
#include <set>

#include "exact/FrontierEngine.h"
#include "exact/SubsetEngine.h"
#include "platform/Errors.h"

namespace {

// Relative cost of one frontier state against one subset term: a hash insertion against
// a multiply-add.
constexpr double FrontierStateCost = 8;

class Solver {
public:
    Solver(EngineChoice choice, const RunControl& control, ExactReport& report)
        : choice_(choice), control_(control), report_(report)
    {
    }

    // Bounds of a reduced, connected network.
    Bounds Solve(const Network& net)
    {
        Bounds value;
        if (net.vertexCount <= 1)
            return value;
        for (const Network& block : SplitBlocks(net)) {
            if (interrupted_) {
                value = CombineIndependent(value, Bounds{0, 1, 0, 1});
                continue;
            }
            value = CombineIndependent(value, SolveBlock(block));
        }
        return value;
    }

    EngineResult Finish(const Bounds& value) const
    {
        EngineResult result;
        result.value = Clamped(value);
        result.work = work_;
        result.interrupted = interrupted_;
        result.exact = exact_;
        for (const std::string& name : engines_)
            result.engine += (result.engine.empty() ? "" : "+") + name;
        if (result.engine.empty())
            result.engine = "reductions";
        return result;
    }

private:
    Bounds SolveBlock(const Network& block)
    {
        if (block.vertexCount == 2 && block.links.size() == 1)
            return ExactBounds(block.links[0].p, block.links[0].q);
        // A cut vertex of the whole network may have degree 2 within its block.
        ReductionReport more;
        const ReducedNetwork reduced = ReduceNetwork(block, more);
        if (reduced.network.vertexCount < block.vertexCount) {
            Add(report_.reductions, more);
            return CombineIndependent(reduced.factor, Solve(reduced.network));
        }
        const FrontierPlan plan = PlanFrontier(block);
        const bool useSubset = Choose(block, plan) == EngineChoice::Subset;
        const EngineResult result = useSubset ? SubsetReliability(block, control_)
                                              : FrontierReliability(block, plan, control_);
        engines_.insert(result.engine);
        report_.blocks.push_back({block.vertexCount, static_cast<std::uint32_t>(block.links.size()),
                                  result.engine, useSubset ? 0 : plan.maxWidth});
        work_.steps += result.work.steps;
        work_.states += result.work.states;
        work_.maxFrontier = std::max(work_.maxFrontier, result.work.maxFrontier);
        exact_ = exact_ && result.exact;
        interrupted_ = interrupted_ || result.interrupted;
        return result.value;
    }

    EngineChoice Choose(const Network& block, const FrontierPlan& plan) const
    {
        if (choice_ != EngineChoice::Auto)
            return choice_;
        const std::uint32_t n = block.vertexCount;
        const bool subsetFits =
            n <= MaxSubsetVertices && SubsetMemory(n, ThreadsFor(control_)) <= MemoryFor(control_);
        if (!subsetFits)
            return EngineChoice::Frontier;
        if (plan.maxWidth > MaxFrontierWidth)
            return EngineChoice::Subset;
        const double subsetCost = std::pow(3.0, n - 1);
        return subsetCost < FrontierStateCost * plan.estimatedStates ? EngineChoice::Subset
                                                                     : EngineChoice::Frontier;
    }

    static void Add(ReductionReport& into, const ReductionReport& more)
    {
        into.failedDropped += more.failedDropped;
        into.perfectContracted += more.perfectContracted;
        into.loopsDropped += more.loopsDropped;
        into.parallelFolded += more.parallelFolded;
        into.pendantRemoved += more.pendantRemoved;
        into.seriesReduced += more.seriesReduced;
    }

    EngineChoice choice_;
    const RunControl& control_;
    ExactReport& report_;
    EngineWork work_;
    std::set<std::string> engines_;
    bool exact_ = true;
    bool interrupted_ = false;
};

}  // namespace

EngineResult ExactReliability(const Network& net, EngineChoice choice, const RunControl& control,
                              ExactReport& report)
{
    const Network working = WorkingLinks(net);
    report.reductions.failedDropped += net.links.size() - working.links.size();
    report.parts = ConnectedParts(working);
    if (report.parts.size() > 1) {
        EngineResult result;
        result.value = ExactBounds(0, 1);
        result.engine = "none";
        return result;
    }
    report.parts.clear();
    const ReducedNetwork reduced = ReduceNetwork(working, report.reductions);
    Solver solver(choice, control, report);
    const Bounds value = CombineIndependent(reduced.factor, solver.Solve(reduced.network));
    return solver.Finish(value);
}
