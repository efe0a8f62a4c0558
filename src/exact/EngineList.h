// The exact engines, listed once: the command line's --engine names and help, the engine
// tests and the fuzz target are all made from this list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exact/Decomposition.h"
#include "exact/Engine.h"
#include "exact/Network.h"

struct ExactEngineEntry {
    std::string_view name;     // as --engine takes it
    std::string_view summary;  // what it is, for the help
    // The engine each core gets after the reductions and blocks; none for the factoring,
    // which takes the network whole.
    std::optional<EngineChoice> choice;
    // Why the engine cannot take net, or "" when it can (it may still take long).
    std::string (*refusal)(const Network& net);
    // Its predicted cost on net, priced for threads; infinite where it was not priced.
    ExactCost (*cost)(const Network& net, int threads);
    // R and 1 - R of net. Throws AppError where refusal names a reason.
    EngineResult (*run)(const Network& net, const RunControl& control);
    // True when 1 - R is exact to 1e-9 relative; the factoring sums R, so its 1 - R is
    // exact only to FactoringRoundingBound, absolutely.
    bool fullPrecision;
};

// Why the factoring cannot take terminals or failing sites.
inline constexpr std::string_view FactoringAllTerminal =
    "the factoring decision is all-terminal: it takes no terminals and no failing sites; use "
    "--engine auto";

// Every exact engine, auto first.
std::span<const ExactEngineEntry> ExactEngines();

// The entry named name. Throws AppError naming the choices (and `more`, the names a command
// adds, such as "estimate") when there is none.
const ExactEngineEntry& FindExactEngine(std::string_view name, std::string_view more = {});

// The choices for --engine, "auto, frontier, ... or <last>", followed by `more` when given.
std::string ExactEngineChoices(std::string_view more = {});
