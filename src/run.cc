#include "run.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "common/failure_lines.h"
#include "copy/frame_copy.h"
#include "ddf/data_part.h"
#include "ddf/forward_reader.h"
#include "ddf/header.h"
#include "ddf/report_text.h"
#include "format/output.h"
#include "format/output_format.h"
#include "joined_input.h"
#include "json_report.h"
#include "memory_reserve.h"
#include "plan/plan.h"
#include "platform/platform.h"
#include "plot/plot_file.h"
#include "progress.h"
#include "reporter.h"
#include "run_record.h"

namespace {

// The run of one input: the command line, where its report goes, and what
// it learnt so far.
struct InputRun {
  const CommandLine& command;
  Reporter& reporter;
  const char* input_name;
  RunRecord record;
  // The line of a signal that stops the run, made in room set aside at the
  // start: a signal may come once the output has been changed, when the run
  // allocates nothing.
  std::string interruption_line;
};

bool interrupted() { return interruption_signal() != 0; }

// Where the frames of a conversion come from: one input, or the inputs of a
// join in turn.
class FrameSource {
 public:
  FrameSource() = default;
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;
  virtual ~FrameSource() = default;
  // Makes what the copy needs, before the output is claimed.
  virtual void prepare(const ConversionPlan& plan) = 0;
  // True when writing `file` would destroy an input.
  virtual bool is_written_by(const WrittenFile& file) const = 0;
  virtual CopyResult copy(const ConversionPlan& plan, CopyBlocks* blocks,
                          const std::vector<FrameSink*>& sinks) = 0;
  // After a copy that ended with kReadFailed: its line.
  virtual std::string read_failure() = 0;
  // The bytes after the last whole frame, where they are known.
  virtual std::optional<std::uint64_t> dropped_bytes(const ConversionPlan& plan,
                                                     const CopyResult& copy) const = 0;
};

// The status of a failed run: that of the signal that stopped it, if one
// did.
int failure_status() {
  return interrupted() ? kExitSignalBase + interruption_signal() : kExitFailure;
}

// Ends the run of the input with a failure: its one line. A signal that
// asked the run to stop is the failure, whatever else failed with it: a
// read or an open that it cut short, most likely.
int fail(InputRun* run, std::string error) {
  if (interrupted()) {
    put_interruption_line(interruption_signal(), &run->interruption_line);
    error = std::move(run->interruption_line);
  }
  run->record.error = std::move(error);
  run->reporter.failure(run->record);
  return failure_status();
}

// How much of the header's text the run keeps: what its report shows, or
// what --json shows where the output keeps the report too.
std::size_t kept_text_bytes(const InputRun& run) {
  const std::size_t reported = run.reporter.header_text_bytes();
  const OutputFormat* format = run.record.format;
  if (format == nullptr || !format->keeps_report) return reported;
  return std::max(reported, kLongestReportedHeaderText);
}

// Reads and reports the header, and plans what is written (nothing with
// --info); true when both succeeded. `input` then stands at the first
// sample frame.
bool read_header_and_plan(InputRun* run, ForwardReader* input) {
  DdfHeader& header = run->record.header;
  header = read_header(input, kept_text_bytes(*run));
  run->reporter.header(run->record);
  if (header.verdict != HeaderVerdict::kAccepted) {
    fail(run, header_rejection(header, run->input_name));
    return false;
  }
  if (!run->reporter.console_written()) return false;
  // --info reports the whole recording, whatever the selection.
  const bool info = run->command.action == CommandAction::kInfo;
  static const ChannelMap kNoChannelMap;
  PlanOutcome planned = plan_output(
      header, data_part_size(input->stream, header), run->record.format,
      info ? Selection{} : run->command.selection, FormatOptions{run->command.zarr},
      info ? kNoChannelMap : run->command.channel_map);
  if (!planned.plan) {
    fail(run, planned.refusal);
    return false;
  }
  run->record.plan = std::move(planned.plan);
  return true;
}

// The bytes after the data part's last whole frame, by the size of a
// regular input; nothing for a pipe.
std::optional<std::uint64_t> dropped_bytes_by_size(const ConversionPlan& plan) {
  if (!plan.data_bytes) return std::nullopt;
  return whole_frames_in(*plan.data_bytes, plan.frame_bytes).dropped_bytes;
}

// Reports what the data part holds, reading none of it.
int describe_data_part(InputRun* run) {
  const ConversionPlan& plan = *run->record.plan;
  if (plan.data_bytes) run->record.frames = plan.expected_frames;
  run->record.dropped_bytes = dropped_bytes_by_size(plan);
  return kExitSuccess;
}

// The bytes after the data part's last whole frame, where the run knows
// them: as the copy found them when it read to the end, or from the size of
// a regular input. With no channels nothing is read, and the whole data
// part is dropped.
std::optional<std::uint64_t> dropped_bytes(const ConversionPlan& plan,
                                           const CopyResult& copy) {
  if (plan.frame_bytes > 0 && copy.end == CopyEnd::kEndOfInput) return copy.dropped_bytes;
  return dropped_bytes_by_size(plan);
}

// The frames of one input, standing at its first frame.
class SingleInput final : public FrameSource {
 public:
  SingleInput(ForwardReader* input, const char* input_name)
      : input_(input), input_name_(input_name) {}
  void prepare(const ConversionPlan& /*plan*/) override {
    read_failure_ = cannot_read(input_name_);
  }
  bool is_written_by(const WrittenFile& file) const override {
    return file.is_file_of(input_->stream);
  }
  CopyResult copy(const ConversionPlan& plan, CopyBlocks* blocks,
                  const std::vector<FrameSink*>& sinks) override {
    return copy_frames(input_, plan, blocks, sinks);
  }
  std::string read_failure() override { return std::move(read_failure_); }
  std::optional<std::uint64_t> dropped_bytes(const ConversionPlan& plan,
                                             const CopyResult& copy) const override {
    return ::dropped_bytes(plan, copy);
  }

