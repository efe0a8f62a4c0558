/*
 * Reads a steady clock and writes durations as text, padding short numbers with a zero.
 */
#include "platform/Clock.h"

#include <chrono>

namespace {

std::string TwoDigits(std::int64_t value)
{
    std::string text = std::to_string(value);
    if (text.size() < 2)
        text.insert(text.begin(), '0');
    return text;
}

}  // namespace

std::int64_t MonotonicMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string FormatDuration(std::int64_t milliseconds, std::string_view separator, bool twoDigitHour)
{
    // A part second is dropped: 3725999 ms gives 3725 s, hence 1 hour, 62 % 60 = 2 minutes and 5
    // seconds. Hours run on past 24.
    const std::int64_t seconds = milliseconds < 0 ? 0 : milliseconds / 1000;
    const std::int64_t hours = seconds / 3600;
    std::string text = twoDigitHour ? TwoDigits(hours) : std::to_string(hours);
    text += separator;
    text += TwoDigits(seconds / 60 % 60);
    text += separator;
    text += TwoDigits(seconds % 60);
    return text;
}
