#include "common/text_encoding.h"

namespace {

enum class Utf8Sequence {
  kWhole,     // one well-formed character
  kCutShort,  // the start of one, but the text ends inside it
  kInvalid    // bytes that no UTF-8 text holds
};

struct SequenceCheck {
  Utf8Sequence kind;
  std::size_t length;  // of a whole sequence
};

// What the bytes of `text` from `start` on begin with. The second byte of
// some leads has a narrower range than 0x80 to 0xBF: that is what rules out
// overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
SequenceCheck check_sequence(std::string_view text, std::size_t start) {
  const auto lead = static_cast<unsigned char>(text[start]);
  std::size_t continuation = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    continuation = 0;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {Utf8Sequence::kInvalid, 0};
  }
  for (std::size_t k = 1; k <= continuation; ++k) {
    if (start + k == text.size()) return {Utf8Sequence::kCutShort, 0};
    const auto byte = static_cast<unsigned char>(text[start + k]);
    if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF))
      return {Utf8Sequence::kInvalid, 0};
  }
  return {Utf8Sequence::kWhole, continuation + 1};
}

}  // namespace

std::optional<std::size_t> utf8_length_of_cut_text(std::string_view cut_text) {
  std::size_t i = 0;
  while (i < cut_text.size()) {
    const SequenceCheck sequence = check_sequence(cut_text, i);
    switch (sequence.kind) {
      case Utf8Sequence::kWhole:
        i += sequence.length;
        break;
      case Utf8Sequence::kCutShort:
        return i;
      case Utf8Sequence::kInvalid:
        return std::nullopt;
    }
  }
  return i;
}

bool is_valid_utf8(std::string_view text) {
  return utf8_length_of_cut_text(text) == text.size();
}

std::string utf8_or_latin1(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string utf8;
  utf8.reserve(text.size() * 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      utf8.push_back(static_cast<char>(0xC0 | byte >> 6));
      utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return utf8;
}

bool equal_ignoring_case(std::string_view first, std::string_view second) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  if (first.size() != second.size()) return false;
  for (std::size_t i = 0; i < first.size(); ++i)
    if (lower(first[i]) != lower(second[i])) return false;
  return true;
}
