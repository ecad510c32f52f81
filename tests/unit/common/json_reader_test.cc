/*
 * Feeds literal texts to the JSON reader and compares what comes back. An accepted document is
 * flattened by compact() into one string, so a single expectation covers the whole tree, while a
 * refused one must leave no value and an error that begins with a byte position. Further tests pin
 * the limits on nesting, value count and size, the conversion of numbers without rounding or
 * wrapping, and the slice of the source that a value covers. The tests share no state, so they can
 * run in any order.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// A document and the value read from it, written back compactly: strings
// quoted as they read, numbers as written.
// NOLINTNEXTLINE(misc-no-recursion): as deep as the documents below
std::string compact(const JsonValue& value) {
  switch (value.kind) {
    case JsonKind::kNull:
      return "null";
    case JsonKind::kFalse:
      return "false";
    case JsonKind::kTrue:
      return "true";
    case JsonKind::kNumber:
      return value.text;
    case JsonKind::kString:
      // Angle brackets tell a string from a literal of the same text: "null" gives <null>, null
      // gives null. Nothing is escaped again, so the bytes are compared as the reader decoded
      // them.
      return "<" + value.text + ">";
    case JsonKind::kArray: {
      std::string text = "[";
      // No item compacts to an empty text, so a length above 1 means that an item already follows
      // the bracket and a comma is due.
      for (const JsonValue& item : value.items)
        text += (text.size() > 1 ? "," : "") + compact(item);
      return text + "]";
    }
    case JsonKind::kObject: {
      std::string text = "{";
      // names[i] belongs to items[i]. Members come out in stored order, so the case with b before
      // a also checks that the reader does not sort them.
      for (std::size_t i = 0; i < value.items.size(); ++i)
        text += (i > 0 ? "," : "") + value.names[i] + ":" + compact(value.items[i]);
      return text + "}";
    }
  }
  // Reached when the kind is none of those above. No expected text holds a question mark, so such
  // a value fails its case.
  return "?";
}

struct ValidCase {
  std::string_view text;
  std::string_view read;
};

TEST(JsonReader, ReadsEveryKindOfValue) {
  // Escapes are expected as UTF-8. The pair D83D DE00 joins to 0x10000 + 0x3D * 0x400 + 0x200 =
  // U+1F600, which is F0 9F 98 80. The zero byte case states its length of 3, since a string_view
  // made from the literal alone would end at that byte.
  const ValidCase cases[] = {
      {"null", "null"},
      {" \t\r\ntrue\n  ", "true"},
      {"false", "false"},
      {"0", "0"},
      {"-0", "-0"},
      {"-12.5e+3", "-12.5e+3"},
      {"1E-2", "1E-2"},
      {"18446744073709551616", "18446744073709551616"},
      {R"("")", "<>"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "<a\"b\\c/d\b\f\n\r\t>"},
      {R"("\u0041\u00e9\u20AC")", "<A\xC3\xA9\xE2\x82\xAC>"},
      {R"("\ud83d\ude00")", "<\xF0\x9F\x98\x80>"},
      {"\"caf\xC3\xA9\"", "<caf\xC3\xA9>"},
      {R"("\u0000")", std::string_view("<\0>", 3)},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"([1, [2, []], {"a": null}])", "[1,[2,[]],{a:null}]"},
      {R"({"b": 1, "a": {"c": [true, false]}, "": "x"})",
       "{b:1,a:{c:[true,false]},:<x>}"},
      // As a store's metadata is rewritten in place: spaces fill its room.
      {"{\"frames\": 3}      ", "{frames:3}"},
  };
  for (const ValidCase& c : cases) {
    const JsonParse parse = parse_json(c.text);
    // An assertion, because the next line dereferences the value.
    ASSERT_TRUE(parse.value) << c.text << ": " << parse.error;
    EXPECT_EQ(compact(*parse.value), c.read) << c.text;
    EXPECT_TRUE(parse.error.empty());
  }
}

TEST(JsonReader, RefusesEveryTextThatIsNotOneValidDocument) {
  const std::string_view cases[] = {
      "",
      "   ",
      "nul",
      "True",
      "[1,]",
      "[1 2]",
      R"({"a" 1})",
      R"({"a": 1,})",
      "{a: 1}",
      R"({"a": 1, "a": 2})",
      "[1] [2]",
      "[",
      R"({"a": [})",
      "01",
      "-",
      "+1",
      "1.",
      ".5",
      "1e",
      "1e+",
      "NaN",
      "Infinity",
      "0x10",
      R"("open)",
      "\"tab\there\"",
      R"("\x")",
      R"("\u12")",
      R"("\u12G4")",
      R"("\ud800")",
      R"("\ud800\u0041")",
      R"("\udc00")",
      "\"\xC3\"",          // cut short
      "\"\xC0\xAF\"",      // overlong
      "\"\xED\xA0\x80\"",  // a surrogate in UTF-8
      "\xEF\xBB\xBF{}",    // a byte order mark
      std::string_view("[1]\0", 4),
  };
  for (const std::string_view text : cases) {
    const JsonParse parse = parse_json(text);
    EXPECT_FALSE(parse.value) << text;
    // With a start of 0, rfind can match at the beginning alone, so this tests for a prefix.
    EXPECT_EQ(parse.error.rfind("at byte ", 0), 0u) << text << ": " << parse.error;
  }
}

TEST(JsonReader, SaysWhereAndWhyItRefused) {
  // Bytes count from 0: the five bytes of this text are 0 to 4, so byte 5 is its end, where the
  // comma or bracket is missing.
  EXPECT_EQ(parse_json("[1, 2").error, "at byte 5: a comma or ']' expected");
  // The text has 16 bytes, so the position is just past the closing brace, not at the second name,
  // which starts at byte 9.
  EXPECT_EQ(parse_json(R"({"a": 1, "a": 2})").error,
            "at byte 16: the member \"a\" appears twice");
}

TEST(JsonReader, BoundsNestingValuesAndSize) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_TRUE(parse_json(nested(kDeepestJsonNesting)).value);
  EXPECT_FALSE(parse_json(nested(kDeepestJsonNesting + 1)).value);
  // A hostile depth far past the limit is refused, without a deep stack.
  EXPECT_FALSE(parse_json(nested(1000000)).value);

  std::string many = "[";
  for (std::size_t i = 0; i < kMostJsonValues; ++i) many += i > 0 ? ",0" : "0";
  EXPECT_FALSE(parse_json(many + "]").value);  // the list is one value more
  // Takes off the last ",0". If the limit were 3, "[0,0,0]" would hold four values with the list
  // itself and be refused, and "[0,0]" would hold exactly three.
  many.erase(many.size() - 2);
  EXPECT_TRUE(parse_json(many + "]").value);

  // The two quotes bring the text to two bytes over the limit.
  const std::string long_text = "\"" + std::string(kLargestJsonText, 'a') + "\"";
  const JsonParse parse = parse_json(long_text);
  EXPECT_FALSE(parse.value);
  EXPECT_NE(parse.error.find("longer than"), std::string::npos) << parse.error;
}

TEST(JsonReader, FindsMembersAndTellsNumbersExactly) {
  const std::string text =
      R"({"n": 18446744073709551615, "big": 18446744073709551616, "neg": -9223372036854775808,
          "f": 2.5, "e": 1e3, "s": "x", "huge": 1e999})";
  const JsonParse parse = parse_json(text);
  ASSERT_TRUE(parse.value) << parse.error;
  const JsonValue& root = *parse.value;
  const auto at = [&root](const char* name) -> const JsonValue& {
    return *json_member(root, name);
  };
  EXPECT_EQ(json_member(root, "missing"), nullptr);
  EXPECT_EQ(json_member(at("s"), "x"), nullptr);  // not an object
  EXPECT_EQ(json_uint64(at("n")), UINT64_MAX);
  EXPECT_EQ(json_uint64(at("big")), std::nullopt);
  EXPECT_EQ(json_uint64(at("neg")), std::nullopt);
  EXPECT_EQ(json_uint64(at("f")), std::nullopt);
  // The written form decides, not the value: 1e3 is a whole number, yet it is no integer here,
  // while json_double reads it as 1000.
  EXPECT_EQ(json_uint64(at("e")), std::nullopt);
  EXPECT_EQ(json_uint64(at("s")), std::nullopt);
  EXPECT_EQ(json_int64(at("neg")), INT64_MIN);
  EXPECT_EQ(json_int64(at("n")), std::nullopt);
  EXPECT_EQ(json_double(at("f")), 2.5);
  EXPECT_EQ(json_double(at("e")), 1000.0);
  EXPECT_EQ(json_double(at("huge")), std::nullopt);
  EXPECT_EQ(json_double(at("s")), std::nullopt);
  ASSERT_NE(json_string(at("s")), nullptr);
  EXPECT_EQ(*json_string(at("s")), "x");
  EXPECT_EQ(json_string(at("n")), nullptr);
}

TEST(JsonReader, GivesEachValuesTextInTheDocument) {
  const std::string text = R"(  {"a": {"b": [1, "two"]}, "c": 3.0}  )";
  const JsonParse parse = parse_json(text);
  ASSERT_TRUE(parse.value) << parse.error;
  // The slice leaves out the spaces around the document but keeps those inside it, as written.
  EXPECT_EQ(json_source(text, *parse.value), R"({"a": {"b": [1, "two"]}, "c": 3.0})");
  const JsonValue& a = *json_member(*parse.value, "a");
  EXPECT_EQ(json_source(text, a), R"({"b": [1, "two"]})");
  EXPECT_EQ(json_source(text, json_member(a, "b")->items[1]), R"("two")");
  EXPECT_EQ(json_source(text, *json_member(*parse.value, "c")), "3.0");
}

}  // namespace
