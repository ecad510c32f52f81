/*
 * Checks the path from typed selection text to a conversion plan. parse_time and
 * parse_channel_list turn text into times and channel ranges or refuse it, and frame_index turns a
 * time into a frame number. plan_output combines a header, a data size, a format, a Selection and
 * a ChannelMap into either a plan or a refusal. The parsers know nothing of the recording, so what
 * depends on its channels, length or frequency is settled in the plan. Channels count from 1 in
 * the text and from 0 in the plan's channel list.
 */
#include "plan/selection.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/output_format.h"
#include "plan/plan.h"

namespace {

// Of seconds and frames, the one that in_frames does not select must stay 0. For a refused text
// the last three fields are not looked at.
struct TimeCase {
  const char* text;
  bool valid;
  bool in_frames;
  double seconds;
  std::uint64_t frames;
};

constexpr double kLargestSeconds = std::numeric_limits<double>::max();
constexpr std::uint64_t kLargestFrame = std::numeric_limits<std::uint64_t>::max();

// One rule for every form: digits, a point where wanted with a digit on
// either side of it at least, an exponent for plain seconds only; no sign,
// no blank, no word; no upper bound, a number too large to hold counting as
// the largest held.
TEST(ParseTime, TakesSecondsClockFormsAndFramesByOneRule) {
  // 400 digits are past the range of a double, about 1.8e308, so the hours alone overflow. The
  // table keeps a pointer into this string, which must outlive it.
  static const std::string many_hours = std::string(400, '9') + ":00:00";
  // Clock forms add up their parts: 01:02:03.5 is 3600 + 120 + 3.5 = 3723.5. Hours have no limit,
  // so 100:00:00 is 360000, while minutes and seconds must be below 60 even where they lead, which
  // refuses 60:00.
  const TimeCase cases[] = {
      {"12", true, false, 12, 0},
      {"0.25", true, false, 0.25, 0},
      {".5", true, false, 0.5, 0},
      {"5.", true, false, 5, 0},
      {"0", true, false, 0, 0},
      {"007", true, false, 7, 0},
      {"1.5e3", true, false, 1500, 0},
      {"2E-3", true, false, 0.002, 0},
      {".5e1", true, false, 5, 0},
      {"5.e+1", true, false, 50, 0},
      {"0e999999", true, false, 0, 0},
      {"1:30", true, false, 90, 0},
      {"01:02:03.5", true, false, 3723.5, 0},
      {"1:.5", true, false, 60.5, 0},
      {"1:5.", true, false, 65, 0},
      {"0:0:0", true, false, 0, 0},
      {"100:00:00", true, false, 360000, 0},
      {"0:59.999", true, false, 59.999, 0},
      // Below 60 as typed, though the nearest double is 60.
      {"0:59.99999999999999999", true, false, 60, 0},
      {"48000f", true, true, 0, 48000},
      {"0f", true, true, 0, 0},
      {"18446744073709551615f", true, true, 0, kLargestFrame},
      // Too large to hold: the largest held, past the end of any recording.
      {"1e308", true, false, 1e308, 0},
      {"1e309", true, false, kLargestSeconds, 0},
      {"1e99999999999999999999", true, false, kLargestSeconds, 0},
      {"18446744073709551616f", true, true, 0, kLargestFrame},
      {"99999999999999999999999999999f", true, true, 0, kLargestFrame},
      {"1099511627777:00:00", true, false, 1099511627777.0 * 3600, 0},  // 2^40 + 1 h
      {"99999999999999999999:59:59", true, false, 1e20 * 3600, 0},
      {many_hours.c_str(), true, false, kLargestSeconds, 0},
      // Too small to hold but not 0: still more than 0.
      {"1e-400", true, false, std::numeric_limits<double>::denorm_min(), 0},
      {"0.0e-400", true, false, 0, 0},
      {"", false, false, 0, 0},
      {"-1", false, false, 0, 0},
      {"-0", false, false, 0, 0},
      {"-0f", false, false, 0, 0},
      {"+1", false, false, 0, 0},
      {"+0:30", false, false, 0, 0},
      {"1:-30", false, false, 0, 0},
      {" 1", false, false, 0, 0},
      {"1 ", false, false, 0, 0},
      {"inf", false, false, 0, 0},
      {"infinity", false, false, 0, 0},
      {"nan", false, false, 0, 0},
      {"0x10", false, false, 0, 0},
      {"1,5", false, false, 0, 0},
      {"1e", false, false, 0, 0},
      {"1e+", false, false, 0, 0},
      {"e3", false, false, 0, 0},
      {".", false, false, 0, 0},
      {".e1", false, false, 0, 0},
      {"1..2", false, false, 0, 0},
      {"1.2.3", false, false, 0, 0},
      {"1:60", false, false, 0, 0},
      {"1:60.5", false, false, 0, 0},
      {"60:00", false, false, 0, 0},
      {"1:60:00", false, false, 0, 0},
      {"1:2:3:4", false, false, 0, 0},
      {"1::2", false, false, 0, 0},
      {"1:", false, false, 0, 0},
      {"1:.", false, false, 0, 0},
      {":30", false, false, 0, 0},
      {"::30", false, false, 0, 0},
      {"1:1e2", false, false, 0, 0},
      {"1.5:00", false, false, 0, 0},
      {"1:00:00.5:00", false, false, 0, 0},
      {"f", false, false, 0, 0},
      {"1.5f", false, false, 0, 0},
      {"1e3f", false, false, 0, 0},
      {"1 f", false, false, 0, 0},
      {"1F", false, false, 0, 0},
      {"1ff", false, false, 0, 0},
  };
  for (const TimeCase& c : cases) {
    const std::optional<TimeSpec> time = parse_time(c.text);
    // Stops the test before the dereferences below if a valid text was refused.
    ASSERT_EQ(time.has_value(), c.valid) << c.text;
    if (!time) continue;
    EXPECT_EQ(time->in_frames, c.in_frames) << c.text;
    EXPECT_EQ(time->frames, c.frames) << c.text;
    EXPECT_DOUBLE_EQ(time->seconds, c.seconds) << c.text;
    // The comparison above allows a few units in the last place, which would let 0 pass for the
    // smallest denormal expected of 1e-400. This check tells them apart.
    if (c.seconds > 0) {
      EXPECT_GT(time->seconds, 0) << c.text;
    }
  }
}

TimeSpec seconds(double value) {
  TimeSpec time;
  time.seconds = value;
  return time;
}

TEST(FrameIndex, RoundsUpButForAMillionthOfAFrame) {
  EXPECT_EQ(frame_index(seconds(0.1), 1000), 100u);
  // A plain ceiling would give 2008 here, and plain truncation would give 55199 on the next line.
  EXPECT_EQ(frame_index(seconds(2.007), 1000), 2007u);   // 2007.0000000000002
  EXPECT_EQ(frame_index(seconds(1.15), 48000), 55200u);  // 55199.99999999999
  EXPECT_EQ(frame_index(seconds(0.0015), 1000), 2u);
  EXPECT_EQ(frame_index(seconds(1.0 / 3), 3), 1u);
  EXPECT_EQ(frame_index(seconds(0), 1e9), 0u);
  // The first two products overflow to infinity; the third is finite, about 1.8e28, but still more
  // than 64 bits hold. Both kinds must end at the largest frame, since converting such a double to
  // an integer is undefined.
  EXPECT_EQ(frame_index(seconds(1e300), 1e300), kLargestFrame);
  EXPECT_EQ(frame_index(seconds(kLargestSeconds), 2000), kLargestFrame);
  EXPECT_EQ(frame_index(seconds(kLargestSeconds), 1e-280), kLargestFrame);
  TimeSpec frames;
  frames.in_frames = true;
  frames.frames = 77;
  EXPECT_EQ(frame_index(frames, 1000), 77u);
}

// The tolerance is a millionth of a frame, not more: a product half a
// thousandth past a whole frame is the next one, half a millionth past it
// the frame itself, on either side.
TEST(FrameIndex, ToleratesAMillionthOfAFrameAndNoMore) {
  struct Case {
    double seconds;
    double frequency;
    std::uint64_t frame;
  };
  // The excess is measured in frames, not in seconds. At 1000 Hz, 1.0000005 s is 0.0005 of a frame
  // past 1000 and goes up, while 1.0000000005 s is 0.0000005 past and stays. At 48000 Hz, 1e-11 s
  // too much is 0.00000048 of a frame and is ignored.
  const Case cases[] = {
      {1.0000005, 1000, 1001},          // 1000.0005
      {1.00000001, 1000, 1001},         // 1000.00001
      {1.0000000005, 1000, 1000},       // 1000.0000005
      {0.9999999995, 1000, 1000},       // 999.9999995
      {0.9999995, 1000, 1000},          // 999.9995: rounded up anyway
      {10.00000000001, 48000, 480000},  // 480000.00000048
      {10.00000002, 48000, 480001},     // 480000.00096
  };
  for (const Case& c : cases)
    EXPECT_EQ(frame_index(seconds(c.seconds), c.frequency), c.frame)
        << c.seconds << " s at " << c.frequency << " Hz";
}

using Items = std::vector<ChannelRange>;

// The items as a text that shows them: "3", "2-5", "5-".
std::string items_text(const std::optional<Items>& items) {
  // Keeps a refusal apart from an empty list, which gives an empty text.
  if (!items) return "refused";
  std::string text;
  for (const ChannelRange& item : *items) {
    if (!text.empty()) text += ",";
    text += std::to_string(item.first);
    // No last channel means an open range. A range of one channel prints as that channel alone, so
    // 3 and 3-3 look the same here.
    if (!item.last)
      text += "-";
    else if (*item.last != item.first)
      text += "-" + std::to_string(*item.last);
  }
  return text;
}

// Order and repeats stay as typed: 8,1-3,8 is neither sorted nor merged. An open range stays open,
// because the parser has no channel count to close it with.
TEST(ParseChannelList, NamesChannelsAndRangesFromOneInTheirOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"3", "3"},
      {"1,4", "1,4"},
      {"1,3", "1,3"},
      {"2-5", "2-5"},
      {"3-3", "3"},
      {"8,1-3,8", "8,1-3,8"},
      {"5-", "5-"},
      {"1-", "1-"},
      {"5-,1-2", "5-,1-2"},
      {"2,5-,5-", "2,5-,5-"},
      {"1-65535", "1-65535"},
      {"4294967295", "4294967295"},
      {"4294967295-", "4294967295-"},
      {"65535-", "65535-"},
  };
  for (const auto& [text, items] : cases)
    EXPECT_EQ(items_text(parse_channel_list(text)), items) << text;
  // Two limits meet here. A channel number must fit in 32 bits, so 4294967296 fails. A list may
  // name at most 65535 channels, an open range counting as one: 1-65535,1- comes to 65536, and so
  // does 1-65534,1-,1-.
  for (const char* wrong : {"",
                            "0",
                            "0-",
                            "3-1",
                            "a",
                            ",",
                            "1,",
                            ",1",
                            "1,,2",
                            "-",
                            "-2",
                            "1--",
                            "1-2-3",
                            "1-,",
                            "1-a",
                            " 1",
                            "1 ",
                            "1- ",
                            "+1",
                            "4294967296",
                            "4294967296-",
                            "1-65536",
                            "1-65535,1",
                            "1-65535,1-",
                            "1-65534,1-,1-"})
    EXPECT_EQ(items_text(parse_channel_list(wrong)), "refused") << wrong;
}

