// A fixture for tests that set TZ: it gives the zone back after each test.
#ifndef RAWPEEL_TESTS_SUPPORT_SAVED_TIME_ZONE_H_
#define RAWPEEL_TESTS_SUPPORT_SAVED_TIME_ZONE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

class SavedTimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    had_zone_ = zone != nullptr;
    if (had_zone_) saved_zone_ = zone;
  }
  void TearDown() override {
    if (had_zone_)
      setenv("TZ", saved_zone_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_zone_ = false;
  std::string saved_zone_;
};

#endif  // RAWPEEL_TESTS_SUPPORT_SAVED_TIME_ZONE_H_
