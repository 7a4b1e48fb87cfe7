// tbdate.cpp: the Glk clock calls: the system clock, and conversions between Glk timestamps
// (64-bit seconds since 1970 UTC), simple times (seconds divided by a factor) and broken-down
// dates in UTC or local time. Years 1902 to 1969 are converted shifted 28 or 84 years later,
// where the calendar and weekdays repeat, and shifted back.

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "tamblinglk.h"

static_assert(sizeof(time_t) >= 8, "the clock calls need a 64-bit time_t");

// The shifts: 28 years (10227 days) for 1952 to 1969, 84 years (30681 days) for 1902 to 1951.
static constexpr int64_t kShift28 = 883612800;
static constexpr int64_t kShift84 = 2650838400;
static constexpr int64_t kStart1902 = -2145916800; // 1902-01-01 00:00:00 UTC
static constexpr int64_t kStart1952 = -568080000;  // 1952-01-01 00:00:00 UTC

static int64_t timestampOf(const glktimeval_t *time) {
    return int64_t((uint64_t(uint32_t(time->high_sec)) << 32) | time->low_sec);
}

static void gli_timestamp_to_time(int64_t timestamp, glsi32 microsec, glktimeval_t *time) {
    time->high_sec = glsi32(timestamp >> 32);
    time->low_sec = glui32(uint64_t(timestamp) & 0xFFFFFFFF);
    time->microsec = microsec;
}

// Division rounding toward minus infinity, so that a negative time falls into the interval
// that contains it. The result is cut to the 32 bits that a simple time has.
static glsi32 gli_simplify_time(int64_t timestamp, glui32 factor) {
    int64_t f = factor;
    if (timestamp >= 0) return glsi32(timestamp / f);
    return glsi32(-1 - ((-1 - timestamp) / f));
}

static void gli_date_from_tm(glkdate_t *date, const struct tm *tm) {
    date->year = 1900 + tm->tm_year;
    date->month = 1 + tm->tm_mon;
    date->day = tm->tm_mday;
    date->weekday = tm->tm_wday;
    date->hour = tm->tm_hour;
    date->minute = tm->tm_min;
    date->second = tm->tm_sec;
}

static int clampToInt(int64_t v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v); }

// The C library counts years from 1900 in an int, which the first 1900 years of a glsi32
// year do not fit; such a date converts as the C library's error value -1.
static bool yearFits(const glkdate_t *date) { return int64_t(date->year) - 1900 >= INT_MIN; }

// Fills tm from date and returns its microseconds brought into 0 to 999999, the excess
// carried into tm_sec. A second count beyond an int is pinned to its limit rather than
// overflowing.
static glsi32 gli_date_to_tm(const glkdate_t *date, struct tm *tm) {
    memset(tm, 0, sizeof *tm);
    tm->tm_year = clampToInt(int64_t(date->year) - 1900);
    tm->tm_mon = clampToInt(int64_t(date->month) - 1);
    tm->tm_mday = date->day;
    tm->tm_wday = date->weekday;
    tm->tm_hour = date->hour;
    tm->tm_min = date->minute;
    int64_t sec = date->second;
    glsi32 microsec = date->microsec;
    if (microsec > 999999) {
        sec += microsec / 1000000;
        microsec %= 1000000;
    } else if (microsec < 0) {
        glsi32 m = -1 - microsec;
        sec += -1 - m / 1000000;
        microsec = 999999 - (m % 1000000);
    }
    tm->tm_sec = clampToInt(sec);
    return microsec;
}

// Seconds to a broken-down time, UTC or local. A time the C library cannot convert, or whose
// year would not fit a glsi32 date, is taken as 0.
static void gli_broken_down(int64_t timestamp, struct tm *result, bool local) {
    int64_t eval = timestamp;
    int adjust = 0;
    if (eval >= kStart1902 && eval < 0) {
        if (eval >= kStart1952) {
            eval += kShift28;
            adjust = 28;
        } else {
            eval += kShift84;
            adjust = 84;
        }
    }
    time_t t = time_t(eval);
    struct tm tm;
    bool ok = local ? localtime_r(&t, &tm) != nullptr : gmtime_r(&t, &tm) != nullptr;
    if (!ok || tm.tm_year > INT32_MAX - 1900) {
        t = 0;
        adjust = 0;
        if (local)
            localtime_r(&t, &tm);
        else
            gmtime_r(&t, &tm);
    }
    *result = tm;
    result->tm_year -= adjust;
}

