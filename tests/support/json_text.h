// JSON objects as the writer makes them, for the tests that read them.
#ifndef RAWPEEL_TESTS_SUPPORT_JSON_TEXT_H_
#define RAWPEEL_TESTS_SUPPORT_JSON_TEXT_H_

#include <cstdio>
#include <string>

#include "common/json_writer.h"
#include "test_files.h"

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

// `object` without its version field, which every object begins with and
// whose value the build decides: {"rawpeel_version": "1.2.0", "a": 1}
// becomes {"a": 1}.
std::string without_version(const std::string& object);

#endif  // RAWPEEL_TESTS_SUPPORT_JSON_TEXT_H_
