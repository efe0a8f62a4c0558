// The text form: three field texts give a Graph or the exact conversion error.
#include <string>

#include "FuzzInput.h"
#include "model/GraphText.h"
#include "platform/Errors.h"

// The first byte picks the decimal separator; the rest splits at its first two line feeds into
// KAO, FO and P. Later line feeds stay in the third text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const char separator = input.Byte() % 2 == 0 ? '.' : ',';
    const std::string_view text = input.Rest();
    const std::size_t first = text.find('\n');
    // Without a first line feed the second is missing too, so FO and P are empty. "1,2\n3" gives
    // KAO "1,2", FO "3" and an empty P.
    const std::size_t second = first == std::string_view::npos ? first : text.find('\n', first + 1);
    const std::string_view kao = text.substr(0, first);
    // With no second line feed the length is far too large, and substr cuts it at the end of the
    // text.
    const std::string_view fo = first == std::string_view::npos
                                    ? std::string_view()
                                    : text.substr(first + 1, second - first - 1);
    const std::string_view p =
        second == std::string_view::npos ? std::string_view() : text.substr(second + 1);
    try {
        const Graph g = ReadGraphTexts(kao, fo, p, separator);
        // What was read shows as lists that read back to the same numbers.
        const GraphTexts shown = ShowGraphTexts(g);
        FUZZ_REQUIRE(ParseIntList(shown.kao) == g.KAO);
        FUZZ_REQUIRE(ParseIntList(shown.fo) == g.FO);
        FUZZ_REQUIRE(g.P.size() == g.FO.size());
    } catch (const ConversionError& error) {
        const std::string message = error.what();
        FUZZ_REQUIRE(message.front() == '\'');
        FUZZ_REQUIRE(message.ends_with("is not a valid integer value") ||
                     message.ends_with("is not a valid floating point value"));
    }
    return 0;
}
