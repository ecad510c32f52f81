/*
 * Plans EDF output from hand-made inputs and checks the header field by field, or the refusal word
 * for word. header_of and map_of supply the recording and the channel map, and edf_outcome hands
 * them to plan_output. header_fields carries an accepted plan on through plan_edf_file and
 * edf_header, then has the tests' own reader take the bytes apart. The start date is local, so TZ
 * must be set before planning. The last test calls edf_number alone, which writes a number into
 * eight characters.
 */
#include "format/edf/edf_header.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "edf_reader.h"
#include "format/output_format.h"
#include "saved_time_zone.h"

namespace {

// The default time stamp is 14 November 2023, 22:13:20 UTC. Fields not set here keep the defaults
// of DdfHeader.
DdfHeader header_of(ChannelCount channels, double interval,
                    std::int32_t time_stamp = 1700000000) {
  DdfHeader header;
  header.verdict = HeaderVerdict::kAccepted;
  header.channel_count = channels;
  header.sample_interval = interval;
  header.time_stamp = time_stamp;
  return header;
}

// An empty data_bytes stands for a data length that is not known beforehand.
PlanOutcome edf_outcome(const DdfHeader& header, std::optional<std::uint64_t> data_bytes,
                        const Selection& selection = Selection{},
                        const ChannelMap& map = ChannelMap{}) {
  return plan_output(header, data_bytes, format_named("edf"), selection, {}, map);
}

// The header that the plan of `outcome` writes for `records` records, as
// the tests' own reader takes it apart; its layout is checked.
EdfHeaderFields header_fields(const PlanOutcome& outcome,
                              std::optional<std::uint64_t> records) {
  // An EXPECT does not stop the function, and an ASSERT does not compile in one that returns a
  // value, so the explicit returns keep an empty plan from being dereferenced.
  EXPECT_EQ(outcome.refusal, "");
  if (!outcome.plan) return {};
  const EdfPlanning planning = plan_edf_file(*outcome.plan);
  EXPECT_TRUE(planning.file) << planning.refusal;
  if (!planning.file) return {};
  const std::vector<unsigned char> bytes = edf_header(*planning.file, records);
  // 256 bytes for the file and 256 for each signal; the annotations are one signal more than the
  // channels, hence the + 2.
  EXPECT_EQ(bytes.size(), 256 * (outcome.plan->output_channels + 2));
  const EdfContents contents = read_edf_header(bytes);
  EXPECT_EQ(contents.problem, "");
  return contents.header;
}

ChannelMap map_of(const std::string& text) {
  ChannelMap map;
  map.file_name = "map.csv";
  const ChannelMapParse parse = parse_channel_map(text, map.file_name);
  EXPECT_EQ(parse.error, "");
  map.rows = parse.rows;
  return map;
}

class EdfHeader : public SavedTimeZone {
 protected:
  void SetUp() override {
    // The base class is set up first, while TZ still holds the zone that the process came with;
    // tzset then makes the C library take up UTC0.
    SavedTimeZone::SetUp();
    setenv("TZ", "UTC0", 1);
    tzset();
  }
};

TEST_F(EdfHeader, HoldsEveryFieldOfTheLayout) {
  Selection selection;
  selection.channels = {{3, 3}, {1, 1}};
  const ChannelMap map = map_of(
      "channel,label,unit,gain,offset\n"
      "3,EMG left,mV,0.01,-5\n"
      "1,\"Force, \"\"z\"\"\",N,0.5,\n");
  // A frame of 4 channels takes 8 bytes, so this is 4500 frames, or 2.25 s at 2000 Hz. Records of
  // one second make that 3, the last one only partly covered by data.
  const EdfHeaderFields header =
      header_fields(edf_outcome(header_of(4, 0.0005), 8 * 4500, selection, map), 3);
  EXPECT_EQ(header.version, "0");
  EXPECT_EQ(header.patient, "X X X X");
  EXPECT_EQ(header.recording, "Startdate 14-NOV-2023 X X X");
  EXPECT_EQ(header.start_date, "14.11.23");
  EXPECT_EQ(header.start_time, "22.13.20");
  EXPECT_EQ(header.header_bytes, "1024");
  EXPECT_EQ(header.reserved, "EDF+C");
  EXPECT_EQ(header.records, "3");
  EXPECT_EQ(header.duration, "1");
  EXPECT_EQ(header.signal_count, "3");
  ASSERT_EQ(header.signals.size(), 3u);
  // The physical range is the digital one times gain plus offset: -32768 * 0.01 - 5 = -332.68 and
  // 32767 * 0.01 - 5 = 322.67. The empty offset of channel 1 counts as 0. The annotations follow
  // the channels as a third signal.
  const EdfSignalFields expected[] = {
      {"EMG left", "", "mV", "-332.68", "322.67", "-32768", "32767", "", "2000", ""},
      {"Force, \"z\"", "", "N", "-16384", "16383.5", "-32768", "32767", "", "2000", ""},
      {"EDF Annotations", "", "", "-1", "1", "-32768", "32767", "", "41", ""},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].label);
    const EdfSignalFields& signal = header.signals[i];
    EXPECT_EQ(signal.label, expected[i].label);
    EXPECT_EQ(signal.transducer, expected[i].transducer);
    EXPECT_EQ(signal.unit, expected[i].unit);
    EXPECT_EQ(signal.physical_minimum, expected[i].physical_minimum);
    EXPECT_EQ(signal.physical_maximum, expected[i].physical_maximum);
    EXPECT_EQ(signal.digital_minimum, expected[i].digital_minimum);
    EXPECT_EQ(signal.digital_maximum, expected[i].digital_maximum);
    EXPECT_EQ(signal.prefiltering, expected[i].prefiltering);
    EXPECT_EQ(signal.samples, expected[i].samples);
    EXPECT_EQ(signal.reserved, expected[i].reserved);
  }
}

