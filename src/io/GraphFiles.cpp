/*
 * Turns the bytes of a GML, GraphML or Pajek file into a NamedNetwork, with igraph doing the
 * parsing. Files that igraph would silently alter, or that would make it allocate too much, are
 * refused before the parser sees them. After parsing, vertices become cleaned, distinct names and
 * edges become links with a reliability. Opposite arcs, site values, groups and positions follow,
 * and loops are dropped last. Groups refer to links by index, so any step that removes links must
 * also renumber the groups. Input problems surface as AppError, while oddities that were tolerated
 * are recorded in the notes.
 */
#include "io/GraphFiles.h"

#include <igraph/igraph.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <numbers>
#include <numeric>
#include <set>
#include <string_view>

#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

// igraph reports through a global handler: keep its reason for our own error.
thread_local std::string LastIgraphError;

// The parser returns its error code after this handler, so the handler must come back instead of
// aborting. The text kept here is what ReadGraphFile puts in its AppError.
void KeepIgraphError(const char* reason, const char*, int, igraph_error_t)
{
    LastIgraphError = reason != nullptr ? reason : "";
    // A handler that returns has to release the temporaries igraph registered before the failure,
    // or they would leak with each unreadable file.
    IGRAPH_FINALLY_FREE();
}

// Replaces igraph's default handler, which prints warnings to stderr.
void IgnoreWarning(const char*, const char*, int) {}

// Sets up igraph once: attributes kept in C structures, errors returned, not fatal.
void PrepareIgraph()
{
    // The initialiser of a static local runs once, on the first call, so later calls cost only a
    // check.
    static const bool prepared = [] {
        // Without an attribute table igraph drops attributes while reading, and names,
        // reliabilities and groups would all be lost. It therefore has to be in place before the
        // first graph is read.
        igraph_set_attribute_table(&igraph_cattribute_table);
        igraph_set_error_handler(KeepIgraphError);
        igraph_set_warning_handler(IgnoreWarning);
        return true;
    }();
    (void)prepared;
}

// Owns an igraph graph across exceptions. The graph member starts uninitialised, and destroying it
// in that state is undefined, so made must be set only once a reader has reported success.
struct GraphHolder {
    igraph_t graph;
    bool made = false;
    ~GraphHolder()
    {
        if (made)
            igraph_destroy(&graph);
    }
};

// Tries label, then name, then id, and takes the first that gives text for this vertex. With none
// of them the vertex gets its 1-based number, so vertex 0 is called "1".
std::string VertexName(const igraph_t& graph, FileFormat format, igraph_integer_t v)
{
    const char* candidates[] = {"label", "name", "id"};
    for (const char* attribute : candidates) {
        // In GML a name attribute is passed over as soon as the file has labels at all. A vertex
        // whose own label is empty then falls through to its id, not to its name.
        if (format == FileFormat::Gml && std::string(attribute) == "name" &&
            igraph_cattribute_has_attr(&graph, IGRAPH_ATTRIBUTE_VERTEX, "label"))
            continue;
        if (!igraph_cattribute_has_attr(&graph, IGRAPH_ATTRIBUTE_VERTEX, attribute))
            continue;
        igraph_attribute_type_t type;
        if (igraph_cattribute_table.gettype(&graph, &type, IGRAPH_ATTRIBUTE_VERTEX, attribute) !=
            IGRAPH_SUCCESS)
            continue;
        if (type == IGRAPH_ATTRIBUTE_STRING) {
            const std::string text = VAS(&graph, attribute, v);
            // An attribute can exist for the graph and still be empty for this vertex, in which
            // case the next candidate is tried.
            if (!text.empty())
                return text;
        } else if (type == IGRAPH_ATTRIBUTE_NUMERIC) {
            // Whole numbers as such; anything else (1e300, NaN) in the shortest form.
            const double value = VAN(&graph, attribute, v);
            // Below 1e15 a whole double is exact and fits a long long, so 12.0 gives "12" while
            // 2.5 goes to FloatToStr. NaN fails the first comparison and never reaches the cast,
            // which would be undefined for it.
            if (std::abs(value) < 1e15 && value == std::trunc(value))
                return std::to_string(static_cast<long long>(value));
            return FloatToStr(value);
        }
    }
    return std::to_string(v + 1);
}

// Replaces every byte that does not belong to valid UTF-8 by U+FFFD and every control
// character (tab and newline included: they would break tables and lines) by a space;
// returns whether anything changed.
bool CleanName(std::string& name)
{
    // The result is built apart because a replacement can be longer than what it replaces: one bad
    // byte becomes the three bytes of U+FFFD.
    std::string clean;
    bool changed = false;
    const auto byte = [&name](std::size_t i) { return static_cast<unsigned char>(name[i]); };
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = byte(i);
        // The high bits of the lead byte give the length of the sequence. Length 0 marks a byte
        // that cannot start one: a stray continuation byte (0x80 to 0xBF) or 0xF8 and above.
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        // The size test comes first because the checks below read byte(i + k) without testing
        // bounds. 0xC0 and 0xC1 could only encode ASCII in two bytes, and lead bytes above 0xF4
        // lie beyond U+10FFFF.
        bool valid =
            length > 0 && i + length <= name.size() && !(c == 0xC0 || c == 0xC1 || c > 0xF4);
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (byte(i + k) & 0xC0) == 0x80;
        if (valid && length == 3) {  // no overlong forms, no surrogates
            const unsigned char d = byte(i + 1);
            // After 0xE0 a second byte below 0xA0 would encode something that fits in two bytes.
            // After 0xED a second byte from 0xA0 up would give the surrogates U+D800 to U+DFFF.
            valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
        }
        if (valid && length == 4) {
            const unsigned char d = byte(i + 1);
            // The same idea for four bytes: 0xF0 with a second byte below 0x90 is overlong, and
            // 0xF4 with one from 0x90 up passes U+10FFFF.
            valid = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
        }
        if (!valid) {
            clean += "\xEF\xBF\xBD";
            changed = true;
            // Only one byte is skipped, so reading resumes at the next possible start and no good
            // character is swallowed. The bytes E2 82 41 give two U+FFFD and then "A".
            ++i;
        } else if (length == 1 && (c < 0x20 || c == 0x7F)) {
            clean += ' ';
            changed = true;
            ++i;
        } else {
            clean.append(name, i, length);
            i += length;
        }
    }
    name = std::move(clean);
    return changed;
}

