#include "io/NetworkSource.h"

#include <fstream>
#include <istream>
#include <sstream>

#include "io/NetworkFile.h"
#include "model/GraphCheck.h"
#include "model/GraphText.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

std::optional<double> OptionalFloat(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return StrToFloat(*text, '.');
}

std::string ReadAll(std::istream& stream)
{
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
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
        return ReadAll(in);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw AppError("cannot read " + path);
    return ReadAll(file);
}

}  // namespace

LoadedGraph LoadGraph(const NetworkSource& source, bool pRequired, std::istream& in)
{
    RequireOneSource(source);
    const std::optional<double> p = OptionalFloat(source.p);
    LoadedGraph loaded{{}, true};
    if (source.file) {
        const std::string content = FileContent(*source.file, in);
        bool placeholders = false;
        loaded.graph = ReadNetworkText(content, p, pRequired, &placeholders);
        loaded.reliabilitiesGiven = !placeholders;
        return loaded;
    }
    const std::string fo = source.fo.value_or("");
    if (pRequired && !p && !fo.empty())
        throw AppError("--p is required with --fo");
    loaded.graph = ReadGraphTexts(*source.kao, fo, source.p.value_or("0.5"), '.');
    loaded.reliabilitiesGiven = p || fo.empty();
    return loaded;
}

Network LoadNetwork(const NetworkSource& source, std::istream& in)
{
    RequireOneSource(source);
    if (source.file)
        return ReadNetworkLinks(FileContent(*source.file, in), OptionalFloat(source.p));
    const Graph g = LoadGraph(source, true, in).graph;
    const GraphFault fault = FindGraphFault(g);
    if (fault.kind != GraphFault::Kind::None)
        throw AppError("the network is not well formed: " + fault.reason);
    return NetworkFromGraph(g);
}
