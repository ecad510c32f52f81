// The report of a run as one JSON object, for scripts.
#ifndef RAWPEEL_JSON_REPORT_H_
#define RAWPEEL_JSON_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "run_record.h"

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
  // A list of counts, written one by one: begin_list_field, then list_count
  // for each, then end_list.
  void begin_list_field(const char* name);
  void list_count(std::uint64_t value);
  // An object in a list, its fields written between the two calls.
  void begin_list_object();
  void end_list_object();
  void end_list();
  // Closes the object.
  void finish();

 private:
  void begin_field(const char* name);

  std::FILE* out_;
  bool ascii_;
  bool list_is_empty_ = true;
  bool object_is_empty_ = false;  // the next field is its object's first
};

// The most of HeaderText that a report shows.
constexpr std::size_t kLongestReportedHeaderText = std::size_t{1} << 20;

// The texts of a report that are made from the header's fields rather than
// read: its time stamp in UTC and in local time. Made when the header is
// read, so that the report, written perhaps once memory has run out,
// allocates nothing.
struct ReportTexts {
  std::string start_utc;
  std::string start_local;  // empty when the platform cannot convert it
};
ReportTexts report_texts(const DdfHeader& header);

// The field "channels": the label, unit, gain and offset of each channel
// that `plan` writes, in the order written, one object each:
// {"channel": 3, "label": "EMG", "unit": "mV", "gain": 0.01, "offset": -5}.
// The unit is "" where there is none.
void write_channels_field(const ConversionPlan& plan, JsonObjectWriter* object);

// The report of `record` as one object, with the `texts` of its header. A
// header field appears only once it was read whole; the plan's fields and
// the counts when the run did not fail, or when it failed with its frames
// known (an output made true for them); "channels" only when the user
// described them.
void write_json_report(const RunRecord& record, const ReportTexts& texts, std::FILE* out);

// The report of `record` as an output keeps it beside the frames it holds
// (`record.frames`, whether or not the run failed), with its error when it
// failed, and "channels" for every channel written, described or not; in
// ASCII, as zarr-python reads metadata. It makes its own texts.
void write_kept_report(const RunRecord& record, std::FILE* out);

#endif  // RAWPEEL_JSON_REPORT_H_
