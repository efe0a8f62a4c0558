// Text-to-number conversions with the accepted forms and messages that the user sees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Decimal text to a signed 32-bit integer: leading blanks, an optional sign, then digits
// up to the end. Throws ConversionError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);

// Text to a 64-bit float: blanks around, optional sign, digits with at most one
// decimalSeparator, optional exponent. The other of '.' and ',' is refused.
// Throws ConversionError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text, char decimalSeparator);

// A token as error messages quote it: a NUL byte shows as \0, and a token of more than 60
// characters keeps its first and last 28 with an ellipsis between.
std::string QuotedToken(std::string_view text);

// text with its control characters but line breaks and tabs written as \xNN: what the
// user typed, echoed in a message, cannot move the cursor, ring the bell or set colours.
std::string WithoutControls(std::string_view text);

// value in decimal with its thousands grouped by commas: 1,999,990.
std::string GroupedDigits(std::uint64_t value);

// Shortest decimal text that reads back to the same double ('.' as separator).
std::string FloatToStr(double value);

// The same for scaled * 2^scale, which may lie far below the doubles' range: the shortest
// decimal (at most 17 digits) that reads back to scaled's 53 bits at that binary exponent;
// FloatToStr of the double where it is one (scale 0, or in the normal range).
std::string ScaledFloatToStr(double scaled, std::int64_t scale);
