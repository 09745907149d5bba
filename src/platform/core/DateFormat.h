#pragma once

#include "platform/core/Value.h"

#include <optional>
#include <string>
#include <string_view>

// Fixed-pattern date texts: the stand-in for the platform's date formatter
// with the "en_US_POSIX" locale, which the program uses for file names and
// log stamps. Patterns use these fields, each with exactly this many letters:
//
//   yyyy  year (4 digits)      MM  month 01-12     dd  day 01-31
//   HH    hour 00-23           mm  minute 00-59    ss  second 00-59
//   SSS   milliseconds 000-999 (truncated, not rounded)
//
// Text between single quotes is copied as it stands ('' is one quote); any
// other character that is not a letter is a literal. Other letters are a
// programming error (asserted).
//
// Every function may be called from any thread. The local time zone is the
// process's (TZ, /etc/localtime).
namespace lorvane::dateformat {

enum class TimeZone { Local, UTC };

struct DateComponents {
    int year = 0;
    int month = 0; // 1-12
    int day = 0; // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// The calendar fields of `date` in the time zone.
DateComponents components(Date date, TimeZone zone);

// The milliseconds of the second, truncated, e.g. 1.2345 => 234.
int millisecondsOf(Date date);

// e.g. (2025-01-02 03:04:05.678 UTC, "yyyy'-'MM'-'dd' 'HH'-'mm", UTC) => "2025-01-02 03-04"
std::string format(Date date, std::string_view pattern, TimeZone zone);

// Reads text written by format() with the same pattern. Strict: every field
// needs exactly its digits and a value in its range (the day must exist in its
// month), literals must match, and nothing may follow. Fields the pattern
// leaves out are 0 (the first of the month for the day). A local time that
// does not exist (a daylight-saving gap) is read as the system's mktime reads it.
// e.g. ("2025-01-02 03-04", "yyyy'-'MM'-'dd' 'HH'-'mm", UTC) => 1735787040
[[nodiscard]] std::optional<Date> parse(std::string_view text, std::string_view pattern, TimeZone zone);

}
