// Network files read with igraph: GML, GraphML and Pajek, with the sites' names and, when
// asked, each link's reliability from an edge attribute.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exact/Groups.h"
#include "exact/Network.h"
#include "io/NetworkFile.h"

// The most vertices a graph file may hold.
inline constexpr std::int64_t MaxNamedVertices = MaxListedVertex;

// A network with its sites' names (one per vertex) and what reading it changed.
// How the note on names that several sites share begins; the later sites of such a name
// are numbered name#2, name#3, ...
inline constexpr std::string_view RepeatedNamesNote = "site names repeat: ";

struct NamedNetwork {
    Network network;
    std::vector<std::string> names;
    std::vector<std::string> notes;  // parallel links folded, loops dropped, part chosen
    std::string title;               // the file's name without folder and extension
    // Each site's map position (x, y), from a graph file's Longitude and Latitude (Topology
    // Zoo; longitude times the cosine of the middle latitude) or x and y node attributes; NaN
    // where a site has none, empty when none has any.
    std::vector<std::pair<double, double>> positions;
    // Shared-risk groups of its links and sites (a --groups table), with their names.
    std::vector<Group> groups;
    std::vector<std::string> groupNames;
};

enum class FileFormat { Text, Gml, GraphMl, Pajek };

// The format named by --format ("text", "gml", "graphml", "pajek"), or else by the file's
// extension (.gml, .graphml, .xml, .net), or else by its content (FormatOfContent; empty
// content is Text). Throws AppError for an unknown --format.
FileFormat FormatOf(const std::string& path, const std::optional<std::string>& format,
                    std::string_view content = {});

// The format that content looks like: GraphML from '<', Pajek from '*', GML from a key
// word; the text form and edge lists otherwise ('#' comment lines skipped).
FileFormat FormatOfContent(std::string_view content);

// Reads content in a format igraph parses. Vertices are named by GML "label" (else
// "name", else "id"), by GraphML "id" or a "name" attribute, by Pajek labels, else by
// their number from 1. Each link takes its edge attribute pAttribute when given, else p;
// loops are dropped and parallel links counted in notes (they stay: every link of the
// file is a link, and the engines fold them, q = q1 * q2). Throws AppError with igraph's message
// and the file name when igraph refuses the content, and when a reliability is missing or outside 0
// to 1.
// With siteAttribute, each site's reliability comes from that node attribute (NaN where a
// site has none; AppError where it is not a number from 0 to 1, or no node has it). With
// repair, each link's from its MTBF and MTTR edge attributes (AvailabilityOf).
// With groupAttribute, the edge and node attribute of that name lists each link's and
// site's shared-risk groups, their names separated by ';' (a number is a name too): the
// groups come with p NaN, for a groups table or --group-p to give (AppError where neither
// edges nor nodes have the attribute, or it is neither text nor a number).
struct RepairAttributes {
    std::string mtbf;
    std::string mttr;
};
NamedNetwork ReadGraphFile(std::string_view content, FileFormat format, const std::string& fileName,
                           std::optional<double> p, const std::optional<std::string>& pAttribute,
                           const std::optional<std::string>& siteAttribute = std::nullopt,
                           const std::optional<RepairAttributes>& repair = std::nullopt,
                           const std::optional<std::string>& groupAttribute = std::nullopt);

// The reliability of a part that works mtbf hours between failures and takes mttr hours to
// repair: p = MTBF / (MTBF + MTTR), q = MTTR / (MTBF + MTTR), each without cancellation.
// Throws AppError (after where) unless both are 0 or more, finite, and not both 0.
std::pair<double, double> AvailabilityOf(double mtbf, double mttr, const std::string& where);

// Drops loops and counts parallel links, each in a note; links keep their order, and the
// groups' links follow them.
void DropLoops(NamedNetwork& named);

// A directed network's links: each arc u->v that has a reverse arc v->u not yet paired is
// merged with it into one link (the first's reliability). Returns how many pairs merged;
// keptIndices, when given, receives the index of each link kept.
std::size_t MergeReciprocalArcs(std::vector<Link>& links,
                                std::vector<std::size_t>* keptIndices = nullptr);

// What reading a directed network did, after its subject: " is directed; links are read as
// undirected, 2 pairs of opposite arcs merged into one link each".
std::string DirectedNote(std::size_t merged);

// The largest connected part of named (when it has several), renumbered, with a note
// naming how many sites it keeps.
NamedNetwork LargestPart(const NamedNetwork& named);
