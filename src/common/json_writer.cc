#include "common/json_writer.h"

#include <charconv>
#include <cmath>
#include <string>

#include "common/text_encoding.h"

namespace {

constexpr std::size_t kLongestEscape = 6;  // \u001f

// The two-character escape that JSON has for `byte`, or null.
const char* short_escape(unsigned char byte) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

// Puts the JSON form of one byte of a string at `to` and returns its length:
// an escape for quotes, backslashes and control characters, two bytes of
// UTF-8 for a Latin-1 letter, the byte itself otherwise.
std::size_t put_escaped(unsigned char byte, bool latin1, char* to) {
  static const char kHexDigits[] = "0123456789abcdef";
  if (const char* escape = short_escape(byte)) {
    to[0] = escape[0];
    to[1] = escape[1];
    return 2;
  }
  if (byte < 0x20) {
    const char escape[kLongestEscape] = {
        '\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
    std::copy(escape, escape + kLongestEscape, to);
    return kLongestEscape;
  }
  if (latin1 && byte >= 0x80) {
    to[0] = static_cast<char>(0xC0 | byte >> 6);
    to[1] = static_cast<char>(0x80 | (byte & 0x3F));
    return 2;
  }
  to[0] = static_cast<char>(byte);
  return 1;
}

// Puts \uXXXX for the UTF-16 unit `unit` at `to`.
void put_unit_escape(std::uint32_t unit, char* to) {
  static const char kHexDigits[] = "0123456789abcdef";
  const char escape[kLongestEscape] = {'\\',
                                       'u',
                                       kHexDigits[unit >> 12 & 0xF],
                                       kHexDigits[unit >> 8 & 0xF],
                                       kHexDigits[unit >> 4 & 0xF],
                                       kHexDigits[unit & 0xF]};
  std::copy(escape, escape + kLongestEscape, to);
}

// Puts the JSON escape of the character `code` at `to`, \uXXXX, or two,
// a surrogate pair, for a character past U+FFFF; returns its length.
std::size_t put_unicode_escape(std::uint32_t code, char* to) {
  if (code <= 0xFFFF) {
    put_unit_escape(code, to);
    return kLongestEscape;
  }
  code -= 0x10000;
  put_unit_escape(0xD800 + (code >> 10), to);
  put_unit_escape(0xDC00 + (code & 0x3FF), to + kLongestEscape);
  return 2 * kLongestEscape;
}

// The character that begins at `text[*at]` of a valid UTF-8 text; moves
// `*at` past it.
std::uint32_t next_character(std::string_view text, std::size_t* at) {
  const auto byte = [&text](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i]));
  };
  const std::uint32_t lead = byte(*at);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code = code << 6 | (byte(*at + i) & 0x3F);
  *at += length;
  return code;
}

// `text` as a JSON string, quotes included; with `ascii`, every character
// past ASCII as its escape. The escaped bytes gather in a block that goes
// to the stream whenever it is full: a text of control characters grows
// sixfold, and a call for each byte would cost more than the escaping
// itself.
void write_json_string(std::FILE* out, std::string_view text, bool ascii = false) {
  const bool latin1 = !is_valid_utf8(text);
  char block[4096];
  std::size_t used = 0;
  block[used++] = '"';
  for (std::size_t at = 0; at < text.size();) {
    // Room for the longest escapes, and then still for the closing quote.
    if (sizeof block - used <= 2 * kLongestEscape) {
      std::fwrite(block, 1, used, out);
      used = 0;
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    if (ascii && byte >= 0x80) {
      std::uint32_t code = byte;
      if (latin1)
        ++at;
      else
        code = next_character(text, &at);
      used += put_unicode_escape(code, block + used);
    } else {
      used += put_escaped(byte, latin1, block + used);
      ++at;
    }
  }
  block[used++] = '"';
  std::fwrite(block, 1, used, out);
}

template <typename Number>
void write_number(std::FILE* out, Number value) {
  char digits[32];
  const std::to_chars_result result =
      std::to_chars(digits, digits + sizeof digits, value);
  std::fwrite(digits, 1, static_cast<std::size_t>(result.ptr - digits), out);
}

}  // namespace

JsonObjectWriter::JsonObjectWriter(std::FILE* out, bool ascii)
    : out_(out), ascii_(ascii) {
  std::fputs("{\"rawpeel_version\": ", out_);
  write_json_string(out_, RAWPEEL_VERSION);
}

void JsonObjectWriter::begin_field(const char* name) {
  if (!object_is_empty_) std::fputs(", ", out_);
  object_is_empty_ = false;
  write_json_string(out_, name, ascii_);
  std::fputs(": ", out_);
}

void JsonObjectWriter::string_field(const char* name, std::string_view text) {
  begin_field(name);
  write_json_string(out_, text, ascii_);
}

void JsonObjectWriter::number_field(const char* name, double value) {
  begin_field(name);
  // to_chars without a precision writes the shortest text that reads back.
  if (std::isfinite(value))
    write_number(out_, value);
  else
    std::fputs("null", out_);
}

void JsonObjectWriter::count_field(const char* name, std::uint64_t value) {
  begin_field(name);
  write_number(out_, value);
}

void JsonObjectWriter::integer_field(const char* name, std::int64_t value) {
  begin_field(name);
  write_number(out_, value);
}

void JsonObjectWriter::null_field(const char* name) { raw_field(name, "null"); }

void JsonObjectWriter::raw_field(const char* name, std::string_view json_text) {
  begin_field(name);
  std::fwrite(json_text.data(), 1, json_text.size(), out_);
}

void JsonObjectWriter::begin_list_field(const char* name) {
  begin_field(name);
  std::fputc('[', out_);
  list_is_empty_ = true;
}

void JsonObjectWriter::list_count(std::uint64_t value) {
  if (!list_is_empty_) std::fputs(", ", out_);
  list_is_empty_ = false;
  write_number(out_, value);
}

void JsonObjectWriter::list_string(std::string_view text) {
  if (!list_is_empty_) std::fputs(", ", out_);
  list_is_empty_ = false;
  write_json_string(out_, text, ascii_);
}

void JsonObjectWriter::begin_list_object() {
  if (!list_is_empty_) std::fputs(", ", out_);
  list_is_empty_ = false;
  std::fputc('{', out_);
  object_is_empty_ = true;
}

void JsonObjectWriter::end_list_object() { std::fputc('}', out_); }

void JsonObjectWriter::end_list() { std::fputc(']', out_); }

void JsonObjectWriter::begin_object_field(const char* name) {
  begin_field(name);
  std::fputc('{', out_);
  object_is_empty_ = true;
}

void JsonObjectWriter::end_object_field() { std::fputc('}', out_); }

void JsonObjectWriter::finish() { std::fputc('}', out_); }
