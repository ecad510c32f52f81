/*
 * Turns header values into text that reads the same whatever the C library or locale, and prints
 * the header report from them. Frequencies all pass through put_sampling_frequency_digits, which
 * writes into an array of the caller's; the string forms wrap it. Dates are built by hand from
 * calendar fields, and the local ones come out empty when the platform's conversion fails.
 * print_header_report writes the fields that were read, then the line from header_rejection if the
 * header was not accepted.
 */
#include "ddf/report_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix_tz.h"

namespace {

constexpr int kFrequencyFieldWidth = 10;

std::string right_aligned(const std::string& text) {
  // Text too long for the field is kept whole, as printf does: "1e+007" gets four blanks in front,
  // "-1.234567e-100" none.
  if (text.size() >= kFrequencyFieldWidth) return text;
  return std::string(kFrequencyFieldWidth - text.size(), ' ') + text;
}

// C libraries disagree on the number of exponent digits; the report always
// shows three, so "1e+07" becomes "1e+007". printf writes the exponent's
// sign and at least two digits after the 'e', and a double's exponent has
// at most three.
void widen_exponent_to_three_digits(char* text, std::size_t size) {
  // Traced for "1e+07": `e` is at index 1, the digits "07" start at index 3, so one zero is put in
  // and "1e+007" results. Text without an 'e', such as "0.3333333", stays as it is.
  char* e = std::strchr(text, 'e');
  if (e == nullptr) return;
  char* first_digit = e + 2;
  const std::size_t digit_count = std::strlen(first_digit);
  if (digit_count >= 3) return;
  const std::size_t zeros = 3 - digit_count;
  // The zero byte will land three places after the first digit, so that index must lie inside the
  // array; otherwise the text is left unwidened.
  if (static_cast<std::size_t>(first_digit - text) + 3 >= size) return;
  // The ranges overlap, hence memmove; the extra byte moves the terminating zero along with the
  // digits.
  std::memmove(first_digit + zeros, first_digit, digit_count + 1);
  std::memset(first_digit, '0', zeros);
}

}  // namespace

void put_sampling_frequency_digits(double frequency, char (&text)[kFrequencyDigitsSize]) {
  // Values that are not finite are spelled out here because C libraries differ in how they print
  // them; the sign of a NaN is not shown.
  if (std::isnan(frequency)) {
    std::snprintf(text, sizeof text, "nan");
  } else if (std::isinf(frequency)) {
    std::snprintf(text, sizeof text, "%s", frequency < 0 ? "-inf" : "inf");
  } else {
    // Seven significant digits give at most 14 characters, as in "-1.234567e-100", so the array
    // has room to spare.
    std::snprintf(text, sizeof text, "%.7g", frequency);
    widen_exponent_to_three_digits(text, sizeof text);
  }
}

std::string sampling_frequency_digits(double frequency) {
  char text[kFrequencyDigitsSize];
  put_sampling_frequency_digits(frequency, text);
  return text;
}

std::string format_sampling_frequency(double frequency) {
  return right_aligned(sampling_frequency_digits(frequency));
}

std::string format_date_text(std::int64_t seconds_since_epoch) {
  static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed",
                                          "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  if (!to_local_time(seconds_since_epoch, &local)) return std::string();
  // Both values index the name tables below, so anything outside them ends in empty text instead
  // of a read past an array.
  if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11)
    return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d",
                kWeekdays[local.tm_wday], kMonths[local.tm_mon], local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  return text;
}

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::string iso8601_date_time(const std::tm& calendar) {
  char text[64];
  // std::tm counts years from 1900 and months from 0, so 123 and 10 are written as 2023 and 11.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d",
                calendar.tm_year + 1900, calendar.tm_mon + 1, calendar.tm_mday,
                calendar.tm_hour, calendar.tm_min, calendar.tm_sec);
  return text;
}

// "+01:00"; "-00:44:30" for the zones of local mean time, whose offsets
// are not whole minutes, so that the text still names the same instant.
std::string iso8601_offset(std::int64_t offset_seconds) {
  // The sign is taken off before dividing, as zero hours could not carry it: -2670 becomes 2670,
  // then 0 hours, 44 minutes and 30 seconds, written "-00:44:30".
  const std::int64_t magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  const int hours = static_cast<int>(magnitude / 3600);
  const int minutes = static_cast<int>(magnitude / 60 % 60);
  const int seconds = static_cast<int>(magnitude % 60);
  const char sign = offset_seconds < 0 ? '-' : '+';
  char text[32];
  if (seconds == 0)
    std::snprintf(text, sizeof text, "%c%02d:%02d", sign, hours, minutes);
  else
    std::snprintf(text, sizeof text, "%c%02d:%02d:%02d", sign, hours, minutes, seconds);
  return text;
}

}  // namespace

std::string format_utc_iso8601(std::int64_t seconds_since_epoch) {
  std::tm utc{};
  civil_time(seconds_since_epoch, &utc);
  return iso8601_date_time(utc) + "Z";
}

std::string format_local_iso8601(std::int64_t seconds_since_epoch) {
  std::tm local{};
  if (!to_local_time(seconds_since_epoch, &local)) return std::string();
  // The offset is what the local calendar runs ahead of UTC at that moment.
  const std::int64_t local_seconds = days_from_civil(local.tm_year + std::int64_t{1900},
                                                     local.tm_mon + 1, local.tm_mday) *
                                         kSecondsPerDay +
                                     local.tm_hour * std::int64_t{3600} +
                                     local.tm_min * std::int64_t{60} + local.tm_sec;
  // The local calendar is counted as if it were UTC, so the difference is the offset, daylight
  // saving included: 23:13:20 on 2023-11-14 counts as 1700003600, and less 1700000000 that leaves
  // 3600, "+01:00".
  const std::int64_t offset = local_seconds - seconds_since_epoch;
  return iso8601_date_time(local) + iso8601_offset(offset);
}

std::string header_rejection(const DdfHeader& header, const char* input_name) {
  switch (header.verdict) {
    case HeaderVerdict::kNotDdf:
      return std::string("File ") + input_name + " is not a valid DDF file";
    case HeaderVerdict::kFileTypeNotImplemented:
      // read_header sets file_type before it gives this verdict, so the optional holds a value
      // here; a header filled in by other means must keep to that.
      return "FileType = " + std::to_string(*header.file_type) + " not implemented";
    case HeaderVerdict::kAccepted:
      break;
  }
  return std::string();
}

void print_header_fields(const DdfHeader& header, std::FILE* console) {
  if (header.verdict == HeaderVerdict::kFileTypeNotImplemented) return;
  if (header.global_channel_count)
    std::fprintf(console, "Number of channels (global header): %d\n",
                 *header.global_channel_count);
  // A sample interval of zero divides to infinity and prints as "inf"; an interval of 1e-7 prints
  // as "    1e+007".
  if (header.sample_interval)
    std::fprintf(console, "Sampling frequency: %s\n",
                 format_sampling_frequency(1.0 / *header.sample_interval).c_str());
  if (header.time_stamp)
    std::fprintf(console, "%s\n\n", format_date_text(*header.time_stamp).c_str());
  if (header.channel_count)
    std::fprintf(console, "Number of channels: %d\n", *header.channel_count);
}

void print_header_report(const DdfHeader& header, const char* input_name,
                         std::FILE* console) {
  // The fields come first, so an input that ends right after SampleInterval still shows its
  // channel count and frequency before the line that rejects it.
  print_header_fields(header, console);
  if (header.verdict != HeaderVerdict::kAccepted)
    std::fprintf(console, "%s\n", header_rejection(header, input_name).c_str());
}
