// Everything the run of one input learnt, as far as it got: what the
// reports say of it.
#ifndef RAWPEEL_RUN_RECORD_H_
#define RAWPEEL_RUN_RECORD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "copy/frame_copy.h"
#include "ddf/header.h"
#include "format/output.h"
#include "format/output_format.h"
#include "plan/plan.h"
#include "source/segment_record.h"

struct RunRecord {
  std::string input_name;
  std::optional<std::string> output_name;  // none with --info
  const OutputFormat* format = nullptr;    // none with --info
  DdfHeader header;
  std::optional<ConversionPlan> plan;  // once the header is accepted
  // What ended the copy, once it has ended.
  std::optional<CopyEnd> copy_end;
  std::optional<std::uint64_t> frames;
  std::optional<std::uint64_t> dropped_bytes;
  // The whole frames of the data part, when the copy read to its end: a
  // range asked for past them was cut short there.
  std::optional<std::uint64_t> data_part_frames;
  // The recording, for an output that keeps its bytes (a store of all of
  // it) or says it holds a part.
  std::optional<SourceRecord> source;
  // With --join, each input in turn, the first of which `header` is.
  std::vector<SegmentRecord> segments;
  // With --join --allow-gaps, the line of each gap or overlap between two
  // inputs, in the words of the refusal that it is without the option.
  std::vector<std::string> warnings;
  // What the format adds to the report, once the output is finished.
  ReportFields output_fields;
  // --verify found every frame of the output, read back, as the recording
  // holds it.
  bool verified = false;
  // The failure, when the run failed: the one line that the text report
  // ends with.
  std::optional<std::string> error;
};

#endif  // RAWPEEL_RUN_RECORD_H_
