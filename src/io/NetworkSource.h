// Where a network comes from: the two lists given as texts, or a file (or standard input),
// with a reliability for the edges that have none of their own.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exact/Augment.h"
#include "exact/Network.h"
#include "io/GraphFiles.h"
#include "model/TypesUnit.h"

// The most bytes a network file or standard input may hold: far more than the largest
// network the engines can take (some ten million links in an edge list).
inline constexpr std::size_t MaxInputBytes = std::size_t{256} << 20;

struct NetworkSource {
    std::optional<std::string> kao;
    std::optional<std::string> fo;
    std::optional<std::string> file;        // "-": standard input
    std::vector<std::string> files;         // named without --file: one, or several for a batch
    std::optional<std::string> p;           // text of the common reliability
    std::optional<std::string> format;      // text, gml, graphml or pajek; else by extension
    std::optional<std::string> pAttribute;  // edge attribute holding each link's reliability
    std::optional<std::string> component;   // "largest": only the largest connected part
    // Terminals and failing sites; none given: every site a perfect terminal.
    std::optional<std::string> terminals;      // comma-separated site names
    std::optional<std::string> siteP;          // every site's reliability
    std::optional<std::string> siteAttribute;  // node attribute holding each site's reliability
    std::optional<std::string> sitesFile;      // a table of "name p" lines
    std::optional<std::string> linksFile;      // a CSV table: from,to,p or from,to,mtbf,mttr
    std::optional<std::string> mtbfAttribute;  // edge attributes of a graph file: each link's
    std::optional<std::string> mttrAttribute;  // p = MTBF / (MTBF + MTTR)
    std::optional<std::string> groupsFile;     // a CSV table of shared-risk groups' members
    std::optional<std::string> groupAttribute;  // link and site attribute naming their groups
    std::optional<std::string> groupP;          // the p of the groups it names
};

// The reliability of a part that works mtbf hours between failures and takes mttr hours to
// repair: p = MTBF / (MTBF + MTTR), q = MTTR / (MTBF + MTTR), each without cancellation.
// Throws AppError (after where) unless both are numbers, 0 or more, not both 0.
std::pair<double, double> Availability(const std::string& mtbf, const std::string& mttr,
                                       const std::string& where);

// The fields of one CSV row (RFC 4180: a field in double quotes may hold commas, and "" is
// a quote), each unquoted field trimmed of blanks. Throws AppError for an unclosed quote.
std::vector<std::string> CsvFields(std::string_view line);

// Sets the links of named that the CSV table at path lists (by their sites' names, in either
// order; every link between the two sites). Throws AppError naming every row that matches no
// link, and a row whose values are not a reliability or an MTBF and MTTR.
void ApplyLinkTable(const std::string& path, NamedNetwork& named);

// The shared-risk groups that the CSV table at path lists, one row a member: group,p,from,to
// for every link between two sites, group,p,site for a site, p replaced by mtbf,mttr where a
// header row (naming group, p or mtbf and mttr, and from and to or site) says so. Sets
// named's groups and their names, with a note for a member listed twice. Throws AppError
// naming the row: a member that names no link or site, a group whose rows give different p,
// a row of the wrong shape.
void ApplyGroupTable(const std::string& path, NamedNetwork& named);

// The candidate links that the CSV table at path lists: from,to[,p[,cost]] by the sites'
// names (an optional header starts "from,to"); a row without p takes defaultP. Sets byCost
// when some row gives a cost. Throws AppError naming the row: a name that is no site, a
// site linked to itself, a p outside 0 to 1 (or missing without defaultP), a cost that is
// not a positive number; and for a table without rows.
std::vector<NewLink> ReadCandidateTable(const std::string& path, const NamedNetwork& named,
                                        std::optional<double> defaultP, bool& byCost);

// True when source gives terminals or site reliabilities.
bool SitesGiven(const NetworkSource& source);

// True when source gives shared-risk groups: a table, or an attribute of a graph file.
bool GroupsGiven(const NetworkSource& source);

// Sets named's sites from source's terminals and site reliabilities (in that order of
// precedence: the sites table over the node attribute over --site-p). Throws AppError
// naming the site, the line or the option at fault: a name that is no site, an empty
// --terminals, a reliability outside 0 to 1, a site without one.
void ApplySites(const NetworkSource& source, NamedNetwork& named);

// The probability written in text, for the option named (as "--p"); throws AppError naming
// the option for text that is not a number from 0 to 1 (NaN included).
double ProbabilityOption(const std::string& text, const std::string& option);

// The requirement written in text, as ProbabilityOption reads it; also throws AppError for a
// nonzero requirement below the smallest normal double, which would be compared as another.
double RequirementOption(const std::string& text, const std::string& option);

struct LoadedGraph {
    Graph graph;
    bool reliabilitiesGiven;  // false when some edge holds a placeholder 0.5
};

// The bytes of a file (or standard input) and their format: --format, else the file's
// extension, else its content.
struct SourceContent {
    std::string bytes;
    std::string name;  // the path, or "standard input"
    FileFormat format = FileFormat::Text;
};

// Reads the file that source names (at most MaxInputBytes); throws AppError when it cannot.
SourceContent ReadSource(const NetworkSource& source, std::istream& in);

// The network as a Graph, for the factoring engine and the graph check, from any format.
// Edges without a reliability of their own take p; when it is missing and pRequired, that
// is an error, and otherwise they get 0.5. A graph file must be a simple network that the
// factoring can take (FactoringGraph). Throws AppError or ConversionError with the user's
// message.
LoadedGraph LoadGraph(const NetworkSource& source, bool pRequired, std::istream& in);

// The same from a file already read.
LoadedGraph LoadGraphFrom(const NetworkSource& source, const SourceContent& read, bool pRequired);

// The network with its sites' names, from any format: graph files through igraph (parallel
// links folded, loops dropped, both noted), the text form and edge lists through our own
// readers (vertices named by number; an edge list may repeat pairs and number vertices up
// to MaxListedVertex; lists must pass the graph check). With component "largest", only
// the largest connected part, noted. Throws AppError for an unknown --component.
NamedNetwork LoadNamedNetwork(const NetworkSource& source, std::istream& in);

// The same from a file already read.
NamedNetwork LoadNamedNetworkFrom(const NetworkSource& source, const SourceContent& read);