// The text of an XML attribute (as written, quotes removed) within one tag, or nothing.
std::optional<std::string_view> XmlAttribute(std::string_view tag, std::string_view attribute)
{
    // A hit counts only as a whole attribute name, with white space before it and '=' after it.
    // Looking for id therefore passes over gid="7" and goes on to the next occurrence.
    for (std::size_t at = tag.find(attribute); at != std::string_view::npos;
         at = tag.find(attribute, at + 1)) {
        const bool starts = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
        std::size_t k = at + attribute.size();
        while (k < tag.size() && std::isspace(static_cast<unsigned char>(tag[k])))
            ++k;
        if (!starts || k >= tag.size() || tag[k] != '=')
            continue;
        ++k;
        while (k < tag.size() && std::isspace(static_cast<unsigned char>(tag[k])))
            ++k;
        if (k >= tag.size() || (tag[k] != '"' && tag[k] != '\''))
            continue;
        // The value ends at the same kind of quote that opened it, so the other kind may occur
        // inside. Entities such as &amp; are not decoded, which is enough for comparing ids
        // written the same way.
        const std::size_t end = tag.find(tag[k], k + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        return tag.substr(k + 1, end - k - 1);
    }
    return std::nullopt;
}

// Refuses what igraph's GraphML reader would change without a word: hyperedges (dropped),
// node ids declared twice (merged) and edges to undeclared nodes (which would create a
// site).
void CheckGraphMlStructure(std::string_view content, const std::string& fileName)
{
    // Works on a copy, because comments are cut out first: a node or edge that is commented out
    // must not count as declared or used.
    std::string text(content);
    for (std::size_t open = text.find("<!--"); open != std::string::npos;
         open = text.find("<!--", open)) {
        const std::size_t close = text.find("-->", open + 4);
        // An unclosed comment removes the rest of the text. The next search starts at the same
        // position, since the following text has moved there.
        text.erase(open, close == std::string::npos ? std::string::npos : close + 3 - open);
    }
    // Calls visit with the text between the element's name and the next '>', once for each opening
    // tag of that name. This text starts with the white space that XmlAttribute needs before an
    // attribute.
    const auto tags = [&text](std::string_view name, auto&& visit) {
        std::string open(1, '<');
        open += name;
        for (std::size_t at = text.find(open); at != std::string::npos;
             at = text.find(open, at + 1)) {
            const std::size_t after = at + open.size();
            // The character after the name must end it, so that a search for "node" does not stop
            // at a longer element name beginning with the same letters. Closing tags do not match,
            // as they start with "</".
            if (after >= text.size() || !(std::isspace(static_cast<unsigned char>(text[after])) ||
                                          text[after] == '>' || text[after] == '/'))
                continue;
            const std::size_t end = text.find('>', after);
            visit(std::string_view(text).substr(
                after, end == std::string::npos ? std::string::npos : end - after));
        }
    };
    tags("hyperedge", [&](std::string_view) {
        throw AppError(fileName + ": hyperedges are not links between two sites; they are refused");
    });
    // Filled by the whole node pass before the edge pass begins, so an edge may stand ahead of its
    // nodes in the file. The transparent comparator allows lookups by string_view without building
    // a string.
    std::set<std::string, std::less<>> ids;
    tags("node", [&](std::string_view tag) {
        // A node without an id is let through here and left to the parser. A failed emplace means
        // that the id is already in the set.
        if (const auto id = XmlAttribute(tag, "id"); id && !ids.emplace(*id).second)
            throw AppError(fileName + ": node id '" + std::string(*id) + "' is declared twice");
    });
    tags("edge", [&](std::string_view tag) {
        for (const char* end : {"source", "target"})
            if (const auto id = XmlAttribute(tag, end); id && !ids.contains(*id))
                throw AppError(fileName + ": an edge names node '" + std::string(*id) +
                               "', which is not declared");
    });
}

// Refuses a Pajek file that declares more vertices than its lines could name: the reader
// would allocate them all before anything else is checked.
void CheckPajekSize(std::string_view content, const std::string& fileName)
{
    // One more than the newlines, so that a last line without a newline counts too.
    const std::size_t lines =
        static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1;
    // Goes through all lines instead of stopping at the first section, so a later *Vertices line
    // is held to the same limit.
    for (std::size_t at = 0; at < content.size();) {
        std::size_t end = content.find('\n', at);
        if (end == std::string_view::npos)
            end = content.size();
        std::string_view line = content.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        // Nine characters are the length of "*vertices", and lowering them makes the match
        // independent of case.
        std::string head(line.substr(0, std::min<std::size_t>(line.size(), 9)));
        for (char& c : head)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head != "*vertices")
            continue;
        line.remove_prefix(9);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        std::uint64_t declared = 0;
        // When no number can be read the line is left for igraph to judge. Only a number too large
        // for 64 bits, or one that was read and is over the limit, is refused here.
        const std::errc error =
            std::from_chars(line.data(), line.data() + line.size(), declared).ec;
        if (error == std::errc::result_out_of_range ||
            (error == std::errc() &&
             (declared > static_cast<std::uint64_t>(MaxNamedVertices) || declared > 2 * lines + 2)))
            throw AppError(fileName + ": *Vertices " +
                           std::string(line.substr(0, line.find_first_of(" \t\r"))) +
                           " declares more sites than the file's " + std::to_string(lines) +
                           " lines can name (at most " + std::to_string(MaxNamedVertices) + ")");
    }
}

