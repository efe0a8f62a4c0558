// Network files: the window's text form, or an edge list, read
// from a file, standard input or options. Numbers always use a decimal point.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "exact/Network.h"
#include "model/TypesUnit.h"

// The largest vertex number an edge list may use for the exact engines.
inline constexpr std::int32_t MaxListedVertex = 16777216;

// How many more vertex numbers than its links' ends an edge list may use: numbers without a
// link are sites apart.
inline constexpr std::size_t MaxUnlinkedSites = 1024;

// Reads the text form (a KAO line, then an FO line; every P is p) or an edge list (one
// "u v" or "u v p" per line, vertices from 1, '#' comments; an edge's own p overrides
// the given one). Throws AppError naming the offending line. An edge without a
// reliability of its own needs p when pRequired, and otherwise gets a placeholder 0.5;
// *placeholders (when given) tells whether any edge got one.
Graph ReadNetworkText(std::string_view content, std::optional<double> p, bool pRequired,
                      bool* placeholders = nullptr);

// The same text for the exact engines: an edge list may name a pair more than once (two
// links between the same sites) and number vertices up to MaxListedVertex, at most
// MaxUnlinkedSites beyond twice its links; every link needs a reliability (its own or p).
// The text form must pass the graph check. Unless pRequired, links without a reliability
// get 0.5 and placeholders (when given) is set.
Network ReadNetworkLinks(std::string_view content, std::optional<double> p, bool pRequired = true,
                         bool* placeholders = nullptr);

// True when content is in the text form: its first line with data is a comma list.
bool IsTextForm(std::string_view content);

// The network in Graphviz DOT, each edge once, labelled with its reliability when
// withLabels is set.
std::string ToDot(const Graph& g, bool withLabels);

// The same for a network of any size, its sites numbered from 1.
std::string ToDot(const Network& net, bool withLabels);

// Writes bytes to path (through a symbolic link, to the file it points to) by way of a
// temporary file beside it renamed over it; when the write fails (a full disk), the file and
// the link are left as they were and AppError names the path. A device is written in place.
void WriteWholeFile(const std::string& path, std::string_view bytes);