 private:
  ForwardReader* input_;
  const char* input_name_;
  std::string read_failure_;
};

// The frames of the inputs of a join, one after another.
class JoinedSource final : public FrameSource {
 public:
  explicit JoinedSource(JoinedInputs* inputs) : inputs_(*inputs) {}
  void prepare(const ConversionPlan& plan) override { inputs_.prepare(plan); }
  bool is_written_by(const WrittenFile& file) const override {
    return inputs_.is_written_by(file);
  }
  CopyResult copy(const ConversionPlan& plan, CopyBlocks* blocks,
                  const std::vector<FrameSink*>& sinks) override {
    return inputs_.copy(plan, blocks, sinks);
  }
  std::string read_failure() override { return inputs_.take_failure(); }
  std::optional<std::uint64_t> dropped_bytes(const ConversionPlan& /*plan*/,
                                             const CopyResult& /*copy*/) const override {
    return inputs_.dropped_bytes();
  }

 private:
  JoinedInputs& inputs_;
};

// What the plot shows beside the envelope, known before the copy.
PlotCaption plot_caption(const InputRun& run) {
  const ConversionPlan& plan = *run.record.plan;
  PlotCaption caption = {run.command.input_name,
                         format_date_text(*run.record.header.time_stamp),
                         plan.sampling_frequency};
  // Each strip is labelled and scaled as the channel it shows, and the
  // axis runs in the recording's own time.
  const std::size_t plotted =
      std::min<std::size_t>(plan.channel_info.size(), kMostPlottedChannels);
  caption.channels.assign(
      plan.channel_info.begin(),
      plan.channel_info.begin() + static_cast<std::ptrdiff_t>(plotted));
  caption.first_frame = plan.first_frame;
  return caption;
}

// The longest line of an input's failure that the copy may end with: a
// failed read, or, in a join, an input that does not continue the one
// before, told once that one has ended.
std::string longest_input_failure(const RunRecord& record) {
  std::string longest_name = record.input_name;
  for (const SegmentRecord& segment : record.segments)
    if (segment.input_name.size() > longest_name.size())
      longest_name = segment.input_name;
  if (record.segments.empty()) return cannot_read(longest_name);
  return cannot_read(longest_name) + longest_name + " does not continue " + longest_name +
         ": it starts 99999999999999999999.999999 s before " + longest_name + " ends";
}

// The report that an output keeps beside its frames: the run's report, as
// --json prints it, made from what the run knows when the output asks.
KeptReport kept_report(const RunRecord& record) {
  KeptReport report;
  report.write = [&record](std::FILE* file, std::uint64_t frames,
                           const std::string& error) {
    RunRecord kept = record;
    kept.frames = frames;
    kept.error.reset();
    if (!error.empty()) kept.error = error;
    write_kept_report(kept, file);
    return !std::ferror(file);
  };
  report.write_longest = [&record](std::FILE* file, const std::string& failure) {
    RunRecord longest = record;
    longest.frames = std::numeric_limits<std::uint64_t>::max();
    longest.dropped_bytes = std::numeric_limits<std::uint64_t>::max();
    for (SegmentRecord& segment : longest.segments) {
      segment.first_frame = segment.frames = segment.dropped_bytes =
          std::numeric_limits<std::uint64_t>::max();
      segment.frames_written = std::numeric_limits<std::uint64_t>::max();
    }
    longest.error =
        "Interrupted by SIGTERM; " + failure + "; " + longest_input_failure(record);
    write_kept_report(longest, file);
    return !std::ferror(file);
  };
  return report;
}

// A file that the run writes, and the name that the command line gave it.
struct NamedFile {
  const char* name;
  const WrittenFile* file;
};

// The line that refuses one of the files that the run writes, `written`
// (the output first), or nothing: the same check for each. A file is
// refused when writing it would destroy an input or a file written before
// it, whatever name or link leads to them, or when it is a regular file
// that is also the console, which would hold the report and the samples
// mixed ("Cannot create NAME"); and when a recording stands at its name.
std::optional<std::string> written_file_refusal(const InputRun& run,
                                                const FrameSource& input,
                                                const std::vector<NamedFile>& written) {
  std::FILE* console = run.reporter.console();
  const bool console_is_a_file = regular_file_size(console).has_value();
  for (std::size_t i = 0; i < written.size(); ++i) {
    const WrittenFile& file = *written[i].file;
    bool destroys =
        input.is_written_by(file) || (console_is_a_file && file.is_file_of(console));
    for (std::size_t before = 0; before < i && !destroys; ++before)
      destroys = written[before].file->is_named_by(written[i].name) ||
                 file.is_named_by(written[before].name);
    if (destroys) return cannot_create(written[i].name);
    if (file.holds_a_recording()) return cannot_replace_recording(written[i].name);
  }
  return std::nullopt;
}

// The bytes of the frames that the plan expects, when the input's size
// tells them.
std::optional<std::uint64_t> expected_bytes(const ConversionPlan& plan) {
  if (!plan.data_bytes) return std::nullopt;
  return plan.expected_frames * plan.frame_bytes;
}

// What the copy did, as the output is told it at its end: its failure line
// is the one that the run made before the output was claimed, or the
// signal's, made in room set aside for it.
CopyOutcome copy_outcome(InputRun* run, CopyEnd end, const std::string& read_failure) {
  CopyOutcome outcome;
  outcome.end = end;
  if (end == CopyEnd::kInterrupted) {
    put_interruption_line(interruption_signal(), &run->interruption_line);
    outcome.failure = run->interruption_line;
  } else if (end == CopyEnd::kReadFailed) {
    outcome.failure = read_failure;
  }
  return outcome;
}

// Copies the planned frames from `input` into the claimed `output` and the
// other `sinks`, then finishes the output: the run's record then says what
// the copy did and what the output holds.
int copy_into(InputRun* run, FrameSource* input, CopyBlocks* blocks,
              const std::vector<FrameSink*>& sinks, Output* output,
              ProgressLine* progress, const KeptReport& report) {
  const ConversionPlan& plan = *run->record.plan;
  CopyResult copy;
  if (output->start(report))
    copy = input->copy(plan, blocks, sinks);
  else
    copy.end = CopyEnd::kSinkFailed;
  progress->finish();
  // What the copy did, which an output may keep beside its frames (a
  // store's attributes).
  run->record.copy_end = copy.end;
  run->record.frames = copy.frames;
  run->record.dropped_bytes = input->dropped_bytes(plan, copy);
  std::string read_failure;
  if (copy.end == CopyEnd::kReadFailed) read_failure = input->read_failure();
  std::optional<std::string> output_error =
      output->finish(copy_outcome(run, copy.end, read_failure));
  output->report_fields(&run->record.output_fields);
  // Whatever ended the copy, an output made true for the frames it holds is
  // reported with them, and one that was not with none.
  if (output->made_true()) {
    run->record.frames = output->frames_written();
  } else {
    run->record.frames.reset();
    run->record.dropped_bytes.reset();
  }
  if (copy.end == CopyEnd::kInterrupted) return fail(run, "");
  if (copy.end == CopyEnd::kReadFailed) return fail(run, std::move(read_failure));
  if (output_error) return fail(run, std::move(*output_error));
  if (copy.end == CopyEnd::kEndOfInput)
    run->record.data_part_frames = copy.data_part_frames;
  return kExitSuccess;
}

// Opens the output and the plot file, only now that the header has been
// accepted and the plan made, and changes neither before every check has
// passed; then copies the frames into them. Everything the copy, the sinks
// and the report need is allocated before the output is claimed, so that
// memory running out never stops a run that has changed an output file.
int convert(InputRun* run, FrameSource* input) {
  const CommandLine& command = run->command;
  const ConversionPlan& plan = *run->record.plan;
  const char* output_name = command.output_name;

  // Allocated before any file is opened, so that its failure changes none.
  CopyBlocks blocks = allocate_copy_blocks(plan);
  input->prepare(plan);
  const KeptReport report = kept_report(run->record);
  std::optional<PlotCaption> caption;
  if (command.plot_name != nullptr) caption = plot_caption(*run);
  if (interrupted()) return fail(run, "");

  // Opened without changing it, so that the checks below can refuse it and
  // leave it as it was.
  OpenedOutput opened = plan.format->open(output_name, plan);
  if (opened.output == nullptr) return fail(run, opened.error);
  Output& output = *opened.output;
  std::vector<NamedFile> written = {{output_name, &output}};
  std::optional<PlotFile> plot;
  if (command.plot_name != nullptr) {
    plot.emplace(command.plot_name, plan, std::move(*caption));
    written.push_back({command.plot_name, &*plot});
  }
  if (std::optional<std::string> refusal = written_file_refusal(*run, *input, written))
    return fail(run, std::move(*refusal));
  if (plot && !plot->created()) return fail(run, cannot_create(command.plot_name));

  ProgressLine progress(expected_bytes(plan), plan.frame_bytes);
  std::vector<FrameSink*> sinks;
  if (plot) sinks.push_back(&*plot);
  sinks.push_back(&progress);
  sinks.push_back(&output);  // last: it may change the words it writes

  // Opening a pipe may have waited for its reader: a signal meanwhile stops
  // the run before anything is changed.
  if (interrupted() || !output.claim()) return fail(run, cannot_create(output_name));
  const int status = copy_into(run, input, &blocks, sinks, &output, &progress, report);
  if (status != kExitSuccess || !plot) return status;
  if (std::optional<std::string> error = plot->finish())
    return fail(run, std::move(*error));
  return kExitSuccess;
}

// Starts the report of the run of `input_name` (with --join, the first
// input), runs `body` on it, and ends the report; memory that runs out on
// the way is the run's failure. Returns the run's status.
template <typename Body>
int run_reported(const CommandLine& command, Reporter& reporter, const char* input_name,
                 const Body& body) {
  InputRun run{command, reporter, input_name, {}, {}};
  run.interruption_line.reserve(kInterruptionLineRoom);
  run.record.input_name = input_name;
  if (command.action == CommandAction::kConvert) {
    run.record.output_name = command.output_name;
    run.record.format = command.format;
  }
  reporter.start(run.record);
  int status = kExitFailure;
  try {
    status = body(&run);
  } catch (const std::bad_alloc&) {
    status = fail(&run, "Out of memory");
    MemoryReserve::renew();
  }
  reporter.finish(run.record);
  return status;
}

// The run of one input: its header, then its conversion or its description.
int run_input(const CommandLine& command, Reporter& reporter, const char* input_name) {
  return run_reported(command, reporter, input_name, [&](InputRun* run) {
    const InputFile input(open_for_reading(input_name));
    if (input == nullptr) return fail(run, cannot_open(input_name));
    ForwardReader reader;
    start_reading(&reader, input.get());
    if (!read_header_and_plan(run, &reader)) return failure_status();
    if (command.action == CommandAction::kInfo) return describe_data_part(run);
    SingleInput source(&reader, input_name);
    return convert(run, &source);
  });
}

// The frames of a join's inputs, where the size of each tells them.
std::optional<std::uint64_t> joined_data_bytes(
    const std::vector<SegmentRecord>& segments) {
  std::uint64_t frames = 0;
  for (const SegmentRecord& segment : segments) {
    if (!segment.frames) return std::nullopt;
    frames += *segment.frames;
  }
  return frames * frame_size(*segments.front().header.channel_count);
}

// Why input `index` of a join cannot follow those before it, as far as
// their headers and sizes tell; the continuity of an input after a pipe is
// checked once the pipe has ended.
std::optional<std::string> join_refusal(const InputRun& run, std::size_t index) {
  const std::vector<SegmentRecord>& segments = run.record.segments;
  if (index == 0) return std::nullopt;
  std::optional<std::string> refusal = shape_refusal(segments.front(), segments[index]);
  if (!refusal && !run.command.allow_gaps && segments[index - 1].frames)
    refusal = continuity_refusal(segments[index - 1], segments[index]);
  return refusal;
}

// Reads and reports the header of each input of a join in turn, and checks
// that it can follow those before it; true when every one passed.
bool read_joined_headers(InputRun* run, JoinedInputs* inputs) {
  std::vector<SegmentRecord>& segments = run->record.segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    SegmentRecord& segment = segments[i];
    run->reporter.start_segment(run->record, i);
    ForwardReader* reader = inputs->open_for_header(i);
    if (reader == nullptr) {
      fail(run, cannot_open(segment.input_name));
      return false;
    }
    segment.header = read_header(reader, kept_text_bytes(*run));
    if (segment.header.time_stamp)
      segment.start_utc = report_texts(segment.header).start_utc;
    if (i == 0) run->record.header = segment.header;
    run->reporter.segment_header(run->record, i);
    if (segment.header.verdict != HeaderVerdict::kAccepted) {
      fail(run, header_rejection(segment.header, segment.input_name.c_str()));
      return false;
    }
    if (!run->reporter.console_written()) return false;
    inputs->header_read(i);
    if (std::optional<std::string> refusal = join_refusal(*run, i)) {
      fail(run, std::move(*refusal));
      return false;
    }
    // A signal while a header was read, from a pipe perhaps.
    if (interrupted()) {
      fail(run, "");
      return false;
    }
  }
  return true;
}