// Each link's reliability from the edge attribute: numbers, or strings that read as
// numbers; anything else is refused naming the attribute and the link.
double AttributeReliability(const igraph_t& graph, const std::string& attribute,
                            igraph_attribute_type_t type, igraph_integer_t e,
                            const std::string& where)
{
    // Serves MTBF and MTTR values too, so the range 0 to 1 is not tested here. The caller checks
    // whatever range applies.
    if (type == IGRAPH_ATTRIBUTE_NUMERIC)
        return EAN(&graph, attribute.c_str(), e);
    if (type == IGRAPH_ATTRIBUTE_STRING) {
        const std::string text = EAS(&graph, attribute.c_str(), e);
        try {
            return StrToFloat(text, '.');
        } catch (const ConversionError&) {
            throw AppError(where + ": edge attribute '" + attribute + "' holds '" +
                           QuotedToken(text) + "', not a number");
        }
    }
    throw AppError(where + ": edge attribute '" + attribute +
                   "' is not a number (a boolean or another type)");
}

// A directed file's links: each arc u->v that has a reverse arc v->u not yet paired is
// merged with it into one link (the first's reliability); returns how many pairs merged.

// Sites that share a name stay apart: the second "Springfield" becomes "Springfield#2" (or
// the next number that no site bears), and a note names the names that repeat.
void NumberRepeatedNames(NamedNetwork& named)
{
    // Counts the names as they were read. The loop below changes names in place, so it must look
    // up a name's count before renaming it.
    std::map<std::string, std::size_t> count;
    for (const std::string& name : named.names)
        ++count[name];
    // Holds the original names and the ones given out so far. With the sites A, A and A#2, the
    // second A finds A#2 taken and becomes A#3, and the site that was A#2 from the start keeps its
    // name.
    std::set<std::string> taken(named.names.begin(), named.names.end());
    std::map<std::string, std::size_t> seen;
    std::vector<std::string> repeated;
    for (std::string& name : named.names) {
        if (count[name] < 2)
            continue;
        const std::size_t k = ++seen[name];
        // The first bearer of a name keeps it unchanged, and this is also the one moment when the
        // name enters the note, so it is listed once.
        if (k == 1) {
            repeated.push_back(name + " (" + std::to_string(count[name]) + " sites)");
            continue;
        }
        std::size_t number = k;
        while (taken.contains(name + "#" + std::to_string(number)))
            ++number;
        name += "#" + std::to_string(number);
        // Reserves the new name, so that no later site can be given the same one.
        taken.insert(name);
    }
    if (repeated.empty())
        return;
    std::string list;
    // Spells out five names at most and sums up the rest, which keeps the note short for a file
    // with many repeats.
    for (std::size_t i = 0; i < repeated.size() && i < 5; ++i)
        list += (i == 0 ? "" : ", ") + repeated[i];
    if (repeated.size() > 5)
        list += " and " + std::to_string(repeated.size() - 5) + " more";
    named.notes.push_back(std::string(RepeatedNamesNote) + list +
                          "; the later sites of a name are numbered name#2, name#3, ...");
}

}  // namespace

FileFormat FormatOf(const std::string& path, const std::optional<std::string>& format,
                    std::string_view content)
{
    // An explicit format wins over the extension, and the extension wins over the content.
    std::string name = format.value_or(std::filesystem::path(path).extension().string());
    if (!format && !name.empty())
        name.erase(0, 1);  // the extension's dot
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "gml")
        return FileFormat::Gml;
    if (name == "graphml" || name == "xml")
        return FileFormat::GraphMl;
    if (name == "net" || name == "pajek")
        return FileFormat::Pajek;
    // An unknown explicit format is an error, whereas an unknown extension says nothing and the
    // content decides. The aliases xml and net are accepted in either place.
    if (format && name != "text")
        throw AppError("--format must be text, gml, graphml or pajek, not '" + *format + "'");
    return format ? FileFormat::Text : FormatOfContent(content);
}

FileFormat FormatOfContent(std::string_view content)
{
    // The first character that is neither blank nor in a '#' comment line tells: a digit
    // starts the text form and edge lists, '<' XML, '*' a Pajek section, a letter a GML key.
    std::size_t at = 0;
    while (at < content.size()) {
        const char c = content[at];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++at;
        } else if (c == '#') {
            // Leaves the position on the newline itself, which the next round skips as white
            // space. A comment without a newline runs to the end of the content, so nothing is
            // left to judge by.
            at = content.find('\n', at);
            if (at == std::string_view::npos)
                return FileFormat::Text;
        } else if (c == '<') {
            return FileFormat::GraphMl;
        } else if (c == '*') {
            return FileFormat::Pajek;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            return FileFormat::Gml;
        } else {
            return FileFormat::Text;
        }
    }
    // Content that is empty or blank throughout counts as text.
    return FileFormat::Text;
}

