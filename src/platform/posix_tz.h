// Local time by a POSIX TZ rule ("EST5EDT,M3.2.0,M11.1.0",
// "CET-1CEST,M3.5.0,M10.5.0/3", "<+0530>-5:30"), for C libraries that do not
// read such rules or cannot convert times before 1970.
#ifndef RAWPEEL_PLATFORM_POSIX_TZ_H_
#define RAWPEEL_PLATFORM_POSIX_TZ_H_

#include <cstdint>
#include <ctime>

// Days since 1970-01-01 of a proleptic Gregorian date; the month is 1 to 12.
std::int64_t days_from_civil(std::int64_t year, int month, int day);

// Calendar fields of `seconds` since 1970-01-01 00:00:00 in the same scale
// (UTC, or a local time already offset), proleptic Gregorian.
void civil_time(std::int64_t seconds, std::tm* calendar);

// Converts `seconds` since the epoch (UTC) to local time by the POSIX TZ rule
// `text`. A rule that names daylight saving time without dates follows the US
// dates (M3.2.0,M11.1.0). False when `text` is no such rule, a zone name such
// as "Europe/Berlin" for instance.
bool local_time_by_posix_rule(const char* text, std::int64_t seconds, std::tm* local);

#endif  // RAWPEEL_PLATFORM_POSIX_TZ_H_
