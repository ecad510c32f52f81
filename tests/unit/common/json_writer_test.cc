#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "common/text_encoding.h"
#include "json_text.h"

namespace {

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
    writer->begin_list_field("texts");
    for (const char* text : {"a \"b\"", "c"}) writer->list_string(text);
    writer->end_list();
    writer->string_field("name \"quoted\"", "text");
  });
  EXPECT_EQ(without_version(object),
            "{\"most\": 18446744073709551615, \"least\": -9223372036854775808, "
            "\"none\": null, \"ready\": true, \"three\": [1, 2, 3], \"empty\": [], "
            "\"one\": [0], \"texts\": [\"a \\\"b\\\"\", \"c\"], "
            "\"name \\\"quoted\\\"\": \"text\"}");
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
}  // namespace
