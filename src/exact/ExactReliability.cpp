#include "exact/ExactReliability.h"

#include <algorithm>
#include <limits>
#include <set>

#include "exact/FrontierEngine.h"
#include "exact/SubsetEngine.h"
#include "exact/TreeEngine.h"

namespace {

EngineResult EngineReliability(const Core& core, const RunControl& control)
{
    switch (core.engine) {
    case EngineChoice::Subset:
        return SubsetReliability(core.network, control);
    case EngineChoice::Tree:
        return TreeReliability(core.network, core.tree, control);
    case EngineChoice::Auto:
    case EngineChoice::Frontier:
        break;
    }
    return FrontierReliability(core.network, core.plan, control);
}

// Whether every link and every site of net may work: a core is connected, so its R is then
// above 0.
bool AllMayWork(const Network& net)
{
    return std::all_of(net.links.begin(), net.links.end(), [](const Link& l) { return l.p > 0; }) &&
           std::all_of(net.sites.begin(), net.sites.end(), [](const Site& s) { return s.p > 0; });
}

}  // namespace

EngineResult CoreReliability(const Core& core, const RunControl& control)
{
    EngineResult result = EngineReliability(core, control);
    // The engines sum masses in doubles: below the normal range they round to a few digits
    // or to 0, unless the engine rescaled them (the tree engine on one sweep).
    if (result.value.rScale != 0 || result.value.rHigh >= std::numeric_limits<double>::min() ||
        !AllMayWork(core.network))
        return result;
    // Only the tree engine keeps such digits: where the cost model chose another engine, the
    // tree engine sweeps the core again if it takes it at a price near the other's.
    if (core.chosen && core.engine != EngineChoice::Tree && !result.interrupted &&
        TreeRefusal(core.network, core.tree).empty() &&
        TreeCost(core.tree, AllTerminal(core.network)).seconds <=
            std::max(1.0, 4 * core.cost.seconds)) {
        EngineResult tree = TreeReliability(core.network, core.tree, control);
        if (tree.exact)
            return tree;
    }
    // R is at most BelowRangeBound: each rounding adds at most 2^-1074, and the engines round
    // fewer than 2^40 times.
    result.value = Bounds{0, BelowRangeBound, 1 - BelowRangeBound, 1};
    result.exact = false;
    result.belowRange = true;
    return result;
}

EngineResult ExactReliability(const Decomposition& d, const RunControl& control,
                              ExactReport& report)
{
    report.reductions = d.reductions;
    EngineResult result;
    if (d.parts.size() > 1) {
        report.parts = d.parts;
        result.value = ExactBounds(0, 1);
        result.engine = "none";
        return result;
    }
    Bounds value = d.factor;
    std::set<std::string> engines;
    for (const Core& core : d.cores) {
        if (result.interrupted) {  // the cores not reached are open
            value = CombineIndependent(value, Bounds{0, 1, 0, 1});
            continue;
        }
        const EngineResult one = CoreReliability(core, control);
        value = CombineIndependent(value, one.value);
        engines.insert(one.engine);
        report.blocks.push_back({core.network.vertexCount,
                                 static_cast<std::uint32_t>(core.network.links.size()), one.engine,
                                 core.engine == EngineChoice::Frontier ? core.plan.maxWidth : 0,
                                 core.tree.width});
        result.work.steps += one.work.steps;
        result.work.states += one.work.states;
        result.work.maxFrontier = std::max(result.work.maxFrontier, one.work.maxFrontier);
        result.work.treeWidth = std::max(result.work.treeWidth, core.tree.width);
        result.exact = result.exact && one.exact;
        result.belowRange = result.belowRange || one.belowRange;
        result.interrupted = result.interrupted || one.interrupted;
    }
    result.value = Complemented(Clamped(value));
    for (const std::string& name : engines)
        result.engine += (result.engine.empty() ? "" : "+") + name;
    if (result.engine.empty())
        result.engine = "reductions";
    return result;
}

EngineResult ExactReliability(const Network& net, EngineChoice choice, const RunControl& control,
                              ExactReport& report)
{
    DecomposeOptions options;
    options.choice = choice;
    options.threads = ThreadsFor(control);
    options.memoryBytes = MemoryFor(control);
    options.control = &control;
    Decomposition d;
    try {
        d = Decompose(net, options);
    } catch (const Stopped&) {
        return StoppedBeforeEngines(choice);
    }
    return ExactReliability(d, control, report);
}

EngineResult StoppedBeforeEngines(EngineChoice choice)
{
    EngineResult result;
    result.value = Bounds{0, 1, 0, 1};
    result.exact = false;
    result.interrupted = true;
    switch (choice) {
    case EngineChoice::Auto:
        result.engine = "none";
        break;
    case EngineChoice::Frontier:
        result.engine = "frontier";
        break;
    case EngineChoice::Subset:
        result.engine = "subset";
        break;
    case EngineChoice::Tree:
        result.engine = "tree";
        break;
    }
    return result;
}
