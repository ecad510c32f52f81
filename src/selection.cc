#include "selection.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The whole number that the digits from `*text` make, up to `limit`;
// nothing when there is no digit or it passes the limit. `*text` then
// stands after the digits.
std::optional<std::uint64_t> read_whole_number(const char** text, std::uint64_t limit) {
  const char* digits = *text;
  std::uint64_t value = 0;
  for (; is_digit(**text); ++*text) {
    const auto digit = static_cast<std::uint64_t>(**text - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (*text == digits) return std::nullopt;
  return value;
}

// Digits, an optional fraction and an optional exponent, and nothing else:
// the C library would also take blanks, signs, "inf", "nan" and hexadecimal.
bool is_plain_decimal(const char* text, bool exponent_allowed) {
  const char* c = text;
  while (is_digit(*c)) ++c;
  const bool whole_digits = c != text;
  bool fraction_digits = false;
  if (*c == '.') {
    const char* fraction = ++c;
    while (is_digit(*c)) ++c;
    fraction_digits = c != fraction;
  }
  if (!whole_digits && !fraction_digits) return false;
  if (exponent_allowed && (*c == 'e' || *c == 'E')) {
    ++c;
    if (*c == '+' || *c == '-') ++c;
    const char* exponent = c;
    while (is_digit(*c)) ++c;
    if (c == exponent) return false;
  }
  return *c == '\0';
}

// "[HH:]MM:SS[.fraction]" in seconds, its minutes and seconds below 60.
std::optional<double> clock_seconds(const char* text, int colons) {
  double minutes = 0;
  const char* field = text;
  for (int index = 0; index < colons; ++index) {
    const bool hours = colons == 2 && index == 0;
    // Hours have no bound of their own; a recording's length bounds them.
    const std::optional<std::uint64_t> value =
        read_whole_number(&field, hours ? std::uint64_t{1} << 40 : 59);
    if (!value || *field != ':') return std::nullopt;
    minutes += static_cast<double>(*value) * (hours ? 60 : 1);
    ++field;
  }
  if (!is_plain_decimal(field, false)) return std::nullopt;
  const double seconds = std::strtod(field, nullptr);
  if (seconds >= 60) return std::nullopt;
  return minutes * 60 + seconds;
}

}  // namespace

std::optional<TimeSpec> parse_time(const char* text) {
  TimeSpec time;
  const std::size_t length = std::strlen(text);
  if (length > 1 && text[length - 1] == 'f') {
    const char* digits = text;
    const std::optional<std::uint64_t> frames =
        read_whole_number(&digits, std::numeric_limits<std::uint64_t>::max());
    if (!frames || digits != text + length - 1) return std::nullopt;
    time.in_frames = true;
    time.frames = *frames;
    return time;
  }
  int colons = 0;
  for (const char* c = text; *c != '\0'; ++c)
    if (*c == ':') ++colons;
  std::optional<double> seconds;
  if (colons == 0 && is_plain_decimal(text, true))
    seconds = std::strtod(text, nullptr);
  else if (colons == 1 || colons == 2)
    seconds = clock_seconds(text, colons);
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  time.seconds = *seconds;
  return time;
}

std::optional<std::vector<std::uint32_t>> parse_channel_list(const char* text) {
  std::vector<std::uint32_t> channels;
  const char* c = text;
  for (;;) {
    const std::optional<std::uint64_t> first = read_whole_number(&c, UINT32_MAX);
    if (!first || *first == 0) return std::nullopt;
    std::uint64_t last = *first;
    if (*c == '-') {
      ++c;
      const std::optional<std::uint64_t> range_end = read_whole_number(&c, UINT32_MAX);
      if (!range_end || *range_end < *first) return std::nullopt;
      last = *range_end;
    }
    // Counted before it is spelt out, so that "1-4000000000" costs nothing.
    if (last - *first + 1 > kMostSelectedChannels - channels.size()) return std::nullopt;
    for (std::uint64_t channel = *first; channel <= last; ++channel)
      channels.push_back(static_cast<std::uint32_t>(channel));
    if (*c == '\0') return channels;
    if (*c != ',') return std::nullopt;
    ++c;
  }
}

std::uint64_t frame_index(const TimeSpec& time, double sampling_frequency) {
  if (time.in_frames) return time.frames;
  const double product = time.seconds * sampling_frequency;
  // 2^64 as a double: every product below it converts to a whole frame.
  constexpr double kPastLargestIndex = 18446744073709551616.0;
  if (!(product < kPastLargestIndex)) return std::numeric_limits<std::uint64_t>::max();
  const double nearest = std::round(product);
  const double frames =
      std::fabs(product - nearest) <= 1e-6 ? nearest : std::ceil(product);
  if (!(frames < kPastLargestIndex)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

std::string time_text(const TimeSpec& time) {
  if (time.in_frames) return std::to_string(time.frames) + "f";
  char text[32];
  std::snprintf(text, sizeof text, "%g", time.seconds);
  return text;
}
