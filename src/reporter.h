// What a run tells its user: the text lines of the report, or one JSON
// object. The choice is made once, from --json; the run tells the reporter
// what it learns, in order, and never asks which of the two it is.
#ifndef RAWPEEL_REPORTER_H_
#define RAWPEEL_REPORTER_H_

#include <cstddef>
#include <cstdio>
#include <memory>

#include "command_line.h"
#include "run_record.h"

class Reporter {
 public:
  // `several`: the run reports more than one input (--info with several
  // names).
  static std::unique_ptr<Reporter> factory(bool json, bool several, std::FILE* console);

  explicit Reporter(std::FILE* console) : console_(console) {}
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  virtual ~Reporter() = default;

  // How much of HeaderText the report shows.
  virtual std::size_t header_text_bytes() const = 0;
  // The usage, the help, the version, or a wrong command line.
  virtual void command_line(const CommandLine& command) = 0;
  // The start of the run of record.input_name.
  virtual void start(const RunRecord& record) = 0;
  // The header of record.input_name, as far as it was read.
  virtual void header(const RunRecord& record) = 0;
  // With --join: the start of the reading of input `index` of
  // record.segments, then its header, as far as it was read. The first
  // input's header is also record.header, the report's own.
  virtual void start_segment(const RunRecord& record, std::size_t index) = 0;
  virtual void segment_header(const RunRecord& record, std::size_t index) = 0;
  // Warning `index` of record.warnings, which the run goes on after.
  virtual void warning(const RunRecord& record, std::size_t index) = 0;
  // The failure that record.error holds.
  virtual void failure(const RunRecord& record) = 0;
  // The end of the run of record.input_name, whatever its outcome.
  virtual void finish(const RunRecord& record) = 0;

  // True while every line reached the console. A report that was lost is a
  // failure: the printed channel count is the only record of how the
  // output's words fall into frames.
  bool console_written();

  // Where the report goes.
  std::FILE* console() const { return console_; }

 private:
  std::FILE* console_;
};

// Memory ran out outside the run of an input, perhaps before a reporter
// was made: "Out of memory", as a line or as a JSON object. This allocates
// nothing.
void report_out_of_memory(bool json, std::FILE* console);

#endif  // RAWPEEL_REPORTER_H_
