// The texts of the header report that the C library would not write the same
// way on every platform.
#ifndef RAWPEEL_DDF_REPORT_TEXT_H_
#define RAWPEEL_DDF_REPORT_TEXT_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "ddf/header.h"

// The sampling frequency as printf's "%10.7g" would write it, but with a
// three-digit exponent everywhere ("    1e+007") and "inf", "-inf" or "nan"
// for values that are not finite.
std::string format_sampling_frequency(double frequency);

// The same text without the blanks that align it: "1e+007", "0.3333333".
std::string sampling_frequency_digits(double frequency);

// Room for that text and the zero byte that ends it.
constexpr std::size_t kFrequencyDigitsSize = 32;

// The same into `text`, allocating nothing: for the picture, drawn once a
// file has been changed and memory may have run out.
void put_sampling_frequency_digits(double frequency, char (&text)[kFrequencyDigitsSize]);

// A time stamp in local time as "Www Mmm dd hh:mm:ss yyyy" (24 characters),
// English names whatever the locale, day of the month with a leading zero.
// Empty when the platform cannot convert it.
std::string format_date_text(std::int64_t seconds_since_epoch);

// A time stamp in UTC as ISO 8601: "2023-11-14T22:13:20Z".
std::string format_utc_iso8601(std::int64_t seconds_since_epoch);

// A time stamp in local time as ISO 8601 with the zone's offset at that
// moment: "2023-11-14T23:13:20+01:00", or "1959-12-31T23:15:30-00:44:30"
// when the offset is not a whole number of minutes. Empty when the platform
// cannot convert it.
std::string format_local_iso8601(std::int64_t seconds_since_epoch);

// The line that rejects `header`: "File NAME is not a valid DDF file" or
// "FileType = N not implemented"; empty when it was accepted.
std::string header_rejection(const DdfHeader& header, const char* input_name);

// The header report: one line for each field that `header` holds, in the
// order of the file; none when its FileType was rejected, as that is found
// before any field is reported.
void print_header_fields(const DdfHeader& header, std::FILE* console);

// The header report and the line that rejects the header, if it was
// rejected.
void print_header_report(const DdfHeader& header, const char* input_name,
                         std::FILE* console);

#endif  // RAWPEEL_DDF_REPORT_TEXT_H_
