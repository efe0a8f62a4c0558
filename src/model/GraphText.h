// The text form of a network: comma-separated integer lists for KAO and FO, and one
// edge reliability for every entry of P.
#pragma once

#include <string>
#include <string_view>

#include "model/TypesUnit.h"

// The two list texts of a graph, as the KAO and FO fields show them.
struct GraphTexts {
    std::string kao;
    std::string fo;
};

// Reads a comma-separated list; each token is a decimal integer kept modulo 65536.
// An empty text gives an empty list. Throws ConversionError at the first bad token.
massiv ParseIntList(std::string_view text);

// Builds a graph from the three field texts, converting KAO, then FO, then the
// reliability. An empty foText leaves FO and P empty and pText unread. No shape check.
Graph ReadGraphTexts(std::string_view kaoText, std::string_view foText, std::string_view pText,
                     char decimalSeparator);

// The comma-joined KAO and FO lists of g; P is not shown.
GraphTexts ShowGraphTexts(const Graph& g);

// One list written as unsigned decimals joined by commas.
std::string JoinIntList(const massiv& list);
