// test_date.cpp: the Glk clock calls: conversions in both directions in UTC and in a fixed
// local zone, the shifted years 1902 to 1969, dates past 2038 and before 1901, simple times,
// normalisation, the error reports, and the user's TZ surviving UTC conversions.

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "tamblinglk.h"

namespace {

// Runs each test under a zone fixed by the test and gives the process its own TZ back after.
class DateTest : public testing::Test {
protected:
    void SetUp() override {
        const char *tz = getenv("TZ");
        if (tz) savedZone = tz;
        setZone("ABC-3"); // three hours east of UTC all year round
    }
    void TearDown() override {
        if (savedZone)
            setenv("TZ", savedZone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void setZone(const char *zone) {
        if (zone)
            setenv("TZ", zone, 1);
        else
            unsetenv("TZ");
        tzset();
    }

    std::optional<std::string> savedZone;
};

glkdate_t makeDate(int year, int month, int day, int hour, int minute, int second,
                   int microsec = 0) {
    glkdate_t d{};
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour;
    d.minute = minute;
    d.second = second;
    d.microsec = microsec;
    d.weekday = 0;
    return d;
}

glktimeval_t makeTime(int64_t seconds, int microsec = 0) {
    glktimeval_t t;
    t.high_sec = glsi32(seconds >> 32);
    t.low_sec = glui32(uint64_t(seconds));
    t.microsec = microsec;
    return t;
}

int64_t secondsOf(const glktimeval_t &t) {
    return int64_t((uint64_t(uint32_t(t.high_sec)) << 32) | t.low_sec);
}

std::string show(const glkdate_t &d) {
    char buf[96];
    snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d.%06d wd%d", d.year, d.month, d.day,
             d.hour, d.minute, d.second, d.microsec, d.weekday);
    return buf;
}

struct Moment {
    int year, month, day, weekday, hour, minute, second;
    int64_t seconds; // since 1970-01-01 00:00:00 UTC
};

// Across the shifted years, the 32-bit limits and well beyond them.
const Moment kMoments[] = {
    {1970, 1, 1, 4, 0, 0, 0, 0},
    {1969, 12, 31, 3, 0, 0, 0, -86400},            // 28-year shift
    {1969, 7, 20, 0, 20, 17, 40, -14182940},
    {1952, 1, 1, 2, 0, 0, 0, -568080000},          // first second of the 28-year shift
    {1951, 12, 31, 1, 23, 59, 59, -568080001},     // last second of the 84-year shift
    {1902, 1, 1, 3, 0, 0, 0, -2145916800},         // 84-year shift
    {1901, 12, 31, 2, 12, 0, 0, -2145960000},      // before the shifts
    {1901, 12, 13, 5, 20, 45, 52, -2147483648LL},
    {1850, 6, 1, 6, 0, 0, 0, -3773779200LL},
    {2000, 2, 29, 2, 23, 59, 59, 951868799},
    {2038, 1, 19, 2, 3, 14, 7, 2147483647},
    {2038, 1, 19, 2, 3, 14, 8, 2147483648LL},
    {2076, 7, 4, 6, 12, 0, 0, 3361089600LL},
    {2106, 2, 7, 0, 6, 28, 16, 4294967296LL},
    {2500, 1, 1, 5, 0, 0, 0, 16725225600LL},
};

void expectDate(const glkdate_t &d, const Moment &m, int microsec) {
    glkdate_t want = makeDate(m.year, m.month, m.day, m.hour, m.minute, m.second, microsec);
    want.weekday = m.weekday;
    EXPECT_EQ(show(d), show(want)) << "for " << m.seconds;
}

TEST_F(DateTest, TimeToDateUtc) {
    for (const Moment &m : kMoments) {
        glktimeval_t t = makeTime(m.seconds, 123456);
        glkdate_t d;
        glk_time_to_date_utc(&t, &d);
        expectDate(d, m, 123456);
    }
}

TEST_F(DateTest, DateToTimeUtc) {
    for (const Moment &m : kMoments) {
        glkdate_t d = makeDate(m.year, m.month, m.day, m.hour, m.minute, m.second, 250000);
        glktimeval_t t;
        glk_date_to_time_utc(&d, &t);
        EXPECT_EQ(secondsOf(t), m.seconds) << show(d);
        EXPECT_EQ(t.high_sec, m.seconds < 0 ? -1 : glsi32(m.seconds >> 32)) << show(d);
        EXPECT_EQ(t.microsec, 250000);
    }
}

// In the fixed zone local time is UTC plus three hours, in every year.
TEST_F(DateTest, LocalConversionsUseTheZone) {
    for (const Moment &m : kMoments) {
        glktimeval_t t = makeTime(m.seconds, 7), later = makeTime(m.seconds + 3 * 3600, 7);
        glkdate_t local, shifted;
        glk_time_to_date_local(&t, &local);
        glk_time_to_date_utc(&later, &shifted);
        EXPECT_EQ(show(local), show(shifted));

        glktimeval_t back;
        glk_date_to_time_local(&local, &back);
        EXPECT_EQ(secondsOf(back), m.seconds) << show(local);
        EXPECT_EQ(back.microsec, 7);
    }
}

// Daylight saving is left to the C library: summer and winter differ by an hour.
TEST_F(DateTest, LocalDaylightSaving) {
    setZone("EST5EDT,M3.2.0,M11.1.0");
    struct Case { glkdate_t date; int64_t seconds; } cases[] = {
        {makeDate(2076, 7, 4, 8, 0, 0), 3361089600LL},
        {makeDate(2076, 1, 4, 7, 0, 0), 3345364800LL},
        {makeDate(1960, 7, 4, 8, 0, 0), -299592000},
        {makeDate(1930, 1, 4, 7, 0, 0), -1262001600},
    };
    for (const Case &c : cases) {
        glkdate_t d = c.date;
        glktimeval_t t;
        glk_date_to_time_local(&d, &t);
        EXPECT_EQ(secondsOf(t), c.seconds) << show(d);
        glkdate_t round;
        glk_time_to_date_local(&t, &round);
        EXPECT_EQ(round.hour, d.hour) << show(round);
        EXPECT_EQ(round.day, d.day) << show(round);
    }
}

TEST_F(DateTest, MicrosecondsCarryIntoSeconds) {
    struct Case { int second, microsec; int64_t seconds; int rest; } cases[] = {
        {0, -1, -1, 999999},
        {0, -1000000, -1, 0},
        {0, -1000001, -2, 999999},
        {59, 1500000, 60, 500000},
        {0, 999999, 0, 999999},
        {0, 2000000, 2, 0},
    };
    for (const Case &c : cases) {
        glkdate_t d = makeDate(1970, 1, 1, 0, 0, c.second, c.microsec);
        glktimeval_t t;
        glk_date_to_time_utc(&d, &t);
        EXPECT_EQ(secondsOf(t), c.seconds) << c.microsec;
        EXPECT_EQ(t.microsec, c.rest) << c.microsec;
    }
    // The Part's own example: one microsecond before 1970 in both halves.
    glkdate_t d = makeDate(1970, 1, 1, 0, 0, 0, -1);
    glktimeval_t t;
    glk_date_to_time_utc(&d, &t);
    EXPECT_EQ(t.high_sec, -1);
    EXPECT_EQ(t.low_sec, 0xFFFFFFFFu);
    EXPECT_EQ(t.microsec, 999999);
}

// Out-of-range fields are normalised by the conversion, and the caller's date is left alone.
TEST_F(DateTest, FieldsAreNormalised) {
    struct Case { glkdate_t date; int64_t seconds; } cases[] = {
        {makeDate(1999, 13, 1, 0, 0, 0), 946684800},
        {makeDate(2000, 3, 0, 0, 0, 0), 951782400},
        {makeDate(1969, 13, 1, 0, 0, 0), 0},
        {makeDate(1951, 12, 32, 0, 0, 0), -568080000},
        {makeDate(1970, 1, 1, 0, 0, -1), -1},
        {makeDate(1970, 1, 1, 24, 60, 0), 90000},
    };
    for (const Case &c : cases) {
        glkdate_t d = c.date;
        glktimeval_t t;
        glk_date_to_time_utc(&d, &t);
        EXPECT_EQ(secondsOf(t), c.seconds) << show(c.date);
        EXPECT_EQ(show(d), show(c.date));
        EXPECT_EQ(glk_date_to_simple_time_utc(&d, 1), glsi32(c.seconds)) << show(c.date);
    }
}

// Simple times divide rounding toward minus infinity.
TEST_F(DateTest, SimpleTimes) {
    struct Case { glkdate_t date; glui32 factor; glsi32 simple; } cases[] = {
        {makeDate(1970, 1, 1, 0, 0, 59), 60, 0},
        {makeDate(1970, 1, 1, 0, 1, 0), 60, 1},
        {makeDate(1969, 12, 31, 23, 59, 59), 60, -1},
        {makeDate(1969, 12, 31, 23, 59, 0), 60, -1},
        {makeDate(1969, 12, 31, 23, 58, 59), 60, -2},
        {makeDate(1902, 1, 1, 0, 0, 0), 1, -2145916800},
        {makeDate(2076, 7, 4, 12, 0, 0), 60, 56018160},
        {makeDate(2500, 1, 1, 0, 0, 0), 86400, 193579},
    };
    for (const Case &c : cases) {
        glkdate_t d = c.date;
        EXPECT_EQ(glk_date_to_simple_time_utc(&d, c.factor), c.simple) << show(d);
        glkdate_t local = d;
        local.hour += 3;
        EXPECT_EQ(glk_date_to_simple_time_local(&local, c.factor), c.simple) << show(local);
    }

    struct Back { glsi32 simple; glui32 factor; Moment want; } backs[] = {
        {-1, 60, {1969, 12, 31, 3, 23, 59, 0, 0}},
        {56018160, 60, {2076, 7, 4, 6, 12, 0, 0, 0}},
        {193579, 86400, {2500, 1, 1, 5, 0, 0, 0, 0}},
        {INT32_MIN, 1, {1901, 12, 13, 5, 20, 45, 52, 0}},
        {12345, 0, {1970, 1, 1, 4, 0, 0, 0, 0}},
    };
    for (const Back &b : backs) {
        glkdate_t d;
        d.microsec = 42;
        glk_simple_time_to_date_utc(b.simple, b.factor, &d);
        expectDate(d, b.want, 0);
        glk_simple_time_to_date_local(b.simple, b.factor, &d);
        Moment local = b.want;
        local.hour += 3;
        if (local.hour >= 24) continue; // the day changes: covered by the UTC half
        expectDate(d, local, 0);
    }
}

std::string captured(void (*call)()) {
    testing::internal::CaptureStdout();
    call();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST_F(DateTest, FactorZeroIsReported) {
    static glsi32 result;
    EXPECT_EQ(captured([] { result = glk_current_simple_time(0); }),
              "Glk library error: current_simple_time: factor cannot be zero.\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(captured([] {
                  glkdate_t d = makeDate(2000, 1, 1, 0, 0, 0);
                  result = glk_date_to_simple_time_utc(&d, 0);
              }),
              "Glk library error: date_to_simple_time_utc: factor cannot be zero.\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(captured([] {
                  glkdate_t d = makeDate(2000, 1, 1, 0, 0, 0);
                  result = glk_date_to_simple_time_local(&d, 0);
              }),
              "Glk library error: date_to_simple_time_local: factor cannot be zero.\n");
    EXPECT_EQ(result, 0);
}

