#include "platform/posix_tz.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::string describe(const std::tm& t) {
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d dst %d",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                t.tm_wday, t.tm_yday, t.tm_isdst);
  return text;
}

// The C library of this platform reads POSIX rules itself: the rule reader,
// which serves where the C library cannot, must agree with it from 1970 to
// the end of 32-bit time stamps, transitions included. (Before 1970 this C
// library applies the transitions of 1970 to every year; the reader applies
// the rule to each year, as the next test shows.)
TEST(PosixTz, AgreesWithCLibraryAcrossTimeStampRange) {
  const char* const rules[] = {
      "UTC0",
      "EST5EDT,M3.2.0,M11.1.0",
      "CET-1CEST,M3.5.0,M10.5.0/3",
      "AEST-10AEDT,M10.1.0,M4.1.0/3",  // daylight saving over the new year
      "<+0530>-5:30",
      "NST3:30NDT,M3.2.0/0:01,M11.1.0/0:01",
      "XXX3YYY,J60/2,J300/2",
      "ABC4DEF2,59/-1,299/26",
  };
  for (const char* rule : rules) {
    setenv("TZ", rule, 1);
    tzset();
    int mismatches = 0;
    // Steps of a week and a prime number of seconds pass every hour of the
    // year; each transition is checked a second either side as well.
    for (std::int64_t t = 1; t <= 2147483647LL && mismatches < 5; t += 7 * 86400 + 3607) {
      for (const std::int64_t probe : {t, t + 1, t - 1}) {
        const auto seconds = static_cast<std::time_t>(probe);
        std::tm expected{};
        std::tm actual{};
        ASSERT_NE(localtime_r(&seconds, &expected), nullptr);
        ASSERT_TRUE(local_time_by_posix_rule(rule, probe, &actual)) << rule;
        if (describe(actual) != describe(expected)) {
          ++mismatches;
          ADD_FAILURE() << rule << " at " << probe << ": " << describe(actual)
                        << " instead of " << describe(expected);
        }
      }
    }
  }
  unsetenv("TZ");
  tzset();
}

TEST(PosixTz, FindsTransitionsToTheSecond) {
  struct Case {
    const char* rule;
    std::int64_t seconds;
    const char* local;
  };
  const Case cases[] = {
      // 2023-03-12 07:00:00 UTC is 02:00 EST, when clocks go to 03:00 EDT.
      {"EST5EDT,M3.2.0,M11.1.0", 1678604399, "2023-03-12 01:59:59 wday 0 yday 70 dst 0"},
      {"EST5EDT,M3.2.0,M11.1.0", 1678604400, "2023-03-12 03:00:00 wday 0 yday 70 dst 1"},
      // The second Sunday of March 1902 was the 9th.
      {"EST5EDT,M3.2.0,M11.1.0", -2140106400, "1902-03-09 01:00:00 wday 0 yday 67 dst 0"},
      {"EST5EDT,M3.2.0,M11.1.0", -2140099200, "1902-03-09 04:00:00 wday 0 yday 67 dst 1"},
      // Without dates, daylight saving time follows the US dates.
      {"EST5EDT", 1678604400, "2023-03-12 03:00:00 wday 0 yday 70 dst 1"},
      {"EST5EDT", 1699163999, "2023-11-05 01:59:59 wday 0 yday 308 dst 1"},
      {"EST5EDT", 1699164000, "2023-11-05 01:00:00 wday 0 yday 308 dst 0"},
  };
  for (const Case& c : cases) {
    std::tm local{};
    ASSERT_TRUE(local_time_by_posix_rule(c.rule, c.seconds, &local));
    EXPECT_EQ(describe(local), c.local) << c.rule << " " << c.seconds;
  }
}

TEST(PosixTz, RefusesWhatIsNotARule) {
  std::tm local{};
  for (const char* text : {"", "Europe/Berlin", "UT", "EST", "EST5EDT,M3.2.0",
                           "EST5EDT,M13.1.0,M11.1.0", "EST5x", ":America/New_York"})
    EXPECT_FALSE(local_time_by_posix_rule(text, 0, &local)) << text;
}

}  // namespace
