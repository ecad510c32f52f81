#include "format/edf/edf_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

struct LayoutCase {
  double frequency;
  ChannelCount channels;
  std::uint32_t samples;  // 0: no record can state it
  const char* duration;
  bool exact;
};

TEST(EdfRecordLayout, StatesTheFrequencyExactlyWhereARecordCan) {
  const LayoutCase cases[] = {
      // A second's record where it fits, else the roundest duration.
      {1 / 0.0005, 4, 2000, "1", true},
      {1 / 0.0005, 64, 400, "0.2", true},
      {30000, 1, 30000, "1", true},
      {30000, 64, 300, "0.01", true},
      {1 / (1 / 30000.0), 64, 300, "0.01", true},
      {0.5, 4, 1, "2", true},
      // 44.1 kHz needs multiples of 441 samples: 0.3 s of 13230 for two
      // channels, 0.01 s for 64, and none fits 70 channels: the nearest.
      {44100, 2, 13230, "0.3", true},
      {44100, 64, 441, "0.01", true},
      {44100, 70, 404, "0.009161", false},
      // 1 kHz for 100 channels: 306 samples fit, 300 of them in 0.3 s.
      {1000, 100, 300, "0.3", true},
      // The record's bytes count the annotation signal's 82: 1024 samples of
      // 30 channels in 0.125 s would pass 61440 by them, so 512 in 0.0625 s.
      {8192, 30, 512, "0.0625", true},
      // The quotient rounds to the binary64 frequency, though no decimal
      // equals it.
      {1 / 3.0, 1, 1, "3", true},
      {1 / 0.0003, 8, 2000, "0.6", true},
      {1000.5, 1, 2001, "2", true},
      {65536, 1, 16384, "0.25", true},
      {2e-8, 1, 1, "50000000", true},
      {5e9, 1, 30000, "0.000006", true},
      // One frame passes the limit: one sample a record.
      {1 / 0.0005, 32000, 1, "0.0005", true},
      {250, 9998, 2, "0.008", true},
      // Records of as many samples as fit are still shorter than 0.000001 s:
      // 3 samples of 9998 signals at 1 / 0.00000017 s would be written
      // 3 in 0.000001 s, 3 MHz.
      {1 / 1.7e-7, 9998, 0, "", false},
      {1 / 1.7e-11, 1, 0, "", false},
      // 1 sample in exactly the shortest duration.
      {1e6, 30679, 1, "0.000001", true},
      // No record of 8 characters comes near.
      {1e-8, 1, 0, "", false},
      {1e12, 1, 0, "", false},
      {0, 1, 0, "", false},
      {-2000, 1, 0, "", false},
      {std::numeric_limits<double>::infinity(), 1, 0, "", false},
      {std::numeric_limits<double>::quiet_NaN(), 1, 0, "", false},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.frequency) + " Hz, " + std::to_string(c.channels) +
                 " channels");
    const std::optional<EdfRecordLayout> layout =
        edf_record_layout(c.frequency, c.channels);
    ASSERT_EQ(layout.has_value(), c.samples > 0);
    if (!layout) continue;
    EXPECT_EQ(layout->samples_per_record, c.samples);
    EXPECT_EQ(layout->duration_text, c.duration);
    EXPECT_EQ(layout->exact, c.exact);
    // What a reader works out: the samples over the decimal, in binary64.
    const double as_read = layout->samples_per_record / std::strtod(c.duration, nullptr);
    EXPECT_EQ(layout->stated_frequency, as_read);
    if (c.exact) {
      EXPECT_EQ(as_read, c.frequency);
    } else {
      EXPECT_NE(as_read, c.frequency);
      EXPECT_LT(std::fabs(as_read - c.frequency) / c.frequency, 1e-6);
    }
    // The duration is units / 10^decimals, as its text says.
    EXPECT_EQ(static_cast<double>(layout->duration_units) /
                  std::pow(10.0, layout->duration_decimals),
              std::strtod(c.duration, nullptr));
  }
}