TEST_F(DateTest, CurrentTime) {
    // time() reads a coarser clock than the microsecond clock, so near a second boundary the two
    // may disagree by one second: the bounds allow for it.
    time_t before = time(nullptr) - 1;
    glktimeval_t t;
    glk_current_time(&t);
    glsi32 simple = glk_current_simple_time(1), days = glk_current_simple_time(86400);
    time_t after = time(nullptr) + 1;
    EXPECT_GE(secondsOf(t), int64_t(before));
    EXPECT_LE(secondsOf(t), int64_t(after));
    EXPECT_GE(t.microsec, 0);
    EXPECT_LE(t.microsec, 999999);
    EXPECT_GE(simple, glsi32(before));
    EXPECT_LE(simple, glsi32(after));
    EXPECT_GE(days, glsi32(before / 86400));
    EXPECT_LE(days, glsi32(after / 86400));
}

// A UTC conversion leaves the user's TZ as it was, set, empty or absent.
TEST_F(DateTest, UtcConversionKeepsTheUsersZone) {
    for (const char *zone : {"ABC-3", "EST5EDT,M3.2.0,M11.1.0", ""}) {
        setZone(zone);
        glkdate_t d = makeDate(2076, 7, 4, 12, 0, 0);
        glktimeval_t t;
        glk_date_to_time_utc(&d, &t);
        EXPECT_EQ(glk_date_to_simple_time_utc(&d, 1), glsi32(3361089600LL));
        ASSERT_NE(getenv("TZ"), nullptr);
        EXPECT_STREQ(getenv("TZ"), zone);
    }

    setZone("ABC-3");
    glkdate_t d = makeDate(1970, 1, 1, 0, 0, 0);
    glktimeval_t t;
    glk_date_to_time_utc(&d, &t);
    d.hour = 3;
    glk_date_to_time_local(&d, &t);
    EXPECT_EQ(secondsOf(t), 0);
    glk_time_to_date_local(&t, &d);
    EXPECT_EQ(d.hour, 3);

    setZone(nullptr);
    d = makeDate(1970, 1, 1, 0, 0, 0);
    glk_date_to_time_utc(&d, &t);
    EXPECT_EQ(getenv("TZ"), nullptr);
}

