/*
 * Turns a JSON text into a tree of values and reads typed values back out of it. The parser checks
 * size and UTF-8 first, then descends from one value into its items, all sharing one position, one
 * count of values and one error. Numbers stay as their digits in the tree and are converted only
 * when a caller asks for a type, so a range error shows there and not in the parse. Each value
 * also keeps the byte offsets of its source, with which its exact text can be cut out again later.
 */
#include "common/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "common/text_encoding.h"

namespace {

bool is_json_digit(char c) { return c >= '0' && c <= '9'; }

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives -1 for what is no hex digit, including the '\0' that next() gives at the end of the text,
// so a cut-off escape stops there.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code up to 0x10FFFF that is no surrogate, which read_unicode_escape ensures. 0xE9
// becomes C3 A9: the top bits go in the lead byte, then six bits in each byte after it.
void append_utf8(std::uint32_t code, std::string* out) {
  const auto byte = [](std::uint32_t bits) { return static_cast<char>(bits); };
  if (code < 0x80) {
    out->push_back(byte(code));
  } else if (code < 0x800) {
    out->push_back(byte(0xC0 | code >> 6));
    out->push_back(byte(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(byte(0xE0 | code >> 12));
    out->push_back(byte(0x80 | (code >> 6 & 0x3F)));
    out->push_back(byte(0x80 | (code & 0x3F)));
  } else {
    out->push_back(byte(0xF0 | code >> 18));
    out->push_back(byte(0x80 | (code >> 12 & 0x3F)));
    out->push_back(byte(0x80 | (code >> 6 & 0x3F)));
    out->push_back(byte(0x80 | (code & 0x3F)));
  }
}

// One pass over the text, by recursive descent, nesting bounded so that
// the stack is too. Each function leaves `at_` past what it read, or sets
// `error_` and returns false.
class JsonTextParser {
 public:
  explicit JsonTextParser(std::string_view text) : text_(text) {}

  JsonParse parse() {
    JsonParse parse;
    JsonValue value;
    // The size is tested first, so an overlong text costs no UTF-8 scan. A failed read_value ends
    // the chain with its own error already set, and an empty error_ then means success.
    if (text_.size() > kLargestJsonText)
      fail("the text is longer than " + std::to_string(kLargestJsonText) + " bytes");
    else if (!is_valid_utf8(text_))
      fail("the text is not UTF-8");
    else if (skip_space() && read_value(&value, 0) && skip_space() && at_ != text_.size())
      fail("more after the value");
    if (error_.empty())
      parse.value = std::move(value);
    else
      parse.error = std::move(error_);
    return parse;
  }

 private:
  // Keeps the first error only: callers further out may fail again with a broader reason, but the
  // first one names the spot. It returns false so that a reader can fail in one return.
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = "at byte " + std::to_string(at_) + ": " + why;
    return false;
  }

  bool at_end() const { return at_ >= text_.size(); }
  // '\0' stands for the end here, and a NUL byte in the text looks the same. No token begins with
  // it, but read_string must ask at_end() to tell the two apart.
  char next() const { return at_end() ? '\0' : text_[at_]; }

  // Returns true whatever it finds, so that it can stand in the chain of conditions in parse().
  bool skip_space() {
    while (!at_end() && is_json_space(text_[at_])) ++at_;
    return true;
  }

  bool take(char expected) {
    if (next() != expected) return false;
    ++at_;
    return true;
  }

  // Compares the beginning only: "truex" passes here, and the 'x' is refused by whoever expects a
  // comma, a bracket or the end next.
  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return fail("a value expected");
    at_ += word.size();
    return true;
  }

  // NOLINTNEXTLINE(misc-no-recursion): as deep as kDeepestJsonNesting at most
  bool read_value(JsonValue* value, int depth) {
    // Counts containers as well as what they hold, over the whole text, which bounds the memory of
    // the tree. Member names are not counted.
    if (++values_ > kMostJsonValues)
      return fail("more than " + std::to_string(kMostJsonValues) + " values");
    // The callers have skipped the space before the value, and no kind reads past its own last
    // character, so begin to end is the value without space around it.
    value->begin = at_;
    if (!read_kind(value, depth)) return false;
    value->end = at_;
    return true;
  }

  // NOLINTNEXTLINE(misc-no-recursion): as deep as kDeepestJsonNesting at most
  bool read_kind(JsonValue* value, int depth) {
    switch (next()) {
      case '{':
        value->kind = JsonKind::kObject;
        return nested(depth) && read_object(value, depth + 1);
      case '[':
        value->kind = JsonKind::kArray;
        return nested(depth) && read_array(value, depth + 1);
      case '"':
        value->kind = JsonKind::kString;
        return read_string(&value->text);
      case 't':
        value->kind = JsonKind::kTrue;
        return take_word("true");
      case 'f':
        value->kind = JsonKind::kFalse;
        return take_word("false");
      case 'n':
        value->kind = JsonKind::kNull;
        return take_word("null");
      // Whatever begins no other kind comes here too, the end of the text included, and
      // read_number refuses it as "a value expected".
      default:
        value->kind = JsonKind::kNumber;
        return read_number(&value->text);
    }
  }

  bool nested(int depth) {
    // The depth is the number of containers already open, 0 for the outermost value, so exactly
    // kDeepestJsonNesting may stand one inside another.
    if (depth >= kDeepestJsonNesting)
      return fail("nested deeper than " + std::to_string(kDeepestJsonNesting));
    return true;
  }

  // NOLINTNEXTLINE(misc-no-recursion): as deep as kDeepestJsonNesting at most
  bool read_array(JsonValue* array, int depth) {
    ++at_;  // '['
    skip_space();
    if (take(']')) return true;
    for (;;) {
      array->items.emplace_back();
      // The pointer to the new last item stays good during the call, since this array grows again
      // only after it returns. After a comma a value must follow, so "[1,]" fails here.
      if (!read_value(&array->items.back(), depth)) return false;
      skip_space();
      if (take(']')) return true;
      if (!take(',')) return fail("a comma or ']' expected");
      skip_space();
    }
  }

  // NOLINTNEXTLINE(misc-no-recursion): as deep as kDeepestJsonNesting at most
  bool read_object(JsonValue* object, int depth) {
    ++at_;  // '{'
    skip_space();
    if (take('}')) return unique_names(*object);
    for (;;) {
      // A name and its item are added in step, so names[i] belongs to items[i]; json_member relies
      // on it.
      object->names.emplace_back();
      if (next() != '"') return fail("a member's name expected");
      if (!read_string(&object->names.back())) return false;
      skip_space();
      if (!take(':')) return fail("a colon expected");
      skip_space();
      object->items.emplace_back();
      if (!read_value(&object->items.back(), depth)) return false;
      skip_space();
      if (take('}')) return unique_names(*object);
      if (!take(',')) return fail("a comma or '}' expected");
      skip_space();
    }
  }

  // Readers differ on which of two members of one name counts: refused.
  bool unique_names(const JsonValue& object) {
    // The views point into the object's names, which no longer change once its brace is closed.
    // Sorting puts equal names side by side, so a large object needs no comparison of every pair.
    // Names are compared after their escapes are decoded.
    std::vector<std::string_view> sorted(object.names.begin(), object.names.end());
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice == sorted.end()) return true;
    return fail("the member \"" + std::string(*twice) + "\" appears twice");
  }

