/*
 * Picks the state key and the rule for a frontier sweep, then leaves the work to Sweep. A plan too
 * wide for the network is refused first; its widest frontier then decides between 64-bit and wide
 * keys, and AllTerminal between the two kinds of rule. The probe runs the same sweep only to
 * record its layer sizes.
 */
#include "exact/FrontierEngine.h"

#include <string>

#include "exact/FrontierSweep.h"
#include "platform/Errors.h"

namespace {

using namespace frontier;

using NarrowRule = AllTerminalRule<KeyCodec<std::uint64_t, 4>, std::uint64_t>;
using WideRule = AllTerminalRule<KeyCodec<WideKey, 5>, WideKey>;
using NarrowTerminalRule = TerminalRule<std::uint64_t, 4>;
using WideTerminalRule = TerminalRule<WideKey, 5>;

}  // namespace

std::uint32_t MaxFrontierWidthFor(const Network& net)
{
    return AllTerminal(net) ? MaxFrontierWidth : WideTerminalRule::MaxWidth;
}

std::uint32_t NarrowFrontierWidthFor(const Network& net)
{
    return AllTerminal(net) ? 16 : NarrowTerminalRule::MaxWidth;
}

std::string FrontierRefusal(const Network& net, const FrontierPlan& plan)
{
    const std::uint32_t reach = MaxFrontierWidthFor(net);
    if (plan.maxWidth <= reach)
        return {};
    return "a block of " + std::to_string(net.vertexCount) + " vertices and " +
           std::to_string(net.links.size()) + " links needs a frontier of " +
           std::to_string(plan.maxWidth) + " vertices; the frontier engine reaches " +
           std::to_string(reach) + (AllTerminal(net) ? "" : " with terminals or failing sites");
}

EngineResult FrontierReliability(const Network& net, const FrontierPlan& plan,
                                 const RunControl& control)
{
    if (const std::string refusal = FrontierRefusal(net, plan); !refusal.empty())
        throw RangeError(refusal);
    // One width can fall either way: 16 is narrow for all-terminal reliability, but wide with
    // terminals or failing sites, where 64-bit states end at 15.
    const bool narrow = plan.maxWidth <= NarrowFrontierWidthFor(net);
    if (!AllTerminal(net)) {
        if (narrow)
            return Sweep(NarrowTerminalRule(net, plan), plan, control).Run();
        return Sweep(WideTerminalRule(net, plan), plan, control).Run();
    }
    if (narrow)
        return Sweep(NarrowRule{}, plan, control).Run();
    return Sweep(WideRule{}, plan, control).Run();
}

void ProbeFrontier(const FrontierPlan& plan, FrontierProbe& probe)
{
    // Reset before the width test, so a plan too wide to probe leaves no layers of an earlier
    // probe; the caller's limits maxLayer and maxTotal stay.
    probe.layers.clear();
    probe.total = 0;
    probe.complete = false;
    if (plan.maxWidth > 16)
        return;
    RunControl control;
    control.threads = 1;
    // The reliability is dropped: the sizes come back through probe. They count all-terminal
    // states, since the plan alone is given, without a network's sites.
    Sweep(NarrowRule{}, plan, control, &probe).Run();
}