// What marks where each input after the first begins, in an output that
// marks it: its name, and where the inputs need not continue one another,
// the time it began.
std::vector<std::string> segment_marks(const InputRun& run) {
  std::vector<std::string> marks;
  for (const SegmentRecord& segment : run.record.segments) {
    marks.push_back(segment.input_name);
    if (run.command.allow_gaps) marks.back() += " starts " + segment.start_utc;
  }
  return marks;
}

// Plans the conversion of the joined recording: the first input's header,
// the frames of them all.
bool plan_join(InputRun* run) {
  const CommandLine& command = run->command;
  PlanOutcome planned =
      plan_output(run->record.header, joined_data_bytes(run->record.segments),
                  run->record.format, command.selection, FormatOptions{command.zarr},
                  command.channel_map, segment_marks(*run));
  if (!planned.plan) {
    fail(run, planned.refusal);
    return false;
  }
  run->record.plan = std::move(planned.plan);
  return true;
}

// The run of --join: every input's header, then one conversion of them all.
int run_join(const CommandLine& command, Reporter& reporter) {
  return run_reported(command, reporter, command.input_name, [&](InputRun* run) {
    for (const char* name : command.input_names)
      run->record.segments.push_back(SegmentRecord{name, {}, {}, {}, {}, {}, 0});
    JoinedInputs inputs(&run->record.segments, !command.allow_gaps);
    if (!read_joined_headers(run, &inputs) || !plan_join(run)) return failure_status();
    JoinedSource source(&inputs);
    return convert(run, &source);
  });
}