namespace {

// Each site's value of a numeric node attribute (NaN where it has none), or nothing when the
// attribute is missing or not numeric.
std::optional<std::vector<double>> NodeNumbers(const igraph_t& graph, const char* attribute)
{
    igraph_attribute_type_t type = IGRAPH_ATTRIBUTE_UNSPECIFIED;
    if (!igraph_cattribute_has_attr(&graph, IGRAPH_ATTRIBUTE_VERTEX, attribute) ||
        igraph_cattribute_table.gettype(&graph, &type, IGRAPH_ATTRIBUTE_VERTEX, attribute) !=
            IGRAPH_SUCCESS)
        return std::nullopt;
    std::vector<double> values;
    for (igraph_integer_t v = 0; v < igraph_vcount(&graph); ++v) {
        double value = std::nan("");
        if (type == IGRAPH_ATTRIBUTE_NUMERIC) {
            value = VAN(&graph, attribute, v);
        } else if (type == IGRAPH_ATTRIBUTE_STRING) {
            // Text that is no number leaves NaN instead of raising an error, unlike in
            // ReadSiteReliabilities: positions are optional and must not stop a file from being
            // read.
            try {
                value = StrToFloat(VAS(&graph, attribute, v), '.');
            } catch (const ConversionError&) {
            }
        } else {
            return std::nullopt;
        }
        // Infinities become NaN as well, so callers need a single test for a missing value.
        values.push_back(std::isfinite(value) ? value : std::nan(""));
    }
    return values;
}

// The sites' map positions: Longitude and Latitude, else x and y.
std::vector<std::pair<double, double>> Positions(const igraph_t& graph)
{
    // A pair counts only when both of its attributes are there and at least one site has both
    // values. Otherwise the next pair is tried.
    for (const auto& [x, y] : {std::pair{"Longitude", "Latitude"}, std::pair{"x", "y"}}) {
        const auto xs = NodeNumbers(graph, x);
        const auto ys = NodeNumbers(graph, y);
        if (!xs || !ys)
            continue;
        std::vector<std::pair<double, double>> positions;
        bool any = false;
        for (std::size_t v = 0; v < xs->size(); ++v) {
            // One entry per site even when a value is NaN, so that positions stay parallel to the
            // names.
            positions.emplace_back((*xs)[v], (*ys)[v]);
            any = any || (!std::isnan((*xs)[v]) && !std::isnan((*ys)[v]));
        }
        if (!any)
            continue;
        if (std::string(x) == "Longitude") {
            // Degrees of longitude shrink towards the poles: scale them by the cosine of the
            // middle latitude, so that the map keeps its shape where it lies.
            double sum = 0;
            int count = 0;
            for (const auto& [lon, lat] : positions)
                if (!std::isnan(lon) && !std::isnan(lat)) {
                    sum += lat;
                    ++count;
                }
            // The count is at least 1, because a pair without a complete position was skipped
            // above. For a mean latitude of 60 degrees the factor is 0.5, and a longitude of 10
            // becomes 5.
            const double shrink = std::cos(sum / count * std::numbers::pi / 180);
            for (auto& at : positions)
                at.first *= shrink;
        }
        return positions;
    }
    // An empty result means that there is no map at all, which LargestPart tests for before
    // copying positions.
    return {};
}

// Each site's reliability from the node attribute: numbers, or strings that read as
// numbers; NaN where a site has none.
void ReadSiteReliabilities(const igraph_t& graph, const std::string& attribute,
                           const std::string& fileName, NamedNetwork& named)
{
    // Relies on names and vertexCount being filled in already. One Site is appended per vertex in
    // vertex order, so its index is the vertex number.
    igraph_attribute_type_t type = IGRAPH_ATTRIBUTE_UNSPECIFIED;
    if (!igraph_cattribute_has_attr(&graph, IGRAPH_ATTRIBUTE_VERTEX, attribute.c_str()) ||
        igraph_cattribute_table.gettype(&graph, &type, IGRAPH_ATTRIBUTE_VERTEX,
                                        attribute.c_str()) != IGRAPH_SUCCESS)
        throw AppError(fileName + ": no node attribute '" + attribute + "'");
    if (type != IGRAPH_ATTRIBUTE_NUMERIC && type != IGRAPH_ATTRIBUTE_STRING)
        throw AppError(fileName + ": node attribute '" + attribute +
                       "' is not a number (a boolean or another type)");
    for (std::uint32_t v = 0; v < named.network.vertexCount; ++v) {
        const std::string where = fileName + ": site " + named.names[v];
        double value = std::nan("");
        if (type == IGRAPH_ATTRIBUTE_NUMERIC) {
            // igraph gives NaN for a numeric attribute the file leaves out, and empty text below
            // likewise leaves NaN.
            value = VAN(&graph, attribute.c_str(), v);
        } else if (const std::string text = VAS(&graph, attribute.c_str(), v); !text.empty()) {
            try {
                value = StrToFloat(text, '.');
            } catch (const ConversionError&) {
                throw AppError(where + ": node attribute '" + attribute + "' holds '" +
                               QuotedToken(text) + "', not a number");
            }
        }
        // NaN is let through as "no value given". Any other number, infinities included, must lie
        // in 0 to 1.
        if (!std::isnan(value) && !(value >= 0 && value <= 1))
            throw AppError(where + " has reliability " + FloatToStr(value) + ", outside 0 to 1");
        named.network.sites.push_back(Site{value, 1 - value, true});
    }
}

// The shared-risk groups that attribute names on the edges (the arcs arcOf gives for the
// links) and nodes of graph, each value a list of names separated by ';', p left NaN.
void ReadGroupAttribute(const igraph_t& graph, const std::string& attribute,
                        const std::string& fileName, const std::vector<std::size_t>& arcOf,
                        NamedNetwork& named)
{
    // Tells two cases apart: an attribute that is absent gives nothing, since the other kind of
    // element may carry it, while one of an unusable type is refused at once.
    const auto typeOf = [&](igraph_attribute_elemtype_t element,
                            const char* kind) -> std::optional<igraph_attribute_type_t> {
        igraph_attribute_type_t type = IGRAPH_ATTRIBUTE_UNSPECIFIED;
        if (!igraph_cattribute_has_attr(&graph, element, attribute.c_str()) ||
            igraph_cattribute_table.gettype(&graph, &type, element, attribute.c_str()) !=
                IGRAPH_SUCCESS)
            return std::nullopt;
        if (type != IGRAPH_ATTRIBUTE_NUMERIC && type != IGRAPH_ATTRIBUTE_STRING)
            throw AppError(fileName + ": " + kind + " attribute '" + attribute +
                           "' is neither text nor a number: it names shared-risk groups");
        return type;
    };
    const auto edges = typeOf(IGRAPH_ATTRIBUTE_EDGE, "edge");
    const auto nodes = typeOf(IGRAPH_ATTRIBUTE_VERTEX, "node");
    if (!edges && !nodes)
        throw AppError(fileName + ": no edge or node attribute '" + attribute + "'");
    // Maps a group's name to its place in named.groups. Edges and nodes share this map, so a name
    // used on both yields one group with links and sites in it.
    std::map<std::string, std::size_t, std::less<>> index;
    const auto join = [&](const std::string& value, bool link, std::uint32_t member) {
        // The position moves past each ';' and the loop ends once it passes the size. For "a;b" it
        // goes 0, 2, 4 and yields "a" and "b"; empty pieces, as in "a;;b", are dropped.
        for (std::size_t at = 0; at <= value.size();) {
            const std::size_t end = std::min(value.find(';', at), value.size());
            std::string name = value.substr(at, end - at);
            at = end + 1;
            // For a piece of blanks alone the search gives npos and this erases everything. The
            // next line then computes npos + 1, which is 0, and erases nothing more from the empty
            // name.
            name.erase(0, name.find_first_not_of(" \t"));
            name.erase(name.find_last_not_of(" \t") + 1);
            if (name.empty())
                continue;
            const auto [found, added] = index.try_emplace(name, named.groups.size());
            if (added) {
                // A group and its name are appended together, which keeps groups and groupNames
                // parallel.
                named.groups.push_back(Group{std::nan(""), std::nan(""), {}, {}});
                named.groupNames.push_back(name);
            }
            // The reference is taken only after a possible push_back, because growing named.groups
            // may move its elements.
            std::vector<std::uint32_t>& members =
                link ? named.groups[found->second].links : named.groups[found->second].sites;
            // A value such as "a;a" must not enter the same member twice.
            if (std::find(members.begin(), members.end(), member) == members.end())
                members.push_back(member);
        }
    };
    const auto text = [&](igraph_attribute_type_t type, double number, const char* string) {
        if (type == IGRAPH_ATTRIBUTE_STRING)
            return std::string(string);
        // A numeric value becomes a group name through its text form, and NaN becomes empty text,
        // which joins no group.
        return std::isnan(number) ? std::string() : FloatToStr(number);
    };
    if (edges)
        for (std::uint32_t k = 0; k < named.network.links.size(); ++k) {
            const auto e = static_cast<igraph_integer_t>(arcOf[k]);
            // The numeric and string getters may be called only for an attribute of their own
            // type, so the type picks one and the other argument gets a dummy.
            join(text(*edges,
                      *edges == IGRAPH_ATTRIBUTE_NUMERIC ? EAN(&graph, attribute.c_str(), e) : 0,
                      *edges == IGRAPH_ATTRIBUTE_STRING ? EAS(&graph, attribute.c_str(), e) : ""),
                 true, k);
        }
    if (nodes)
        for (std::uint32_t v = 0; v < named.network.vertexCount; ++v)
            join(text(*nodes,
                      *nodes == IGRAPH_ATTRIBUTE_NUMERIC ? VAN(&graph, attribute.c_str(), v) : 0,
                      *nodes == IGRAPH_ATTRIBUTE_STRING ? VAS(&graph, attribute.c_str(), v) : ""),
                 false, v);
}

}  // namespace

