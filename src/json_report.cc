#include "json_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "ddf/report_text.h"
#include "text_encoding.h"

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

void JsonObjectWriter::begin_list_object() {
  if (!list_is_empty_) std::fputs(", ", out_);
  list_is_empty_ = false;
  std::fputc('{', out_);
  object_is_empty_ = true;
}

void JsonObjectWriter::end_list_object() { std::fputc('}', out_); }

void JsonObjectWriter::end_list() { std::fputc(']', out_); }

void JsonObjectWriter::finish() { std::fputc('}', out_); }

namespace {

void count_or_null_field(JsonObjectWriter* object, const char* name,
                         const std::optional<std::uint64_t>& count) {
  if (count)
    object->count_field(name, *count);
  else
    object->null_field(name);
}

// The text as far as it was kept. A text cut at the limit may end inside a
// character: that character is dropped, so that a UTF-8 text stays UTF-8
// rather than being read as Latin-1 for want of its last bytes.
std::string_view shown_header_text(const DdfHeader& header) {
  const std::string_view kept = *header.header_text;
  if (kept.size() == header.header_text_length) return kept;
  const std::optional<std::size_t> whole_characters = utf8_length_of_cut_text(kept);
  return whole_characters ? kept.substr(0, *whole_characters) : kept;
}

void write_header_fields(const DdfHeader& header, const ReportTexts& texts,
                         JsonObjectWriter* object) {
  if (header.header_text) {
    object->string_field("header_text", shown_header_text(header));
    if (header.header_text->size() < header.header_text_length)
      object->raw_field("header_text_truncated", "true");
  }
  if (header.file_type) object->count_field("file_type", *header.file_type);
  if (header.global_channel_count)
    object->count_field("global_channel_count", *header.global_channel_count);
  if (header.channel_count) object->count_field("channel_count", *header.channel_count);
  if (header.sample_interval) {
    object->number_field("sample_interval", *header.sample_interval);
    object->number_field("sampling_frequency", 1.0 / *header.sample_interval);
  }
  if (header.time_stamp) {
    object->integer_field("time_stamp", *header.time_stamp);
    object->string_field("start_utc", texts.start_utc);
    if (texts.start_local.empty())
      object->null_field("start_local");
    else
      object->string_field("start_local", texts.start_local);
  }
  if (header.verdict == HeaderVerdict::kAccepted)
    object->count_field("data_offset", header.data_offset);
}

// What was selected of the recording; channels are numbered from 1 here, as
// a user counts them.
void write_plan_fields(const ConversionPlan& plan, JsonObjectWriter* object) {
  object->count_field("first_frame", plan.first_frame);
  if (plan.channels.empty()) {
    object->null_field("selected_channels");
  } else {
    object->begin_list_field("selected_channels");
    for (const ChannelCount channel : plan.channels)
      object->list_count(std::uint64_t{channel} + 1);
    object->end_list();
  }
  object->string_field("sample_type",
                       plan.sample_type == SampleType::kUnsigned ? "uint16" : "int16");
  count_or_null_field(object, "frames_asked", plan.frame_limit);
}

void write_count_fields(const RunRecord& record, JsonObjectWriter* object) {
  count_or_null_field(object, "frames", record.frames);
  count_or_null_field(object, "dropped_bytes", record.dropped_bytes);
  const std::optional<double>& interval = record.header.sample_interval;
  if (record.frames && interval)
    object->number_field("duration_seconds",
                         static_cast<double>(*record.frames) * *interval);
  else
    object->null_field("duration_seconds");
}

void write_segment(const SegmentRecord& segment, JsonObjectWriter* object) {
  object->begin_list_object();
  object->string_field("input", segment.input_name);
  count_or_null_field(object, "first_frame", segment.first_frame);
  count_or_null_field(object, "frames", segment.frames);
  object->count_field("frames_written", segment.frames_written);
  count_or_null_field(object, "dropped_bytes", segment.dropped_bytes);
  const DdfHeader& header = segment.header;
  if (header.time_stamp) {
    object->integer_field("time_stamp", *header.time_stamp);
    object->string_field("start_utc", segment.start_utc);
  }
  if (header.header_text) {
    object->string_field("header_text", shown_header_text(header));
    if (header.header_text->size() < header.header_text_length)
      object->raw_field("header_text_truncated", "true");
  }
  object->end_list_object();
}

// The inputs of a join, in their order, as far as the run read them.
void write_segments_field(const std::vector<SegmentRecord>& segments,
                          JsonObjectWriter* object) {
  object->begin_list_field("segments");
  for (const SegmentRecord& segment : segments) write_segment(segment, object);
  object->end_list();
}

}  // namespace

ReportTexts report_texts(const DdfHeader& header) {
  ReportTexts texts;
  if (header.time_stamp) {
    texts.start_utc = format_utc_iso8601(*header.time_stamp);
    texts.start_local = format_local_iso8601(*header.time_stamp);
  }
  return texts;
}

void write_channels_field(const ConversionPlan& plan, JsonObjectWriter* object) {
  object->begin_list_field("channels");
  for (const ChannelInfo& info : plan.channel_info) {
    object->begin_list_object();
    object->count_field("channel", info.channel);
    object->string_field("label", info.label);
    object->string_field("unit", info.unit);
    object->number_field("gain", info.gain);
    object->number_field("offset", info.offset);
    object->end_list_object();
  }
  object->end_list();
}

namespace {

// The report, with the `texts` of its header; with `ascii`, every character
// past ASCII escaped; with `all_channels`, the channels described even
// where the user gave no map.
void write_report(const RunRecord& record, const ReportTexts& texts, bool ascii,
                  bool all_channels, std::FILE* out) {
  JsonObjectWriter object(out, ascii);
  object.string_field("input", record.input_name);
  if (record.output_name)
    object.string_field("output", *record.output_name);
  else
    object.null_field("output");
  if (record.format != nullptr)
    object.string_field("format", record.format->name);
  else
    object.null_field("format");
  write_header_fields(record.header, texts, &object);
  // A failed run whose output was made true for the frames it holds tells
  // them, and what they were selected from.
  if (record.header.verdict == HeaderVerdict::kAccepted &&
      (!record.error || record.frames)) {
    if (record.plan) write_plan_fields(*record.plan, &object);
    write_count_fields(record, &object);
    for (std::size_t i = 0; i < record.output_fields.count; ++i)
      object.raw_field(record.output_fields.list[i].name,
                       record.output_fields.list[i].json);
    if (record.plan && (record.plan->channel_info_given || all_channels))
      write_channels_field(*record.plan, &object);
  }
  if (!record.segments.empty()) write_segments_field(record.segments, &object);
  if (record.error) object.string_field("error", *record.error);
  object.finish();
}

}  // namespace

void write_json_report(const RunRecord& record, const ReportTexts& texts,
                       std::FILE* out) {
  write_report(record, texts, false, false, out);
}

void write_kept_report(const RunRecord& record, std::FILE* out) {
  write_report(record, report_texts(record.header), true, true, out);
}
