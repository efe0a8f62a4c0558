// The network file readers: any text gives a network or an error that names the fault.
#include <optional>
#include <string>

#include "FuzzInput.h"
#include "io/NetworkFile.h"
#include "platform/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t mode = input.Byte();
    const std::optional<double> p =
        mode % 3 == 0 ? std::nullopt : std::optional(input.Probability());
    const std::string content(input.Rest());
    try {
        const Graph g = ReadNetworkText(content, p, mode % 2 == 0);
        FUZZ_REQUIRE(g.P.size() == g.FO.size());
    } catch (const AppError& error) {
        FUZZ_REQUIRE(std::string(error.what()).size() > 0);
    }
    try {
        const Network net = ReadNetworkLinks(content, p);
        for (const Link& link : net.links)
            FUZZ_REQUIRE(link.u < net.vertexCount && link.v < net.vertexCount && link.p >= 0 &&
                         link.p <= 1);
    } catch (const AppError& error) {
        FUZZ_REQUIRE(std::string(error.what()).size() > 0);
    }
    return 0;
}
