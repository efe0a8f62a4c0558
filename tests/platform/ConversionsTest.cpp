/*
 * Tests the conversions between numbers and text. StrToInt and StrToFloat are driven by tables in
 * which a missing value stands for a ConversionError quoting the whole text. FloatToStr is checked
 * by reading its output back through StrToFloat, so the two must agree on the decimal point and on
 * enough digits. ScaledFloatToStr writes scaled * 2^scale, also where that product is too small
 * for a double.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

struct IntCase {
    const char* text;
    std::optional<std::int32_t> value;  // nullopt: refused
};

TEST(StrToInt, AcceptsPlainDecimalsOnly)
{
    // Blanks are accepted in front but not behind. The negative range reaches one further than the
    // positive one, so -2147483648 is read while 2147483648 is refused.
    const IntCase cases[] = {
        // accepted forms
        {"0", 0},
        {"42", 42},
        {"+7", 7},
        {"-1", -1},
        {"  12", 12},
        {"\t5", 5},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        // signed 32-bit range
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        // empty, blanks and stray characters
        {"", std::nullopt},
        {" ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"12 ", std::nullopt},
        {"1 2", std::nullopt},
        {"1.0", std::nullopt},
        {"a", std::nullopt},
        {"+-1", std::nullopt},
        {"1e3", std::nullopt},
        // no hexadecimal forms
        {"0x10", std::nullopt},
        {"$10", std::nullopt},
        {"x10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        if (c.value) {
            EXPECT_EQ(StrToInt(c.text), *c.value);
        } else {
            // The error quotes the text unchanged, so a refused "12 " keeps its trailing blank
            // between the quotes.
            EXPECT_THAT([&] { StrToInt(c.text); },
                        testing::ThrowsMessage<ConversionError>(testing::StrEq(
                            std::string("'") + c.text + "' is not a valid integer value")));
        }
    }
}

// The separator is the one decimal mark accepted for the row: 0.9 is refused under a comma and 0,9
// under a point.
struct FloatCase {
    const char* text;
    char separator;
    std::optional<double> value;
};

TEST(StrToFloat, FollowsTheNumberGrammarWithTheGivenSeparator)
{
    // Unlike StrToInt, blanks may stand on both sides. Digits may be missing before or after the
    // separator, but not on both sides, and an exponent mark needs digits behind it. A value too
    // large is refused, whereas one too small reads as zero.
    const FloatCase cases[] = {
        // decimal comma
        {"0,9", ',', 0.9},
        {" 0,5 ", ',', 0.5},
        {"-1,25", ',', -1.25},
        {"+3", ',', 3.0},
        {",5", ',', 0.5},
        {"5,", ',', 5.0},
        {"1,5e2", ',', 150.0},
        {"1E-2", ',', 0.01},
        {"0,9", '.', std::nullopt},
        {"0.9", ',', std::nullopt},
        // decimal point
        {"0.9", '.', 0.9},
        {"\t1e+3\t", '.', 1000.0},
        {"2.5E-1", '.', 0.25},
        // refused
        {"", '.', std::nullopt},
        {"  ", '.', std::nullopt},
        {".", '.', std::nullopt},
        {"1..2", '.', std::nullopt},
        {"1.2.3", '.', std::nullopt},
        {"1e", '.', std::nullopt},
        {"1e+", '.', std::nullopt},
        {"e5", '.', std::nullopt},
        {"nan", '.', std::nullopt},
        {"inf", '.', std::nullopt},
        {"0x1p3", '.', std::nullopt},
        {"1 000", '.', std::nullopt},
        {"--1", '.', std::nullopt},
        {"1e400", '.', std::nullopt},
        // too small to hold reads as zero
        {"1e-400", '.', 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' with '" + c.separator + "'");
        if (c.value) {
            // The comparison is exact on purpose: the text must give the same double as the
            // literal in the table, with no tolerance for a last-bit error.
            EXPECT_EQ(StrToFloat(c.text, c.separator), *c.value);
        } else {
            EXPECT_THAT([&] { StrToFloat(c.text, c.separator); },
                        testing::ThrowsMessage<ConversionError>(testing::StrEq(
                            std::string("'") + c.text + "' is not a valid floating point value")));
        }
    }
}

TEST(StrToFloat, ReadsTheNearestDouble)
{
    // In doubles 0.1 + 0.2 is not 0.3, and only a text of 17 digits names that sum. 4.9e-324 must
    // round to the smallest subnormal, the double next above 0.
    EXPECT_EQ(StrToFloat("0,1", ','), 0.1);
    EXPECT_EQ(StrToFloat("0.30000000000000004", '.'), 0.1 + 0.2);
    EXPECT_EQ(StrToFloat("4.9e-324", '.'), std::nextafter(0.0, 1.0));
}

TEST(FloatToStr, RoundTrips)
{
    // The fraction 54/55 has no finite decimal form, so its text must carry enough digits to lead
    // back to the same double.
    for (const double value : {0.9, 54.0 / 55.0, 1e-300, 0.0, 1.0})
        EXPECT_EQ(StrToFloat(FloatToStr(value), '.'), value);
}

// The expected decimals are the shortest that lie strictly between the value's halfway
// points to its 53-bit neighbours, found by exact rational arithmetic.
TEST(ScaledFloatToStr, WritesTheShortestDecimalFarBelowTheDoublesRange)
{
    // For example, 0.75 with scale -1100 is 3 * 2^-1102, about 5.5e-332. The smallest positive
    // double is about 4.9e-324, so the digits cannot be taken from a double holding the product.
    const struct {
        double scaled;
        std::int64_t scale;
        const char* text;
    } cases[] = {
        {0.5, -2000, "4.3549049081086083e-603"},  // 2^-2001
        {0.5, -4998, "1.4159622522096346e-1505"},
        {0x1.fffffffffffffp-1, -1147, "5.2311235016751296e-346"},  // the widest mantissa
        {0x1.5555555555555p-1, -1022, "1.4833825723381342e-308"},  // 53 bits, not a subnormal's
        {0x1.b2f2c8f3c7a1dp-1, -999947, "7.728470337873432e-301015"},
        {0.75, -1100, "5.521613871767147e-332"},
        {0x1.2bfcfc0f923dfp-1, -1328, "1e-400"},  // just below 10^-400: rounds up to it
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScaledFloatToStr(c.scaled, c.scale), c.text) << c.scaled << " " << c.scale;
    // Within the doubles' normal range it is the double's own shortest text.
    for (const auto& [scaled, scale] : {std::pair{0.9, std::int64_t{0}},
                                        {0.5, std::int64_t{-1021}},
                                        {0.75, std::int64_t{-40}},
                                        {0.0, std::int64_t{-5000}}})
        EXPECT_EQ(ScaledFloatToStr(scaled, scale),
                  FloatToStr(std::ldexp(scaled, static_cast<int>(scale))));
}

}  // namespace
