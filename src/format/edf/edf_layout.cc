#include "format/edf/edf_layout.h"

#include <cmath>
#include <cstdio>
#include <tuple>

namespace {

constexpr std::uint64_t kPicosecondsPerSecond = 1000000000000;
constexpr int kPicosecondDigits = 12;
constexpr std::size_t kDurationWidth = 8;
constexpr double kLongestDuration = 99999999;
// The shortest duration written, "0.000001". A record shorter than that is
// out of the 8 characters' reach: rounded up to it, its frequency would be
// stated up to twice too low.
constexpr double kShortestDuration = 0.000001;

std::uint64_t power_of_ten(int exponent) {
  std::uint64_t power = 1;
  for (int i = 0; i < exponent; ++i) power *= 10;
  return power;
}

int digit_count(std::uint64_t value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// A duration as the header can write it: units / 10^decimals seconds, in
// at most 8 characters, without trailing zeros after the point.
struct Duration {
  std::uint64_t units = 0;
  int decimals = 0;
};

// The characters of units / 10^decimals written as a decimal: "0.0005".
std::size_t text_width(std::uint64_t units, int decimals) {
  if (decimals == 0) return static_cast<std::size_t>(digit_count(units));
  const int integer_digits =
      units >= power_of_ten(decimals) ? digit_count(units) - decimals : 1;
  return static_cast<std::size_t>(integer_digits) + 1 +
         static_cast<std::size_t>(decimals);
}

// The duration of 8 characters nearest to `seconds`, as many digits after
// the point as fit; nothing when `seconds` is shorter than 0.000001 s (but
// for the rounding of its own computation) or more than 99999999 s.
std::optional<Duration> nearest_duration(double seconds) {
  if (!(seconds >= kShortestDuration * (1 - 1e-9) && seconds < kLongestDuration + 0.5))
    return std::nullopt;
  const int integer_digits =
      seconds < 1 ? 1 : digit_count(static_cast<std::uint64_t>(seconds));
  // "1234567.8" would be 9 characters: from 7 digits on, none follow a point.
  int decimals =
      integer_digits >= 7 ? 0 : static_cast<int>(kDurationWidth) - 1 - integer_digits;
  Duration duration;
  for (;;) {
    duration.units = static_cast<std::uint64_t>(
        std::llround(seconds * static_cast<double>(power_of_ten(decimals))));
    duration.decimals = decimals;
    // Rounding may carry into one more digit before the point: 9.9999999.
    if (decimals == 0 || text_width(duration.units, decimals) <= kDurationWidth) break;
    --decimals;
  }
  if (duration.units == 0 ||
      static_cast<double>(duration.units) >
          kLongestDuration * static_cast<double>(power_of_ten(duration.decimals)))
    return std::nullopt;
  while (duration.decimals > 0 && duration.units % 10 == 0) {
    duration.units /= 10;
    --duration.decimals;
  }
  return duration;
}

std::string duration_text(const Duration& duration) {
  std::string digits = std::to_string(duration.units);
  if (duration.decimals == 0) return digits;
  const auto decimals = static_cast<std::size_t>(duration.decimals);
  if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
  digits.insert(digits.size() - decimals, ".");
  return digits;
}

int significant_digits(std::uint64_t units) {
  while (units >= 10 && units % 10 == 0) units /= 10;
  return digit_count(units);
}

// The most samples of each signal that a record may hold.
std::uint32_t most_samples_per_record(ChannelCount channels,
                                      std::size_t annotation_bytes) {
  const std::size_t frame_bytes = std::size_t{2} * channels;
  if (frame_bytes + annotation_bytes > kEdfLongestRecordBytes) return 1;
  return static_cast<std::uint32_t>((kEdfLongestRecordBytes - annotation_bytes) /
                                    frame_bytes);
}

// How well a record states the frequency; the smaller the better, in this
// order: exact first, then nearer, then fewer significant digits in its
// duration, then a duration nearer to a second.
using Preference = std::tuple<bool, double, int, double>;

}  // namespace

std::optional<EdfRecordLayout> edf_record_layout(double frequency, ChannelCount channels,
                                                 std::size_t annotation_bytes) {
  if (!(std::isfinite(frequency) && frequency > 0)) return std::nullopt;
  std::optional<EdfRecordLayout> best;
  Preference best_preference;
  const std::uint32_t most = most_samples_per_record(channels, annotation_bytes);
  for (std::uint32_t samples = 1; samples <= most; ++samples) {
    const std::optional<Duration> duration = nearest_duration(samples / frequency);
    if (!duration) continue;
    const auto units = static_cast<double>(duration->units);
    const auto scale = static_cast<double>(power_of_ten(duration->decimals));
    // Both integers below 2^53, so each division is the exact quotient
    // rounded once: of the two decimals, and of the samples over the
    // duration as a reader reads it.
    const double quotient = samples * scale / units;
    const double as_read = samples / (units / scale);
    const bool exact = quotient == frequency && as_read == frequency;
    const Preference preference = {
        !exact, exact ? 0.0 : std::fabs(quotient - frequency) / frequency,
        significant_digits(duration->units),
        std::fabs(std::log10(units) - duration->decimals)};
    if (best && !(preference < best_preference)) continue;
    best_preference = preference;
    best = EdfRecordLayout{
        samples, duration->units, duration->decimals, duration_text(*duration),
        exact,   as_read,         annotation_bytes};
  }
  return best;
}

std::size_t edf_record_bytes(const EdfRecordLayout& layout, ChannelCount channels) {
  return std::size_t{2} * layout.samples_per_record * channels + layout.annotation_bytes;
}

std::size_t write_edf_onset(const EdfTime& time, char* text) {
  const unsigned long long seconds = time.seconds;
  const unsigned long long picoseconds = time.picoseconds;
  int length = std::snprintf(text, kEdfLongestOnset + 1, "+%llu", seconds);
  if (picoseconds == 0) return static_cast<std::size_t>(length);
  length += std::snprintf(text + length,
                          kEdfLongestOnset + 1 - static_cast<std::size_t>(length),
                          ".%0*llu", kPicosecondDigits, picoseconds);
  // No trailing zeros: the picoseconds are not 0, so a digit stays.
  while (text[length - 1] == '0') text[--length] = '\0';
  return static_cast<std::size_t>(length);
}

std::string edf_onset_text(const EdfTime& time) {
  char text[kEdfLongestOnset + 1];
  return std::string(text, write_edf_onset(time, text));
}

namespace {

EdfTime sum(EdfTime a, const EdfTime& b) {
  a.seconds += b.seconds;
  a.picoseconds += b.picoseconds;
  if (a.picoseconds >= kPicosecondsPerSecond) {
    a.picoseconds -= kPicosecondsPerSecond;
    ++a.seconds;
  }
  return a;
}

// `numerator` / `denominator` seconds, rounded to the nearest picosecond;
// the denominator below 2^63 / 10.
EdfTime quotient_time(std::uint64_t numerator, std::uint64_t denominator) {
  EdfTime time;
  time.seconds = numerator / denominator;
  std::uint64_t remainder = numerator % denominator;
  for (int digit = 0; digit < kPicosecondDigits; ++digit) {
    remainder *= 10;
    time.picoseconds = time.picoseconds * 10 + remainder / denominator;
    remainder %= denominator;
  }
  if (2 * remainder >= denominator) time = sum(time, EdfTime{0, 1});
  return time;
}

}  // namespace

EdfTime edf_frame_time(const EdfRecordLayout& layout, const EdfTime& first,
                       std::uint64_t frame) {
  const std::uint64_t scale = power_of_ten(layout.duration_decimals);
  const std::uint64_t records = frame / layout.samples_per_record;
  const std::uint64_t samples = frame % layout.samples_per_record;
  // Whole records: their count times the duration, exactly.
  const std::uint64_t record_units = records * layout.duration_units;
  EdfTime time{record_units / scale,
               (record_units % scale) *
                   power_of_ten(kPicosecondDigits - layout.duration_decimals)};
  // The samples into the last record: each 1 / the stated frequency.
  time = sum(time, quotient_time(samples * layout.duration_units,
                                 std::uint64_t{layout.samples_per_record} * scale));
  return sum(time, first);
}