// The interval is in seconds, so 0.001 means 1000 Hz, and 0 means an infinite frequency.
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
  // Four channels of 2 bytes make a frame of 8 bytes. The data holds 1000 whole frames and 7 bytes
  // that do not count as one.
  const ConversionPlan plan = *plan_output(header, 8 * 1000 + 7, nullptr, selection).plan;
  EXPECT_EQ(plan.first_frame, 100u);
  EXPECT_EQ(plan.frame_limit, 50u);
  EXPECT_EQ(plan.expected_frames, 50u);
  // Past the end of a data part of 120 frames, what exists of the range.
  EXPECT_EQ(plan_output(header, 8 * 120, nullptr, selection).plan->expected_frames, 20u);
  // Data that ends before the start at frame 100 gives 0, not a difference wrapped below zero.
  EXPECT_EQ(plan_output(header, 8 * 90, nullptr, selection).plan->expected_frames, 0u);
  EXPECT_EQ(plan_output(header, std::nullopt, nullptr, selection).plan->expected_frames,
            0u);
}

TEST(Plan, AnEndThatRoundsToTheStartIsAnEmptyRangeInOneUnitAndARefusalInTwo) {
  const DdfHeader header = accepted_header(4, 0.0005);
  Selection selection;
  // At 2000 Hz this is 0.0000002 of a frame, within the tolerance of frame_index, so the end
  // becomes frame 0.
  selection.end = parse_time("1e-10");
  EXPECT_EQ(plan_output(header, 8000, nullptr, selection).plan->expected_frames, 0u);
  // With both ends in seconds they are compared as typed: 1e-10 is after 0, so the range is valid
  // though empty.
  selection.start = parse_time("0");
  EXPECT_EQ(plan_output(header, 8000, nullptr, selection).plan->expected_frames, 0u);
  // In different units the ends can be compared only as frames, and frame 0 is not after frame 0.
  selection.start = parse_time("0f");
  EXPECT_EQ(plan_output(header, 8000, nullptr, selection).refusal,
            "The range ends at frame 0, not after its start at frame 0");
}

