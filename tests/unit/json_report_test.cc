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

#include "saved_time_zone.h"
#include "test_files.h"
#include "text_encoding.h"

namespace {

// What `write_fields` writes with a writer, the object closed.
template <typename Fields>
std::string object_text(Fields write_fields) {
  std::FILE* stream = scratch_stream();
  JsonObjectWriter object(stream);
  write_fields(&object);
  object.finish();
  std::string text = text_of(stream);
  std::fclose(stream);
  return text;
}

std::string report_of(const RunRecord& record) {
  std::FILE* stream = scratch_stream();
  write_json_report(record, report_texts(record.header), stream);
  std::string text = text_of(stream);
  std::fclose(stream);
  return text;
}

// `object` without its version field, which every object begins with and
// whose value the build decides: {"rawpeel_version": "1.2.0", "a": 1}
// becomes {"a": 1}.
std::string without_version(const std::string& object) {
  const std::string opening = R"({"rawpeel_version": ")";
  const std::size_t version_end = object.find('"', opening.size());
  if (object.compare(0, opening.size(), opening) != 0 ||
      version_end == std::string::npos) {
    ADD_FAILURE() << "no version field first: " << object.substr(0, 80);
    return object;
  }
  const std::string version = object.substr(opening.size(), version_end - opening.size());
  EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
      << version;
  std::string rest = object.substr(version_end + 1);
  if (rest.compare(0, 2, ", ") == 0) rest.erase(0, 2);
  return "{" + rest;
}

// `text` as the writer quotes it.
std::string json_string_of(std::string_view text) {
  const std::string object = without_version(
      object_text([&](JsonObjectWriter* writer) { writer->string_field("s", text); }));
  const std::string prefix = "{\"s\": ";
  EXPECT_EQ(object.compare(0, prefix.size(), prefix), 0) << object;
  EXPECT_EQ(object.back(), '}') << object;
  return object.substr(prefix.size(), object.size() - prefix.size() - 1);
}

TEST(JsonObjectWriter, EveryObjectBeginsWithTheVersion) {
  const std::string object = object_text([](JsonObjectWriter* /*writer*/) {});
  EXPECT_EQ(without_version(object), "{}");
  EXPECT_EQ(object.find('\n'), std::string::npos);
}

TEST(JsonObjectWriter, WritesEachKindOfField) {
  const std::string object = object_text([](JsonObjectWriter* writer) {
    writer->count_field("most", std::numeric_limits<std::uint64_t>::max());
    writer->integer_field("least", std::numeric_limits<std::int64_t>::min());
    writer->null_field("none");
    writer->raw_field("ready", "true");
    writer->begin_list_field("three");
    for (const std::uint64_t count : {1U, 2U, 3U}) writer->list_count(count);
    writer->end_list();
    writer->begin_list_field("empty");
    writer->end_list();
    writer->begin_list_field("one");
    writer->list_count(0);
    writer->end_list();
    writer->string_field("name \"quoted\"", "text");
  });
  EXPECT_EQ(without_version(object),
            "{\"most\": 18446744073709551615, \"least\": -9223372036854775808, "
            "\"none\": null, \"ready\": true, \"three\": [1, 2, 3], \"empty\": [], "
            "\"one\": [0], \"name \\\"quoted\\\"\": \"text\"}");
}

