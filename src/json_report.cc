#include "json_report.h"

#include <charconv>
#include <cmath>

#include "ddf/report_text.h"

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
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
      return false;
    }
    if (text.size() - i - 1 < continuation) return false;
    for (std::size_t k = 1; k <= continuation; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return false;
    }
    i += continuation + 1;
  }
  return true;
}

std::string latin1_as_utf8(const std::string& text) {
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
  const std::string utf8 = is_valid_utf8(text) ? text : latin1_as_utf8(text);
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
               record.format ? json_string(format_name(*record.format)) : "null");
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
