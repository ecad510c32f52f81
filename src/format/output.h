// The output of a conversion as the run drives it, whatever its format: a
// file of a preamble and frames, or a store of its own. It is opened without
// changing anything that exists, checked against the input, the console and
// the plot, claimed, started, handed the frames, and finished once; an
// output dropped before it was claimed leaves no trace.
#ifndef RAWPEEL_FORMAT_OUTPUT_H_
#define RAWPEEL_FORMAT_OUTPUT_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_sink.h"

// A field that a format adds to the JSON report of a run that wrote it: its
// name, and its value as JSON text.
struct ReportField {
  std::string name;
  std::string json;
};

class Output : public FrameSink {
 public:
  // True when the output is the very file that `stream` reads or writes,
  // whatever name or link leads to it.
  virtual bool is_file_of(std::FILE* stream) const = 0;
  // True when `name` leads to the output, or into it.
  virtual bool is_named_by(const char* name) const = 0;
  // Takes the output's place, once every check has passed: from here on an
  // existing file of its name is changed. False when that fails.
  virtual bool claim() = 0;
  // Writes what comes before the frames; false when that fails, which the
  // run tells as finish() then does.
  virtual bool start() = 0;
  // Makes the output true for the whole frames it holds and closes it.
  // Returns the failure to report, or nothing.
  virtual std::optional<std::string> finish() = 0;
  // The whole frames in the output so far.
  virtual std::uint64_t frames_written() const = 0;
  // The fields that the format adds to the report, once finished.
  virtual std::vector<ReportField> report_fields() const { return {}; }
};

// An output as its format opens it: the output, or the line that says why
// it cannot be made.
struct OpenedOutput {
  std::unique_ptr<Output> output;
  std::string error;
};

#endif  // RAWPEEL_FORMAT_OUTPUT_H_
