// The well-formedness check that guards every calculation.
#pragma once

#include <string>

#include "model/TypesUnit.h"
#include "platform/Messages.h"

// The first condition that a graph breaks, in the order the check tests them.
struct GraphFault {
    enum class Kind {
        None,
        EmptyGraph,    // one KAO entry, no FO and no P
        TooShort,      // KAO with no entry, or one entry and some FO or P entries
        TooLarge,      // more entries than 16-bit vertex numbers and offsets can address
        Offsets,       // KAO[0] is not 0, or KAO decreases
        FoLength,      // FO does not have KAO[n] entries
        Lists,         // out-of-range vertex, self-loop, one-sided edge, repeated neighbour
        PLength,       // P does not have KAO[n] entries
        Reliabilities  // a value outside [0, 1] or not a number, or unequal ends of an edge
    };
    Kind kind = Kind::None;
    std::string reason;  // plain words for the user; empty when kind is None
};

// First fault of g, or Kind::None when g is well formed. Shows nothing.
GraphFault FindGraphFault(const Graph& g);

// True when g is well formed. For the empty graph (one KAO entry, FO and P empty) it
// first shows "Empty Graph" through messages. Never throws.
bool CheckGraph(const Graph& g, MessageSink& messages);

// Largest number of KAO entries (65535 vertices) and of FO entries that fit 16 bits.
inline constexpr std::size_t MaxKaoEntries = 65536;
inline constexpr std::size_t MaxFoEntries = 65535;
