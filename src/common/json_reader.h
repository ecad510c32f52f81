// A strict reader of JSON texts (RFC 8259) into a tree of plain values, for
// the metadata of a Zarr store, which other programs may have written or
// changed: anything but a valid document is refused, with the place where
// it went wrong, and no input, however hostile, makes it crash, loop or
// take memory out of proportion to the text.
#ifndef RAWPEEL_COMMON_JSON_READER_H_
#define RAWPEEL_COMMON_JSON_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The largest text that parse_json reads, and the most values that it
// makes of one: far more than any store's metadata holds, and few enough
// that the tree of a hostile text stays within a few hundred megabytes.
constexpr std::size_t kLargestJsonText = std::size_t{64} << 20;
constexpr std::size_t kMostJsonValues = std::size_t{1} << 20;
// Arrays and objects nest at most this deep.
constexpr int kDeepestJsonNesting = 64;

enum class JsonKind { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

struct JsonValue {
  JsonValue() = default;
  // A tree is moved, never copied: a copy of a large one would cost as
  // much memory again.
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  JsonValue(JsonValue&&) = default;
  JsonValue& operator=(JsonValue&&) = default;
  ~JsonValue() = default;

  JsonKind kind = JsonKind::kNull;
  // A string's characters, its escapes undone, in UTF-8; a number's text
  // as the document writes it, so that no digit is lost.
  std::string text;
  // An array's items; an object's members' values, in the document's order.
  std::vector<JsonValue> items;
  // An object's members' names, one for each of `items`; no two alike.
  std::vector<std::string> names;
  // Where the value stands in the document: its first byte and the one
  // past its last.
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct JsonParse {
  std::optional<JsonValue> value;  // nothing when the text is refused
  std::string error;               // why: "at byte 12: a comma or ']' expected"
};

// Reads `text`, a whole JSON document: one value, white space around it.
JsonParse parse_json(std::string_view text);

// The value of the member `name` of `object`; null when `object` is not an
// object or has no such member.
const JsonValue* json_member(const JsonValue& object, std::string_view name);

// A string's characters; null for any other kind.
const std::string* json_string(const JsonValue& value);

// A number written as a whole number without a sign, a fraction or an
// exponent, and within 64 bits; nothing otherwise.
std::optional<std::uint64_t> json_uint64(const JsonValue& value);

// A number written as a whole number, perhaps negative, without a fraction
// or an exponent, within 64 bits; nothing otherwise.
std::optional<std::int64_t> json_int64(const JsonValue& value);

// A number as the nearest double; nothing for any other kind, or out of
// the range of a double.
std::optional<double> json_double(const JsonValue& value);

// The document's text of `value`, as parse_json read it from `text`.
std::string_view json_source(std::string_view text, const JsonValue& value);

#endif  // RAWPEEL_COMMON_JSON_READER_H_
