/*
 * Checks three questions about bytes of unknown encoding: whether they are strict UTF-8, how much
 * of a text cut at an arbitrary byte is whole characters, and what UTF-8 results when anything
 * invalid is read as Latin-1. The first two run over tables of cases at the edges of the encoding,
 * where a loose decoder would go wrong.
 */
#include "common/text_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

std::vector<Utf8Case> utf8_cases() {
  // Many cases sit on either side of a limit: ED 9F BF is U+D7FF and valid, while ED A0 80 would
  // be U+D800, a surrogate. The case with a zero byte states its length, or the string would end
  // at that byte.
  std::vector<Utf8Case> cases = {
      {"empty", "", true},
      {"ASCII with a zero byte", std::string("a\0b", 3), true},
      {"U+0080, first of two bytes", "\xc2\x80", true},
      {"U+07FF, last of two bytes", "\xdf\xbf", true},
      {"U+0800, first of three bytes", "\xe0\xa0\x80", true},
      {"U+D7FF, last before the surrogates", "\xed\x9f\xbf", true},
      {"U+E000, first after the surrogates", "\xee\x80\x80", true},
      {"U+FFFF, last of three bytes", "\xef\xbf\xbf", true},
      {"U+10000, first of four bytes", "\xf0\x90\x80\x80", true},
      {"U+10FFFF, the last", "\xf4\x8f\xbf\xbf", true},
      {"a sentence", "Messung Δ 测量 🎵", true},
      {"lead C0", "\xc0\x80", false},
      {"lead C1", "\xc1\xbf", false},
      {"overlong three bytes", "\xe0\x9f\xbf", false},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", false},
      {"first surrogate", "\xed\xa0\x80", false},
      {"last surrogate", "\xed\xbf\xbf", false},
      {"U+110000", "\xf4\x90\x80\x80", false},
      {"two bytes cut short", "\xc2", false},
      {"three bytes cut short", "\xe2\x82", false},
      {"four bytes cut short", "\xf0\x9f\x8e", false},
      {"lone continuation", "\x80", false},
      {"last continuation", "\xbf", false},
      {"a letter where a continuation belongs", "\xe2(\xa1", false},
      {"a sequence cut short before more text", "\xc2z", false},
  };
  // No character begins with F5 to FF, whatever follows.
  for (int lead = 0xF5; lead <= 0xFF; ++lead)
    cases.push_back({"lead F5 to FF",
                     std::string(1, static_cast<char>(lead)) + "\x80\x80\x80", false});
  return cases;
}

TEST(TextEncoding, StrictUtf8AcceptsEveryCharacterAndNothingElse) {
  for (const Utf8Case& c : utf8_cases()) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
    // The same bytes inside a text decide it as well.
    EXPECT_EQ(is_valid_utf8("abc" + c.bytes + "xyz"), c.valid) << c.name << ", inside";
  }
}

struct CutCase {
  const char* name;
  std::string cut_text;
  // Bytes up to the end of the last whole character, or empty when no continuation could make the
  // text valid.
  std::optional<std::size_t> utf8_length;
};

TEST(TextEncoding, ACutTextLosesOnlyTheCharacterThatTheCutSplit) {
  // "ab" with E2 82 keeps 2 of its 4 bytes, since a third byte could still complete the character.
  // "ab" with E0 80 gives no length: after E0 the next byte must be at least A0, so the text was
  // invalid before it was cut.
  const CutCase cases[] = {
      {"empty", "", 0},
      {"ASCII", "abc", 3},
      {"ends on a whole character", "ab\xe2\x82\xac", 5},
      {"cut after 1 of 2", "ab\xc3", 2},
      {"cut after 1 of 3", "ab\xe2", 2},
      {"cut after 2 of 3", "ab\xe2\x82", 2},
      {"cut after 1 of 4", "\xf0", 0},
      {"cut after 3 of 4", "\xf0\x9f\x8e", 0},
      {"invalid before the cut", "\xfc\xe2\x82", std::nullopt},
      {"an overlong start at the end", "ab\xe0\x80", std::nullopt},
      {"a surrogate's start at the end", "ab\xed\xa0", std::nullopt},
      {"a start past U+10FFFF at the end", "ab\xf4\x90", std::nullopt},
      {"a lead F5 at the end", "ab\xf5", std::nullopt},
      {"a lone continuation at the end", "ab\x80", std::nullopt},
      {"a split character before the end",
       "\xe2\x82"
       "ab",
       std::nullopt},
  };
  for (const CutCase& c : cases)
    EXPECT_EQ(utf8_length_of_cut_text(c.cut_text), c.utf8_length) << c.name;
}

TEST(TextEncoding, Utf8OrLatin1KeepsUtf8AndTakesAnythingElseByteByByte) {
  EXPECT_EQ(utf8_or_latin1("Grüße Δ"), "Grüße Δ");
  // The literal is split because the letter e would be read as a further digit of \xdf. CE 94
  // alone would be Δ, but FC makes the whole text Latin-1, so CE becomes Î and 94 becomes U+0094.
  EXPECT_EQ(utf8_or_latin1("Gr\xfc\xdf"
                           "e \xce\x94"),
            "Grüße Î\u0094");
  EXPECT_EQ(utf8_or_latin1("\xff"), "ÿ");
}

}  // namespace