TEST(Plan, SelectsChannelsAndTakesAllInTheirOwnOrderAsNone) {
  const DdfHeader header = accepted_header(4, 0.001);
  Selection selection;
  selection.channels = *parse_channel_list("4,1,1");
  ConversionPlan plan = *plan_output(header, 0, nullptr, selection).plan;
  // The typed 4,1,1 becomes 3, 0, 0: each number drops by one and the repeat is kept.
  EXPECT_EQ(plan.channels, std::vector<ChannelCount>({3, 0, 0}));
  EXPECT_EQ(plan.output_channels, 3);
  EXPECT_EQ(plan.output_frame_bytes, 6u);
  selection.channels = *parse_channel_list("1,2-4");
  plan = *plan_output(header, 0, nullptr, selection).plan;
  // All channels in their own order are stored as an empty list, even when typed as two items.
  // Whoever reads the list must take empty as all and get the count from output_channels.
  EXPECT_TRUE(plan.channels.empty());
  EXPECT_EQ(plan.output_channels, 4);
}

struct OpenRangeCase {
  const char* list;
  std::vector<ChannelCount> channels;  // from 0; empty: all in their order
  const char* refusal;                 // null: planned
};

TEST(Plan, AnOpenRangeRunsToTheLastChannelOfTheRecording) {
  const DdfHeader header = accepted_header(4, 0.001);
  // The last channel comes from the header, here 4, so 3-,1- gives 3 and 4 and then 1 to 4, six in
  // all. A refusal names the first channel that is absent: 2-6 fails at 5, not at 6.
  const OpenRangeCase cases[] = {
      {"2-", {1, 2, 3}, nullptr},
      {"4-", {3}, nullptr},
      {"1-", {}, nullptr},
      {"3-,1-", {2, 3, 0, 1, 2, 3}, nullptr},
      {"4-,4-", {3, 3}, nullptr},
      {"5-", {}, "Channel 5 is not in the recording (4 channels)"},
      {"1,9-", {}, "Channel 9 is not in the recording (4 channels)"},
      {"2-6", {}, "Channel 5 is not in the recording (4 channels)"},
  };
  for (const OpenRangeCase& c : cases) {
    Selection selection;
    selection.channels = *parse_channel_list(c.list);
    const PlanOutcome outcome = plan_output(header, 0, nullptr, selection);
    if (c.refusal != nullptr) {
      EXPECT_EQ(outcome.refusal, c.refusal) << c.list;
      EXPECT_FALSE(outcome.plan) << c.list;
      // A refusal carries no plan, and the checks below dereference it.
      continue;
    }
    ASSERT_TRUE(outcome.plan) << c.list << ": " << outcome.refusal;
    EXPECT_EQ(outcome.plan->channels, c.channels) << c.list;
    EXPECT_EQ(outcome.plan->output_channels, c.channels.empty() ? 4 : c.channels.size())
        << c.list;
  }
  Selection selection;
  // Without channels, 1- still asks for channel 1; it does not shrink to an empty selection.
  selection.channels = *parse_channel_list("1-");
  EXPECT_EQ(plan_output(accepted_header(0, 0.001), 0, nullptr, selection).refusal,
            "Channel 1 is not in the recording (0 channels)");
}

