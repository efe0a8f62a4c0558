#include "io/GraphFiles.h"

#include <igraph/igraph.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/Errors.h"

namespace {

// igraph reports through a global handler: keep its reason for our own error.
thread_local std::string LastIgraphError;

void KeepIgraphError(const char* reason, const char*, int, igraph_error_t)
{
    LastIgraphError = reason != nullptr ? reason : "";
    IGRAPH_FINALLY_FREE();
}

void IgnoreWarning(const char*, const char*, int) {}

// Sets up igraph once: attributes kept in C structures, errors returned, not fatal.
void PrepareIgraph()
{
    static const bool prepared = [] {
        igraph_set_attribute_table(&igraph_cattribute_table);
        igraph_set_error_handler(KeepIgraphError);
        igraph_set_warning_handler(IgnoreWarning);
        return true;
    }();
    (void)prepared;
}

struct GraphHolder {
    igraph_t graph;
    bool made = false;
    ~GraphHolder()
    {
        if (made)
            igraph_destroy(&graph);
    }
};

std::string VertexName(const igraph_t& graph, FileFormat format, igraph_integer_t v)
{
    const char* candidates[] = {"label", "name", "id"};
    for (const char* attribute : candidates) {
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
            if (!text.empty())
                return text;
        } else if (type == IGRAPH_ATTRIBUTE_NUMERIC) {
            const double value = VAN(&graph, attribute, v);
            if (value == static_cast<double>(static_cast<long long>(value)))
                return std::to_string(static_cast<long long>(value));
            return std::to_string(value);
        }
    }
    return std::to_string(v + 1);
}

}  // namespace

FileFormat FormatOf(const std::string& path, const std::optional<std::string>& format)
{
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
    if (format && name != "text")
        throw AppError("--format must be text, gml, graphml or pajek, not '" + *format + "'");
    return FileFormat::Text;
}

NamedNetwork ReadGraphFile(std::string_view content, FileFormat format, const std::string& fileName,
                           std::optional<double> p, const std::optional<std::string>& pAttribute)
{
    PrepareIgraph();
    std::string buffer(content);
    // igraph reads from a stream: give it the bytes already read (and size-checked).
    std::unique_ptr<FILE, int (*)(FILE*)> stream(
        fmemopen(buffer.empty() ? nullptr : buffer.data(), buffer.size(), "r"), &std::fclose);
    if (!stream && !buffer.empty())
        throw AppError("cannot read " + fileName);
    GraphHolder holder;
    LastIgraphError.clear();
    igraph_error_t status = IGRAPH_PARSEERROR;
    if (stream) {
        switch (format) {
        case FileFormat::Gml:
            status = igraph_read_graph_gml(&holder.graph, stream.get());
            break;
        case FileFormat::GraphMl:
            status = igraph_read_graph_graphml(&holder.graph, stream.get(), 0);
            break;
        default:
            status = igraph_read_graph_pajek(&holder.graph, stream.get());
            break;
        }
    } else {
        LastIgraphError = "the file is empty";
    }
    if (status != IGRAPH_SUCCESS)
        throw AppError(fileName + ": " +
                       (LastIgraphError.empty() ? igraph_strerror(status) : LastIgraphError));
    holder.made = true;

    NamedNetwork named;
    named.title = std::filesystem::path(fileName).stem().string();
    if (igraph_cattribute_has_attr(&holder.graph, IGRAPH_ATTRIBUTE_GRAPH, "name")) {
        igraph_attribute_type_t type;
        if (igraph_cattribute_table.gettype(&holder.graph, &type, IGRAPH_ATTRIBUTE_GRAPH, "name") ==
                IGRAPH_SUCCESS &&
            type == IGRAPH_ATTRIBUTE_STRING && *GAS(&holder.graph, "name") != '\0')
            named.title = GAS(&holder.graph, "name");
    }
    const igraph_integer_t n = igraph_vcount(&holder.graph);
    const igraph_integer_t m = igraph_ecount(&holder.graph);
    if (n > MaxNamedVertices)
        throw AppError(fileName + ": " + std::to_string(n) + " vertices; at most " +
                       std::to_string(MaxNamedVertices) + " are read");
    named.network.vertexCount = static_cast<std::uint32_t>(n);
    for (igraph_integer_t v = 0; v < n; ++v)
        named.names.push_back(VertexName(holder.graph, format, v));
    const bool fromAttribute = pAttribute.has_value();
    if (fromAttribute &&
        !igraph_cattribute_has_attr(&holder.graph, IGRAPH_ATTRIBUTE_EDGE, pAttribute->c_str()))
        throw AppError(fileName + ": no edge attribute '" + *pAttribute + "'");
    if (!fromAttribute && !p && m > 0)
        throw AppError("no reliability: give --p or --p-attribute");
    for (igraph_integer_t e = 0; e < m; ++e) {
        igraph_integer_t from = 0;
        igraph_integer_t to = 0;
        igraph_edge(&holder.graph, e, &from, &to);
        const double value = fromAttribute ? EAN(&holder.graph, pAttribute->c_str(), e) : *p;
        if (!(value >= 0 && value <= 1))
            throw AppError(fileName + ": link " + named.names[static_cast<std::size_t>(from)] +
                           "-" + named.names[static_cast<std::size_t>(to)] + " has reliability " +
                           std::to_string(value) + ", outside 0 to 1");
        named.network.links.push_back(
            MakeLink(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), value));
    }
    DropLoops(named);
    return named;
}

void DropLoops(NamedNetwork& named)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> seen;
    std::vector<Link> kept;
    std::size_t repeats = 0;
    std::size_t loops = 0;
    for (const Link& link : named.network.links) {
        if (link.u == link.v) {
            ++loops;
            continue;
        }
        if (!seen.emplace(std::minmax(link.u, link.v), kept.size()).second)
            ++repeats;
        kept.push_back(link);
    }
    named.network.links = std::move(kept);
    if (repeats > 0)
        named.notes.push_back(std::to_string(repeats) + " parallel link" +
                              (repeats == 1 ? "" : "s") + ", folded with the link" +
                              (repeats == 1 ? " it repeats" : "s they repeat") + " (q = q1 * q2)");
    if (loops > 0)
        named.notes.push_back(std::to_string(loops) + " loop" + (loops == 1 ? "" : "s") +
                              " dropped");
}

NamedNetwork LargestPart(const NamedNetwork& named)
{
    const auto parts = ConnectedParts(named.network);
    if (parts.size() <= 1)
        return named;
    NamedNetwork largest;
    largest.title = named.title;
    largest.notes = named.notes;
    std::vector<std::uint32_t> number(named.network.vertexCount, 0xffffffffu);
    for (std::uint32_t x : parts.front()) {
        number[x] = largest.network.vertexCount++;
        largest.names.push_back(named.names[x]);
    }
    for (const Link& link : named.network.links)
        if (number[link.u] != 0xffffffffu)
            largest.network.links.push_back(Link{number[link.u], number[link.v], link.p, link.q});
    largest.notes.push_back("the network has " + std::to_string(parts.size()) +
                            " parts; analysing the largest, " +
                            std::to_string(parts.front().size()) + " of " +
                            std::to_string(named.network.vertexCount) + " sites");
    return largest;
}
