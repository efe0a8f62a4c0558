#include "platform/Conversions.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "platform/Errors.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

[[noreturn]] void ThrowNotInteger(std::string_view text)
{
    throw ConversionError("'" + QuotedToken(text) + "' is not a valid integer value");
}

[[noreturn]] void ThrowNotFloat(std::string_view text)
{
    throw ConversionError("'" + QuotedToken(text) + "' is not a valid floating point value");
}

}  // namespace

std::string QuotedToken(std::string_view text)
{
    constexpr std::size_t Longest = 60;
    constexpr std::size_t Kept = 28;  // characters kept at each end of a longer token
    const auto escaped = [](std::string_view part) {
        std::string out;
        for (char c : part) {
            if (c == '\0')
                out += "\\0";
            else
                out += c;
        }
        return out;
    };
    if (text.size() <= Longest)
        return escaped(text);
    return escaped(text.substr(0, Kept)) + "\u2026" + escaped(text.substr(text.size() - Kept));
}

std::string WithoutControls(std::string_view text)
{
    constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) {
            out += "\\x";
            out += Hex[byte >> 4];
            out += Hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string GroupedDigits(std::uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0)
            grouped += ',';
        grouped += digits[k];
    }
    return grouped;
}

std::int32_t StrToInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        ThrowNotInteger(text);
    // The magnitude of INT32_MIN; anything above it cannot fit either sign.
    constexpr std::int64_t limit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            ThrowNotInteger(text);
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit)
            ThrowNotInteger(text);
    }
    if (!negative && magnitude == limit)
        ThrowNotInteger(text);
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

double StrToFloat(std::string_view text, char decimalSeparator)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;

    // Rebuild the number with a point, so that the locale-independent from_chars reads it.
    std::string normal;
    std::size_t i = begin;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            normal += '-';
        ++i;
    }
    std::size_t digits = 0;
    bool separatorSeen = false;
    for (; i < end; ++i) {
        if (IsDigit(text[i])) {
            normal += text[i];
            ++digits;
        } else if (text[i] == decimalSeparator && !separatorSeen) {
            separatorSeen = true;
            normal += '.';
        } else {
            break;
        }
    }
    if (digits == 0)
        ThrowNotFloat(text);
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) {
            normal += text[i];
            ++i;
        }
        std::size_t exponentDigits = 0;
        for (; i < end && IsDigit(text[i]); ++i) {
            normal += text[i];
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            ThrowNotFloat(text);
    }
    if (i != end)
        ThrowNotFloat(text);

    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value unset; strtod in the C locale tells underflow (a
        // tiny value or zero, which we accept) from overflow (infinity, which we refuse).
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
        const double near = strtod_l(normal.c_str(), nullptr, cLocale);
        if (std::isinf(near))
            ThrowNotFloat(text);
        return near;
    }
    if (ec != std::errc() || ptr != normal.data() + normal.size())
        ThrowNotFloat(text);
    return value;
}

std::string FloatToStr(double value)
{
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, ec == std::errc() ? ptr : buffer);
}
