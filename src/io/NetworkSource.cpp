#include "io/NetworkSource.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <istream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "io/NetworkFile.h"
#include "model/GraphCheck.h"
#include "model/GraphText.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

std::optional<double> OptionalProbability(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return ProbabilityOption(*text, "--p");
}

// Reads at most MaxInputBytes, in blocks, so that an endless source is refused early.
std::string ReadAll(std::istream& stream, const std::string& name)
{
    std::string content;
    // On the heap: the tool must run with a small stack too.
    std::vector<char> block(std::size_t{1} << 16);
    while (stream.read(block.data(), static_cast<std::streamsize>(block.size())) ||
           stream.gcount() > 0) {
        content.append(block.data(), static_cast<std::size_t>(stream.gcount()));
        if (content.size() > MaxInputBytes)
            throw AppError(name + " holds more than " + std::to_string(MaxInputBytes >> 20) +
                           " MiB, more than any network the tool can hold");
    }
    if (stream.bad())
        throw AppError("cannot read " + name);
    // A byte-order mark is not part of the first token.
    if (content.starts_with("\xEF\xBB\xBF"))
        content.erase(0, 3);
    if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF"))
        throw AppError(name + " is UTF-16 text: save it as UTF-8 (or ASCII)");
    return content;
}

void RequireOneSource(const NetworkSource& source)
{
    if (source.file && (source.kao || source.fo))
        throw AppError("give either --file or --kao and --fo, not both");
    if (!source.file && !source.kao)
        throw AppError("no network: give --kao and --fo, or --file");
}

std::string FileContent(const std::string& path, std::istream& in)
{
    if (path == "-")
        return ReadAll(in, "standard input");
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw AppError(path + " is a directory");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw AppError("cannot read " + path);
    return ReadAll(file, path);
}

// net with its sites named by their numbers from 1.
NamedNetwork Numbered(Network net, std::string title)
{
    NamedNetwork named;
    named.network = std::move(net);
    for (std::uint32_t x = 1; x <= named.network.vertexCount; ++x)
        named.names.push_back(std::to_string(x));
    named.title = std::move(title);
    return named;
}

// The part of the network that --component asks for.
NamedNetwork ChosenPart(const NetworkSource& source, NamedNetwork named)
{
    if (source.component && *source.component != "largest" && *source.component != "all")
        throw AppError("--component must be largest or all, not '" + *source.component + "'");
    if (source.component == "largest")
        return LargestPart(named);
    return named;
}

}  // namespace

double ProbabilityOption(const std::string& text, const std::string& option)
{
    double value = 0;
    try {
        value = StrToFloat(text, '.');
    } catch (const ConversionError&) {
        value = std::nan("");
    }
    if (!(value >= 0 && value <= 1))
        throw AppError(option + " must be a probability from 0 to 1, not '" + QuotedToken(text) +
                       "'");
    return value;
}

SourceContent ReadSource(const NetworkSource& source, std::istream& in)
{
    RequireOneSource(source);
    SourceContent read;
    read.name = *source.file == "-" ? "standard input" : *source.file;
    read.bytes = FileContent(*source.file, in);
    read.format = FormatOf(*source.file, source.format, read.bytes);
    return read;
}

LoadedGraph LoadGraph(const NetworkSource& source, bool pRequired, std::istream& in)
{
    RequireOneSource(source);
    if (source.file)
        return LoadGraphFrom(source, ReadSource(source, in), pRequired);
    const std::optional<double> p = OptionalProbability(source.p);
    LoadedGraph loaded{{}, true};
    const std::string fo = source.fo.value_or("");
    if (pRequired && !p && !fo.empty())
        throw AppError("--p is required with --fo");
    loaded.graph = ReadGraphTexts(*source.kao, fo, source.p.value_or("0.5"), '.');
    loaded.reliabilitiesGiven = p || fo.empty();
    return loaded;
}

LoadedGraph LoadGraphFrom(const NetworkSource& source, const SourceContent& read, bool pRequired)
{
    const std::optional<double> p = OptionalProbability(source.p);
    LoadedGraph loaded{{}, true};
    if (read.format != FileFormat::Text) {
        // Reliabilities are needed only where asked: a placeholder keeps the others readable.
        const bool given = p || source.pAttribute;
        if (!given && pRequired)
            throw AppError("no reliability: give --p or --p-attribute");
        const NamedNetwork named = ReadGraphFile(read.bytes, read.format, read.name,
                                                 given ? p : std::optional(0.5), source.pAttribute);
        loaded.graph = FactoringGraph(named.network);
        loaded.reliabilitiesGiven = given;
        return loaded;
    }
    bool placeholders = false;
    loaded.graph = ReadNetworkText(read.bytes, p, pRequired, &placeholders);
    loaded.reliabilitiesGiven = !placeholders;
    return loaded;
}

NamedNetwork LoadNamedNetwork(const NetworkSource& source, std::istream& in)
{
    if (source.file)
        return LoadNamedNetworkFrom(source, ReadSource(source, in));
    if (source.pAttribute)
        throw AppError("--p-attribute needs a graph file (--file)");
    RequireOneSource(source);
    const Graph g = LoadGraph(source, true, in).graph;
    const GraphFault fault = FindGraphFault(g);
    if (fault.kind != GraphFault::Kind::None)
        throw AppError("the network is not well formed: " + fault.reason);
    return ChosenPart(source, Numbered(NetworkFromGraph(g), "network"));
}

NamedNetwork LoadNamedNetworkFrom(const NetworkSource& source, const SourceContent& read)
{
    if (read.format != FileFormat::Text)
        return ChosenPart(source, ReadGraphFile(read.bytes, read.format, read.name,
                                                OptionalProbability(source.p), source.pAttribute));
    if (source.pAttribute)
        throw AppError("--p-attribute applies to GML, GraphML and Pajek files");
    return ChosenPart(source, Numbered(ReadNetworkLinks(read.bytes, OptionalProbability(source.p)),
                                       *source.file == "-"
                                           ? "network"
                                           : std::filesystem::path(*source.file).stem().string()));
}

Graph FactoringGraph(const Network& net)
{
    const std::string refusal =
        "the factoring engine takes simple networks of at most 65535 "
        "sites and 32767 links; ";
    const std::string advice = ": --engine auto takes it";
    if (net.vertexCount > 65535)
        throw AppError(refusal + "this one has " + std::to_string(net.vertexCount) + " sites" +
                       advice);
    if (2 * net.links.size() > MaxFoEntries)
        throw AppError(refusal + "this one has " + std::to_string(net.links.size()) + " links" +
                       advice);
    std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const Link& link : net.links)
        if (!pairs.insert(std::minmax(link.u, link.v)).second)
            throw AppError(refusal + "this one has parallel links" + advice);
    return GraphOfNetwork(net);
}

Graph WithoutFailedEdges(const Graph& g)
{
    Graph kept;
    kept.KAO.push_back(0);
    for (std::size_t x = 1; x < g.KAO.size(); ++x) {
        for (std::size_t k = g.KAO[x - 1]; k < g.KAO[x]; ++k)
            if (g.P[k] != 0) {
                kept.FO.push_back(g.FO[k]);
                kept.P.push_back(g.P[k]);
            }
        kept.KAO.push_back(static_cast<std::uint16_t>(kept.FO.size()));
    }
    return kept;
}
