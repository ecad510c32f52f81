// The report of a run as one JSON object, for scripts.
#ifndef RAWPEEL_JSON_REPORT_H_
#define RAWPEEL_JSON_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/json_writer.h"
#include "run_record.h"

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