// An open range names as many channels as the recording has: only the plan
// can count a list's channels, and a frame holds at most 65535 of them.
TEST(Plan, RefusesAListOfMoreChannelsThanAFrameHolds) {
  const DdfHeader header = accepted_header(40000, 0.001);
  Selection selection;
  // The open range gives 40000 channels and the second 25535, exactly 65535 together. The last one
  // is channel 25535, which is 25534 counted from 0.
  selection.channels = *parse_channel_list("1-,1-25535");
  const PlanOutcome most = plan_output(header, 0, nullptr, selection);
  ASSERT_TRUE(most.plan) << most.refusal;
  EXPECT_EQ(most.plan->output_channels, 65535);
  EXPECT_EQ(most.plan->channels.back(), 25534);
  selection.channels = *parse_channel_list("1-,1-25536");
  EXPECT_EQ(plan_output(header, 0, nullptr, selection).refusal,
            "The channel list names 65536 channels (at most 65535)");
  // The parser lets this pass, as it counts each open range as one; with 40000 channels it comes
  // to 80000.
  selection.channels = *parse_channel_list("1-,1-");
  EXPECT_EQ(plan_output(header, 0, nullptr, selection).refusal,
            "The channel list names 80000 channels (at most 65535)");
}

TEST(Plan, RefusesAChannelBeforeATimeAndATimeBeforeTheFormat) {
  // An interval of 0 spoils both a start in seconds and the WAV format, and the first selection
  // names an absent channel as well. The test then removes one fault at a time to show which is
  // reported first.
  const DdfHeader no_frequency = accepted_header(40000, 0.0);
  Selection selection;
  selection.channels = *parse_channel_list("40001");
  selection.start = parse_time("1");
  const OutputFormat* wav = format_named("wav");
  EXPECT_EQ(plan_output(no_frequency, 0, wav, selection).refusal,
            "Channel 40001 is not in the recording (40000 channels)");
  selection.channels = *parse_channel_list("40000,1");
  EXPECT_EQ(plan_output(no_frequency, 0, wav, selection).refusal,
            "Cannot select by time at sampling frequency inf: give frames, e.g. 100f");
  // A start in frames needs no frequency, so the time check passes and the format gets its turn.
  selection.start = parse_time("1f");
  // The format judges the frames it is given: 2 channels, not 40000.
  EXPECT_EQ(plan_output(no_frequency, 0, wav, selection).refusal,
            "Cannot write WAV at sampling frequency inf (1 to 4294967295 Hz)");
  EXPECT_TRUE(plan_output(accepted_header(40000, 0.001), 0, wav, selection).plan);
}

