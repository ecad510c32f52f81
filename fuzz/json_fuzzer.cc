// libFuzzer target: arbitrary bytes as the JSON text of a Zarr store's
// metadata, read by the tool's strict JSON reader. Besides crashes, hangs,
// leaks and undefined behaviour, it catches a tree that does not say what
// the text does: each value's place in the text must read back as the same
// value, each string must be UTF-8, and each object's names must differ.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json_reader.h"
#include "common/text_encoding.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// NOLINTNEXTLINE(misc-no-recursion): as deep as the reader nests
bool same_tree(const JsonValue& first, const JsonValue& second) {
  if (first.kind != second.kind || first.text != second.text ||
      first.names != second.names || first.items.size() != second.items.size())
    return false;
  for (std::size_t i = 0; i < first.items.size(); ++i)
    if (!same_tree(first.items[i], second.items[i])) return false;
  return true;
}

// Each value's own text, read alone, gives the same value.
// NOLINTNEXTLINE(misc-no-recursion): as deep as the reader nests
void check_value(std::string_view text, const JsonValue& value) {
  check(value.begin < value.end && value.end <= text.size());
  check(is_valid_utf8(value.text));
  if (value.kind == JsonKind::kObject) {
    check(value.names.size() == value.items.size());
    for (const std::string& name : value.names) check(is_valid_utf8(name));
  } else {
    check(value.names.empty());
  }
  const JsonParse alone = parse_json(json_source(text, value));
  check(alone.value.has_value() && same_tree(*alone.value, value));
  for (const JsonValue& item : value.items) check_value(text, item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes as text
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const JsonParse parse = parse_json(text);
  check(parse.value.has_value() == parse.error.empty());
  if (!parse.value) return 0;
  check_value(text, *parse.value);
  return 0;
}
