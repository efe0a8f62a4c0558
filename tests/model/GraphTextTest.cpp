/*
 * Tests the way from text to graph and back. ParseIntList turns a comma list into 16-bit numbers,
 * ReadGraphTexts builds a Graph from two such lists and one reliability, and ShowGraphTexts writes
 * the two lists out again. The single reliability is given to every FO entry, so P gets the length
 * of FO. Bad text ends in a ConversionError that quotes the offending token.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "model/GraphText.h"
#include "platform/Errors.h"
#include "support/SampleGraphs.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

struct ListCase {
    const char* text;
    massiv expected;
};

TEST(ParseIntList, ReadsTokensModulo65536)
{
    // A token is read as a signed 32-bit number and then reduced: -1 becomes 65535, 65536 becomes
    // 0, and 2147483647 = 32767 * 65536 + 65535 leaves 65535.
    const ListCase cases[] = {
        {"", {}},
        {"0", {0}},
        {"0,2,3,4,8,10", {0, 2, 3, 4, 8, 10}},
        {"1, 2,  3", {1, 2, 3}},  // blanks before a number are fine
        {"-1,65535,65536,65537", {65535, 65535, 0, 1}},
        {"2147483647,-2147483648", {65535, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseIntList(c.text), c.expected);
    }
}

TEST(ParseIntList, NamesTheFirstBadToken)
{
    // A comma at either end, or a doubled one, makes an empty token, which is refused although a
    // wholly empty text is an empty list. A blank may precede a number but not follow it, so "1 "
    // fails and is quoted with its blank.
    const std::pair<const char*, const char*> cases[] = {
        {",1", "''"},     {"1,", "''"},     {"1,,2", "''"},
        {"1 ,2", "'1 '"}, {"1,x,y", "'x'"}, {"1,2147483648", "'2147483648'"},
        {"0x1", "'0x1'"},
    };
    for (const auto& [text, token] : cases) {
        SCOPED_TRACE(text);
        EXPECT_THAT([&] { ParseIntList(text); },
                    ThrowsMessage<ConversionError>(
                        StrEq(std::string(token) + " is not a valid integer value")));
    }
}

TEST(ParseIntList, ReadsAMegabyteInOnePass)
{
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += std::to_string(i % 1000) + ",";
    // The loop ends on a comma, so a last number is needed; without it the text would end in an
    // empty token and be refused.
    text += "7";
    const massiv list = ParseIntList(text);
    ASSERT_EQ(list.size(), 200001u);
    // Index 1999 holds 1999 % 1000 = 999, which shows that no entry was lost or doubled on the way
    // there.
    EXPECT_EQ(list[1999], 999);
    EXPECT_EQ(list.back(), 7);
}

TEST(ReadGraphTexts, BuildsTheInitialNetwork)
{
    // The last argument is the decimal separator of the reliability alone; list entries are
    // separated by commas in both calls.
    EXPECT_EQ(ReadGraphTexts("0,2,3,4,8,10", "4,5,4,4,1,2,3,5,1,4", "0,9", ','),
              InitialNetwork(0.9));
    EXPECT_EQ(ReadGraphTexts("0,2,3,4,8,10", "4,5,4,4,1,2,3,5,1,4", "0.9", '.'),
              InitialNetwork(0.9));
}

TEST(ReadGraphTexts, EmptyFoLeavesTheReliabilityUnread)
{
    // With no FO entry there is nothing to give a reliability to, so the invalid third text raises
    // no error.
    const Graph g = ReadGraphTexts("0", "", "not a number", ',');
    EXPECT_EQ(g.KAO, massiv{0});
    EXPECT_TRUE(g.FO.empty());
    EXPECT_TRUE(g.P.empty());
    EXPECT_TRUE(ReadGraphTexts("", "", "", '.').KAO.empty());
}

TEST(ReadGraphTexts, ConvertsKaoThenFoThenReliability)
{
    // Returns the text of the error, which tells which of several bad inputs was converted first.
    const auto message = [](const char* kao, const char* fo, const char* p) {
        try {
            ReadGraphTexts(kao, fo, p, '.');
        } catch (const ConversionError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message("0,a", "b", "c"), "'a' is not a valid integer value");
    EXPECT_EQ(message("0,1", "b", "c"), "'b' is not a valid integer value");
    EXPECT_EQ(message("0,1", "1", "0,9"), "'0,9' is not a valid floating point value");
}

TEST(ReadGraphTexts, AnyTextGivesAGraphOrTheConversionError)
{
    std::mt19937 rng(3);
    // The comma stands in here three times so that random texts split into several tokens more
    // often.
    const std::string alphabet = "0123456789,,, -+.e\t$xX";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    const auto text = [&] {
        std::string t;
        for (int i = length(rng); i > 0; --i)
            t += alphabet[pick(rng)];
        return t;
    };
    int graphs = 0;
    for (int trial = 0; trial < 5000; ++trial) {
        const std::string kao = text(), fo = text(), p = text();
        try {
            const Graph g = ReadGraphTexts(kao, fo, p, trial % 2 ? '.' : ',');
            EXPECT_EQ(g.P.size(), g.FO.size());
            ++graphs;
        } catch (const ConversionError& e) {
            EXPECT_THAT(e.what(),
                        testing::AnyOf(testing::EndsWith(" is not a valid integer value"),
                                       testing::EndsWith(" is not a valid floating point value")));
        }
    }
    // Without a single graph built, the size comparison above would never have run and the test
    // would prove only half of its name.
    EXPECT_GT(graphs, 0);
}

TEST(ShowGraphTexts, JoinsTheListsWithCommas)
{
    const GraphTexts texts = ShowGraphTexts(InitialNetwork());
    EXPECT_EQ(texts.kao, "0,2,3,4,8,10");
    EXPECT_EQ(texts.fo, "4,5,4,4,1,2,3,5,1,4");
    const GraphTexts edge = ShowGraphTexts(Graph{{0, 1, 2}, {2, 1}, {0.5, 0.5}});
    EXPECT_EQ(edge.kao, "0,1,2");
    EXPECT_EQ(edge.fo, "2,1");
    // Offsets are written as unsigned numbers: 65535 does not come out as -1, although
    // ParseIntList reads both as the same value.
    EXPECT_EQ(ShowGraphTexts(Graph{{65535}, {}, {}}).kao, "65535");
}

TEST(ShowGraphTexts, ReadsBackToTheSameLists)
{
    const Graph g = CompleteGraph(7, 0.5);
    const GraphTexts texts = ShowGraphTexts(g);
    // The texts carry no reliabilities, so 0.5 is supplied again; the whole graph can be compared
    // because all its edges share that value.
    EXPECT_EQ(ReadGraphTexts(texts.kao, texts.fo, "0.5", '.'), g);
}

}  // namespace