TEST_F(EdfHeader, CountsTheRecordsOnlyOnceKnown) {
  // One plan serves all three counts: -1 stands for unknown, and 99999999 is the largest that
  // eight characters hold.
  const PlanOutcome outcome = edf_outcome(header_of(2, 0.001), std::nullopt);
  EXPECT_EQ(header_fields(outcome, std::nullopt).records, "-1");
  EXPECT_EQ(header_fields(outcome, 0).records, "0");
  EXPECT_EQ(header_fields(outcome, 99999999).records, "99999999");
}

TEST_F(EdfHeader, StatesThePhysicalRangeOfTheWordsAsRead) {
  struct Case {
    const char* map;
    bool unsigned_words;
    const char* minimum;
    const char* maximum;
  };
  // The minimum is the value at digital -32768 and the maximum that at 32767, whichever is larger.
  // For unsigned words with gain 0.01 and offset -5 they are 0 * 0.01 - 5 = -5 and 65535 * 0.01 -
  // 5 = 650.35. A gain of a third gives -10922.667, written -10922.7: 0.033 off, where half a
  // count is 0.167.
  const Case cases[] = {
      {"channel\n1\n", false, "-32768", "32767"},
      // Unsigned words are stored with their top bit flipped: digital
      // -32768 is the word 0.
      {"channel\n1\n", true, "0", "65535"},
      {"channel,gain,offset\n1,0.01,-5\n", true, "-5", "650.35"},
      // A negative gain: the minimum is the larger.
      {"channel,gain\n1,-2\n", false, "65536", "-65534"},
      // As many digits as fit: within half a count.
      {"channel,gain\n1,0.195\n", false, "-6389.76", "6389.565"},
      {"channel,gain\n1,0.3333333333333333\n", false, "-10922.7", "10922.33"},
      {"channel,gain\n1,0.0001\n", false, "-3.2768", "3.2767"},
      {"channel,gain,offset\n1,1,1000000\n", false, "967232", "1032767"},
      // 10196.3014 written 10196.3: 0.0014 off, within half a count of
      // 0.003.
      {"channel,gain,offset\n1,0.003,10098.0004\n", false, "9999.696", "10196.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    Selection selection;
    selection.unsigned_words = c.unsigned_words;
    // 2000 bytes of one channel are 1000 frames, one second at 1000 Hz and so one record.
    const EdfHeaderFields header = header_fields(
        edf_outcome(header_of(1, 0.001), 2000, selection, map_of(c.map)), 1);
    ASSERT_EQ(header.signals.size(), 2u);
    EXPECT_EQ(header.signals[0].physical_minimum, c.minimum);
    EXPECT_EQ(header.signals[0].physical_maximum, c.maximum);
  }
}

TEST_F(EdfHeader, StartsAtTheFirstFrameWrittenInLocalTime) {
  struct Case {
    const char* zone;
    std::int32_t time_stamp;
    double interval;
    const char* start;  // --start
    const char* date;
    const char* time;
    const char* recording;
    std::uint64_t first_onset_picoseconds;
  };
  // A start ending in f counts frames, one without it seconds. Frame 1001 at 0.0005 s begins
  // 0.5005 s in, which leaves the clock time as it was and gives an onset of 500500000000 ps;
  // 3601.25 moves the clock by 3601 s and leaves 0.25 s. The starts in 2084 and 2085 lie beyond a
  // signed 32-bit count of seconds, though the time stamp itself has 32 bits.
  const Case cases[] = {
      {"UTC0", 1700000000, 0.0005, nullptr, "14.11.23", "22.13.20",
       "Startdate 14-NOV-2023 X X X", 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1700000000, 0.0005, nullptr, "14.11.23", "23.13.20",
       "Startdate 14-NOV-2023 X X X", 0},
      {"EST5EDT,M3.2.0,M11.1.0", 1700000000, 0.0005, nullptr, "14.11.23", "17.13.20",
       "Startdate 14-NOV-2023 X X X", 0},
      // The second of the first frame in the header, its fraction in the
      // first record's onset.
      {"UTC0", 1700000000, 0.0005, "1001f", "14.11.23", "22.13.20",
       "Startdate 14-NOV-2023 X X X", 500500000000},
      {"UTC0", 1700000000, 0.0005, "3601.25", "14.11.23", "23.13.21",
       "Startdate 14-NOV-2023 X X X", 250000000000},
      // Two-digit years stand for 1985 to 2084; outside them "yy", and the
      // recording field alone gives the year.
      {"UTC0", 473385599, 1, nullptr, "31.12.yy", "23.59.59",
       "Startdate 31-DEC-1984 X X X", 0},
      {"UTC0", 473385599, 1, "1f", "01.01.85", "00.00.00", "Startdate 01-JAN-1985 X X X",
       0},
      {"UTC0", 0, 1, nullptr, "01.01.yy", "00.00.00", "Startdate 01-JAN-1970 X X X", 0},
      {"UTC0", -2147483647 - 1, 1, nullptr, "13.12.yy", "20.45.52",
       "Startdate 13-DEC-1901 X X X", 0},
      {"UTC0", 946684799, 1, "1f", "01.01.00", "00.00.00", "Startdate 01-JAN-2000 X X X",
       0},
      // 2084 is the last year of two digits; --start reaches past it.
      {"UTC0", 0, 1, "3629145599f", "31.12.84", "23.59.59", "Startdate 31-DEC-2084 X X X",
       0},
      {"UTC0", 0, 1, "3629145600f", "01.01.yy", "00.00.00", "Startdate 01-JAN-2085 X X X",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.recording);
    // Replaces the fixture's UTC0, and has to come before edf_outcome and header_fields, since the
    // date and time they lead to are local.
    setenv("TZ", c.zone, 1);
    tzset();
    Selection selection;
    if (c.start != nullptr) selection.start = parse_time(c.start);
    const PlanOutcome outcome =
        edf_outcome(header_of(1, c.interval, c.time_stamp), std::nullopt, selection);
    const EdfHeaderFields header = header_fields(outcome, 1);
    EXPECT_EQ(header.start_date, c.date);
    EXPECT_EQ(header.start_time, c.time);
    EXPECT_EQ(header.recording, c.recording);
    // The file is planned a second time below because header_fields returns just the text fields,
    // without the onset.
    ASSERT_TRUE(outcome.plan);
    EXPECT_EQ(plan_edf_file(*outcome.plan).file->first_onset.picoseconds,
              c.first_onset_picoseconds);
  }
}

TEST_F(EdfHeader, RefusesWhatEdfCannotHold) {
  struct Case {
    ChannelCount channels;
    double interval;
    // With 0 bytes there cannot be too many records, so the refusal has to come from another
    // column.
    std::optional<std::uint64_t> data_bytes;
    const char* map;  // null: none
    const char* start;
    const char* refusal;
  };
  // The frequency in a refusal is the reciprocal of the interval: 0 gives inf, 1e9 gives 1e-009.
  // The annotations' label is refused even with a blank at its end, because blanks pad the field
  // and the two would read alike. At gain 1e-6 the minimum -0.032768 fits only as -0.03277, two
  // counts off. Refusals print a range with six digits, so a maximum of 10196.3017 appears as
  // 10196.3 and looks as if it would fit.
  const Case cases[] = {
      {0, 0.001, 0, nullptr, nullptr, "Cannot write EDF with 0 channels"},
      {9999, 0.001, 0, nullptr, nullptr,
       "Cannot write EDF with 9999 channels (at most 9998, and the annotations)"},
      {1, 0, 0, nullptr, nullptr,
       "Cannot write EDF at sampling frequency inf (no data record of EDF states it)"},
      {1, -0.001, 0, nullptr, nullptr,
       "Cannot write EDF at sampling frequency -1000 (no data record of EDF states it)"},
      {1, 1e9, 0, nullptr, nullptr,
       "Cannot write EDF at sampling frequency 1e-009 (no data record of EDF states it)"},
      {2, 0.001, 0, "channel,label\n2,Seventeen chars!!\n", nullptr,
       "Cannot write EDF: the label of channel 2 has 17 characters (at most 16)"},
      {2, 0.001, 0, "channel,label\n2,Kraft \xC3\xBC\n", nullptr,
       "Cannot write EDF: the label of channel 2 is not printable ASCII (characters 32 "
       "to 126: uV for micro volts)"},
      {2, 0.001, 0, "channel,label\n2,\"tab\there\"\n", nullptr,
       "Cannot write EDF: the label of channel 2 is not printable ASCII (characters 32 "
       "to 126: uV for micro volts)"},
      {2, 0.001, 0, "channel,label\n1,\" EMG\"\n", nullptr,
       "Cannot write EDF: the label of channel 1 begins with a blank (the field is "
       "left-justified)"},
      {2, 0.001, 0, "channel,label\n1,EDF Annotations\n", nullptr,
       "Cannot write EDF: the label of channel 1 is that of the annotations"},
      {2, 0.001, 0, "channel,label\n1,\"EDF Annotations \"\n", nullptr,
       "Cannot write EDF: the label of channel 1 is that of the annotations"},
      {2, 0.001, 0, "channel,unit\n2,\xC2\xB5V\n", nullptr,
       "Cannot write EDF: the unit of channel 2 is not printable ASCII (characters 32 "
       "to 126: uV for micro volts)"},
      {2, 0.001, 0, "channel,unit\n2,megavolts\n", nullptr,
       "Cannot write EDF: the unit of channel 2 has 9 characters (at most 8)"},
      // 8 characters cannot hold the range to half a count, or at all.
      {2, 0.001, 0, "channel,gain\n2,1e-6\n", nullptr,
       "Cannot write EDF: the physical range of channel 2, -0.032768 to 0.032767, does "
       "not fit 8 characters to half a count"},
      {2, 0.001, 0, "channel,gain\n2,10000\n", nullptr,
       "Cannot write EDF: the physical range of channel 2, -3.2768e+08 to 3.2767e+08, "
       "does not fit 8 characters to half a count"},
      {2, 0.001, 0, "channel,offset\n2,99990000\n", nullptr,
       "Cannot write EDF: the physical range of channel 2, 9.99572e+07 to 1.00023e+08, "
       "does not fit 8 characters to half a count"},
      // Half a count of 0.003 is 0.0015: the minimum 10000.106 written
      // 10000.11 is 0.004 off; the maximum 10196.3017 written 10196.3,
      // 0.0017, more than half a count though less than a whole one.
      {2, 0.001, 0, "channel,gain,offset\n2,0.003,10098.41\n", nullptr,
       "Cannot write EDF: the physical range of channel 2, 10000.1 to 10196.7, does "
       "not fit 8 characters to half a count"},
      {2, 0.001, 0, "channel,gain,offset\n2,0.003,10098.0007\n", nullptr,
       "Cannot write EDF: the physical range of channel 2, 9999.7 to 10196.3, does "
       "not fit 8 characters to half a count"},
      // At 0.5 Hz a record of one channel holds one sample: 10^8 frames need
      // 10^8 records.
      {1, 2, 2 * std::uint64_t{100000000}, nullptr, nullptr,
       "Cannot write EDF of 100000000 data records (at most 99999999)"},
      {1, 1000, 0, nullptr, "10000000000000000f",
       "Cannot write EDF starting at frame 10000000000000000: no local date from the "
       "year 1 to 9999 for it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    Selection selection;
    // The start at frame 10^16, with 1000 s a frame, lies 10^19 s in, more than a signed 64-bit
    // count of seconds holds; it must end in a refusal and not in a wrapped date.
    if (c.start != nullptr) selection.start = parse_time(c.start);
    const ChannelMap map = c.map != nullptr ? map_of(c.map) : ChannelMap{};
    const PlanOutcome outcome =
        edf_outcome(header_of(c.channels, c.interval), c.data_bytes, selection, map);
    EXPECT_FALSE(outcome.plan);
    EXPECT_EQ(outcome.refusal, c.refusal);
  }
  // The largest that fit.
  EXPECT_TRUE(edf_outcome(header_of(9998, 0.001), 0).plan);
  // Two bytes a frame and one frame a record: this is one record fewer than the refused 100000000.
  EXPECT_TRUE(edf_outcome(header_of(1, 2), 2 * std::uint64_t{99999999}).plan);
  EXPECT_TRUE(edf_outcome(header_of(1, 0.001), 0, Selection{},
                          map_of("channel,label,unit\n1,Sixteen chars!!!,12345678\n"))
                  .plan);
}

TEST(EdfNumber, WritesAsManyDigitsAsFitEightCharacters) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;  // null: it does not fit
  };
  // Sign and point count among the eight characters: -10922.666666 keeps one decimal, 0.1234567891
  // keeps six. Rounding comes before the fit is judged, so 99999999.4 fits, while 99999999.6
  // becomes 100000000 and does not; 9.99999999 becomes 10, without trailing zeros. A tiny value of
  // either sign is a plain 0 with no minus, and there is no exponent form for 1e300.
  const Case cases[] = {
      {-327.68, "-327.68"},
      {6389.565, "6389.565"},
      {-10922.666666, "-10922.7"},
      {32767, "32767"},
      {-32768, "-32768"},
      {0.5, "0.5"},
      {1e-7, "0"},
      {-1e-7, "0"},
      {0, "0"},
      {0.1234567891, "0.123457"},
      {-0.001, "-0.001"},
      {1234567.89, "1234568"},
      {99999999, "99999999"},
      {99999999.4, "99999999"},
      {-9999999, "-9999999"},
      {99999999.6, nullptr},
      {-10000000, nullptr},
      {1e300, nullptr},
      {inf, nullptr},
      {-inf, nullptr},
      {9.99999999, "10"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> text = edf_number(c.value);
    // Comparing the optional's string with a null pointer would read through that pointer, so a
    // case that must not fit is compared with nullopt instead.
    if (c.text == nullptr) {
      EXPECT_EQ(text, std::nullopt) << c.value;
    } else {
      EXPECT_EQ(text, c.text) << c.value;
    }
  }
}

}  // namespace