std::pair<double, double> AvailabilityOf(double mtbf, double mttr, const std::string& where)
{
    // Written as a negated conjunction so that NaN, which fails all comparisons, is refused too.
    // One of the two values may be 0: an MTTR of 0 gives availability 1.
    if (!(mtbf >= 0 && mttr >= 0 && (mtbf > 0 || mttr > 0) && std::isfinite(mtbf) &&
          std::isfinite(mttr)))
        throw AppError(where + ": MTBF " + FloatToStr(mtbf) + " and MTTR " + FloatToStr(mttr) +
                       " must be numbers, 0 or more, not both 0");
    // Halving both leaves the ratio unchanged. Two values of 1.5e308 would add up to infinity and
    // give 0, while their halves add up to 1.5e308 and give 0.5.
    if (std::isinf(mtbf + mttr)) {
        // The sum passes the largest double: both halved first (exact for values this large).
        mtbf /= 2;
        mttr /= 2;
    }
    // The second value is divided out directly instead of taken as 1 minus the first, which would
    // lose small values. With MTBF 1e20 and MTTR 1 the first rounds to 1, yet the second is still
    // 1e-20.
    return {mtbf / (mtbf + mttr), mttr / (mtbf + mttr)};
}

// Checks, parses, then builds the network in an order that matters: names come before links
// because link errors quote them, and groups come before DropLoops because that renumbers their
// links. p serves as the reliability of all links, or, beside an attribute, of those links that
// lack it. Expects one of the three igraph formats.
NamedNetwork ReadGraphFile(std::string_view content, FileFormat format, const std::string& fileName,
                           std::optional<double> p, const std::optional<std::string>& pAttribute,
                           const std::optional<std::string>& siteAttribute,
                           const std::optional<RepairAttributes>& repair,
                           const std::optional<std::string>& groupAttribute)
{
    PrepareIgraph();
    if (format == FileFormat::GraphMl)
        CheckGraphMlStructure(content, fileName);
    if (format == FileFormat::Pajek)
        CheckPajekSize(content, fileName);
    // A copy, because fmemopen takes a writable pointer. It is declared before the stream and so
    // outlives it, which matters as the stream reads from this memory.
    std::string buffer(content);
    // igraph reads from a stream: give it the bytes already read (and size-checked).
    std::unique_ptr<FILE, int (*)(FILE*)> stream(
        fmemopen(buffer.empty() ? nullptr : buffer.data(), buffer.size(), "r"), &std::fclose);
    // Some platforms refuse to open a stream of size 0. For empty content that is not a read
    // failure, and it is reported further down as an empty file.
    if (!stream && !buffer.empty())
        throw AppError("cannot read " + fileName);
    GraphHolder holder;
    // Clears what an earlier file may have left, so that its reason cannot appear in this file's
    // error.
    LastIgraphError.clear();
    // Starts as a failure, so the path without a stream ends in the same error report as a failed
    // parse.
    igraph_error_t status = IGRAPH_PARSEERROR;
    if (stream) {
        switch (format) {
        case FileFormat::Gml:
            status = igraph_read_graph_gml(&holder.graph, stream.get());
            break;
        case FileFormat::GraphMl:
            status = igraph_read_graph_graphml(&holder.graph, stream.get(), 0);
            break;
        // Any format other than GML and GraphML is read as Pajek, so a caller must deal with the
        // text form before coming here.
        default:
            status = igraph_read_graph_pajek(&holder.graph, stream.get());
            break;
        }
    } else {
        LastIgraphError = "the file is empty";
    }
    // Running out of memory is not a defect of the file, so it is raised as bad_alloc and not as
    // an AppError naming the file.
    if (status == IGRAPH_ENOMEM)
        throw std::bad_alloc();
    if (status != IGRAPH_SUCCESS)
        throw AppError(fileName + ": " +
                       (LastIgraphError.empty() ? igraph_strerror(status) : LastIgraphError));
    // From here on the holder destroys the graph, also when one of the checks below throws.
    holder.made = true;

    NamedNetwork named;
    named.title = std::filesystem::path(fileName).stem().string();
    // A graph attribute called name overrides the file's stem as title, provided that it is text
    // and not empty.
    if (igraph_cattribute_has_attr(&holder.graph, IGRAPH_ATTRIBUTE_GRAPH, "name")) {
        igraph_attribute_type_t type;
        if (igraph_cattribute_table.gettype(&holder.graph, &type, IGRAPH_ATTRIBUTE_GRAPH, "name") ==
                IGRAPH_SUCCESS &&
            type == IGRAPH_ATTRIBUTE_STRING && *GAS(&holder.graph, "name") != '\0')
            named.title = GAS(&holder.graph, "name");
    }
    const igraph_integer_t n = igraph_vcount(&holder.graph);
    const igraph_integer_t m = igraph_ecount(&holder.graph);
    // Tested before the narrowing to 32 bits, and needed for all formats, as CheckPajekSize guards
    // only one of them.
    if (n > MaxNamedVertices)
        throw AppError(fileName + ": " + std::to_string(n) + " vertices; at most " +
                       std::to_string(MaxNamedVertices) + " are read");
    named.network.vertexCount = static_cast<std::uint32_t>(n);
    std::size_t cleaned = 0;
    for (igraph_integer_t v = 0; v < n; ++v) {
        named.names.push_back(VertexName(holder.graph, format, v));
        cleaned += CleanName(named.names.back()) ? 1 : 0;
    }
    CleanName(named.title);
    // Has to follow the cleaning, which can make two names equal: "A" plus a tab and "A" plus a
    // space both end up as "A" plus a space.
    NumberRepeatedNames(named);
    if (cleaned > 0)
        named.notes.push_back(std::to_string(cleaned) + " site name" + (cleaned == 1 ? "" : "s") +
                              " held bytes that are not UTF-8 text, or control characters: "
                              "replaced by U+FFFD and spaces");
    const auto edgeType = [&](const std::string& attribute) {
        igraph_attribute_type_t type = IGRAPH_ATTRIBUTE_UNSPECIFIED;
        if (!igraph_cattribute_has_attr(&holder.graph, IGRAPH_ATTRIBUTE_EDGE, attribute.c_str()) ||
            igraph_cattribute_table.gettype(&holder.graph, &type, IGRAPH_ATTRIBUTE_EDGE,
                                            attribute.c_str()) != IGRAPH_SUCCESS)
            throw AppError(fileName + ": no edge attribute '" + attribute + "'");
        return type;
    };
    if (repair && pAttribute)
        throw AppError("give --p-attribute or --mtbf-attribute and --mttr-attribute, not both");
    // The attribute is looked up only when there are edges. A file without any has nothing to
    // carry it and should not fail for lacking it.
    const igraph_attribute_type_t attributeType =
        pAttribute && m > 0 ? edgeType(*pAttribute) : IGRAPH_ATTRIBUTE_UNSPECIFIED;
    const igraph_attribute_type_t mtbfType =
        repair && m > 0 ? edgeType(repair->mtbf) : IGRAPH_ATTRIBUTE_UNSPECIFIED;
    const igraph_attribute_type_t mttrType =
        repair && m > 0 ? edgeType(repair->mttr) : IGRAPH_ATTRIBUTE_UNSPECIFIED;
    if (!pAttribute && !repair && !p && m > 0)
        throw AppError("no reliability: give --p or --p-attribute");
    // A link without the attribute (GML leaves it out, GraphML leaves it empty) takes --p, or
    // is refused saying so.
    std::size_t withoutAttribute = 0;
    // Absent means NaN for a numeric attribute and empty text for a string one. Other types count
    // as present, so that AttributeReliability refuses them with its own message.
    const auto missing = [&](const std::string& attribute, igraph_attribute_type_t type,
                             igraph_integer_t e, const std::string& where) {
        const bool absent = type == IGRAPH_ATTRIBUTE_NUMERIC
                                ? std::isnan(EAN(&holder.graph, attribute.c_str(), e))
                            : type == IGRAPH_ATTRIBUTE_STRING
                                ? std::string_view(EAS(&holder.graph, attribute.c_str(), e)).empty()
                                : false;
        // Throwing here is what makes it valid to dereference p for a link reported as missing.
        if (absent && !p)
            throw AppError(where + " has no edge attribute '" + attribute +
                           "': give --p for the links without one");
        return absent;
    };
    // Appends exactly one link per edge, so at the end of this loop link k comes from edge k.
    for (igraph_integer_t e = 0; e < m; ++e) {
        igraph_integer_t from = 0;
        igraph_integer_t to = 0;
        igraph_edge(&holder.graph, e, &from, &to);
        const auto u = static_cast<std::uint32_t>(from);
        const auto v = static_cast<std::uint32_t>(to);
        const std::string where = fileName + ": link " + named.names[u] + "-" + named.names[v];
        // With repair attributes, one missing value of the two is enough for the link to take p,
        // and the other is then ignored. Such a link is counted once.
        if ((pAttribute && missing(*pAttribute, attributeType, e, where)) ||
            (repair && (missing(repair->mtbf, mtbfType, e, where) ||
                        missing(repair->mttr, mttrType, e, where)))) {
            ++withoutAttribute;
            named.network.links.push_back(MakeLink(u, v, *p));
            continue;
        }
        if (repair) {
            const auto [up, down] = AvailabilityOf(
                AttributeReliability(holder.graph, repair->mtbf, mtbfType, e, where),
                AttributeReliability(holder.graph, repair->mttr, mttrType, e, where), where);
            // Both values go in as computed, which keeps the precision that AvailabilityOf
            // preserves for a tiny unavailability.
            named.network.links.push_back(Link{u, v, up, down});
            continue;
        }
        const double value =
            pAttribute ? AttributeReliability(holder.graph, *pAttribute, attributeType, e, where)
                       : *p;
        // The negated form refuses NaN too, and the test covers a value from p as well as one from
        // the attribute.
        if (!(value >= 0 && value <= 1))
            throw AppError(where + " has reliability " + FloatToStr(value) + ", outside 0 to 1");
        named.network.links.push_back(MakeLink(u, v, value));
    }
    if (withoutAttribute > 0)
        named.notes.push_back(
            std::to_string(withoutAttribute) + " link" + (withoutAttribute == 1 ? "" : "s") +
            " without edge attribute '" + (pAttribute ? *pAttribute : repair->mtbf) +
            (pAttribute ? "" : "' or '" + repair->mttr) + "': --p " + FloatToStr(*p) +
            (withoutAttribute == 1 ? " applies to it" : " applies to them"));
    std::vector<std::size_t> arcOf(named.network.links.size());  // each link's edge
    std::iota(arcOf.begin(), arcOf.end(), std::size_t{0});
    if (igraph_is_directed(&holder.graph)) {
        const std::size_t merged = MergeReciprocalArcs(named.network.links, &arcOf);
        named.notes.push_back("the file" + DirectedNote(merged));
    }
    if (siteAttribute)
        ReadSiteReliabilities(holder.graph, *siteAttribute, fileName, named);
    // Group members are recorded as indices into the present links, so this has to come after arcs
    // are merged and before DropLoops shifts the indices.
    if (groupAttribute)
        ReadGroupAttribute(holder.graph, *groupAttribute, fileName, arcOf, named);
    named.positions = Positions(holder.graph);
    DropLoops(named);
    return named;
}

