#include "exact/Decomposition.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "exact/SubsetEngine.h"
#include "exact/TreeEngine.h"

namespace {

// Calibrated on grids, random sparse networks, ladders, polyhedra and complete networks
// (the exact benchmarks): one thread, 64-bit keys.
constexpr double SecondsPerState = 1.1e-7;  // a state of one step
constexpr double SecondsPerLayer = 2e-6;    // a step's fixed work
// The widest layer, its successors and tables, as the sweep holds them: 3x4x5 grid, 3.3 M
// states at the widest, 335 MB of tables, 302 MB resident.
constexpr double BytesPerState = 100;
constexpr double WideKeyCost = 1.5;              // frontiers above 16 take two-word keys
constexpr double SecondsPerSubsetTerm = 2.5e-9;  // one thread
// A sweep with terminals or failing sites against one without, on the same plan.
constexpr double TerminalSweepStates = 4.5;
constexpr double TerminalSweepCost = 6.5;
// Where crossing partitions occur, the share of all partitions of a frontier its layers
// reach once they are full.
constexpr double CrossingShare = 0.4;
// Auto takes the tree engine over a sweep it prices at least this many times dearer: the
// two models are calibrated apart, and the frontier's is the one measured longest.
constexpr double TreePreference = 2;
// Layers this large gain from a second thread; smaller ones gain nothing.
constexpr double ParallelStates = 1e5;
constexpr double ThreadGain = 0.7;  // each further thread, on large layers

double Catalan(std::uint32_t width)
{
    double value = 1;
    for (std::uint32_t i = 0; i < width; ++i)
        value = value * 2 * (2 * i + 1) / (i + 2);
    return value;
}

double Speedup(int threads, double widestLayer)
{
    return widestLayer >= ParallelStates ? 1 + ThreadGain * (std::max(1, threads) - 1) : 1;
}

// Each step's predicted states, the frontier it leaves filled to at most `full` of its
// width's partitions.
template <class Full>
std::vector<double> StepStates(const FrontierPlan& plan, Full full)
{
    std::vector<double> states;
    double before = 1;
    for (const FrontierStep& step : plan.steps) {
        const auto width = static_cast<std::uint32_t>(step.width - step.leaveCount);
        before = std::max(1.0, std::min(full(width), 2 * before));
        states.push_back(before);
    }
    return states;
}

// Whether a short run of the sweep shows it to be like a planar network's: no layer holds
// more states than the non-crossing partitions of its frontier, and some layer holds
// nearly all of them (the layers fill up to that bound and no further). A run that shows
// neither is not taken as planar.
bool SweepsLikePlanar(const FrontierPlan& plan, double planarStates)
{
    FrontierProbe probe;
    probe.maxLayer = std::size_t{1} << 17;
    probe.maxTotal = static_cast<std::uint64_t>(std::min(double(1 << 21), planarStates / 10));
    ProbeFrontier(plan, probe);
    bool full = false;
    for (const auto& layer : probe.layers) {
        const double bound = Catalan(layer.width);
        const auto states = static_cast<double>(layer.states);
        if (states > bound)
            return false;
        full = full || (layer.width >= 6 && states >= 0.9 * bound);
    }
    return full;
}

void ThrowIfStopped(const DecomposeOptions& options)
{
    if (options.control != nullptr && StopRequested(*options.control))
        throw Stopped();
}

class Decomposer {
public:
    // traced: the reductions are recorded in d's trace (all-terminal reliability).
    Decomposer(Decomposition& d, const DecomposeOptions& options, bool traced = true)
        : d_(d), options_(options), traced_(traced)
    {
    }

    // Splits a reduced, connected network with sites into the blocks between its
    // terminals; those the reductions shrink again are walked again, the others are cores.
    // Where every site left is a perfect terminal, the all-terminal walk takes over.
    void WalkTerminals(const Network& net)
    {
        if (net.vertexCount <= 1)
            return;
        if (AllTerminal(net)) {
            Walk(Network{net.vertexCount, net.links, {}},
                 std::vector<std::uint32_t>(net.links.size(), 0));
            return;
        }
        for (const Network& block : SplitTerminalBlocks(net, d_.factor, options_.control)) {
            ThrowIfStopped(options_);
            const ReducedNetwork reduced = ReduceNetwork(block, d_.reductions, options_.control);
            d_.factor = CombineIndependent(d_.factor, reduced.factor);
            if (reduced.network.vertexCount < block.vertexCount)
                WalkTerminals(reduced.network);
            else
                AddCore(block, {});
        }
    }

