/*
 * Checks that GML, GraphML and Pajek files become a network with site names, links and notes on
 * what was changed. Data loads a sample file as text and ReadGraphFile parses it, taking
 * reliabilities from a given value or a named edge attribute. Further tests cover the error
 * messages, the choice of format and the cut down to the largest connected part. Sites are
 * numbered from 0, and a site's number is also its index in the list of names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "io/GraphFiles.h"
#include "platform/Errors.h"

namespace {

std::string Data(const std::string& name)
{
    // Binary mode keeps the line ends as stored. A file that cannot be opened yields an empty
    // string, so a wrong data path shows up as a failed expectation in the calling test.
    std::ifstream file(std::string(NETREL_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct ReadCase {
    const char* file;
    FileFormat format;
    std::optional<double> p;
    std::optional<std::string> attribute;
    std::vector<std::string> names;
    std::size_t links;  // after dropping loops
    // Compared exactly, so the cases write 1 - 0.9, which as a double differs slightly from 0.1.
    double northEastQ;  // the first link's failure probability
    std::vector<std::string> notes;
};

// Two parallel links fail together only if both fail, hence the product: 0.1 and 0.1 give 0.01.
const std::string Repeat = "1 parallel link, folded with the link it repeats (q = q1 * q2)";

TEST(ReadGraphFile, ReadsEachFormatWithNamesAndNotes)
{
    // Each case supplies either a common reliability or an attribute name. The GML sample also has
    // a site without links, which must keep its name and its place in the vertex count.
    const ReadCase cases[] = {
        {"sites.gml",
         FileFormat::Gml,
         std::nullopt,
         "p",
         {"North", "East", "South", "West", "Lonely"},
         5,
         1 - 0.9,
         {Repeat, "1 loop dropped"}},
        {"sites.graphml",
         FileFormat::GraphMl,
         std::nullopt,
         "p",
         {"North", "East", "South", "West"},
         5,
         1 - 0.9,
         {Repeat}},
        {"sites.net",
         FileFormat::Pajek,
         0.9,
         std::nullopt,
         {"North", "East", "South", "West"},
         5,
         1 - 0.9,
         {Repeat}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.file);
        const NamedNetwork named = ReadGraphFile(Data(c.file), c.format, c.file, c.p, c.attribute);
        EXPECT_EQ(named.names, c.names);
        EXPECT_EQ(named.network.vertexCount, c.names.size());
        // Stops the test on a wrong count, because links 0 and 4 are indexed below.
        ASSERT_EQ(named.network.links.size(), c.links);
        EXPECT_EQ(named.network.links[0].u, 0u);
        EXPECT_EQ(named.network.links[0].v, 1u);
        EXPECT_EQ(named.network.links[0].q, c.northEastQ);
        EXPECT_EQ(named.network.links[4].u, 0u);  // the repeat stays, for the engines to fold
        EXPECT_EQ(named.network.links[4].v, 1u);
        EXPECT_EQ(named.notes, c.notes);
        EXPECT_EQ(named.title, "sites");
    }
}

TEST(ReadGraphFile, RefusesWhatItCannotUse)
{
    const struct {
        const char* file;
        FileFormat format;
        std::optional<double> p;
        std::optional<std::string> attribute;
        const char* message;
    } cases[] = {
        {"broken.gml", FileFormat::Gml, 0.9, std::nullopt,
         "broken.gml: Parse error in GML file, line 4 (syntax error, unexpected end of file, "
         "expecting string or number or [)"},
        {"sites.gml", FileFormat::Gml, std::nullopt, "cost", "sites.gml: no edge attribute 'cost'"},
        {"sites.net", FileFormat::Pajek, std::nullopt, std::nullopt,
         "no reliability: give --p or --p-attribute"},
        {"sites.gml", FileFormat::GraphMl, 0.9, std::nullopt, nullptr},  // igraph's own words
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.message != nullptr)
            EXPECT_THAT([&] { ReadGraphFile(Data(c.file), c.format, c.file, c.p, c.attribute); },
                        testing::ThrowsMessage<AppError>(testing::StrEq(c.message)));
        else
            EXPECT_THAT([&] { ReadGraphFile(Data(c.file), c.format, c.file, c.p, c.attribute); },
                        testing::ThrowsMessage<AppError>(testing::StartsWith("sites.gml: ")));
    }
}

TEST(FormatOf, ChoosesByOptionOrExtension)
{
    EXPECT_EQ(FormatOf("a/b.GML", std::nullopt), FileFormat::Gml);
    EXPECT_EQ(FormatOf("b.graphml", std::nullopt), FileFormat::GraphMl);
    EXPECT_EQ(FormatOf("b.net", std::nullopt), FileFormat::Pajek);
    EXPECT_EQ(FormatOf("b.txt", std::nullopt), FileFormat::Text);
    // A format given as an option wins over the extension, while an unknown option is an error and
    // not a fallback to text.
    EXPECT_EQ(FormatOf("b.txt", "gml"), FileFormat::Gml);
    EXPECT_EQ(FormatOf("b.gml", "text"), FileFormat::Text);
    EXPECT_THROW(FormatOf("b", "dot"), AppError);
}

TEST(LargestPart, KeepsTheLargestPartAndSaysSo)
{
    NamedNetwork named;
    named.network.vertexCount = 5;
    // The links form the parts 0-1 and 2-3-4. Site 3 is mentioned before site 2, yet the names
    // must come out in their original order.
    named.network.links = {MakeLink(0, 1, 0.9), MakeLink(3, 4, 0.9), MakeLink(4, 2, 0.5)};
    named.names = {"a", "b", "c", "d", "e"};
    const NamedNetwork largest = LargestPart(named);
    EXPECT_EQ(largest.names, (std::vector<std::string>{"c", "d", "e"}));
    ASSERT_EQ(largest.network.links.size(), 2u);
    EXPECT_EQ(largest.notes.back(), "the network has 2 parts; analysing the largest, 3 of 5 sites");
}

}  // namespace