// Pairs arcs one to one. For 1->2, 2->1, 2->1 the first is kept, the second pairs with it and
// vanishes, and the third finds no open partner and is kept, giving two links and a result of 1.
// Of a pair, the earlier arc supplies the reliability and the later one's is discarded.
std::size_t MergeReciprocalArcs(std::vector<Link>& links, std::vector<std::size_t>* keptIndices)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> open;  // arcs awaiting a reverse
    std::vector<Link> kept;
    std::size_t merged = 0;
    for (std::size_t k = 0; k < links.size(); ++k) {
        const Link& link = links[k];
        const auto reverse = open.find({link.v, link.u});
        // The entry stays in the map after its arcs are used up, so finding the key is not enough
        // and the count must be above 0.
        if (reverse != open.end() && reverse->second > 0) {
            --reverse->second;
            ++merged;
            continue;
        }
        ++open[{link.u, link.v}];
        kept.push_back(link);
        if (keptIndices != nullptr)
            keptIndices->push_back(k);
    }
    links = std::move(kept);
    return merged;
}

// Begins with a space and a verb because the caller puts the subject in front, as in "the file is
// directed; ...".
std::string DirectedNote(std::size_t merged)
{
    return " is directed; links are read as undirected" +
           (merged == 1  ? std::string(", a pair of opposite arcs merged into one link")
            : merged > 1 ? ", " + std::to_string(merged) +
                               " pairs of opposite arcs merged into one link each"
                         : std::string());
}