  bool read_string(std::string* out) {
    ++at_;  // '"'
    for (;;) {
      if (at_end()) return fail("a string not closed");
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      // Without the cast, a byte of a non-ASCII character would be negative where char is signed,
      // and be refused as a control character. Such bytes are copied as they are, the whole text
      // being checked as UTF-8 already.
      if (static_cast<unsigned char>(c) < 0x20)
        return fail("a control character in a string");
      if (c == '\\') {
        if (!read_escape(out)) return false;
      } else {
        out->push_back(c);
        ++at_;
      }
    }
  }

  bool read_escape(std::string* out) {
    ++at_;  // '\\'
    const char c = next();
    // The two strings run in parallel: the letter at one place in the first stands for the
    // character at the same place in the second.
    const char* const from = "\"\\/bfnrt";
    const char* const to = "\"\\/\b\f\n\r\t";
    for (int i = 0; from[i] != '\0'; ++i)
      if (c == from[i]) {
        out->push_back(to[i]);
        ++at_;
        return true;
      }
    if (c != 'u') return fail("an unknown escape");
    ++at_;
    return read_unicode_escape(out);
  }

  // Four hex digits after "\u", into `*code`.
  bool read_hex4(std::uint32_t* code) {
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(next());
      if (digit < 0) return fail("four hex digits expected after \\u");
      *code = *code << 4 | static_cast<std::uint32_t>(digit);
      ++at_;
    }
    return true;
  }

  // A character past U+FFFF is written as two escapes, a surrogate pair;
  // a surrogate alone is no character, and has no UTF-8.
  bool read_unicode_escape(std::string* out) {
    std::uint32_t code = 0;
    if (!read_hex4(&code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return fail("a lone low surrogate");
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      // If read_hex4 fails, its own error was set first and is the one kept.
      if (!take('\\') || !take('u') || !read_hex4(&low) || low < 0xDC00 || low > 0xDFFF)
        return fail("a high surrogate without its low one");
      // Each half carries ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(code, out);
    return true;
  }

  bool take_digits() {
    if (!is_json_digit(next())) return false;
    while (is_json_digit(next())) ++at_;
    return true;
  }

  // Checks the grammar and keeps the characters as written, so that no digit is lost to rounding.
  // "-0.5e+3" passes; "01", "1." and "+1" do not.
  bool read_number(std::string* out) {
    const std::size_t start = at_;
    take('-');
    if (take('0')) {
      if (is_json_digit(next())) return fail("a number with a leading zero");
    } else if (!take_digits()) {
      return fail("a value expected");
    }
    if (take('.') && !take_digits()) return fail("digits expected after '.'");
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!take_digits()) return fail("digits expected in an exponent");
    }
    out->assign(text_.substr(start, at_ - start));
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t values_ = 0;
  std::string error_;
};