    // Splits a reduced, connected network into blocks; those the reductions shrink again
    // are walked again, the others are cores.
    void Walk(const Network& net, const std::vector<std::uint32_t>& values)
    {
        if (net.vertexCount <= 1)
            return;
        std::vector<std::vector<std::uint32_t>> blockLinks;
        const std::vector<Network> blocks =
            SplitBlocks(net, &blockLinks, nullptr, options_.control);
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            ThrowIfStopped(options_);
            std::vector<std::uint32_t> blockValues;
            for (std::uint32_t k : blockLinks[b])
                blockValues.push_back(values[k]);
            // A cut vertex of the whole network may have degree 2 within its block.
            std::vector<std::uint32_t> reducedValues;
            const ReducedNetwork reduced =
                traced_ ? ReduceNetwork(blocks[b], d_.reductions, d_.trace, blockValues,
                                        reducedValues, options_.control)
                        : ReduceNetwork(blocks[b], d_.reductions, options_.control);
            if (!traced_)
                reducedValues.assign(reduced.network.links.size(), 0);
            d_.factor = CombineIndependent(d_.factor, reduced.factor);
            if (reduced.network.vertexCount < blocks[b].vertexCount) {
                Walk(reduced.network, reducedValues);
                continue;
            }
            AddCore(blocks[b], std::move(blockValues));
        }
    }

private:
    void AddCore(const Network& block, std::vector<std::uint32_t> values)
    {
        const std::uint32_t n = block.vertexCount;
        const int threads = options_.threads;
        constexpr ExactCost Unreachable{HUGE_VAL, HUGE_VAL};
        const bool allTerminal = AllTerminal(block);
        Core core{block,
                  std::move(values),
                  {},
                  PlanTreeDecomposition(block, options_.control),
                  EngineChoice::Frontier,
                  {}};
        const ExactCost tree = TreeCost(core.tree, allTerminal);
        const bool sweepPlanned =
            options_.choice == EngineChoice::Frontier ||
            (options_.choice != EngineChoice::Tree && SweepWorthPlanning(n, tree));
        if (sweepPlanned)
            core.plan = PlanFrontier(block, NarrowFrontierWidthFor(block), options_.control);
        const ExactCost subset =
            SubsetRefusal(block).empty() ? SubsetCost(n, threads) : Unreachable;
        // With terminals or failing sites a state carries more, and a component may leave
        // without ending it: some four times the states (measured on random sparse
        // networks), each a little dearer, on a narrower reach.
        const auto frontier = [&](SweepPricing pricing) {
            if (!sweepPlanned || core.plan.maxWidth > MaxFrontierWidthFor(block))
                return Unreachable;
            ExactCost cost = FrontierCost(core.plan, threads, pricing);
            if (!allTerminal) {
                cost.seconds *= TerminalSweepCost;
                cost.bytes *= TerminalSweepStates;
            }
            return cost;
        };
        const SweepPricing pricing = options_.probe ? SweepPricing::Probed : SweepPricing::Crossing;
        switch (options_.choice) {
        case EngineChoice::Tree:
            core.engine = EngineChoice::Tree;
            core.cost = tree;
            break;
        case EngineChoice::Frontier:
            core.cost = frontier(pricing);
            break;
        case EngineChoice::Subset:
            core.engine = EngineChoice::Subset;
            core.cost = subset;
            break;
        case EngineChoice::Auto: {
            core.chosen = true;
            const bool subsetFits =
                n <= MaxSubsetVertices &&
                (options_.memoryBytes == 0 || SubsetMemory(n, threads) <= options_.memoryBytes);
            const ExactCost subsetCost = subsetFits ? subset : Unreachable;
            // A subset run cheaper than the sweep at its least needs no probe.
            if (subsetCost.seconds < frontier(SweepPricing::Planar).seconds &&
                subsetCost.seconds <= TreePreference * tree.seconds) {
                core.engine = EngineChoice::Subset;
                core.cost = subsetCost;
                break;
            }
            core.cost = frontier(pricing);
            if (subsetCost.seconds < core.cost.seconds) {
                core.engine = EngineChoice::Subset;
                core.cost = subsetCost;
            }
            if (TreePreference * tree.seconds < core.cost.seconds &&
                (options_.memoryBytes == 0 ||
                 tree.bytes <= static_cast<double>(options_.memoryBytes))) {
                core.engine = EngineChoice::Tree;
                core.cost = tree;
            }
            break;
        }
        }
        if (core.engine == EngineChoice::Tree) {  // worth a better order
            core.tree = ImproveTree(block, std::move(core.tree), options_.control);
            core.cost = TreeCost(core.tree, allTerminal);
        }
        d_.cost.seconds += core.cost.seconds;
        d_.cost.bytes = std::max(d_.cost.bytes, core.cost.bytes);
        d_.cores.push_back(std::move(core));
    }

    Decomposition& d_;
    const DecomposeOptions& options_;
    bool traced_;
};