// Times and dates no calendar conversion can hold come back as the fallbacks: 1970 for a
// time, the C library's error value -1 for a date.
TEST_F(DateTest, UnconvertibleValues) {
    glktimeval_t t;
    t.high_sec = 0x7FFFFFFF;
    t.low_sec = 0;
    t.microsec = 5;
    glkdate_t d;
    glk_time_to_date_utc(&t, &d);
    expectDate(d, {1970, 1, 1, 4, 0, 0, 0, 0}, 5);
    t.high_sec = INT32_MIN;
    glk_time_to_date_local(&t, &d);
    expectDate(d, {1970, 1, 1, 4, 3, 0, 0, 0}, 5);

    // The C library's years reach INT32_MAX, but not the first 1900 years of a glsi32.
    d = makeDate(INT32_MAX, 1, 1, 0, 0, 0);
    glk_date_to_time_utc(&d, &t);
    glk_time_to_date_utc(&t, &d);
    EXPECT_EQ(d.year, INT32_MAX);
    EXPECT_EQ(d.month * 100 + d.day, 101);
    EXPECT_EQ(d.hour * 10000 + d.minute * 100 + d.second, 0);
    for (glsi32 year : {INT32_MIN, INT32_MIN + 1899}) {
        d = makeDate(year, 1, 1, 0, 0, 0);
        glk_date_to_time_utc(&d, &t);
        EXPECT_EQ(secondsOf(t), -1) << year;
        glk_date_to_time_local(&d, &t);
        EXPECT_EQ(secondsOf(t), -1) << year;
        EXPECT_EQ(glk_date_to_simple_time_utc(&d, 60), -1) << year;
    }
    d = makeDate(2000, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN);
    glk_date_to_time_local(&d, &t); // whatever the C library makes of it, without overflow
    EXPECT_GE(t.microsec, 0);
    EXPECT_LE(t.microsec, 999999);
}

} // namespace