TEST(Plan, DescribesEachChannelWrittenInTheOrderWritten) {
  const DdfHeader header = accepted_header(4, 0.001);
  ChannelMap map;
  map.file_name = "map.csv";
  map.rows =
      parse_channel_map("channel,label,unit,gain\n3,EMG,mV,0.01\n", "map.csv").rows;
  // The table has no offset column, so this option reaches channel 3 despite its row, as well as
  // channel 1, which has none.
  map.offset = -1;
  Selection selection;
  // Pairs of first and last channel, counted from 1. Channel 3 is written twice and must be
  // described twice, since channel_info follows the positions in the output.
  selection.channels = {{3, 3}, {1, 1}, {3, 3}};
  const OutputFormat* raw = format_named("raw");
  const ConversionPlan plan = *plan_output(header, 0, raw, selection, {}, map).plan;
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
  const ConversionPlan plain = *plan_output(header, 0, raw, Selection{}).plan;
  EXPECT_FALSE(plain.channel_info_given);
  // No selection means all four channels, so index 3 below is channel 4.
  ASSERT_EQ(plain.channel_info.size(), 4u);
  EXPECT_EQ(plain.channel_info[3].label, "ch 4");
  EXPECT_EQ(plain.channel_info[3].channel, 4u);
  EXPECT_TRUE(plan_output(header, 0, nullptr, Selection{}).plan->channel_info.empty());
}

TEST(Plan, RefusesAMapOfChannelsTheRecordingLacksAfterTheSelection) {
  const DdfHeader header = accepted_header(4, 0.001);
  ChannelMap map;
  map.file_name = "rig.csv";
  map.rows =
      parse_channel_map("channel\n9\n2\n5\n4\n", "rig.csv").rows;  // sorted: 2, 4, 5, 9
  const OutputFormat* raw = format_named("raw");
  // The first such row of the file, whether or not its channel is written.
  EXPECT_EQ(plan_output(header, 0, raw, Selection{}, {}, map).refusal,
            "rig.csv, line 2: channel 9 is not in the recording (4 channels)");
  // Selection and map are both wrong now; the selection is judged first, so its refusal is the one
  // given.
  Selection selection;
  selection.channels = {{6, 6}};
  EXPECT_EQ(plan_output(header, 0, raw, selection, {}, map).refusal,
            "Channel 6 is not in the recording (4 channels)");
  map.rows = parse_channel_map("channel\n4\n", "rig.csv").rows;
  EXPECT_TRUE(plan_output(header, 0, raw, Selection{}, {}, map).plan);
}

}  // namespace