// Decompose for R_K: only the parts holding terminals count, and one is all there may be.
void DecomposeTerminals(Decomposition& d, const Network& net, const DecomposeOptions& options)
{
    const Network working = WorkingLinks(net);
    d.reductions.failedDropped += net.links.size() - working.links.size();
    for (auto& part : ConnectedParts(working))
        if (std::any_of(part.begin(), part.end(),
                        [&](std::uint32_t x) { return net.sites[x].terminal; }))
            d.parts.push_back(std::move(part));
    if (d.parts.size() != 1) {
        d.factor = ExactBounds(0, 1);
        return;
    }
    const ReducedNetwork reduced =
        ReduceNetwork(Restricted(working, d.parts[0]), d.reductions, options.control);
    d.factor = reduced.factor;
    ThrowIfStopped(options);
    Decomposer(d, options, false).WalkTerminals(reduced.network);
}

}  // namespace

Decomposition Decompose(const Network& net, const DecomposeOptions& options)
{
    const auto start = std::chrono::steady_clock::now();
    Decomposition d;
    if (!AllTerminal(net)) {
        DecomposeTerminals(d, net, options);
        d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return d;
    }
    std::vector<std::uint32_t> values;
    for (std::uint32_t k = 0; k < net.links.size(); ++k) {
        d.trace.Add(net.links[k].p, net.links[k].q);
        if (net.links[k].p > 0)
            values.push_back(k);
    }
    const Network working = WorkingLinks(net);
    d.reductions.failedDropped += net.links.size() - working.links.size();
    d.parts = ConnectedParts(working);
    if (d.parts.size() > 1) {
        d.factor = ExactBounds(0, 1);
        return d;
    }
    std::vector<std::uint32_t> reducedValues;
    const ReducedNetwork reduced =
        ReduceNetwork(working, d.reductions, d.trace, values, reducedValues, options.control);
    d.factor = reduced.factor;
    ThrowIfStopped(options);
    Decomposer(d, options).Walk(reduced.network, reducedValues);
    d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return d;
}

ExactCost FrontierCost(const FrontierPlan& plan, int threads, SweepPricing pricing,
                       const std::vector<std::uint32_t>* groupBits)
{
    if (plan.maxWidth > MaxFrontierWidth)
        return ExactCost{HUGE_VAL, HUGE_VAL};
    // The states of each step, times the states of the groups open after it.
    const auto total = [&](std::vector<double>& states) {
        double sum = 0;
        for (std::size_t s = 0; s < states.size(); ++s) {
            if (groupBits != nullptr)
                states[s] = std::ldexp(states[s], static_cast<int>((*groupBits)[s]));
            sum += states[s];
        }
        return sum;
    };
    std::vector<double> states = StepStates(plan, Catalan);
    double planarTotal = 0;
    for (double s : states)
        planarTotal += s;
    const bool planar =
        pricing == SweepPricing::Planar ||
        (pricing == SweepPricing::Probed && plan.maxWidth <= 16 &&
         SweepsLikePlanar(plan, planarTotal));
    if (!planar)
        states = StepStates(plan, [](std::uint32_t w) { return CrossingShare * Bell(w); });
    const double sum = total(states);
    const double widest = *std::max_element(states.begin(), states.end());
    const double keyCost = plan.maxWidth > 16 || groupBits != nullptr ? WideKeyCost : 1;
    ExactCost cost;
    cost.seconds =
        (sum * SecondsPerState * keyCost + static_cast<double>(states.size()) * SecondsPerLayer) /
        Speedup(threads, widest);
    cost.bytes = widest * BytesPerState * keyCost;
    cost.seconds *= plan.markedShare;
    cost.bytes *= plan.markedShare;
    if (groupBits != nullptr) {
        cost.seconds *= TerminalSweepCost;
        cost.bytes *= TerminalSweepStates;
    }
    return cost;
}

ExactCost SubsetCost(std::uint32_t n, int threads)
{
    if (n > MaxSubsetVertices)
        return ExactCost{HUGE_VAL, HUGE_VAL};
    const double terms = std::pow(3.0, n - 1);
    return ExactCost{terms * SecondsPerSubsetTerm / Speedup(SubsetThreads(threads), terms),
                     static_cast<double>(SubsetMemory(n, threads))};
}

bool SweepWorthPlanning(std::uint32_t vertices, const ExactCost& tree)
{
    constexpr std::uint32_t AlwaysPlannedVertices = 300;
    if (vertices <= AlwaysPlannedVertices)
        return true;
    // Planning takes some vertices x candidates steps, the candidates growing with the block
    // on sparse networks (35 s for a partial 3-tree of 100,000 vertices), and on blocks of up
    // to 2,000 vertices whose frontier comes out wide, a beam search of up to 128 orders, each
    // step scoring every candidate (a few hundredths of a second at 500 vertices).
    const double n = vertices;
    const double planning = 3.5e-9 * n * n + (vertices <= 2000 ? 128 * n * (n + 64) * 2e-9 : 0);
    return tree.seconds >= planning;
}

bool ExactFits(const ExactCost& cost, double seconds, std::size_t bytes)
{
    return cost.seconds <= seconds && cost.bytes <= static_cast<double>(bytes);
}
