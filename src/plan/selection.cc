#include "plan/selection.h"

#include <algorithm>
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

// The whole number that the digits from `text` to `end` make, the largest
// one held when it is larger.
std::uint64_t saturating_whole_number(const char* text, const char* end) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (; text != end; ++text) {
    const auto digit = static_cast<std::uint64_t>(*text - '0');
    if (value > (kLargest - digit) / 10) return kLargest;
    value = value * 10 + digit;
  }
  return value;
}

// Digits, an optional point and fraction, at least one digit in all, and
// an optional exponent, and nothing else: the C library would also take
// blanks, signs, "inf", "nan" and hexadecimal.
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

// True when a digit of the number before its exponent is not 0.
bool has_nonzero_digit(const char* decimal) {
  for (const char* c = decimal; *c != '\0' && *c != 'e' && *c != 'E'; ++c)
    if (*c >= '1' && *c <= '9') return true;
  return false;
}

// The value of a plain decimal as near as a double holds it: one too large
// counts as the largest double, and one too small, but not 0, as the
// smallest above 0, so that it stays more than 0.
double decimal_value(const char* decimal) {
  const double value = std::strtod(decimal, nullptr);
  if (value > std::numeric_limits<double>::max())
    return std::numeric_limits<double>::max();
  if (value == 0 && has_nonzero_digit(decimal))
    return std::numeric_limits<double>::denorm_min();
  return value;
}

// "[H:]M:S" in seconds: minutes and whole seconds below 60, as the text
// shows them, so that no rounding of a fraction refuses 59.99999999999999999;
// hours without bound.
std::optional<double> clock_seconds(const char* text, int colons) {
  const char* field = text;
  double hours = 0;
  if (colons == 2) {
    const char* digits = field;
    while (is_digit(*field)) ++field;
    if (field == digits || *field != ':') return std::nullopt;
    hours = std::strtod(digits, nullptr);  // reads the digits, up to the colon
    ++field;
  }
  const std::optional<std::uint64_t> minutes = read_whole_number(&field, 59);
  if (!minutes || *field != ':') return std::nullopt;
  ++field;
  if (!is_plain_decimal(field, false)) return std::nullopt;
  const char* whole_seconds = field;
  if (is_digit(*whole_seconds) && !read_whole_number(&whole_seconds, 59))
    return std::nullopt;
  const double seconds =
      hours * 3600 + static_cast<double>(*minutes) * 60 + std::strtod(field, nullptr);
  return std::min(seconds, std::numeric_limits<double>::max());
}

}  // namespace

std::optional<TimeSpec> parse_time(const char* text) {
  TimeSpec time;
  const std::size_t length = std::strlen(text);
  if (length > 1 && text[length - 1] == 'f') {
    const char* end = text + length - 1;
    for (const char* c = text; c != end; ++c)
      if (!is_digit(*c)) return std::nullopt;
    time.in_frames = true;
    time.frames = saturating_whole_number(text, end);
    return time;
  }
  int colons = 0;
  for (const char* c = text; *c != '\0'; ++c)
    if (*c == ':') ++colons;
  std::optional<double> seconds;
  if (colons == 0 && is_plain_decimal(text, true))
    seconds = decimal_value(text);
  else if (colons == 1 || colons == 2)
    seconds = clock_seconds(text, colons);
  if (!seconds) return std::nullopt;
  time.seconds = *seconds;
  return time;
}

std::optional<std::vector<ChannelRange>> parse_channel_list(const char* text) {
  std::vector<ChannelRange> items;
  // The channels that the items name at least: those of the closed ones,
  // and one for each open one, which is refused unless it names one.
  std::size_t channels = 0;
  const char* c = text;
  for (;;) {
    const std::optional<std::uint64_t> first = read_whole_number(&c, UINT32_MAX);
    if (!first || *first == 0) return std::nullopt;
    ChannelRange item;
    item.first = static_cast<std::uint32_t>(*first);
    item.last = item.first;
    if (*c == '-') {
      ++c;
      if (*c == '\0' || *c == ',') {
        item.last.reset();
      } else {
        const std::optional<std::uint64_t> range_end = read_whole_number(&c, UINT32_MAX);
        if (!range_end || *range_end < *first) return std::nullopt;
        item.last = static_cast<std::uint32_t>(*range_end);
      }
    }
    // Counted, never spelt out, so that "1-4000000000" costs nothing.
    const std::uint64_t named =
        item.last ? std::uint64_t{*item.last} - item.first + 1 : 1;
    if (named > kMostSelectedChannels - channels) return std::nullopt;
    channels += static_cast<std::size_t>(named);
    items.push_back(item);
    if (*c == '\0') return items;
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

bool selects_all(const Selection& selection) {
  return !selection.start && !selection.end && !selection.duration &&
         selection.channels.empty();
}