// Goes by the spelling, not the amount: 1.0 and 1e3 are not whole here.
bool is_whole_number(const JsonValue& value) {
  return value.kind == JsonKind::kNumber &&
         value.text.find_first_of(".eE") == std::string::npos;
}

}  // namespace

JsonParse parse_json(std::string_view text) { return JsonTextParser(text).parse(); }

// The pointer leads into the object and lasts only while its items stay in place. Null means
// either no such member or a value that is no object.
const JsonValue* json_member(const JsonValue& object, std::string_view name) {
  if (object.kind != JsonKind::kObject) return nullptr;
  for (std::size_t i = 0; i < object.names.size(); ++i)
    if (object.names[i] == name) return &object.items[i];
  return nullptr;
}

const std::string* json_string(const JsonValue& value) {
  return value.kind == JsonKind::kString ? &value.text : nullptr;
}

std::optional<std::uint64_t> json_uint64(const JsonValue& value) {
  // Any minus sign is refused, so "-0" has no value here, though json_int64 reads it as 0.
  if (!is_whole_number(value) || value.text[0] == '-') return std::nullopt;
  std::uint64_t number = 0;
  const char* const end = value.text.data() + value.text.size();
  const auto [past, error] = std::from_chars(value.text.data(), end, number);
  // A number too large is refused, not clamped: 18446744073709551615 is the last that passes.
  if (error != std::errc() || past != end) return std::nullopt;
  return number;
}

std::optional<std::int64_t> json_int64(const JsonValue& value) {
  if (!is_whole_number(value)) return std::nullopt;
  std::int64_t number = 0;
  const char* const end = value.text.data() + value.text.size();
  const auto [past, error] = std::from_chars(value.text.data(), end, number);
  if (error != std::errc() || past != end) return std::nullopt;
  return number;
}

std::optional<double> json_double(const JsonValue& value) {
  if (value.kind != JsonKind::kNumber) return std::nullopt;
  double number = 0;
  const char* const end = value.text.data() + value.text.size();
  const auto [past, error] = std::from_chars(value.text.data(), end, number);
  // A number beyond the range of a double, such as 1e400, gives nothing and not infinity.
  if (error != std::errc() || past != end || !std::isfinite(number)) return std::nullopt;
  return number;
}

// The text must be the one the value was parsed from, as only its offsets are kept. The result is
// a view into that text, empty if the offsets do not fit.
std::string_view json_source(std::string_view text, const JsonValue& value) {
  if (value.begin > value.end || value.end > text.size()) return {};
  return text.substr(value.begin, value.end - value.begin);
}
