#include "json_report.h"

#include <charconv>
#include <cmath>

#include "ddf/report_text.h"
#include "text_encoding.h"

namespace {

class ObjectWriter {
 public:
  void field(const char* name, const std::string& json_value) {
    text_ += text_.empty() ? "{" : ", ";
    text_ += json_string(name) + ": " + json_value;
  }
  std::string finish() { return (text_.empty() ? "{" : text_) + "}"; }

 private:
  std::string text_;
};

std::string json_count(std::uint64_t value) { return std::to_string(value); }

std::string json_string_or_null(const std::string& text) {
  return text.empty() ? "null" : json_string(text);
}

}  // namespace

std::string json_string(const std::string& text) {
  const std::string utf8 = utf8_or_latin1(text);
  std::string quoted = "\"";
  for (const char c : utf8) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          quoted += escape;
        } else {
          quoted.push_back(c);
        }
    }
  }
  return quoted + "\"";
}

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  char digits[32];
  const std::to_chars_result result =
      std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, result.ptr);
}

std::string json_report(const RunRecord& record) {
  const DdfHeader& header = record.header;
  ObjectWriter object;
  object.field("input", json_string(record.input_name));
  object.field("output", record.output_name ? json_string(*record.output_name) : "null");
  object.field("format",
               record.format != nullptr ? json_string(record.format->name) : "null");
  if (header.header_text) {
    object.field("header_text", json_string(*header.header_text));
    if (header.header_text->size() < header.header_text_length)
      object.field("header_text_truncated", "true");
  }
  if (header.file_type) object.field("file_type", json_count(*header.file_type));
  if (header.global_channel_count)
    object.field("global_channel_count", json_count(*header.global_channel_count));
  if (header.channel_count)
    object.field("channel_count", json_count(*header.channel_count));
  if (header.sample_interval) {
    object.field("sample_interval", json_number(*header.sample_interval));
    object.field("sampling_frequency", json_number(1.0 / *header.sample_interval));
  }
  if (header.time_stamp) {
    object.field("time_stamp", std::to_string(*header.time_stamp));
    object.field("start_utc", json_string(format_utc_iso8601(*header.time_stamp)));
    object.field("start_local",
                 json_string_or_null(format_local_iso8601(*header.time_stamp)));
  }
  if (header.verdict == HeaderVerdict::kAccepted)
    object.field("data_offset", json_count(header.data_offset));
  if (header.verdict == HeaderVerdict::kAccepted && !record.error) {
    object.field("frames", record.frames ? json_count(*record.frames) : "null");
    object.field("dropped_bytes",
                 record.dropped_bytes ? json_count(*record.dropped_bytes) : "null");
    object.field(
        "duration_seconds",
        record.frames && header.sample_interval
            ? json_number(static_cast<double>(*record.frames) * *header.sample_interval)
            : "null");
  }
  if (record.error) object.field("error", json_string(*record.error));
  return object.finish();
}
