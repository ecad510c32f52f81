/*
 * Checks the text a run is reported as, from the bottom up: first how a single string and a single
 * number become JSON, then whole reports compared as exact text, so key order and spacing count
 * too. The report tests fill a RunRecord by hand and change it between calls, each call seeing
 * what the earlier lines left set. Two of them set TZ for the process and do not restore it, so a
 * test that depends on local time must set its own zone.
 */
#include "json_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

namespace {

TEST(JsonString, EscapesEveryControlCharacterQuoteAndBackslash) {
  std::string all_controls;
  // Starts at 1 because NUL gets its own check below.
  for (int c = 1; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
  // Tab, line feed and carriage return have short escapes; the other controls, backspace and form
  // feed among them, take the four-digit form.
  EXPECT_EQ(json_string(all_controls),
            "\"\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\u0008\\t\\n\\u000b"
            "\\u000c\\r\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016"
            "\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
  // The explicit length keeps the NUL inside the string; built from the literal alone it would end
  // after "a".
  EXPECT_EQ(json_string(std::string("a\0b", 3)), "\"a\\u0000b\"");
  // 0x7f is above the range JSON requires to be escaped, so it passes through as it is.
  EXPECT_EQ(json_string("say \"hi\" \\ \x7f"), "\"say \\\"hi\\\" \\\\ \x7f\"");
}

TEST(JsonString, KeepsValidUtf8AndReadsAnythingElseAsLatin1) {
  EXPECT_EQ(json_string("Messung Δ 测量 🎵"), "\"Messung Δ 测量 🎵\"");
  // One invalid sequence makes the whole text Latin-1: each byte one letter.
  EXPECT_EQ(json_string("Gr\xfc\xdf Δ"), "\"Grüß Î\u0094\"");
  const char* const invalid[] = {
      "\xc0\xaf",          // overlong
      "\xed\xa0\x80",      // surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xe2\x82",          // cut short
      "\x80",              // lone continuation
  };
  // Each sample is made up of bytes from 0x80 up, so the two-byte encoding below is right for all
  // of them.
  for (const char* text : invalid) {
    const std::string quoted = json_string(text);
    std::string expected = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
      const auto byte = static_cast<unsigned char>(*p);
      // Latin-1 byte to two-byte UTF-8: the top two bits go into the lead byte, the low six into
      // the continuation. 0xAF becomes 0xC2 0xAF, and 0xC0 becomes 0xC3 0x80.
      expected.push_back(static_cast<char>(0xC0 | byte >> 6));
      expected.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
    EXPECT_EQ(quoted, expected + "\"");
  }
}

TEST(JsonNumber, ShortestDecimalThatReadsBackOrNull) {
  for (const double value :
       {0.002, 1.0 / 3.0, 5e-4, 500.0, -0.25, 1e-300, 1.7976931348623157e308}) {
    const std::string text = json_number(value);
    // Exact equality is meant: the text must lead back to the same double, not to one near it.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
  EXPECT_EQ(json_number(0.002), "0.002");
  EXPECT_EQ(json_number(500.0), "500");
  // JSON has no notation for infinity or NaN.
  EXPECT_EQ(json_number(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json_number(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json_number(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(JsonReport, CarriesTheFieldsReadBeforeTheFailure) {
  RunRecord record;
  record.input_name = "in.ddf";
  record.output_name = "out.npy";
  record.format = format_named("npy");
  record.error = "Cannot open in.ddf";
  EXPECT_EQ(json_report(record),
            "{\"input\": \"in.ddf\", \"output\": \"out.npy\", \"format\": \"npy\", "
            "\"error\": \"Cannot open in.ddf\"}");

  // The length equals the size of the kept text, so no truncation key appears. The channel count
  // is still unset and its key is left out, not written as null.
  record.header.header_text = "text";
  record.header.header_text_length = 4;
  record.header.file_type = 0;
  record.header.global_channel_count = 8;
  record.error = "File in.ddf is not a valid DDF file";
  EXPECT_EQ(json_report(record),
            "{\"input\": \"in.ddf\", \"output\": \"out.npy\", \"format\": \"npy\", "
            "\"header_text\": \"text\", \"file_type\": 0, \"global_channel_count\": 8, "
            "\"error\": \"File in.ddf is not a valid DDF file\"}");
}

TEST(JsonReport, DescribesACompleteRun) {
  // A POSIX rule string needs no zone database. Its sign runs opposite to the usual one: CET-1 is
  // one hour ahead of UTC.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  RunRecord record;
  record.input_name = "in.ddf";
  record.header.verdict = HeaderVerdict::kAccepted;
  record.header.header_text = std::string(3, 'x');
  record.header.header_text_length = 10;  // only the first 3 bytes kept
  record.header.file_type = 0;
  record.header.global_channel_count = 8;
  record.header.channel_count = 2;
  // The derived fields follow from this: 1 / 0.002 = 500 samples a second, and 1000 frames * 0.002
  // s = 2 s.
  record.header.sample_interval = 0.002;
  record.header.time_stamp = 1700000000;
  record.header.data_offset = 875;
  record.frames = 1000;
  record.dropped_bytes = 3;
  EXPECT_EQ(json_report(record),
            "{\"input\": \"in.ddf\", \"output\": null, \"format\": null, "
            "\"header_text\": \"xxx\", \"header_text_truncated\": true, "
            "\"file_type\": 0, \"global_channel_count\": 8, \"channel_count\": 2, "
            "\"sample_interval\": 0.002, \"sampling_frequency\": 500, "
            "\"time_stamp\": 1700000000, \"start_utc\": \"2023-11-14T22:13:20Z\", "
            "\"start_local\": \"2023-11-14T23:13:20+01:00\", \"data_offset\": 875, "
            "\"frames\": 1000, \"dropped_bytes\": 3, \"duration_seconds\": 2}");

  // A zero interval has no finite frequency, so null is expected; the interval itself is still
  // reported as 0.
  record.header.sample_interval = 0.0;
  record.frames.reset();
  record.dropped_bytes.reset();
  const std::string text = json_report(record);
  EXPECT_NE(text.find("\"sample_interval\": 0, \"sampling_frequency\": null"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"frames\": null, \"dropped_bytes\": null, "
                      "\"duration_seconds\": null}"),
            std::string::npos)
      << text;
}

TEST(JsonReport, StartLocalCarriesTheZoneOffsetOfThatMoment) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  RunRecord record;
  // 12:00 UTC on 1 July 2023, when the rule above puts the zone on daylight time, four hours
  // behind.
  record.header.time_stamp = 1688212800;  // summer
  EXPECT_NE(json_report(record).find("\"start_local\": \"2023-07-01T08:00:00-04:00\""),
            std::string::npos);
  // The smallest 32-bit value, written as a subtraction because 2147483648 does not fit an int. It
  // checks a time before 1970, and the half-hour zone carries the local date into the next day.
  record.header.time_stamp = -2147483647 - 1;
  setenv("TZ", "<+0530>-5:30", 1);
  EXPECT_NE(json_report(record).find("\"start_utc\": \"1901-12-13T20:45:52Z\", "
                                     "\"start_local\": \"1901-12-14T02:15:52+05:30\""),
            std::string::npos)
      << json_report(record);
}

}  // namespace