// Removes links from a site to itself and moves the groups' link indices along. Parallel links
// stay in the list and are merely counted for the note.
void DropLoops(NamedNetwork& named)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> seen;
    std::vector<Link> kept;
    constexpr std::uint32_t Dropped = ~std::uint32_t{0};
    // For the links 0-1, 2-2, 1-2 this becomes 0, Dropped, 1. A group holding links 1 and 2 is
    // then left with link 1 alone.
    std::vector<std::uint32_t> keptAt;  // each link's index among those kept
    std::size_t repeats = 0;
    std::size_t loops = 0;
    for (const Link& link : named.network.links) {
        if (link.u == link.v) {
            ++loops;
            keptAt.push_back(Dropped);
            continue;
        }
        // Ordering the two ends makes 1-2 and 2-1 the same key. The first of a kind is not a
        // repeat, so three equal links count as 2.
        if (!seen.emplace(std::minmax(link.u, link.v), kept.size()).second)
            ++repeats;
        keptAt.push_back(static_cast<std::uint32_t>(kept.size()));
        kept.push_back(link);
    }
    named.network.links = std::move(kept);
    // Without this step the groups would point at the wrong links, or past the end, as soon as one
    // loop was dropped. A group may end up without links, but it is not removed.
    for (Group& group : named.groups) {
        std::vector<std::uint32_t> links;
        for (std::uint32_t e : group.links)
            if (keptAt[e] != Dropped)
                links.push_back(keptAt[e]);
        group.links = std::move(links);
    }
    if (repeats > 0)
        named.notes.push_back(std::to_string(repeats) + " parallel link" +
                              (repeats == 1 ? "" : "s") + ", folded with the link" +
                              (repeats == 1 ? " it repeats" : "s they repeat") + " (q = q1 * q2)");
    if (loops > 0)
        named.notes.push_back(std::to_string(loops) + " loop" + (loops == 1 ? "" : "s") +
                              " dropped");
}

