/*
 * Checks the text of a sampling frequency, of a date line and of an ISO 8601 time against fixed
 * strings. Each test walks a table of cases; the two time tests set TZ to the case's zone just
 * before the call, because the expected text depends on local time. Zones are given both as POSIX
 * rules and as names from the system's zone database.
 */
#include "ddf/report_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "saved_time_zone.h"

namespace {

struct FrequencyCase {
  double frequency;
  const char* text;
};

TEST(FrequencyText, MatchesTenWideSevenDigitsWithThreeDigitExponent) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Seven significant digits, right-justified in ten characters: 1 / 0.002 = 500 gets seven
  // blanks. Plain notation reaches down to 1e-4 and up to seven digits. A text that needs more
  // than ten characters is not cut, as 1.234568e+007 shows, and a NaN loses its sign.
  const FrequencyCase cases[] = {
      {1.0 / 0.002, "       500"},
      {1.0 / 3.0, " 0.3333333"},
      {1e7, "    1e+007"},
      {1e-5, "    1e-005"},
      {1e-4, "    0.0001"},
      {999999.0, "    999999"},
      {1234567.4, "   1234567"},
      {9999999.6, "    1e+007"},  // rounds up into exponent notation
      {12345678.0, "1.234568e+007"},
      {0.000123456789, "0.0001234568"},
      {-500.0, "      -500"},
      {1e300, "    1e+300"},
      {2.5e-308, "  2.5e-308"},
      {1e-10, "    1e-010"},
      {1e100, "    1e+100"},
      {std::numeric_limits<double>::max(), "1.797693e+308"},
      {std::numeric_limits<double>::denorm_min(), "4.940656e-324"},
      {0.0, "         0"},
      {inf, "       inf"},
      {-inf, "      -inf"},
      {nan, "       nan"},
      {-nan, "       nan"},
  };
  for (const FrequencyCase& c : cases)
    EXPECT_EQ(format_sampling_frequency(c.frequency), c.text) << c.frequency;
}

struct DateCase {
  const char* zone;
  std::int64_t time_stamp;
  const char* text;
};

using DateText = SavedTimeZone;

TEST_F(DateText, IsLocalTimeInFixedEnglishFormat) {
  // The day has two digits, "01", where ctime would put a blank. 1688212800 is noon in UTC, so
  // 08:00 in New York, four hours behind in summer.
  const DateCase cases[] = {
      {"UTC", 0, "Thu Jan 01 00:00:00 1970"},
      {"UTC", 951782400, "Tue Feb 29 00:00:00 2000"},
      {"UTC", 2147483647, "Tue Jan 19 03:14:07 2038"},
      // Negative time stamps reach back to 1901.
      {"UTC", -2147483648LL, "Fri Dec 13 20:45:52 1901"},
      {"UTC", -86400, "Wed Dec 31 00:00:00 1969"},
      // West of UTC the epoch falls on the last evening of 1969.
      {"EST5EDT,M3.2.0,M11.1.0", 0, "Wed Dec 31 19:00:00 1969"},
      {"EST5EDT,M3.2.0,M11.1.0", 1700000000, "Tue Nov 14 17:13:20 2023"},
      {"EST5EDT,M3.2.0,M11.1.0", 1688212800, "Sat Jul 01 08:00:00 2023"},  // DST
      {"America/New_York", 1688212800, "Sat Jul 01 08:00:00 2023"},
      {"Europe/Berlin", 1688212800, "Sat Jul 01 14:00:00 2023"},
      {"Asia/Kolkata", 0, "Thu Jan 01 05:30:00 1970"},
  };
  for (const DateCase& c : cases) {
    setenv("TZ", c.zone, 1);
    EXPECT_EQ(format_date_text(c.time_stamp), c.text) << c.zone << " " << c.time_stamp;
  }
}

struct IsoCase {
  const char* zone;
  std::int64_t time_stamp;
  const char* text;
};

TEST_F(DateText, LocalIso8601NamesTheSameInstantAsUtc) {
  // POSIX zone strings count west of UTC as positive, so -5:30 stands for +05:30. -315619200 is
  // the midnight in UTC that begins 1960; 44 minutes 30 seconds behind it is 23:15:30 the evening
  // before. The two Monrovia cases show that the offset is the one in force at that instant, not
  // today's.
  const IsoCase cases[] = {
      {"UTC", 1700000000, "2023-11-14T22:13:20+00:00"},
      {"EST5EDT,M3.2.0,M11.1.0", 1688212800, "2023-07-01T08:00:00-04:00"},
      {"<+0530>-5:30", 0, "1970-01-01T05:30:00+05:30"},
      // Local mean time: offsets with seconds keep them.
      {"<-004430>0:44:30", -315619200, "1959-12-31T23:15:30-00:44:30"},
      {"<+004430>-0:44:30", -315619200, "1960-01-01T00:44:30+00:44:30"},
      {"<+0000001>-0:00:01", 0, "1970-01-01T00:00:01+00:00:01"},
      {"Africa/Monrovia", 63072000, "1971-12-31T23:15:30-00:44:30"},
      {"Africa/Monrovia", 1700000000, "2023-11-14T22:13:20+00:00"},
  };
  for (const IsoCase& c : cases) {
    setenv("TZ", c.zone, 1);
    EXPECT_EQ(format_local_iso8601(c.time_stamp), c.text)
        << c.zone << " " << c.time_stamp;
  }
}

}  // namespace