// A timestamp as a date, UTC or local, carrying the given microseconds.
static void gli_date_from_timestamp(int64_t timestamp, bool local, glsi32 microsec,
                                    glkdate_t *date) {
    struct tm tm;
    gli_broken_down(timestamp, &tm, local);
    gli_date_from_tm(date, &tm);
    date->microsec = microsec;
}

// A local broken-down time to seconds; tm is normalised by the C library. The shifted years
// come back by the same number of days, since the calendar repeats every 28 years inside
// 1901 to 2099.
static int64_t gli_mktime(struct tm *tm) {
    int64_t offset = 0;
    int adjust = 0;
    if (tm->tm_year >= 2 && tm->tm_year <= 69) {
        if (tm->tm_year <= 51) {
            offset = kShift84;
            adjust = 84;
        } else {
            offset = kShift28;
            adjust = 28;
        }
    }
    tm->tm_year += adjust;
    int64_t ret = int64_t(mktime(tm));
    ret -= offset;
    tm->tm_year -= adjust;
    return ret;
}

// A UTC broken-down time to seconds: mktime under TZ=UTC. The user's TZ (or its absence) is
// put back afterwards, so that later local conversions still use the user's zone.
static int64_t gli_timegm(struct tm *tm) {
    const char *previous = getenv("TZ");
    bool hadZone = previous != nullptr;
    std::string saved = hadZone ? previous : "";
    setenv("TZ", "UTC", 1);
    tzset();
    int64_t answer = gli_mktime(tm);
    if (hadZone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    return answer;
}

// A date, read as UTC or local time, as seconds; microsec receives its microseconds brought
// into range.
static int64_t gli_date_to_timestamp(const glkdate_t *date, bool local, glsi32 *microsec) {
    struct tm tm;
    *microsec = gli_date_to_tm(date, &tm);
    if (!yearFits(date)) return -1;
    tm.tm_isdst = local ? -1 : 0;
    return local ? gli_mktime(&tm) : gli_timegm(&tm);
}

void glk_current_time(glktimeval_t *time) {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr)) {
        gli_timestamp_to_time(0, 0, time);
        gli_strict_warning("current_time: gettimeofday() failed.");
        return;
    }
    gli_timestamp_to_time(int64_t(tv.tv_sec), glsi32(tv.tv_usec), time);
}

glsi32 glk_current_simple_time(glui32 factor) {
    if (factor == 0) {
        gli_strict_warning("current_simple_time: factor cannot be zero.");
        return 0;
    }
    struct timeval tv;
    if (gettimeofday(&tv, nullptr)) {
        gli_strict_warning("current_simple_time: gettimeofday() failed.");
        return 0;
    }
    return gli_simplify_time(int64_t(tv.tv_sec), factor);
}

void glk_time_to_date_utc(glktimeval_t *time, glkdate_t *date) {
    gli_date_from_timestamp(timestampOf(time), false, time->microsec, date);
}

void glk_time_to_date_local(glktimeval_t *time, glkdate_t *date) {
    gli_date_from_timestamp(timestampOf(time), true, time->microsec, date);
}

// A simple time times its factor fits 64 bits for every glsi32 and glui32.
void glk_simple_time_to_date_utc(glsi32 time, glui32 factor, glkdate_t *date) {
    gli_date_from_timestamp(int64_t(time) * int64_t(factor), false, 0, date);
}

void glk_simple_time_to_date_local(glsi32 time, glui32 factor, glkdate_t *date) {
    gli_date_from_timestamp(int64_t(time) * int64_t(factor), true, 0, date);
}

void glk_date_to_time_utc(glkdate_t *date, glktimeval_t *time) {
    glsi32 microsec;
    int64_t timestamp = gli_date_to_timestamp(date, false, &microsec);
    gli_timestamp_to_time(timestamp, microsec, time);
}

void glk_date_to_time_local(glkdate_t *date, glktimeval_t *time) {
    glsi32 microsec;
    int64_t timestamp = gli_date_to_timestamp(date, true, &microsec);
    gli_timestamp_to_time(timestamp, microsec, time);
}

glsi32 glk_date_to_simple_time_utc(glkdate_t *date, glui32 factor) {
    if (factor == 0) {
        gli_strict_warning("date_to_simple_time_utc: factor cannot be zero.");
        return 0;
    }
    glsi32 microsec;
    return gli_simplify_time(gli_date_to_timestamp(date, false, &microsec), factor);
}

glsi32 glk_date_to_simple_time_local(glkdate_t *date, glui32 factor) {
    if (factor == 0) {
        gli_strict_warning("date_to_simple_time_local: factor cannot be zero.");
        return 0;
    }
    glsi32 microsec;
    return gli_simplify_time(gli_date_to_timestamp(date, true, &microsec), factor);
}