// Returns a copy limited to the first part, relying on ConnectedParts to list the largest one
// first. A network in one piece, or an empty one, comes back unchanged and without a note.
NamedNetwork LargestPart(const NamedNetwork& named)
{
    const auto parts = ConnectedParts(named.network);
    if (parts.size() <= 1)
        return named;
    NamedNetwork largest;
    largest.title = named.title;
    largest.notes = named.notes;
    // Maps an old site number to its new one, with 0xffffffff for sites outside the part.
    std::vector<std::uint32_t> number(named.network.vertexCount, 0xffffffffu);
    for (std::uint32_t x : parts.front()) {
        // Hands out the next number and raises the vertex count in one step. Names, sites and
        // positions are appended in the same round and therefore keep matching indices.
        number[x] = largest.network.vertexCount++;
        largest.names.push_back(named.names[x]);
        // Sites and positions are optional: an empty list stays empty instead of being filled to
        // the vertex count.
        if (!named.network.sites.empty())
            largest.network.sites.push_back(named.network.sites[x]);
        if (!named.positions.empty())
            largest.positions.push_back(named.positions[x]);
    }
    std::vector<std::uint32_t> linkNumber(named.network.links.size(), 0xffffffffu);
    for (std::uint32_t e = 0; e < named.network.links.size(); ++e) {
        const Link& link = named.network.links[e];
        // Testing one end is enough, since the two ends of a link always lie in the same part.
        if (number[link.u] == 0xffffffffu)
            continue;
        linkNumber[e] = static_cast<std::uint32_t>(largest.network.links.size());
        largest.network.links.push_back(Link{number[link.u], number[link.v], link.p, link.q});
    }
    // The groups keep their members in the part.
    largest.groupNames = named.groupNames;
    // A group is copied even when none of its members lie in the part, because groupNames was
    // taken over whole and must stay parallel to groups.
    for (const Group& group : named.groups) {
        Group kept{group.p, group.q, {}, {}};
        for (std::uint32_t e : group.links)
            if (linkNumber[e] != 0xffffffffu)
                kept.links.push_back(linkNumber[e]);
        for (std::uint32_t x : group.sites)
            if (number[x] != 0xffffffffu)
                kept.sites.push_back(number[x]);
        largest.groups.push_back(std::move(kept));
    }
    largest.notes.push_back("the network has " + std::to_string(parts.size()) +
                            " parts; analysing the largest, " +
                            std::to_string(parts.front().size()) + " of " +
                            std::to_string(named.network.vertexCount) + " sites");
    return largest;
}
