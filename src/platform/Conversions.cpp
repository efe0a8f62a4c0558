#include "platform/Conversions.h"

#include <locale.h>

#include <algorithm>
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

namespace {

__extension__ typedef unsigned __int128 Wide;  // GCC's and Clang's 128-bit integer

// A positive number mantissa * 2^exponent, the mantissa's top bit set.
struct BigFloat {
    Wide mantissa;
    std::int64_t exponent;
};

// The top 128 bits of a * b (each below 2^128) and the shift they stand for.
BigFloat TimesTruncated(const BigFloat& a, const BigFloat& b)
{
    constexpr Wide Low = ~std::uint64_t{0};
    const Wide a1 = a.mantissa >> 64, a0 = a.mantissa & Low;
    const Wide b1 = b.mantissa >> 64, b0 = b.mantissa & Low;
    const Wide low = a0 * b0;
    const Wide mid1 = a1 * b0;
    const Wide mid2 = a0 * b1;
    const Wide mid = (low >> 64) + (mid1 & Low) + (mid2 & Low);
    Wide high = a1 * b1 + (mid1 >> 64) + (mid2 >> 64) + (mid >> 64);
    const Wide below = (mid << 64) | (low & Low);  // the 128 bits under high
    std::int64_t exponent = a.exponent + b.exponent + 128;
    if ((high >> 127) == 0) {  // both at least 2^127: the product lies in [2^254, 2^256)
        high = (high << 1) | (below >> 127);
        --exponent;
    }
    return {high, exponent};
}

// 5^n, to 2^-120 relative: each product keeps 128 bits of at most 2^7 products.
BigFloat PowerOfFive(std::uint64_t n)
{
    BigFloat result{Wide{1} << 127, -127};
    BigFloat square{Wide{5} << 125, -125};
    for (; n > 0; n >>= 1) {
        if (n & 1)
            result = TimesTruncated(result, square);
        square = TimesTruncated(square, square);
    }
    return result;
}

// m * 2^e * 10^s rounded down, for s >= 0 and a result below 2^127, to a few units.
Wide ScaledDecimal(std::uint64_t m, std::int64_t e, std::int64_t s)
{
    const BigFloat five = PowerOfFive(static_cast<std::uint64_t>(s));
    int zeros = 0;
    while (((m << zeros) >> 63) == 0)
        ++zeros;
    const BigFloat product = TimesTruncated(five, {Wide{m << zeros} << 64, e - zeros - 64});
    const std::int64_t shift = product.exponent + s;  // the 2^s of 10^s
    if (shift >= 0)
        return product.mantissa << shift;  // not reached for the magnitudes taken here
    return shift <= -128 ? 0 : product.mantissa >> -shift;
}

std::string DecimalDigits(Wide value)
{
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value > 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace

std::string ScaledFloatToStr(double scaled, std::int64_t scale)
{
    int e = 0;
    const double fraction = std::frexp(scaled, &e);
    if (scale == 0 || scaled <= 0 || !std::isfinite(scaled) || e + scale >= -1021)
        return FloatToStr(
            std::ldexp(scaled, static_cast<int>(std::clamp<std::int64_t>(scale, -2200, 2200))));
    // scaled * 2^scale = m * 2^exponent, m of 53 bits, far below the doubles' range.
    const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const std::int64_t exponent = e + scale - 53;
    // 10^s takes it to 36 digits or so: log10 of it to well within one.
    const long double log10 = static_cast<long double>(exponent) * 0.30102999566398119521L +
                              std::log10(static_cast<long double>(m));
    const auto s = static_cast<std::int64_t>(36 - std::ceil(log10));
    const Wide digits = ScaledDecimal(m, exponent, s);
    // The decimals that read back to m lie strictly between the halfway points to its
    // neighbours; the one below 2^52 is half as far.
    const Wide low = m == std::uint64_t{1} << 52 ? ScaledDecimal(4 * m - 1, exponent - 2, s)
                                                 : ScaledDecimal(2 * m - 1, exponent - 1, s);
    const Wide high = ScaledDecimal(2 * m + 1, exponent - 1, s);
    const auto length = static_cast<std::int64_t>(DecimalDigits(digits).size());
    std::int64_t power = length - 1 - s;  // of the leading digit
    std::string kept;
    for (std::int64_t n = 1; n <= 17; ++n) {
        Wide unit = 1;
        for (std::int64_t i = n; i < length; ++i)
            unit *= 10;
        const Wide rounded = (digits + unit / 2) / unit;
        kept = DecimalDigits(rounded);
        if ((rounded * unit > low && rounded * unit < high) || n == 17) {
            if (static_cast<std::int64_t>(kept.size()) > n)  // rounded up to 10^n
                ++power;
            break;
        }
    }
    while (kept.size() > 1 && kept.back() == '0')
        kept.pop_back();
    if (kept.size() > 1)
        kept.insert(1, 1, '.');
    return kept + "e" + std::to_string(power);
}
