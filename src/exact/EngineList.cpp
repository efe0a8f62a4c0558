/*
 * Keeps the table that ties an engine's name on the command line to the functions that refuse,
 * price and run it. Four of the entries go through the shared decomposition and differ only in the
 * EngineChoice they hand it; factoring works on a graph converted from the whole network instead.
 * Callers look an entry up by name, or walk the span, and then call through its function pointers.
 * Nothing is cached between those calls, so a refusal check, a price and a run each prepare the
 * network anew.
 */
#include "exact/EngineList.h"

#include <algorithm>
#include <cmath>

#include "exact/ExactReliability.h"
#include "exact/Factoring.h"
#include "exact/SubsetEngine.h"
#include "exact/TreeEngine.h"
#include "model/GraphCheck.h"
#include "platform/Errors.h"

namespace {

// The choice is a template parameter so that each instantiation is a plain function whose address
// fits in the constexpr table.
template <EngineChoice Choice>
EngineResult RunDecomposed(const Network& net, const RunControl& control)
{
    // Required by the call, then dropped: callers through the table get the EngineResult alone.
    ExactReport report;
    return ExactReliability(net, Choice, control, report);
}

template <EngineChoice Choice>
ExactCost CostDecomposed(const Network& net, int threads)
{
    DecomposeOptions options;
    options.choice = Choice;
    options.threads = threads;
    return Decompose(net, options).cost;
}

std::string NoRefusal(const Network&)
{
    return {};
}

// The first core that the engine of choice cannot take, described.
std::string CoreRefusal(const Network& net, EngineChoice choice)
{
    DecomposeOptions options;
    options.choice = choice;
    // The loop keeps the temporary Decomposition alive while it reads its cores. A network in
    // several parts has no cores, so it is not refused here.
    for (const Core& core : Decompose(net, options).cores) {
        // Any choice other than Frontier or Tree ends in the subset test, so Auto must not be
        // passed.
        std::string refusal = choice == EngineChoice::Frontier
                                  ? FrontierRefusal(core.network, core.plan)
                              : choice == EngineChoice::Tree ? TreeRefusal(core.network, core.tree)
                                                             : SubsetRefusal(core.network);
        if (!refusal.empty())
            return refusal;
    }
    return {};
}

// The factoring's graph of net, or the reason it cannot take it, as an AppError.
Graph FactoringInput(const Network& net)
{
    if (!AllTerminal(net))
        throw AppError(std::string(FactoringAllTerminal));
    const Graph g = FactoringGraph(net);
    const GraphFault fault = FindGraphFault(g);
    if (fault.kind != GraphFault::Kind::None)
        throw AppError("the network is not well formed: " + fault.reason);
    // Failed edges go only after the fault check, which therefore sees them too.
    return WithoutFailedEdges(g);
}

std::string FactoringRefusal(const Network& net)
{
    try {
        // Runs the same preparation as RunFactoring, so both reject the same networks; exceptions
        // other than AppError pass through.
        FactoringInput(net);
    } catch (const AppError& e) {
        return e.what();
    }
    return {};
}

ExactCost Unpriced(const Network&, int)
{
    // Infinite, so that no finite time or memory budget admits it.
    return ExactCost{HUGE_VAL, HUGE_VAL};
}

EngineResult RunFactoring(const Network& net, const RunControl& control)
{
    return ExhaustiveFactoring(FactoringInput(net), control);
}

// The order here is the order of the names in the --engine error message.
constexpr ExactEngineEntry Entries[] = {
    {"auto", "exact, or estimate beyond the exact engines' reach", EngineChoice::Auto, NoRefusal,
     CostDecomposed<EngineChoice::Auto>, RunDecomposed<EngineChoice::Auto>, true},
    {"frontier", "the frontier sweep on every block", EngineChoice::Frontier,
     [](const Network& net) { return CoreRefusal(net, EngineChoice::Frontier); },
     CostDecomposed<EngineChoice::Frontier>, RunDecomposed<EngineChoice::Frontier>, true},
    {"tree", "a tree decomposition on every block, for large sparse ones", EngineChoice::Tree,
     [](const Network& net) { return CoreRefusal(net, EngineChoice::Tree); },
     CostDecomposed<EngineChoice::Tree>, RunDecomposed<EngineChoice::Tree>, true},
    {"subset", "vertex subsets on every block, for dense ones", EngineChoice::Subset,
     [](const Network& net) { return CoreRefusal(net, EngineChoice::Subset); },
     CostDecomposed<EngineChoice::Subset>, RunDecomposed<EngineChoice::Subset>, true},
    {"factoring", "the decision's factoring recursion, run to its end", std::nullopt,
     FactoringRefusal, Unpriced, RunFactoring, false},
};

}  // namespace

std::span<const ExactEngineEntry> ExactEngines()
{
    return Entries;
}

std::string ExactEngineChoices(std::string_view more)
{
    std::string text;
    const std::size_t count = std::size(Entries);
    for (std::size_t i = 0; i < count; ++i) {
        // With more empty the text ends "subset or factoring"; with more "x" it ends "subset,
        // factoring or x".
        const bool last = i + 1 == count && more.empty();
        text += std::string(i == 0 ? "" : last ? " or " : ", ") + std::string(Entries[i].name);
    }
    if (!more.empty())
        text += " or " + std::string(more);
    return text;
}

const ExactEngineEntry& FindExactEngine(std::string_view name, std::string_view more)
{
    const auto* found = std::find_if(std::begin(Entries), std::end(Entries),
                                     [name](const ExactEngineEntry& e) { return e.name == name; });
    if (found == std::end(Entries))
        throw AppError("--engine must be " + ExactEngineChoices(more) + ", not '" +
                       std::string(name) + "'");
    // Refers into the static table, so it stays valid for the whole run.
    return *found;
}