TEST(EdfRecordLayout, ARecordPassesTheLimitOnlyWhereOneFrameDoes) {
  for (const double frequency :
       {0.5, 1 / 3.0, 250.0, 2000.0, 8192.0, 30000.0, 44100.0, 1e5, 1e6})
    for (const ChannelCount channels :
         {ChannelCount{1}, ChannelCount{2}, ChannelCount{30}, ChannelCount{64},
          ChannelCount{70}, ChannelCount{30679}, ChannelCount{30680},
          ChannelCount{9998}}) {
      const std::optional<EdfRecordLayout> layout =
          edf_record_layout(frequency, channels);
      ASSERT_TRUE(layout) << frequency << " Hz, " << channels;
      const std::size_t bytes = edf_record_bytes(*layout, channels);
      EXPECT_EQ(bytes, 2 * std::size_t{layout->samples_per_record} * channels + 82);
      if (2 * std::size_t{channels} + kEdfAnnotationBytes <= kEdfLongestRecordBytes)
        EXPECT_LE(bytes, kEdfLongestRecordBytes) << frequency << " Hz, " << channels;
      else
        EXPECT_EQ(layout->samples_per_record, 1u) << frequency << " Hz, " << channels;
      EXPECT_LE(layout->duration_text.size(), 8u);
    }
}

TEST(EdfTime, OnsetsAreSignedDecimalsToThePicosecond) {
  EXPECT_EQ(edf_onset_text({0, 0}), "+0");
  EXPECT_EQ(edf_onset_text({12, 500000000000}), "+12.5");
  EXPECT_EQ(edf_onset_text({3, 33333333}), "+3.000033333333");
  EXPECT_EQ(edf_onset_text({0, 1}), "+0.000000000001");
  EXPECT_EQ(edf_onset_text({9999999900000000, 999999999999}),
            "+9999999900000000.999999999999");
}

TEST(EdfTime, FramesAreTimedInTheFilesOwnFrequency) {
  EdfRecordLayout hundredth;  // 300 samples in 0.01 s: 30 kHz
  hundredth.samples_per_record = 300;
  hundredth.duration_units = 1;
  hundredth.duration_decimals = 2;
  EdfRecordLayout thirds;  // 3 samples in 1 s
  thirds.samples_per_record = 3;
  thirds.duration_units = 1;
  EdfRecordLayout tenths;  // 300 samples in 0.3 s: 1 kHz
  tenths.samples_per_record = 300;
  tenths.duration_units = 3;
  tenths.duration_decimals = 1;
  EdfRecordLayout longest;  // 1 sample in 99999999 s
  longest.samples_per_record = 1;
  longest.duration_units = 99999999;
  struct Case {
    const EdfRecordLayout* layout;
    EdfTime first;
    std::uint64_t frame;
    const char* onset;
  };
  const Case cases[] = {
      {&hundredth, {0, 0}, 0, "+0"},
      {&hundredth, {0, 0}, 300, "+0.01"},
      {&hundredth, {0, 0}, 1, "+0.000033333333"},
      {&hundredth, {0, 0}, 2, "+0.000066666667"},  // rounded to the nearest
      {&hundredth, {0, 500500000000}, 30000 * 3600 + 150, "+3600.5055"},
      {&hundredth, {0, 999999999999}, 300, "+1.009999999999"},
      {&thirds, {0, 0}, 2, "+0.666666666667"},
      {&thirds, {0, 500000000000}, 4, "+1.833333333333"},
      {&thirds, {0, 333333333334}, 2, "+1.000000000001"},  // a carry into the seconds
      // The start's fraction carries into the next second exactly: no
      // picoseconds are left over.
      {&tenths, {0, 500000000000}, 600, "+1.1"},
      {&tenths, {0, 500000000000}, 1500, "+2"},
      {&tenths, {0, 500000000000}, 4500, "+5"},
      {&tenths, {0, 500000000000}, 500, "+1"},
      {&hundredth, {0, 500000000000}, 15000, "+1"},
      {&longest, {0, 0}, 99999999, "+9999999800000001"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(edf_onset_text(edf_frame_time(*c.layout, c.first, c.frame)), c.onset)
        << c.onset;
}

}  // namespace
