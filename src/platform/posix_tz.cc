/*
 * Turns seconds since 1970 into calendar fields, either as they stand or shifted by the rule in a
 * POSIX TZ string. The parser reads the text once from left to right into a Rule, whose transition
 * dates become day numbers for the year in question and then UTC moments to compare the given time
 * with. Offsets keep the POSIX sign, positive to the west, so local time is UTC minus the offset.
 * No state is kept between calls.
 */
#include "platform/posix_tz.h"

#include <cctype>

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsPerHour = 3600;

// Rounds down where C++ division rounds toward zero, so that times before 1970 land on the right
// day: second -1 gives day -1, leaving second 86399 of that day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month indexes the table unchecked, so it must be 1 to 12; the parser refuses others.
int days_in_month(std::int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// 0 for Sunday to 6 for Saturday; 1970-01-01 was a Thursday.
int weekday_of(std::int64_t days) {
  return static_cast<int>(days + 4 - floor_div(days + 4, 7) * 7);
}

// The date of a transition: Jn (day 1 to 365, February 29 never counted),
// n (day 0 to 365, counted), or Mm.w.d (day d of week w of month m, week 5
// being the last).
struct TransitionDate {
  char kind = 'M';
  int month = 0;
  int week = 0;
  int day = 0;
};

struct Transition {
  TransitionDate date;
  std::int64_t seconds_after_midnight = 2 * kSecondsPerHour;
};

struct Rule {
  std::int64_t standard_offset = 0;  // seconds west of UTC
  bool has_daylight = false;
  std::int64_t daylight_offset = 0;
  Transition start;
  Transition end;
};

// The position only moves forward. A method that fails may already have consumed text, so the
// caller has to give up rather than try another reading.
class Parser {
 public:
  explicit Parser(const char* text) : at_(text) {}

  bool at_end() const { return *at_ == '\0'; }
  bool peek_is(char c) const { return *at_ == c; }
  bool take(char c) {
    if (*at_ != c) return false;
    ++at_;
    return true;
  }

  // The name is checked but not kept. Only the bracketed form may hold digits and signs, as in
  // <+03>-3; a bare name needs at least three letters.
  bool name() {
    if (take('<')) {
      while (std::isalnum(static_cast<unsigned char>(*at_)) || *at_ == '+' || *at_ == '-')
        ++at_;
      return take('>');
    }
    const char* begin = at_;
    while (std::isalpha(static_cast<unsigned char>(*at_))) ++at_;
    return at_ - begin >= 3;
  }

  // The limit is tested after each digit, so a long run of digits fails before it can overflow;
  // *value is set only on success.
  bool number(int max, int* value) {
    if (!std::isdigit(static_cast<unsigned char>(*at_))) return false;
    int result = 0;
    while (std::isdigit(static_cast<unsigned char>(*at_))) {
      result = result * 10 + (*at_ - '0');
      if (result > max) return false;
      ++at_;
    }
    *value = result;
    return true;
  }

  // [+|-]hh[:mm[:ss]], hours up to 167 as for transition times.
  bool time(std::int64_t* seconds) {
    const bool negative = take('-');
    if (!negative) take('+');
    int hours = 0;
    int minutes = 0;
    int secs = 0;
    if (!number(167, &hours)) return false;
    if (take(':') && !number(59, &minutes)) return false;
    if (take(':') && !number(59, &secs)) return false;
    // The sign covers the whole time: -3:30 is -12600 seconds, not -3 hours plus 30 minutes.
    const std::int64_t total =
        hours * kSecondsPerHour + std::int64_t{minutes} * 60 + secs;
    *seconds = negative ? -total : total;
    return true;
  }

  bool transition(Transition* result) {
    TransitionDate& date = result->date;
    if (take('J')) {
      date.kind = 'J';
      if (!number(365, &date.day) || date.day < 1) return false;
    } else if (take('M')) {
      date.kind = 'M';
      if (!number(12, &date.month) || date.month < 1 || !take('.') ||
          !number(5, &date.week) || date.week < 1 || !take('.') || !number(6, &date.day))
        return false;
    } else {
      date.kind = 'n';
      if (!number(365, &date.day)) return false;
    }
    if (take('/')) return time(&result->seconds_after_midnight);
    return true;
  }

 private:
  const char* at_;
};

bool parse_rule(const char* text, Rule* rule) {
  Parser parser(text);
  if (!parser.name() || !parser.time(&rule->standard_offset)) return false;
  if (parser.at_end()) return true;
  if (!parser.name()) return false;
  rule->has_daylight = true;
  // Daylight time is an hour ahead unless the text says otherwise, hence an hour less to the west:
  // EST5EDT gives 18000 and 14400.
  rule->daylight_offset = rule->standard_offset - kSecondsPerHour;
  if (!parser.peek_is(',') && !parser.at_end() && !parser.time(&rule->daylight_offset))
    return false;
  // Without dates, daylight time runs from the second Sunday of March to the first Sunday of
  // November, both at the default 02:00.
  if (parser.at_end()) {
    rule->start.date = {'M', 3, 2, 0};
    rule->end.date = {'M', 11, 1, 0};
    return true;
  }
  return parser.take(',') && parser.transition(&rule->start) && parser.take(',') &&
         parser.transition(&rule->end) && parser.at_end();
}

// Days since the epoch of a transition date in `year`.
std::int64_t transition_day(const TransitionDate& date, std::int64_t year) {
  const std::int64_t january_1 = days_from_civil(year, 1, 1);
  // Day 60 is March 1 in every year, so from there on a leap year adds one.
  if (date.kind == 'J')
    return january_1 + date.day - 1 + (is_leap_year(year) && date.day >= 60 ? 1 : 0);
  if (date.kind == 'n') return january_1 + date.day;
  // For M3.2.0 in 2024, March 1 is a Friday (5), so the first Sunday is 2 days on and the second
  // is March 10. Week 5 may run past the month's end and is then brought back by a week.
  const std::int64_t first = days_from_civil(year, date.month, 1);
  std::int64_t day =
      first + (date.day - weekday_of(first) + 7) % 7 + std::int64_t{7} * (date.week - 1);
  while (day >= first + days_in_month(year, date.month)) day -= 7;
  return day;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day last and keeps it out of the month
  // arithmetic below.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days; 719468 is the number of days from March 1 of year 0 to
  // 1970-01-01.
  return era * 146097 + day_of_era - 719468;
}

void civil_time(std::int64_t seconds, std::tm* calendar) {
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const std::int64_t second_of_day = seconds - days * kSecondsPerDay;
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = floor_div(shifted, 146097);
  const std::int64_t day_of_era = shifted - era * 146097;
  // The corrections take out leap days before dividing; without them the era's last day, 146096,
  // would give year 400 instead of 399.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const int month =
      static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  *calendar = std::tm{};
  calendar->tm_year = static_cast<int>(year - 1900);
  calendar->tm_mon = month - 1;
  calendar->tm_mday = day;
  calendar->tm_hour = static_cast<int>(second_of_day / kSecondsPerHour);
  calendar->tm_min = static_cast<int>(second_of_day % kSecondsPerHour / 60);
  calendar->tm_sec = static_cast<int>(second_of_day % 60);
  calendar->tm_wday = weekday_of(days);
  // Counted afresh from January 1, since day_of_year starts in March.
  calendar->tm_yday = static_cast<int>(days - days_from_civil(year, 1, 1));
}

bool local_time_by_posix_rule(const char* text, std::int64_t seconds, std::tm* local) {
  Rule rule;
  if (text == nullptr || !parse_rule(text, &rule)) return false;

  bool in_daylight_time = false;
  if (rule.has_daylight) {
    std::tm standard{};
    civil_time(seconds - rule.standard_offset, &standard);
    const std::int64_t year = standard.tm_year + std::int64_t{1900};
    // A start is given in standard time, an end in daylight saving time.
    const std::int64_t start = transition_day(rule.start.date, year) * kSecondsPerDay +
                               rule.start.seconds_after_midnight + rule.standard_offset;
    const std::int64_t end = transition_day(rule.end.date, year) * kSecondsPerDay +
                             rule.end.seconds_after_midnight + rule.daylight_offset;
    // Where the start falls later in the year than the end, as in the southern hemisphere,
    // daylight time is everything outside the span from end to start.
    in_daylight_time = start < end ? seconds >= start && seconds < end
                                   : !(seconds >= end && seconds < start);
  }
  civil_time(seconds - (in_daylight_time ? rule.daylight_offset : rule.standard_offset),
             local);
  // Set after civil_time, which clears the whole structure.
  local->tm_isdst = in_daylight_time ? 1 : 0;
  return true;
}
