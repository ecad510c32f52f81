// The output of a conversion as the run drives it, whatever its format: a
// file of a preamble and frames, or a store of its own. It is opened without
// changing anything that exists, checked against the input, the console and
// the plot, claimed, started, handed the frames, and finished once; an
// output dropped before it was claimed leaves no trace. An output file
// allocates whatever it needs (its blocks, its preambles or records, its
// failure lines) when it is opened, and nothing from claim() on, so that
// memory running out never stops a run that has changed it; a Zarr store
// allocates its chunks and the room for its paths when it is opened too, and
// what it allocates later (its metadata's texts) fails before it is put in
// place, its hidden folder then removed without allocating (see
// format/zarr/zarr_store.h).
#ifndef RAWPEEL_FORMAT_OUTPUT_H_
#define RAWPEEL_FORMAT_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/written_file.h"
#include "copy/frame_copy.h"
#include "copy/frame_sink.h"

// A field that a format adds to the JSON report of a run that wrote it: its
// name, a literal, and its value as JSON text, kept in place so that the
// report of a run that changed a file allocates nothing.
struct ReportField {
  const char* name = nullptr;
  char json[40] = {};
};
// The fields a format adds: a few at most.
struct ReportFields {
  ReportField list[4];
  std::size_t count = 0;
  // Adds `name` with the value `json`, when there is room for both.
  void add(const char* name, const char* json) {
    if (count == sizeof list / sizeof list[0] || std::strlen(json) >= sizeof list[0].json)
      return;
    list[count].name = name;
    std::memcpy(list[count].json, json, std::strlen(json) + 1);
    ++count;
  }
};

// What the copy did, as an output is told it at its end.
struct CopyOutcome {
  CopyEnd end = CopyEnd::kEndOfInput;
  // The line of the failure that ended the copy, as the run reports it
  // ("Interrupted by SIGINT", "Cannot read NAME"); empty when the copy ended
  // as planned, or when a sink failed, which tells its own.
  std::string_view failure;
};

// What a store of a whole recording keeps of it beside the frames, so that
// it can stand in for the recording: the bytes before the first frame,
// known before the copy, and those after the last whole frame, once the
// copy has read to the end (`tail_known`).
// One recording of those kept (one, or each input of a join, in order):
// its file's base name, its bytes in `header` and `tail`, its whole frames
// (those of the last: all that are left) and its SHA-256, once known.
struct KeptRecording {
  std::string name;
  std::uint64_t header_bytes = 0;
  std::uint64_t frames = 0;
  std::uint64_t tail_bytes = 0;
  std::string sha256;
  // The recording's size, its frames of `frame_bytes` each.
  std::uint64_t bytes(std::uint64_t frame_bytes) const {
    return header_bytes + frames * frame_bytes + tail_bytes;
  }
  bool operator==(const KeptRecording& other) const {
    return name == other.name && header_bytes == other.header_bytes &&
           frames == other.frames && tail_bytes == other.tail_bytes &&
           sha256 == other.sha256;
  }
};

struct KeptSource {
  std::vector<unsigned char> header;
  std::vector<unsigned char> tail;
  bool tail_known = false;
  // Each recording kept, its bytes one after the other's in `header` and
  // `tail`.
  std::vector<KeptRecording> recordings;
  // The line that tells that what was written does not match a recording's
  // SHA-256.
  std::string mismatch;
};

// The run's report, for an output that keeps it beside its frames (a
// store's attributes): the run makes it, the output says what it holds.
struct KeptReport {
  // Writes the report into `file` for the `frames` that the output holds
  // and its failure `error` (empty: none), with the output's own `fields`
  // (see Output::report_fields), the rest as the run knows it then; false
  // when a write failed.
  std::function<bool(std::FILE* file, std::uint64_t frames, const std::string& error,
                     const ReportFields& fields)>
      write;
  // Writes the longest report that the end of the run may bring (the most
  // frames and dropped bytes, and a failure as long as any that `failure`,
  // the output's own line, or the run's lines may make; `fields` at their
  // longest), so that the room kept for it fits whatever comes; false when
  // a write failed.
  std::function<bool(std::FILE* file, const std::string& failure,
                     const ReportFields& fields)>
      write_longest;
  // The recording's own bytes, for a store of the whole of it; null for a
  // store of a part, and for any other output.
  const KeptSource* source = nullptr;
};

// The checks of a written file (is_file_of, is_named_by, holds_a_recording)
// ask the output as it was opened.
class Output : public FrameSink, public WrittenFile {
 public:
  // Takes the output's place, once every check has passed: from here on an
  // existing file of its name is changed. False when that fails.
  virtual bool claim() = 0;
  // Writes what comes before the frames; false when that fails, which the
  // run tells as finish() then does. `report`: the run's report, for an
  // output that keeps it; it lives until finish() has returned.
  virtual bool start(const KeptReport& report) = 0;
  // Makes the output true for the whole frames it holds and closes it,
  // after the copy ended as `copy` says. Returns the failure to report, or
  // nothing.
  virtual std::optional<std::string> finish(const CopyOutcome& copy) = 0;
  // The whole frames in the output so far.
  virtual std::uint64_t frames_written() const = 0;
  // After finish(): true when the output tells the truth about what it
  // holds, frames_written() whole frames that its preamble or its own
  // records describe, whatever ended the copy (a signal, a failed read, a
  // full disk); always so when finish() reported no failure. The report
  // then gives the frames of a failed run too.
  virtual bool made_true() const = 0;
  // After finish(): adds the fields that the format reports beside the
  // frames, if any, to `fields`.
  virtual void report_fields(ReportFields* /*fields*/) const {}
};

// An output as its format opens it: the output, or the line that says why
// it cannot be made.
struct OpenedOutput {
  std::unique_ptr<Output> output;
  std::string error;
};

#endif  // RAWPEEL_FORMAT_OUTPUT_H_
