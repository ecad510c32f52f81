/*
 * Checks how texts that name times and channels are parsed, and how a selection made from them
 * becomes a conversion plan or a refusal. The parsers are tried on accepted and rejected texts,
 * frame_index on single products of time and frequency, and plan_conversion on headers built in
 * memory by accepted_header. Where a plan is expected it is dereferenced at once; where a refusal
 * is expected its whole message is compared, so a change of wording or of the order of the checks
 * shows up here.
 */
#include "selection.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "plan.h"

namespace {

// A text and what parse_time should make of it. For a valid text the field of the other unit is
// compared too and must be 0: "48000f" leaves seconds at 0, "1:30" leaves frames at 0. For an
// invalid one the fields after `valid` are not looked at.
struct TimeCase {
  const char* text;
  bool valid;
  bool in_frames;
  double seconds;
  std::uint64_t frames;
};

// Only the leading field of a clock form may pass 59: "100:00:00" is taken, "60:00" and "1:60" are
// not. "01:02:03.5" is 3600 + 2 * 60 + 3.5 = 3723.5 seconds. An exponent is accepted in plain
// seconds but not in a clock field. The largest frame is 2^64 - 1, and one more is refused rather
// than wrapped.
TEST(ParseTime, TakesSecondsClockFormsAndFrames) {
  const TimeCase cases[] = {
      {"12", true, false, 12, 0},
      {"0.25", true, false, 0.25, 0},
      {".5", true, false, 0.5, 0},
      {"1.5e3", true, false, 1500, 0},
      {"1:30", true, false, 90, 0},
      {"01:02:03.5", true, false, 3723.5, 0},
      {"100:00:00", true, false, 360000, 0},
      {"0:59.999", true, false, 59.999, 0},
      {"48000f", true, true, 0, 48000},
      {"18446744073709551615f", true, true, 0, 18446744073709551615u},
      {"0f", true, true, 0, 0},
      {"", false, false, 0, 0},
      {"-1", false, false, 0, 0},
      {"+1", false, false, 0, 0},
      {" 1", false, false, 0, 0},
      {"1 ", false, false, 0, 0},
      {"inf", false, false, 0, 0},
      {"nan", false, false, 0, 0},
      {"0x10", false, false, 0, 0},
      {"1e400", false, false, 0, 0},
      {"1e", false, false, 0, 0},
      {".", false, false, 0, 0},
      {"1:60", false, false, 0, 0},
      {"60:00", false, false, 0, 0},
      {"1:2:3:4", false, false, 0, 0},
      {"1::2", false, false, 0, 0},
      {"1:1e2", false, false, 0, 0},
      {":30", false, false, 0, 0},
      {"f", false, false, 0, 0},
      {"1.5f", false, false, 0, 0},
      {"18446744073709551616f", false, false, 0, 0},
  };
  for (const TimeCase& c : cases) {
    const std::optional<TimeSpec> time = parse_time(c.text);
    // The first wrong verdict ends the test, while wrong values below are reported for each text.
    ASSERT_EQ(time.has_value(), c.valid) << c.text;
    if (!time) continue;
    EXPECT_EQ(time->in_frames, c.in_frames) << c.text;
    EXPECT_EQ(time->frames, c.frames) << c.text;
    EXPECT_DOUBLE_EQ(time->seconds, c.seconds) << c.text;
  }
}

// A time that falls between two frames selects the later one, so 0.0015 s at 1000 Hz, 1.5 frames,
// gives 2. Floating-point noise must not push a whole number up: 2.007 * 1000 comes out a hair
// above 2007 and still gives 2007, not 2008.
TEST(FrameIndex, RoundsUpButForAMillionthOfAFrame) {
  // Sets the seconds without parse_time, so that values without an exact text, such as 1.0 / 3,
  // can be tried.
  const auto seconds = [](double value) {
    TimeSpec time;
    time.seconds = value;
    return time;
  };
  EXPECT_EQ(frame_index(seconds(0.1), 1000), 100u);
  EXPECT_EQ(frame_index(seconds(2.007), 1000), 2007u);   // 2007.0000000000002
  EXPECT_EQ(frame_index(seconds(1.15), 48000), 55200u);  // 55199.99999999999
  EXPECT_EQ(frame_index(seconds(0.0015), 1000), 2u);
  EXPECT_EQ(frame_index(seconds(1.0 / 3), 3), 1u);
  EXPECT_EQ(frame_index(seconds(0), 1e9), 0u);
  // The product overflows a double to infinity, which no integer can hold; the result must stop at
  // the largest frame number.
  EXPECT_EQ(frame_index(seconds(1e300), 1e300),
            std::numeric_limits<std::uint64_t>::max());
  // A time given in frames comes back unchanged, whatever the frequency.
  TimeSpec frames;
  frames.in_frames = true;
  frames.frames = 77;
  EXPECT_EQ(frame_index(frames, 1000), 77u);
}

// Order and duplicates are kept and a range includes both its ends, so "8,1-3,8" gives five
// entries. A range that runs downwards, such as "3-1", is refused.
TEST(ParseChannelList, NamesChannelsFromOneInTheirOrder) {
  using List = std::vector<std::uint32_t>;
  EXPECT_EQ(parse_channel_list("3"), List({3}));
  EXPECT_EQ(parse_channel_list("1,4"), List({1, 4}));
  EXPECT_EQ(parse_channel_list("2-5"), List({2, 3, 4, 5}));
  EXPECT_EQ(parse_channel_list("8,1-3,8"), List({8, 1, 2, 3, 8}));
  // 65535 entries are the most a list may have. "1-65535,1" is refused below although it names no
  // new channel: entries are counted, not distinct channels.
  EXPECT_EQ(parse_channel_list("1-65535")->size(), 65535u);
  for (const char* wrong :
       {"", "0", "3-1", "a", ",", "1,", ",1", "1,,2", "1-", "-2", "1-2-3", " 1", "1 ",
        "+1", "4294967296", "1-65536", "1-65535,1"})
    EXPECT_FALSE(parse_channel_list(wrong)) << wrong;
}

// The sampling frequency follows from the interval as its inverse: 0.001 is 1000 Hz, and 0.0 gives
// the inf that the refusals below quote.
DdfHeader accepted_header(ChannelCount channels, double interval) {
  DdfHeader header;
  header.verdict = HeaderVerdict::kAccepted;
  header.channel_count = channels;
  header.sample_interval = interval;
  return header;
}

TEST(Plan, CountsTheFramesOfTheRangeThatTheDataPartHolds) {
  Selection selection;
  selection.start = parse_time("100f");
  selection.duration = parse_time("0.05");  // 50 frames at 1000 Hz
  const DdfHeader header = accepted_header(4, 0.001);
  // A frame is 4 channels of 2 bytes, so this is 1000 whole frames and 7 bytes of another. The
  // range, frames 100 to 149, lies well inside.
  const ConversionPlan plan =
      *plan_conversion(header, 8 * 1000 + 7, nullptr, selection).plan;
  EXPECT_EQ(plan.first_frame, 100u);
  EXPECT_EQ(plan.frame_limit, 50u);
  EXPECT_EQ(plan.expected_frames, 50u);
  // Past the end of a data part of 120 frames, what exists of the range.
  EXPECT_EQ(plan_conversion(header, 8 * 120, nullptr, selection).plan->expected_frames,
            20u);
  // The data ends at frame 90, before the range starts: the count must be 0, not the wrapped
  // result of 90 - 100 in unsigned arithmetic.
  EXPECT_EQ(plan_conversion(header, 8 * 90, nullptr, selection).plan->expected_frames,
            0u);
  // With the size of the data unknown the expected count is 0 as well, so 0 alone does not tell an
  // empty range from an unknown size.
  EXPECT_EQ(
      plan_conversion(header, std::nullopt, nullptr, selection).plan->expected_frames,
      0u);
}

// At 2000 Hz, 1e-10 s is 2e-7 of a frame, less than the millionth that is rounded away, so the end
// falls on frame 0. Compared in seconds it still lies after a start of 0 and the range is merely
// empty; against a start of "0f" both are compared as frames, 0 and 0, and refused. The 8000 bytes
// hold 1000 frames, so the zeros come from the range.
TEST(Plan, AnEndThatRoundsToTheStartIsAnEmptyRangeInOneUnitAndARefusalInTwo) {
  const DdfHeader header = accepted_header(4, 0.0005);
  Selection selection;
  selection.end = parse_time("1e-10");
  EXPECT_EQ(plan_conversion(header, 8000, nullptr, selection).plan->expected_frames, 0u);
  selection.start = parse_time("0");
  EXPECT_EQ(plan_conversion(header, 8000, nullptr, selection).plan->expected_frames, 0u);
  selection.start = parse_time("0f");
  EXPECT_EQ(plan_conversion(header, 8000, nullptr, selection).refusal,
            "The range ends at frame 0, not after its start at frame 0");
}

TEST(Plan, SelectsChannelsAndTakesAllInTheirOwnOrderAsNone) {
  const DdfHeader header = accepted_header(4, 0.001);
  Selection selection;
  // Selections count channels from 1, the plan from 0. A repeated channel is written twice: three
  // output channels of 2 bytes make a frame of 6.
  selection.channels = {4, 1, 1};
  ConversionPlan plan = *plan_conversion(header, 0, nullptr, selection).plan;
  EXPECT_EQ(plan.channels, std::vector<ChannelCount>({3, 0, 0}));
  EXPECT_EQ(plan.output_channels, 3);
  EXPECT_EQ(plan.output_frame_bytes, 6u);
  selection.channels = {1, 2, 3, 4};
  plan = *plan_conversion(header, 0, nullptr, selection).plan;
  EXPECT_TRUE(plan.channels.empty());
  EXPECT_EQ(plan.output_channels, 4);
}

// The first selection is wrong in three ways at once: its channel, its time in seconds without a
// usable frequency, and a frequency WAV cannot store. Each step mends the fault just reported, so
// the next message proves which check comes after it.
TEST(Plan, RefusesAChannelBeforeATimeAndATimeBeforeTheFormat) {
  const DdfHeader no_frequency = accepted_header(40000, 0.0);
  Selection selection;
  selection.channels = {40001};
  selection.start = parse_time("1");
  const OutputFormat* wav = format_named("wav");
  EXPECT_EQ(plan_conversion(no_frequency, 0, wav, selection).refusal,
            "Channel 40001 is not in the recording (40000 channels)");
  selection.channels = {40000, 1};
  EXPECT_EQ(plan_conversion(no_frequency, 0, wav, selection).refusal,
            "Cannot select by time at sampling frequency inf: give frames, e.g. 100f");
  selection.start = parse_time("1f");
  // The format judges the frames it is given: 2 channels, not 40000.
  EXPECT_EQ(plan_conversion(no_frequency, 0, wav, selection).refusal,
            "Cannot write WAV at sampling frequency inf (1 to 4294967295 Hz)");
  // With a usable frequency the same two channels pass. All 40000 would need frames of 80000
  // bytes, more than the 16-bit frame size in a WAV header can state.
  EXPECT_TRUE(plan_conversion(accepted_header(40000, 0.001), 0, wav, selection).plan);
}

// Only channel 3 has a row in the map. Channel 1 falls back to the label "ch 1", no unit and a
// gain of 1, yet takes the offset of -1, which belongs to the map as a whole. Channel 3 is
// described twice because it is written twice.
TEST(Plan, DescribesEachChannelWrittenInTheOrderWritten) {
  const DdfHeader header = accepted_header(4, 0.001);
  ChannelMap map;
  map.file_name = "map.csv";
  map.rows =
      parse_channel_map("channel,label,unit,gain\n3,EMG,mV,0.01\n", "map.csv").rows;
  map.offset = -1;
  Selection selection;
  selection.channels = {3, 1, 3};
  const OutputFormat* raw = format_named("raw");
  const ConversionPlan plan = *plan_conversion(header, 0, raw, selection, map).plan;
  // The loop below indexes three entries, so a wrong size has to end the test here.
  ASSERT_EQ(plan.channel_info.size(), 3u);
  EXPECT_TRUE(plan.channel_info_given);
  const std::uint32_t channels[] = {3, 1, 3};
  const char* const labels[] = {"EMG", "ch 1", "EMG"};
  const char* const units[] = {"mV", "", "mV"};
  const double gains[] = {0.01, 1, 0.01};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plan.channel_info[i].channel, channels[i]) << i;
    EXPECT_EQ(plan.channel_info[i].label, labels[i]) << i;
    EXPECT_EQ(plan.channel_info[i].unit, units[i]) << i;
    EXPECT_EQ(plan.channel_info[i].gain, gains[i]) << i;
    EXPECT_EQ(plan.channel_info[i].offset, -1) << i;
  }

  // Without the options every channel written has its defaults; with
  // --info nothing is written and nothing described.
  const ConversionPlan plain = *plan_conversion(header, 0, raw, Selection{}).plan;
  EXPECT_FALSE(plain.channel_info_given);
  ASSERT_EQ(plain.channel_info.size(), 4u);
  EXPECT_EQ(plain.channel_info[3].label, "ch 4");
  EXPECT_EQ(plain.channel_info[3].channel, 4u);
  EXPECT_TRUE(
      plan_conversion(header, 0, nullptr, Selection{}).plan->channel_info.empty());
}

TEST(Plan, RefusesAMapOfChannelsTheRecordingLacksAfterTheSelection) {
  const DdfHeader header = accepted_header(4, 0.001);
  ChannelMap map;
  map.file_name = "rig.csv";
  map.rows =
      parse_channel_map("channel\n9\n2\n5\n4\n", "rig.csv").rows;  // sorted: 2, 4, 5, 9
  const OutputFormat* raw = format_named("raw");
  // The first such row of the file, whether or not its channel is written.
  EXPECT_EQ(plan_conversion(header, 0, raw, Selection{}, map).refusal,
            "rig.csv, line 2: channel 9 is not in the recording (4 channels)");
  // Both the selection and the map are wrong now, and the selection is the one reported.
  Selection selection;
  selection.channels = {6};
  EXPECT_EQ(plan_conversion(header, 0, raw, selection, map).refusal,
            "Channel 6 is not in the recording (4 channels)");
  map.rows = parse_channel_map("channel\n4\n", "rig.csv").rows;
  EXPECT_TRUE(plan_conversion(header, 0, raw, Selection{}, map).plan);
}

}  // namespace
