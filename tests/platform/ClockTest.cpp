/*
 * Tests that FormatDuration shows milliseconds as hours, minutes and seconds, and that
 * MonotonicMilliseconds does not run backwards between two calls.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace {

struct DurationCase {
    std::int64_t milliseconds;
    const char* separator;
    bool twoDigitHour;
    const char* expected;
};

TEST(FormatDuration, ShowsWholeSecondsAsHoursMinutesSeconds)
{
    // Fractions of a second are dropped, not rounded: 61'500 ms shows as 1 minute 1 second. Hours
    // run on past 24, and a negative duration shows as zero.
    const DurationCase cases[] = {
        {0, ":", true, "00:00:00"},
        {999, ":", true, "00:00:00"},
        {3'000, ":", true, "00:00:03"},
        {3'000, ":", false, "0:00:03"},
        {61'500, ".", true, "00.01.01"},
        {3'600'000, ":", false, "1:00:00"},
        {36'000'000 + 59'999, ":", true, "10:00:59"},
        {90'000'000, ":", true, "25:00:00"},
        {-5, ":", true, "00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        EXPECT_EQ(FormatDuration(c.milliseconds, c.separator, c.twoDigitHour), c.expected);
    }
}

TEST(MonotonicMilliseconds, NeverGoesBack)
{
    const std::int64_t first = MonotonicMilliseconds();
    EXPECT_GE(MonotonicMilliseconds(), first);
}

}  // namespace
