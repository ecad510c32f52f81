/*
 * Writes the report of a run as one JSON object, field by field, through a single
 * JsonObjectWriter. Both public report functions end in write_report, which fixes the order of the
 * fields and passes the writer to one helper for each group: header, plan, counts, channels,
 * source and segments. Each list or nested object that a helper begins must be ended before the
 * next field of the object around it.
 */
#include "json_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "common/text_encoding.h"
#include "ddf/report_text.h"

namespace {

// An unknown count becomes null, so that its name is in the report either way. The test is for
// presence, not value: a known count of 0 is written as 0.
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
  // The caller must have checked that header_text is there. The view returned points into the
  // header's own string, so the header must outlive it.
  const std::string_view kept = *header.header_text;
  if (kept.size() == header.header_text_length) return kept;
  // A kept text that ends in C3, the first byte of the pair C3 A9, is shown one byte shorter.
  // Where no such length is found, the kept bytes are shown as they are.
  const std::optional<std::size_t> whole_characters = utf8_length_of_cut_text(kept);
  return whole_characters ? kept.substr(0, *whole_characters) : kept;
}

// Each field is tested on its own, so a header that was read only in part still reports what it
// gave.
void write_header_fields(const DdfHeader& header, const ReportTexts& texts,
                         JsonObjectWriter* object) {
  if (header.header_text) {
    object->string_field("header_text", shown_header_text(header));
    // The kept size is compared, not the size shown: 5 bytes kept of 9 are marked as truncated,
    // however many of them are shown.
    if (header.header_text->size() < header.header_text_length)
      object->raw_field("header_text_truncated", "true");
  }
  if (header.file_type) object->count_field("file_type", *header.file_type);
  if (header.global_channel_count)
    object->count_field("global_channel_count", *header.global_channel_count);
  if (header.channel_count) object->count_field("channel_count", *header.channel_count);
  if (header.sample_interval) {
    object->number_field("sample_interval", *header.sample_interval);
    // The rate is derived from the interval in seconds: 0.0005 gives 2000.
    object->number_field("sampling_frequency", 1.0 / *header.sample_interval);
  }
  if (header.time_stamp) {
    object->integer_field("time_stamp", *header.time_stamp);
    object->string_field("start_utc", texts.start_utc);
    // The time stamp can be known while its local form is not; null then keeps the name beside
    // start_utc.
    if (texts.start_local.empty())
      object->null_field("start_local");
    else
      object->string_field("start_local", texts.start_local);
  }
  // data_offset is a plain number with no unset state, so the verdict decides whether it is
  // reported.
  if (header.verdict == HeaderVerdict::kAccepted)
    object->count_field("data_offset", header.data_offset);
}

// What was selected of the recording; channels are numbered from 1 here, as
// a user counts them.
void write_plan_fields(const ConversionPlan& plan, JsonObjectWriter* object) {
  object->count_field("first_frame", plan.first_frame);
  // An empty list means that no channels were picked out, which is how plan_conversion leaves it
  // when the output takes them all; null tells this apart from a selection.
  if (plan.channels.empty()) {
    object->null_field("selected_channels");
  } else {
    object->begin_list_field("selected_channels");
    // The plan counts channels from 0, so 0 and 2 are listed as 1 and 3. The sum is made in 64
    // bits, so the highest channel cannot wrap round.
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
  // The duration needs both factors: 5000 frames at 0.0005 s give 2.5. A count of 0 frames gives
  // 0, not null.
  if (record.frames && interval)
    object->number_field("duration_seconds",
                         static_cast<double>(*record.frames) * *interval);
  else
    object->null_field("duration_seconds");
}

// A joined source is marked as such in place of a name. Size and digest are left out when unknown,
// not written as null.
void write_source_field(const SourceRecord& source, JsonObjectWriter* object) {
  object->begin_object_field("source");
  if (source.joined)
    object->raw_field("joined", "true");
  else
    object->string_field("name", source.name);
  if (source.part) object->raw_field("part", "true");
  if (source.bytes) object->count_field("bytes", *source.bytes);
  if (!source.sha256.empty()) object->string_field("sha256", source.sha256);
  object->end_object_field();
}

void write_segment(const SegmentRecord& segment, JsonObjectWriter* object) {
  object->begin_list_object();
  object->string_field("input", segment.input_name);
  count_or_null_field(object, "first_frame", segment.first_frame);
  count_or_null_field(object, "frames", segment.frames);
  // This count has no unknown state, so it is a number even where "frames" above is null.
  object->count_field("frames_written", segment.frames_written);
  count_or_null_field(object, "dropped_bytes", segment.dropped_bytes);
  const DdfHeader& header = segment.header;
  if (header.verdict == HeaderVerdict::kAccepted)
    object->count_field("data_offset", header.data_offset);
  if (header.time_stamp) {
    object->integer_field("time_stamp", *header.time_stamp);
    object->string_field("start_utc", segment.start_utc);
  }
  if (segment.source) write_source_field(*segment.source, object);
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

// Without a time stamp both texts stay empty; write_header_fields looks at them only when there is
// one.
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
  // These channel numbers already start at 1, unlike those in the plan's selection, so nothing is
  // added.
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
    // The counts do not depend on the plan: without one they are still written, as null where
    // unknown.
    if (record.plan) write_plan_fields(*record.plan, &object);
    write_count_fields(record, &object);
    // The values go in as raw JSON, so each must already be a valid JSON value.
    for (std::size_t i = 0; i < record.output_fields.count; ++i)
      object.raw_field(record.output_fields.list[i].name,
                       record.output_fields.list[i].json);
    if (record.plan && (record.plan->channel_info_given || all_channels))
      write_channels_field(*record.plan, &object);
  }
  if (record.source) write_source_field(*record.source, &object);
  if (!record.segments.empty()) write_segments_field(record.segments, &object);
  if (!record.warnings.empty()) {
    object.begin_list_field("warnings");
    for (const std::string& warning : record.warnings) object.list_string(warning);
    object.end_list();
  }
  // The field appears only when true; a run that was not verified has no such field.
  if (record.verified) object.raw_field("verified", "true");
  if (record.error) object.string_field("error", *record.error);
  object.finish();
}

}  // namespace

void write_json_report(const RunRecord& record, const ReportTexts& texts,
                       std::FILE* out) {
  write_report(record, texts, false, false, out);
}

// The texts are made here, which allocates, whereas write_json_report takes them ready made.
void write_kept_report(const RunRecord& record, std::FILE* out) {
  write_report(record, report_texts(record.header), true, true, out);
}