// Where the report goes: the console, but standard error where the run
// writes its frames or its plot into the console itself, a pipe or a
// terminal (`Rawpeel in.ddf /dev/stdout | next`), so that the program that
// reads them finds nothing else there.
std::FILE* report_stream(const CommandLine& command, std::FILE* console) {
  if (command.action != CommandAction::kConvert ||
      !(is_pipe(console) || is_terminal(console)))
    return console;
  for (const char* name : {command.output_name, command.plot_name})
    if (name != nullptr && is_same_file(console, name)) return stderr;
  return console;
}

}  // namespace

int run_rawpeel(int argc, const char* const* argv, std::FILE* console) {
  // Known before anything is allocated, so that memory running out while the
  // command line is read is told in the form the user asked for.
  const bool json = json_requested(argc, argv);
  const MemoryReserve reserve;
  // Without it a failed allocation would abort the run: with so little
  // memory the run stops before it begins.
  if (!MemoryReserve::held()) {
    report_out_of_memory(json, console);
    return kExitFailure;
  }
  std::unique_ptr<Reporter> reporter;
  try {
    const CommandLine command = parse_command_line(argc, argv);
    // The inputs of a join are headed one by one as they are read.
    const bool joined = command.action == CommandAction::kConvert && command.join;
    const bool several = command.input_names.size() > 1 && !joined;
    reporter = Reporter::factory(json, several, report_stream(command, console));
    int status = kExitSuccess;
    if (joined) {
      status = run_join(command, *reporter);
    } else if (command.action == CommandAction::kConvert) {
      status = run_input(command, *reporter, command.input_name);
    } else if (command.action == CommandAction::kInfo) {
      // Every input is reported, as cat and ls do, and any failure fails
      // the run; a signal stops it between two.
      for (const char* input_name : command.input_names) {
        if (interrupted()) {
          status = kExitSignalBase + interruption_signal();
          break;
        }
        if (run_input(command, *reporter, input_name) != kExitSuccess)
          status = failure_status();
      }
    } else {
      reporter->command_line(command);
      if (command.action == CommandAction::kError) status = kExitCommandLineError;
      // A signal that cut short the reading of the channel map.
      if (interrupted()) status = kExitSignalBase + interruption_signal();
    }
    if (!reporter->console_written() && !interrupted()) status = kExitFailure;
    return status;
  } catch (const std::bad_alloc&) {
    report_out_of_memory(json, console);
    return kExitFailure;
  }
}