TEST(JsonObjectWriter, NumbersAreTheShortestDecimalThatReadsBackOrNull) {
  const auto number_text = [](double value) {
    const std::string object = without_version(
        object_text([&](JsonObjectWriter* writer) { writer->number_field("n", value); }));
    return object.substr(6, object.size() - 7);  // {"n": ...}
  };
  for (const double value :
       {0.002, 1.0 / 3.0, 5e-4, 500.0, -0.25, 1e-300, 1.7976931348623157e308}) {
    const std::string text = number_text(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
  EXPECT_EQ(number_text(0.002), "0.002");
  EXPECT_EQ(number_text(500.0), "500");
  EXPECT_EQ(number_text(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(number_text(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(number_text(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(JsonString, EscapesEveryControlCharacterQuoteAndBackslash) {
  std::string all_controls;
  for (int c = 1; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
  EXPECT_EQ(json_string_of(all_controls),
            "\"\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\u0008\\t\\n\\u000b"
            "\\u000c\\r\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016"
            "\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
  EXPECT_EQ(json_string_of(std::string("a\0b", 3)), "\"a\\u0000b\"");
  EXPECT_EQ(json_string_of("say \"hi\" \\ \x7f"), "\"say \\\"hi\\\" \\\\ \x7f\"");
  EXPECT_EQ(json_string_of(""), "\"\"");
}

TEST(JsonString, KeepsValidUtf8AndReadsAnythingElseAsLatin1) {
  EXPECT_EQ(json_string_of("Messung Δ 测量 🎵"), "\"Messung Δ 测量 🎵\"");
  // One invalid sequence makes the whole text Latin-1: each byte one letter.
  EXPECT_EQ(json_string_of("Gr\xfc\xdf Δ"), "\"Grüß Î\u0094\"");
  const char* const invalid[] = {
      "\xc0\xaf",          // overlong
      "\xed\xa0\x80",      // surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xf5\x80\x80\x80",  // a lead that no character has
      "\xe2\x82",          // cut short
      "\x80",              // lone continuation
  };
  for (const char* text : invalid)
    EXPECT_EQ(json_string_of(text), "\"" + utf8_or_latin1(text) + "\"") << text;
}

struct LongTextCase {
  std::size_t plain_bytes;  // before the repeated unit, to shift it
  std::size_t units;
};

// The writer escapes into a block of its own and writes it out whenever it
// is full: escapes and letters that straddle its end, and a closing quote
// that falls just past it, must come out whole.
TEST(JsonString, LongTextsComeOutWholeWhereverTheirEscapesFall) {
  const LongTextCase cases[] = {
      {0, 681}, {1, 681},  {2, 682},   {3, 682},   {4, 682},  {5, 682},
      {0, 683}, {9, 1400}, {10, 2048}, {11, 2048}, {4095, 0}, {4096, 1},
  };
  const std::string_view units[][2] = {
      {"\x01", "\\u0001"},  // six bytes for one
      {"\"", "\\\""},       // two for one
      {"€", "€"},           // UTF-8 as it is
  };
  for (const LongTextCase& c : cases) {
    for (const auto& unit : units) {
      std::string text(c.plain_bytes, 'a');
      std::string expected = "\"" + text;
      for (std::size_t i = 0; i < c.units; ++i) {
        text += unit[0];
        expected += unit[1];
      }
      EXPECT_EQ(json_string_of(text), expected + "\"")
          << c.plain_bytes << " + " << c.units << " x " << unit[1];
    }
    // Latin-1: two bytes for one, once a byte shows the text is not UTF-8.
    const std::string latin1 =
        std::string(c.plain_bytes, 'a') + std::string(c.units, '\xe9');
    EXPECT_EQ(json_string_of(latin1), "\"" + utf8_or_latin1(latin1) + "\"")
        << c.plain_bytes << " + " << c.units << " x e9";
  }
}

using JsonReport = SavedTimeZone;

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
  record.header.header_text_length = 4;
  record.header.file_type = 0;
  record.header.global_channel_count = 8;
  record.error = "File in.ddf is not a valid DDF file";
  EXPECT_EQ(without_version(report_of(record)),
            "{\"input\": \"in.ddf\", \"output\": \"out.npy\", \"format\": \"npy\", "
            "\"header_text\": \"text\", \"file_type\": 0, \"global_channel_count\": 8, "
            "\"error\": \"File in.ddf is not a valid DDF file\"}");
}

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
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  RunRecord record = complete_run();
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

  record.header.sample_interval = 0.0;
  record.frames.reset();
  record.dropped_bytes.reset();
  const std::string text = report_of(record);
  EXPECT_NE(text.find("\"sample_interval\": 0, \"sampling_frequency\": null"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"frames\": null, \"dropped_bytes\": null, "
                      "\"duration_seconds\": null}"),
            std::string::npos)
      << text;
}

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
  const char* after_data_offset;
};

TEST_F(JsonReport, TellsWhatThePlanSelectedOfASuccessfulRun) {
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
    if (std::string(c.name) == "failed run, its frames unknown") {
      record.frames.reset();
      record.dropped_bytes.reset();
    }
    const std::string text = report_of(record);
    const std::string offset = "\"data_offset\": 875, ";
    const std::size_t after_offset = text.find(offset);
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
  report.insert(report.rfind('}'), ", \"channels\": []");
  EXPECT_EQ(text_of(stream), report);
  std::fclose(stream);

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
  EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // --json keeps UTF-8 as it is.
  EXPECT_NE(report_of(record).find("\"input\": \"d\xc3\xa9j\xc3\xa0"), std::string::npos);
}

ConversionPlan described_plan(bool given) {
  ConversionPlan plan = plan_of(0, {2, 0}, SampleType::kSigned);
  ChannelInfo emg;
  emg.channel = 3;
  emg.label = "EMG \"left\", \xC2\xB5";
  emg.unit = "mV";
  emg.gain = 0.01;
  emg.offset = -5;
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
      record.frames.reset();
    }
    const std::string text = report_of(record);
    const std::string offset = "\"data_offset\": 875, ";
    const std::size_t after_offset = text.find(offset);
    ASSERT_NE(after_offset, std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(text.substr(after_offset + offset.size()), c.after_data_offset) << c.name;
  }
}

TEST(JsonObjectWriter, WritesTheChannelsFieldIntoAnyObject) {
  ConversionPlan plan;
  EXPECT_EQ(without_version(object_text(
                [&](JsonObjectWriter* writer) { write_channels_field(plan, writer); })),
            R"({"channels": []})");
  plan = described_plan(false);
  plan.channel_info.resize(1);
  EXPECT_EQ(without_version(object_text([&](JsonObjectWriter* writer) {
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
    EXPECT_NE(text.find("\"header_text\": " + c.shown + truncated + "}"),
              std::string::npos)
        << c.name << "\n"
        << text;
  }
}

TEST_F(JsonReport, StartLocalCarriesTheZoneOffsetOfThatMoment) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  RunRecord record;
  record.header.time_stamp = 1688212800;  // summer
  EXPECT_NE(report_of(record).find("\"start_local\": \"2023-07-01T08:00:00-04:00\""),
            std::string::npos);
  record.header.time_stamp = -2147483647 - 1;
  setenv("TZ", "<+0530>-5:30", 1);
  EXPECT_NE(report_of(record).find("\"start_utc\": \"1901-12-13T20:45:52Z\", "
                                   "\"start_local\": \"1901-12-14T02:15:52+05:30\""),
            std::string::npos)
      << report_of(record);
}

}  // namespace
