// Networks for the command-line tool: the window's text form, or an edge list, read
// from a file, standard input or options. Numbers always use a decimal point.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/TypesUnit.h"

// Reads the text form (a KAO line, then an FO line; every P is p) or an edge list (one
// "u v" or "u v p" per line, vertices from 1, '#' comments; an edge's own p overrides
// the given one). Throws AppError naming the offending line. An edge without a
// reliability of its own needs p when pRequired, and otherwise gets a placeholder 0.5;
// *placeholders (when given) tells whether any edge got one.
Graph ReadNetworkText(std::string_view content, std::optional<double> p, bool pRequired,
                      bool* placeholders = nullptr);

// True when content is in the text form: its first line with data is a comma list.
bool IsTextForm(std::string_view content);

// The network in Graphviz DOT, each edge once, labelled with its reliability when
// withLabels is set.
std::string ToDot(const Graph& g, bool withLabels);
