#include "ddf/report_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform.h"

namespace {

constexpr int kFrequencyFieldWidth = 10;

std::string right_aligned(const std::string& text) {
  if (text.size() >= kFrequencyFieldWidth) return text;
  return std::string(kFrequencyFieldWidth - text.size(), ' ') + text;
}

// C libraries disagree on the number of exponent digits; the report always
// shows at least three, so "1e+07" becomes "1e+007".
std::string with_three_digit_exponent(const std::string& text) {
  const std::size_t e = text.find('e');
  if (e == std::string::npos || e + 1 >= text.size()) return text;
  std::string digits = text.substr(e + 2);
  while (digits.size() > 3 && digits[0] == '0') digits.erase(0, 1);
  while (digits.size() < 3) digits.insert(0, 1, '0');
  return text.substr(0, e + 2) + digits;
}

}  // namespace

std::string format_sampling_frequency(double frequency) {
  if (std::isnan(frequency)) return right_aligned("nan");
  if (std::isinf(frequency)) return right_aligned(frequency < 0 ? "-inf" : "inf");
  char text[64];
  std::snprintf(text, sizeof text, "%.7g", frequency);
  return right_aligned(with_three_digit_exponent(text));
}

std::string format_date_text(std::int64_t seconds_since_epoch) {
  static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed",
                                          "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  if (!to_local_time(seconds_since_epoch, &local)) return std::string();
  if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11)
    return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d",
                kWeekdays[local.tm_wday], kMonths[local.tm_mon], local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  return text;
}
