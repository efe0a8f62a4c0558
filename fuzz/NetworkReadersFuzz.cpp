// The network file readers: any text gives a network or an error that names the fault. The
// first byte picks the reader (our text form and edge lists, or GML, GraphML or Pajek
// through igraph) and whether reliabilities come from --p or an edge attribute "p". Text is
// read as a tree decomposition (.td) too: one that reads and is one of a cycle on its
// vertices gives an elimination order no wider than itself.
#include <optional>
#include <sstream>
#include <string>

#include "FuzzInput.h"
#include "exact/TreeDecomposition.h"
#include "exact/TreeEngine.h"
#include "io/GraphFiles.h"
#include "io/NetworkFile.h"
#include "platform/Errors.h"

namespace {

// Every link between two of the network's sites, with a probability.
bool WellFormed(const Network& net)
{
    for (const Link& link : net.links)
        if (!(link.u < net.vertexCount && link.v < net.vertexCount && link.p >= 0 && link.p <= 1))
            return false;
    return true;
}

// Names are UTF-8 text without control characters, whatever bytes the file held.
bool CleanText(const std::string& name)
{
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

void ReadDecomposition(const std::string& content)
{
    std::istringstream in(content);
    try {
        const TreeDecomposition td = ReadTreeDecomposition(in);
        if (td.vertices > 1000)
            return;
        Network cycle;
        cycle.vertexCount = td.vertices;
        for (std::uint32_t x = 0; x + 1 < td.vertices; ++x)
            cycle.links.push_back(MakeLink(x, x + 1, 0.9));
        if (td.vertices > 2)
            cycle.links.push_back(MakeLink(td.vertices - 1, 0, 0.9));
        if (!DecompositionFault(cycle, td).empty())
            return;
        const EliminationPlan plan = EliminationFromOrder(cycle, OrderOfDecomposition(td));
        FUZZ_REQUIRE(plan.width <= TreeWidth(td));
        if (TreeRefusal(cycle, plan).empty())
            FUZZ_REQUIRE(TreeReliability(cycle, plan, {}).exact);
    } catch (const AppError& error) {
        FUZZ_REQUIRE(std::string(error.what()).size() > 0);
    }
}

void ReadText(const std::string& content, std::uint8_t mode, std::optional<double> p)
{
    try {
        const Graph g = ReadNetworkText(content, p, mode % 2 == 0);
        FUZZ_REQUIRE(g.P.size() == g.FO.size());
    } catch (const AppError& error) {
        FUZZ_REQUIRE(std::string(error.what()).size() > 0);
    }
    try {
        FUZZ_REQUIRE(WellFormed(ReadNetworkLinks(content, p)));
    } catch (const AppError& error) {
        FUZZ_REQUIRE(std::string(error.what()).size() > 0);
    }
    ReadDecomposition(content);
}

void ReadGraph(const std::string& content, FileFormat format, std::uint8_t mode,
               std::optional<double> p)
{
    const std::optional<std::string> attribute =
        mode % 2 == 0 ? std::optional<std::string>("p") : std::nullopt;
    try {
        const NamedNetwork named = ReadGraphFile(content, format, "fuzz", p, attribute);
        FUZZ_REQUIRE(WellFormed(named.network));
        FUZZ_REQUIRE(named.names.size() == named.network.vertexCount);
        for (const std::string& name : named.names)
            FUZZ_REQUIRE(CleanText(name));
        for (const Link& link : named.network.links)
            FUZZ_REQUIRE(link.u != link.v);
    } catch (const AppError& error) {
        FUZZ_REQUIRE(std::string(error.what()).size() > 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t mode = input.Byte();
    const std::optional<double> p =
        mode % 3 == 0 ? std::nullopt : std::optional(input.Probability());
    const std::string content(input.Rest());
    switch ((mode >> 4) % 4) {
    case 1:
        ReadGraph(content, FileFormat::Gml, mode, p);
        break;
    case 2:
        ReadGraph(content, FileFormat::GraphMl, mode, p);
        break;
    case 3:
        ReadGraph(content, FileFormat::Pajek, mode, p);
        break;
    default:
        ReadText(content, mode, p);
    }
    return 0;
}
