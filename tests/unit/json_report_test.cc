/*
 * Builds run records by hand, has them written as JSON to a scratch stream, and compares the
 * resulting text with literals. Most tests start from one complete record, attach a conversion
 * plan or an error, and compare either the whole report or what follows its data offset. Since the
 * comparison is textual, field order, spacing and number format are all part of what is checked.
 * The time zone is process-wide state read through TZ, so tests that expect a local time set it
 * before they write the report.
 */
#include "json_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text_encoding.h"
#include "json_text.h"
#include "saved_time_zone.h"
#include "test_files.h"

namespace {

// The header texts are derived anew from the record at each call, so a test may change the header
// and call again. The text is copied out before the stream is closed.
std::string report_of(const RunRecord& record) {
  std::FILE* stream = scratch_stream();
  write_json_report(record, report_texts(record.header), stream);
  std::string text = text_of(stream);
  std::fclose(stream);
  return text;
}

using JsonReport = SavedTimeZone;

// Fields that the record does not hold are left out here, not written as null: the first report
// goes from the format straight to the error, the second adds just the header fields filled in
// between.
TEST_F(JsonReport, CarriesTheFieldsReadBeforeTheFailure) {
  RunRecord record;
  record.input_name = "in.ddf";
  record.output_name = "out.npy";
  record.format = format_named("npy");
  record.error = "Cannot open in.ddf";
  EXPECT_EQ(without_version(report_of(record)),
            "{\"input\": \"in.ddf\", \"output\": \"out.npy\", \"format\": \"npy\", "
            "\"error\": \"Cannot open in.ddf\"}");

  record.header.header_text = "text";
  // Equal to the 4 bytes kept, so the report has no header_text_truncated field.
  record.header.header_text_length = 4;
  // Zero is a value like any other: the field must appear as 0, not be taken for absent.
  record.header.file_type = 0;
  record.header.global_channel_count = 8;
  record.error = "File in.ddf is not a valid DDF file";
  EXPECT_EQ(without_version(report_of(record)),
            "{\"input\": \"in.ddf\", \"output\": \"out.npy\", \"format\": \"npy\", "
            "\"header_text\": \"text\", \"file_type\": 0, \"global_channel_count\": 8, "
            "\"error\": \"File in.ddf is not a valid DDF file\"}");
}

// The baseline of most tests: 1000 frames at 0.002 s apart give a duration of 2 s and a sampling
// frequency of 1 / 0.002 = 500. It has no output name, format, plan or error; callers add what
// their case needs. Changing a number here changes the expected texts of several tests.
RunRecord complete_run() {
  RunRecord record;
  record.input_name = "in.ddf";
  record.header.verdict = HeaderVerdict::kAccepted;
  record.header.header_text = std::string(3, 'x');
  record.header.header_text_length = 10;  // only the first 3 bytes kept
  record.header.file_type = 0;
  record.header.global_channel_count = 8;
  record.header.channel_count = 2;
  record.header.sample_interval = 0.002;
  record.header.time_stamp = 1700000000;
  record.header.data_offset = 875;
  record.frames = 1000;
  record.dropped_bytes = 3;
  return record;
}

TEST_F(JsonReport, DescribesACompleteRun) {
  // In a POSIX zone rule the sign is that of UTC minus local time, so CET-1 lies one hour east.
  // The time stamp falls in November, outside summer time, hence 22:13:20Z becomes 23:13:20+01:00.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  RunRecord record = complete_run();
  // A default plan still counts as a plan: its fields are written, with null for the channels and
  // for the frames asked. Without one they would be missing.
  record.plan = ConversionPlan{};
  EXPECT_EQ(without_version(report_of(record)),
            "{\"input\": \"in.ddf\", \"output\": null, \"format\": null, "
            "\"header_text\": \"xxx\", \"header_text_truncated\": true, "
            "\"file_type\": 0, \"global_channel_count\": 8, \"channel_count\": 2, "
            "\"sample_interval\": 0.002, \"sampling_frequency\": 500, "
            "\"time_stamp\": 1700000000, \"start_utc\": \"2023-11-14T22:13:20Z\", "
            "\"start_local\": \"2023-11-14T23:13:20+01:00\", \"data_offset\": 875, "
            "\"first_frame\": 0, \"selected_channels\": null, \"sample_type\": "
            "\"int16\", \"frames_asked\": null, \"frames\": 1000, \"dropped_bytes\": 3, "
            "\"duration_seconds\": 2}");

  // An interval of zero has no reciprocal, and JSON has no infinity, so the frequency must come
  // out as null.
  record.header.sample_interval = 0.0;
  record.frames.reset();
  record.dropped_bytes.reset();
  const std::string text = report_of(record);
  EXPECT_NE(text.find("\"sample_interval\": 0, \"sampling_frequency\": null"),
            std::string::npos)
      << text;
  // This record has no error, so unknown counts are written as null. In a failed run they are left
  // out instead.
  EXPECT_NE(text.find("\"frames\": null, \"dropped_bytes\": null, "
                      "\"duration_seconds\": null}"),
            std::string::npos)
      << text;
}

// Channels are counted from 0 here and from 1 in the report, so {7, 0, 1, 2} is reported as [8, 1,
// 2, 3]. An empty list is reported as null, and so is a missing frame limit.
ConversionPlan plan_of(std::uint64_t first_frame, std::vector<ChannelCount> channels,
                       SampleType sample_type,
                       std::optional<std::uint64_t> frame_limit = std::nullopt) {
  ConversionPlan plan;
  plan.first_frame = first_frame;
  plan.frame_limit = frame_limit;
  plan.channels = std::move(channels);
  plan.sample_type = sample_type;
  return plan;
}

struct PlanCase {
  const char* name;
  std::optional<ConversionPlan> plan;
  const char* error;  // null: the run succeeded
  // The whole rest of the report up to its closing brace, so an extra or misplaced field fails the
  // case too.
  const char* after_data_offset;
};

TEST_F(JsonReport, TellsWhatThePlanSelectedOfASuccessfulRun) {
  // The largest 64-bit first frame must keep all its digits, which a detour through double would
  // round. Channel 65534, counted from 0, becomes 65535. In the range cut short, 5000 frames are
  // asked for and 1000 reported, so the two numbers must stay separate fields.
  const PlanCase cases[] = {
      {"every channel", plan_of(0, {}, SampleType::kSigned), nullptr,
       R"("first_frame": 0, "selected_channels": null, "sample_type": "int16", )"
       R"("frames_asked": null, "frames": 1000, "dropped_bytes": 3, )"
       R"("duration_seconds": 2})"},
      {"channels from 1, in their order",
       plan_of(250, {7, 0, 1, 2}, SampleType::kUnsigned), nullptr,
       R"("first_frame": 250, "selected_channels": [8, 1, 2, 3], )"
       R"("sample_type": "uint16", "frames_asked": null, "frames": 1000, )"
       R"("dropped_bytes": 3, "duration_seconds": 2})"},
      {"the last of the most channels",
       plan_of(std::numeric_limits<std::uint64_t>::max(), {65534}, SampleType::kSigned),
       nullptr,
       R"("first_frame": 18446744073709551615, "selected_channels": [65535], )"
       R"("sample_type": "int16", "frames_asked": null, "frames": 1000, )"
       R"("dropped_bytes": 3, "duration_seconds": 2})"},
      {"a range cut short", plan_of(250, {}, SampleType::kSigned, 5000), nullptr,
       R"("first_frame": 250, "selected_channels": null, "sample_type": "int16", )"
       R"("frames_asked": 5000, "frames": 1000, "dropped_bytes": 3, )"
       R"("duration_seconds": 2})"},
      {"no plan", std::nullopt, nullptr,
       R"("frames": 1000, "dropped_bytes": 3, "duration_seconds": 2})"},
      // The output was made true for the frames it holds: they are told.
      {"failed run, its frames known", plan_of(250, {1}, SampleType::kUnsigned),
       "Cannot write out.raw",
       R"("first_frame": 250, "selected_channels": [2], "sample_type": "uint16", )"
       R"("frames_asked": null, "frames": 1000, "dropped_bytes": 3, )"
       R"("duration_seconds": 2, )"
       R"("error": "Cannot write out.raw"})"},
      {"failed run, its frames unknown", plan_of(250, {1}, SampleType::kUnsigned),
       "Cannot write out.raw", R"("error": "Cannot write out.raw"})"},
  };
  for (const PlanCase& c : cases) {
    RunRecord record = complete_run();
    record.plan = c.plan;
    if (c.error != nullptr) record.error = c.error;
    // The case is recognised by its label, so the label in the table and this string must change
    // together.
    if (std::string(c.name) == "failed run, its frames unknown") {
      record.frames.reset();
      record.dropped_bytes.reset();
    }
    const std::string text = report_of(record);
    const std::string offset = "\"data_offset\": 875, ";
    const std::size_t after_offset = text.find(offset);
    // Stops the test when the field is missing: adding to npos would wrap around to a small index
    // and compare an unrelated part of the text.
    ASSERT_NE(after_offset, std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(text.substr(after_offset + offset.size()), c.after_data_offset) << c.name;
  }
}

// The report that an output keeps beside its frames: that of a successful
// run, and of a failed one its counts and its error both.
TEST_F(JsonReport, KeptReportHasTheCountsAndTheErrorOfAFailedRun) {
  RunRecord record = complete_run();
  record.plan = plan_of(250, {1}, SampleType::kUnsigned);
  std::FILE* stream = scratch_stream();
  write_kept_report(record, stream);
  // It describes the channels written whether or not the user did.
  std::string report = report_of(record);
  // The last closing brace ends the report, so the field lands at its very end. The list is empty
  // because plan_of fills in no channel descriptions, even though a channel is selected.
  report.insert(report.rfind('}'), ", \"channels\": []");
  EXPECT_EQ(text_of(stream), report);
  std::fclose(stream);

  // The same record, now failed but with its counts still known: the channels follow the duration
  // and the error comes last.
  record.error = "Interrupted by SIGINT";
  stream = scratch_stream();
  write_kept_report(record, stream);
  const std::string text = text_of(stream);
  std::fclose(stream);
  const std::string offset = "\"data_offset\": 875, ";
  ASSERT_NE(text.find(offset), std::string::npos) << text;
  EXPECT_EQ(
      text.substr(text.find(offset) + offset.size()),
      R"("first_frame": 250, "selected_channels": [2], "sample_type": "uint16", )"
      R"("frames_asked": null, "frames": 1000, "dropped_bytes": 3, )"
      R"("duration_seconds": 2, "channels": [], "error": "Interrupted by SIGINT"})");
}

// The kept report is ASCII, every other character escaped as JSON spells
// it, UTF-8 and Latin-1 texts alike.
TEST_F(JsonReport, KeptReportIsAscii) {
  RunRecord record = complete_run();
  record.input_name = "d\xc3\xa9j\xc3\xa0 \xe2\x84\x96 \xf0\x9f\x98\x80.ddf";
  // The byte e9 followed by a dot is not valid UTF-8, so the name is read as Latin-1 and gives
  // U+00E9, the same escape as the two-byte form above.
  record.output_name = "caf\xe9.zarr";  // Latin-1
  record.header.header_text = "\"\x01\xc3\xa9\"";
  record.header.header_text_length = 6;
  std::FILE* stream = scratch_stream();
  write_kept_report(record, stream);
  const std::string text = text_of(stream);
  std::fclose(stream);
  EXPECT_NE(text.find(R"("input": "d\u00e9j\u00e0 \u2116 \ud83d\ude00.ddf", )"
                      R"("output": "caf\u00e9.zarr", )"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("header_text": "\"\u0001\u00e9\"", )"), std::string::npos)
      << text;
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // --json keeps UTF-8 as it is.
  EXPECT_NE(report_of(record).find("\"input\": \"d\xc3\xa9j\xc3\xa0"), std::string::npos);
}

// The plan selects channels 2 and 0 counted from 0, while the descriptions carry 3 and 1 counted
// from 1, in the same order. The flag changes nothing else in the plan, so two reports that differ
// do so because of it.
ConversionPlan described_plan(bool given) {
  ConversionPlan plan = plan_of(0, {2, 0}, SampleType::kSigned);
  ChannelInfo emg;
  emg.channel = 3;
  emg.label = "EMG \"left\", \xC2\xB5";
  emg.unit = "mV";
  emg.gain = 0.01;
  emg.offset = -5;
  // Unit, gain and offset keep their defaults, which the report spells as an empty string, 1 and
  // 0.
  ChannelInfo plain;
  plain.channel = 1;
  plain.label = "ch 1";
  plan.channel_info = {emg, plain};
  plan.channel_info_given = given;
  return plan;
}

TEST_F(JsonReport, ListsTheChannelsWhenTheUserDescribedThem) {
  const PlanCase cases[] = {
      {"described", described_plan(true), nullptr,
       R"("first_frame": 0, "selected_channels": [3, 1], "sample_type": "int16", )"
       R"("frames_asked": null, "frames": 1000, "dropped_bytes": 3, )"
       R"("duration_seconds": 2, "channels": [)"
       R"({"channel": 3, "label": "EMG \"left\", )"
       "\xC2\xB5"
       R"(", "unit": "mV", "gain": 0.01, )"
       R"("offset": -5}, {"channel": 1, "label": "ch 1", "unit": "", "gain": 1, )"
       R"("offset": 0}]})"},
      {"not described", described_plan(false), nullptr,
       R"("first_frame": 0, "selected_channels": [3, 1], "sample_type": "int16", )"
       R"("frames_asked": null, "frames": 1000, "dropped_bytes": 3, )"
       R"("duration_seconds": 2})"},
      {"failed run", described_plan(true), "Cannot write out.raw",
       R"("error": "Cannot write out.raw"})"},
  };
  for (const PlanCase& c : cases) {
    RunRecord record = complete_run();
    record.plan = c.plan;
    // A failed run whose output could not be made true.
    if (c.error != nullptr) {
      record.error = c.error;
      // Unknown frames are enough to drop the plan, the counts and the channels from a failed
      // run's report: dropped_bytes is still 3 here and must not appear.
      record.frames.reset();
    }
    const std::string text = report_of(record);
    const std::string offset = "\"data_offset\": 875, ";
    const std::size_t after_offset = text.find(offset);
    ASSERT_NE(after_offset, std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(text.substr(after_offset + offset.size()), c.after_data_offset) << c.name;
  }
}

// The field is written whatever channel_info_given says: the plan below has it false, yet its
// channel is listed. The choice to leave the field out therefore lies with the report, not with
// this function.
TEST(JsonObjectWriter, WritesTheChannelsFieldIntoAnyObject) {
  ConversionPlan plan;
  EXPECT_EQ(without_version(object_text(
                [&](JsonObjectWriter* writer) { write_channels_field(plan, writer); })),
            R"({"channels": []})");
  plan = described_plan(false);
  // Keeps the first description while two channels stay selected, so the list is seen to follow
  // the descriptions.
  plan.channel_info.resize(1);
  EXPECT_EQ(without_version(object_text([&](JsonObjectWriter* writer) {
              // A field on either side shows that the commas come out right around the list.
              writer->count_field("before", 1);
              write_channels_field(plan, writer);
              writer->count_field("after", 2);
            })),
            R"({"before": 1, "channels": [{"channel": 3, "label": "EMG \"left\", )"
            "\xC2\xB5"
            R"(", "unit": "mV", "gain": 0.01, "offset": -5}], "after": 2})");
}

struct HeaderTextCase {
  const char* name;
  std::string kept;
  std::uint64_t length;  // of the whole text in the recording
  std::string shown;     // as JSON, quotes included
};

TEST_F(JsonReport, HeaderTextCutAtTheLimitLosesOnlyTheCharacterItSplit) {
  // A length of 10 exceeds the bytes kept, so the text counts as cut; the case with length 4 is
  // whole. Trailing bytes are dropped just when the text was cut, they could begin a valid
  // character, and what precedes them is valid. Otherwise the full text goes through
  // utf8_or_latin1: e0 80 cannot begin a character, since e0 needs a second byte from a0 to bf,
  // and fc never occurs in UTF-8.
  const HeaderTextCase cases[] = {
      {"euro cut after 2 of 3 bytes", "ab\xe2\x82", 10, "\"ab\""},
      {"euro cut after 1 of 3 bytes", "ab\xe2", 10, "\"ab\""},
      {"4-byte note cut after 3", "\xf0\x9f\x8e", 10, "\"\""},
      {"cut after a whole euro", "ab\xe2\x82\xac", 10, "\"ab€\""},
      {"not cut, but ends inside a character", "ab\xe2\x82", 4,
       "\"" + utf8_or_latin1("ab\xe2\x82") + "\""},
      {"cut, and invalid before the end", "\xfc\xe2\x82", 10,
       "\"" + utf8_or_latin1("\xfc\xe2\x82") + "\""},
      {"cut after a lead that no second byte makes valid", "ab\xe0\x80", 10,
       "\"" + utf8_or_latin1("ab\xe0\x80") + "\""},
      {"cut after a lone continuation byte", "ab\x80", 10,
       "\"" + utf8_or_latin1("ab\x80") + "\""},
  };
  for (const HeaderTextCase& c : cases) {
    RunRecord record;
    record.header.header_text = c.kept;
    record.header.header_text_length = c.length;
    const std::string text = report_of(record);
    const std::string truncated =
        c.length > c.kept.size() ? ", \"header_text_truncated\": true" : "";
    // Nothing else in the record is set, so the header text is the last field, and the brace
    // proves that no truncation flag follows when none is expected.
    EXPECT_NE(text.find("\"header_text\": " + c.shown + truncated + "}"),
              std::string::npos)
        << c.name << "\n"
        << text;
  }
}

TEST_F(JsonReport, StartLocalCarriesTheZoneOffsetOfThatMoment) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  RunRecord record;
  // Noon UTC on 1 July 2023. Daylight time is in force at that moment, so the offset is -04:00,
  // not the -05:00 of the zone's standard time.
  record.header.time_stamp = 1688212800;  // summer
  EXPECT_NE(report_of(record).find("\"start_local\": \"2023-07-01T08:00:00-04:00\""),
            std::string::npos);
  // The lowest 32-bit value, written as a subtraction because 2147483648 does not fit an int. It
  // checks times before 1970.
  record.header.time_stamp = -2147483647 - 1;
  // The angle brackets let a zone name hold a sign and digits, and -5:30 means east of UTC. The
  // local date moves on to the next day: 20:45:52 plus 5:30 is 02:15:52. The zone changes between
  // two reports of one process, so each report must use the TZ then in force.
  setenv("TZ", "<+0530>-5:30", 1);
  EXPECT_NE(report_of(record).find("\"start_utc\": \"1901-12-13T20:45:52Z\", "
                                   "\"start_local\": \"1901-12-14T02:15:52+05:30\""),
            std::string::npos)
      << report_of(record);
}

}  // namespace
