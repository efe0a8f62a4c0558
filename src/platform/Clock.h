// The clock that times a calculation, and how an elapsed time is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Milliseconds on a monotonic clock: differences never go negative, whatever happens
// to the time of day (midnight, a clock change).
std::int64_t MonotonicMilliseconds();

// The whole seconds of a duration as hours, minutes and seconds joined by separator;
// minutes and seconds always take two digits, the hour two only when twoDigitHour.
std::string FormatDuration(std::int64_t milliseconds, std::string_view separator,
                           bool twoDigitHour);
