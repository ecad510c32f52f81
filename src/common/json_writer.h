// One JSON object written field by field, its texts escaped as they go.
#ifndef RAWPEEL_COMMON_JSON_WRITER_H_
#define RAWPEEL_COMMON_JSON_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <string_view>

// One JSON object, written to a stream field by field on one line, without a
// line break. Every object begins with "rawpeel_version", so that a script
// can tell which fields to expect. Texts are escaped as they are written,
// never copied whole, so that printing a long text costs no more memory than
// a short one. A failed write is left in the stream's error flag.
class JsonObjectWriter {
 public:
  // Opens the object with its version field. With `ascii`, every character
  // past ASCII in a text is written as its escape, \u00e9, as readers that
  // take JSON for ASCII need it.
  explicit JsonObjectWriter(std::FILE* out, bool ascii = false);
  JsonObjectWriter(const JsonObjectWriter&) = delete;
  JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;
  ~JsonObjectWriter() = default;

  // `text` as a JSON string: as it is when it is valid UTF-8, otherwise each
  // byte read as Latin-1, so that the object is always valid JSON.
  void string_field(const char* name, std::string_view text);
  // The shortest decimal that reads back as `value`; null when not finite.
  void number_field(const char* name, double value);
  void count_field(const char* name, std::uint64_t value);
  void integer_field(const char* name, std::int64_t value);
  void null_field(const char* name);
  // A value that is JSON already: "true", "[1, 2]".
  void raw_field(const char* name, std::string_view json_text);
  // A list of counts or texts, written one by one: begin_list_field, then
  // list_count or list_string for each, then end_list.
  void begin_list_field(const char* name);
  void list_count(std::uint64_t value);
  void list_string(std::string_view text);
  // An object in a list, its fields written between the two calls.
  void begin_list_object();
  void end_list_object();
  void end_list();
  // An object as a field, its fields written between the two calls.
  void begin_object_field(const char* name);
  void end_object_field();
  // Closes the object.
  void finish();

 private:
  void begin_field(const char* name);

  std::FILE* out_;
  bool ascii_;
  bool list_is_empty_ = true;
  bool object_is_empty_ = false;  // the next field is its object's first
};

#endif  // RAWPEEL_COMMON_JSON_WRITER_H_
