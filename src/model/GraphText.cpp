#include "model/GraphText.h"

#include "platform/Conversions.h"

massiv ParseIntList(std::string_view text)
{
    massiv list;
    if (text.empty())
        return list;
    // Every comma ends a token, and so does the end of the text: c commas give c+1
    // entries, and an empty token anywhere fails its conversion.
    std::size_t tokenStart = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ',') {
            const std::int32_t value = StrToInt(text.substr(tokenStart, i - tokenStart));
            list.push_back(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value)));
            tokenStart = i + 1;
        }
    }
    return list;
}

Graph ReadGraphTexts(std::string_view kaoText, std::string_view foText, std::string_view pText,
                     char decimalSeparator)
{
    Graph g;
    g.KAO = ParseIntList(kaoText);
    if (foText.empty())
        return g;
    g.FO = ParseIntList(foText);
    // Every entry gets the same value, so one conversion stands for all of them.
    const double p = StrToFloat(pText, decimalSeparator);
    g.P.assign(g.FO.size(), p);
    return g;
}

std::string JoinIntList(const massiv& list)
{
    std::string text;
    text.reserve(list.size() * 6);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(list[i]);
    }
    return text;
}

GraphTexts ShowGraphTexts(const Graph& g)
{
    return GraphTexts{JoinIntList(g.KAO), JoinIntList(g.FO)};
}
