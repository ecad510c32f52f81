#include "run.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "common/failure_lines.h"
#include "common/sha256.h"
#include "copy/frame_copy.h"
#include "ddf/data_part.h"
#include "ddf/forward_reader.h"
#include "ddf/header.h"
#include "ddf/report_text.h"
#include "format/output.h"
#include "format/output_format.h"
#include "format/read_back.h"
#include "format/zarr/store_folder.h"
#include "json_report.h"
#include "memory_reserve.h"
#include "plan/plan.h"
#include "platform/platform.h"
#include "plot/plot_file.h"
#include "progress.h"
#include "reporter.h"
#include "run_record.h"
#include "source/frame_source.h"
#include "source/joined_input.h"
#include "source/single_input.h"
#include "source/store_input.h"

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
    // Swapped, not moved: the room set aside stays a string the next
    // failure can write into, and nothing is allocated.
    error.swap(run->interruption_line);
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

// Reports the header that the run read, and plans what is written
// (nothing with --info or --verify alone) from it and the data part's
// `data_bytes`, which it asks for once the header is accepted; true when
// both succeeded.
template <typename DataBytes>
bool report_and_plan(InputRun* run, const DataBytes& data_bytes) {
  const DdfHeader& header = run->record.header;
  run->reporter.header(run->record);
  if (header.verdict != HeaderVerdict::kAccepted) {
    fail(run, header_rejection(header, run->input_name));
    return false;
  }
  if (!run->reporter.console_written()) return false;
  // --info reports the whole recording, whatever the selection, and --verify
  // alone reads all of it.
  const bool whole = run->command.action != CommandAction::kConvert;
  static const ChannelMap kNoChannelMap;
  PlanOutcome planned = plan_output(header, data_bytes(), run->record.format,
                                    whole ? Selection{} : run->command.selection,
                                    run->command.format_options,
                                    whole ? kNoChannelMap : run->command.channel_map);
  if (!planned.plan) {
    fail(run, planned.refusal);
    return false;
  }
  run->record.plan = std::move(planned.plan);
  return true;
}

// Reads the header from `input`, standing at its first byte, and reports
// and plans it; true when that succeeded: `input` then stands at the first
// sample frame, and its tap keeps the header's bytes alone.
bool read_header_and_plan(InputRun* run, ForwardReader* input) {
  DdfHeader& header = run->record.header;
  header = read_header(input, kept_text_bytes(*run));
  if (!report_and_plan(run, [&] { return data_part_size(input->stream, header); }))
    return false;
  if (input->tap != nullptr) {
    input->tap->head.resize(header.data_offset);
    input->tap->keeps_head = false;
  }
  return true;
}

// Reports what the data part holds, reading none of it.
int describe_data_part(InputRun* run) {
  const ConversionPlan& plan = *run->record.plan;
  if (plan.data_bytes) run->record.frames = plan.expected_frames;
  run->record.dropped_bytes = dropped_bytes_by_size(plan);
  return kExitSuccess;
}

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

// The report that an output keeps beside its frames: the run's report, as
// --json prints it, made from what the run knows when the output asks, the
// frames of each input counted by `input`, which tells the longest line of
// a failed read that the copy may end with.
KeptReport kept_report(const RunRecord& record, const FrameSource& input) {
  KeptReport report;
  report.write = [&record, &input](std::FILE* file, std::uint64_t frames,
                                   const std::string& error, const ReportFields& fields) {
    RunRecord kept = record;
    kept.frames = frames;
    kept.output_fields = fields;
    input.count_frames_written(frames, &kept.segments);
    kept.error.reset();
    if (!error.empty()) kept.error = error;
    write_kept_report(kept, file);
    return !std::ferror(file);
  };
  report.write_longest = [&record, longest_read_failure = input.longest_read_failure()](
                             std::FILE* file, const std::string& failure,
                             const ReportFields& fields) {
    RunRecord longest = record;
    longest.output_fields = fields;
    longest.frames = std::numeric_limits<std::uint64_t>::max();
    longest.dropped_bytes = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < longest.segments.size(); ++i) {
      SegmentRecord& segment = longest.segments[i];
      // An input after one whose frames are not known yet (a pipe) may
      // bring the warning of a gap, no longer than the longest failure.
      if (i > 0 && !segment.first_frame) longest.warnings.push_back(longest_read_failure);
      segment.first_frame = segment.frames = segment.dropped_bytes =
          std::numeric_limits<std::uint64_t>::max();
      segment.frames_written = std::numeric_limits<std::uint64_t>::max();
    }
    if (longest.source && !longest.source->part) {
      longest.source->bytes = std::numeric_limits<std::uint64_t>::max();
      longest.source->sha256.assign(2 * kSha256Bytes, 'f');
    }
    longest.error = "Interrupted by SIGTERM; " + failure + "; " + longest_read_failure;
    write_kept_report(longest, file);
    return !std::ferror(file);
  };
  return report;
}

// For an output whose format keeps the recording's own bytes: the record of
// the recording it says it holds, all of it or a part, and, for all of it,
// the bytes before the frames, from `input`. The rest comes once the copy
// has read to the end (see keep_what_the_copy_read).
void start_keeping_source(InputRun* run, FrameSource* input, KeptSource* kept) {
  const ConversionPlan& plan = *run->record.plan;
  if (plan.format == nullptr || !plan.format->keeps_source) return;
  SourceRecord source;
  source.name = base_name(run->input_name);
  source.part = !plan.keeps_source || !input->keep_header(kept);
  run->record.source = std::move(source);
  if (run->record.source->part) return;
  // Room for what comes once the output has been claimed.
  run->record.source->sha256.reserve(2 * kSha256Bytes);
  if (kept->mismatch.empty())
    kept->mismatch = cannot_write(run->command.output_name) +
                     ": it does not match the recording's SHA-256";
}

// Once the copy has ended: the rest of what the output keeps, from `input`,
// when the copy read the whole recording; otherwise the output holds a
// part of it.
void keep_what_the_copy_read(InputRun* run, FrameSource* input, const CopyResult& copy,
                             KeptSource* kept) {
  std::optional<SourceRecord>& source = run->record.source;
  if (!source || source->part) return;
  if (!input->keep_rest(copy, kept, &*source)) source->part = true;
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
// other `sinks`.
CopyResult copy_into(InputRun* run, FrameSource* input, CopyBlocks* blocks,
                     const std::vector<FrameSink*>& sinks, Output* output,
                     ProgressLine* progress, const KeptReport& report) {
  const std::size_t warned = run->record.warnings.size();
  CopyResult copy;
  if (output->start(report))
    copy = input->copy(*run->record.plan, blocks, sinks);
  else
    copy.end = CopyEnd::kSinkFailed;
  progress->finish();
  // Gaps that the copy found, after a pipe.
  for (std::size_t i = warned; i < run->record.warnings.size(); ++i)
    run->reporter.warning(run->record, i);
  return copy;
}

// Finishes the output after `copy`: the run's record then says what the
// copy did and what the output holds.
int finish_output(InputRun* run, FrameSource* input, const CopyResult& copy,
                  Output* output, KeptSource* kept) {
  const ConversionPlan& plan = *run->record.plan;
  keep_what_the_copy_read(run, input, copy, kept);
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
  input->count_frames_written(run->record.frames.value_or(0), &run->record.segments);
  if (copy.end == CopyEnd::kInterrupted) return fail(run, "");
  if (copy.end == CopyEnd::kReadFailed) return fail(run, std::move(read_failure));
  if (output_error) return fail(run, std::move(*output_error));
  if (copy.end == CopyEnd::kEndOfInput)
    run->record.data_part_frames = copy.data_part_frames;
  return kExitSuccess;
}

// What is left to do once the copy has ended.
struct CopyEnding {
  InputRun* run;
  FrameSource* input;
  CopyResult copy;
  OpenedOutput* opened;
  std::optional<PlotFile>* plot;
  KeptSource* kept;
  int status = kExitFailure;
};

// Finishes the output, then the plot of a run that succeeded, and closes
// both: what was not put in place is removed.
void finish_outputs(CopyEnding* ending) {
  std::optional<PlotFile>& plot = *ending->plot;
  ending->status = finish_output(ending->run, ending->input, ending->copy,
                                 ending->opened->output.get(), ending->kept);
  if (ending->status == kExitSuccess && plot)
    if (std::optional<std::string> error = plot->finish())
      ending->status = fail(ending->run, std::move(*error));
  plot.reset();
  ending->opened->output.reset();
}

// Opens the input again for the second copy of --verify: null when it
// cannot be.
using Reopen = std::function<std::unique_ptr<FrameSource>()>;

// --verify: reads the output back from storage with its format's own reader
// and compares every frame with the input, read again by `reopen`.
int verify_output(InputRun* run, const Reopen& reopen) {
  const ConversionPlan& plan = *run->record.plan;
  const char* name = run->command.output_name;
  const std::uint64_t frames = run->record.frames.value_or(0);
  settle_output(name);
  std::unique_ptr<FrameSource> again = reopen ? reopen() : nullptr;
  if (again == nullptr) return fail(run, cannot_read(run->input_name));
  const OpenedReadBack opened = plan.format->read_back(name, plan, frames);
  if (opened.read_back == nullptr)
    return fail(run, "Verification failed: " + opened.error);
  ReadBackComparison comparison(opened.read_back.get(), plan);
  CopyBlocks blocks = allocate_copy_blocks(plan);
  if (!again->prepare(plan)) return fail(run, again->read_failure());
  const CopyResult copy = again->copy(plan, &blocks, {&comparison});
  if (const std::optional<std::uint64_t> differs = comparison.first_difference())
    return fail(run, verification_failure(name, *differs));
  if (copy.end == CopyEnd::kInterrupted) return fail(run, "");
  if (copy.end == CopyEnd::kReadFailed) return fail(run, again->read_failure());
  if (comparison.frames_compared() != frames)
    return fail(run, verification_failure(name, comparison.frames_compared()));
  run->record.verified = true;
  return kExitSuccess;
}

// The line that refuses --verify before anything is written: an input that
// cannot be read a second time (a pipe), or an output that cannot be read
// back (a device, a pipe); nothing otherwise.
std::optional<std::string> verify_refusal(const CommandLine& command) {
  if (!command.verify) return std::nullopt;
  const std::vector<const char*> inputs =
      command.join ? command.input_names : std::vector<const char*>{command.input_name};
  for (const char* input_name : inputs) {
    const PathKind input = path_kind(input_name);
    if (input != PathKind::kFile && input != PathKind::kFolder)
      return "Cannot verify " + std::string(command.output_name) + ": " + input_name +
             " cannot be read a second time";
  }
  const PathKind output = path_kind(command.output_name);
  // Recordings given back into a folder are each checked by their SHA-256
  // as they are written.
  if ((output != PathKind::kNothing && output != PathKind::kFile &&
       output != PathKind::kFolder) ||
      (output == PathKind::kFolder && command.format->writes_into_folder))
    return "Cannot verify " + std::string(command.output_name) +
           ": it cannot be read back";
  return std::nullopt;
}

// Opens the output and the plot file, only now that the header has been
// accepted and the plan made, and changes neither before every check has
// passed; then copies the frames into them. Everything the copy, the sinks
// and the report need is allocated before the output is claimed, so that
// memory running out never stops a run that has changed an output file.
int convert(InputRun* run, FrameSource* input, const Reopen& reopen = {}) {
  const CommandLine& command = run->command;
  const ConversionPlan& plan = *run->record.plan;
  const char* output_name = command.output_name;

  // Allocated before any file is opened, so that its failure changes none.
  CopyBlocks blocks = allocate_copy_blocks(plan);
  if (!input->prepare(plan)) return fail(run, input->read_failure());
  KeptSource kept;
  start_keeping_source(run, input, &kept);
  KeptReport report = kept_report(run->record, *input);
  if (run->record.source && !run->record.source->part) report.source = &kept;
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
  CopyEnding ending{
      run,     input, copy_into(run, input, &blocks, sinks, &output, &progress, report),
      &opened, &plot, &kept};
  // A second signal, which ends the process, waits until the output and the
  // plot are put in place or removed, so that neither leaves a hidden file
  // or folder behind. One pointer captured: nothing is allocated.
  with_interruptions_blocked([&ending] { finish_outputs(&ending); });
  if (ending.status != kExitSuccess || !command.verify) return ending.status;
  return verify_output(run, reopen);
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
    status = fail(&run, kOutOfMemory);
    MemoryReserve::renew();
  }
  reporter.finish(run.record);
  return status;
}

// --verify of a store alone: every chunk decoded, the recording rebuilt and
// checked against the SHA-256 that the store keeps; nothing written.
int verify_store(InputRun* run, StoreInput* store) {
  const ConversionPlan& plan = *run->record.plan;
  CopyBlocks blocks = allocate_copy_blocks(plan);
  store->prepare(plan);
  ProgressLine progress(expected_bytes(plan), plan.frame_bytes);
  const CopyResult copy = store->copy(plan, &blocks, {&progress});
  progress.finish();
  if (copy.end == CopyEnd::kInterrupted) return fail(run, "");
  if (copy.end != CopyEnd::kEndOfInput) return fail(run, store->read_failure());
  run->record.frames = copy.frames;
  run->record.dropped_bytes = copy.dropped_bytes;
  run->record.verified = true;
  return kExitSuccess;
}

// The run of a store that stands in for its recording: the recording's
// header, as the store keeps it, then as for the recording itself.
int run_store_input(InputRun* run, const char* input_name) {
  OpenedStoreInput opened = open_store_input(input_name);
  if (opened.input == nullptr) return fail(run, std::move(opened.error));
  StoreInput& store = *opened.input;
  run->record.header = store.read_kept_header(kept_text_bytes(*run));
  run->record.segments = store.segment_records();
  for (SegmentRecord& segment : run->record.segments)
    if (segment.header.time_stamp)
      segment.start_utc = report_texts(segment.header).start_utc;
  if (!report_and_plan(run, [&store] { return store.data_bytes(); }))
    return failure_status();
  const CommandAction action = run->command.action;
  if (action == CommandAction::kInfo) return describe_data_part(run);
  if (action == CommandAction::kVerify) return verify_store(run, &store);
  if (std::optional<std::string> refusal = verify_refusal(run->command))
    return fail(run, std::move(*refusal));
  return convert(run, &store, [input_name]() -> std::unique_ptr<FrameSource> {
    return open_store_input(input_name).input;
  });
}

// The run of one input: its header, then its conversion or its description.
int run_input(const CommandLine& command, Reporter& reporter, const char* input_name) {
  return run_reported(command, reporter, input_name, [&](InputRun* run) {
    if (path_kind(input_name) == PathKind::kFolder)
      return run_store_input(run, input_name);
    if (command.action == CommandAction::kVerify)
      return fail(run, path_kind(input_name) == PathKind::kNothing
                           ? cannot_open(input_name)
                           : not_a_store(input_name));
    const InputFile input(open_for_reading(input_name));
    if (input == nullptr) return fail(run, cannot_open(input_name));
    ForwardReader reader;
    start_reading(&reader, input.get());
    // Every byte of a recording that the output keeps is seen as it is read.
    std::unique_ptr<SourceTap> tap;
    if (command.action == CommandAction::kConvert &&
        keeps_source(command.format, command.selection)) {
      tap = std::make_unique<SourceTap>();
      attach_tap(&reader, tap.get());
    }
    if (!read_header_and_plan(run, &reader)) return failure_status();
    if (command.action == CommandAction::kInfo) return describe_data_part(run);
    if (std::optional<std::string> refusal = verify_refusal(command))
      return fail(run, std::move(*refusal));
    SingleInput source(&reader, input_name);
    source.set_tap(tap.get());
    const std::uint64_t data_offset = run->record.header.data_offset;
    return convert(run, &source,
                   [input_name, data_offset]() -> std::unique_ptr<FrameSource> {
                     return SingleInput::reopen(input_name, data_offset);
                   });
  });
}

// Reads and reports the header of each input of a join in turn, and checks
// that it can follow those before it; true when every one passed.
bool read_joined_headers(InputRun* run, JoinedInputs* inputs) {
  std::vector<SegmentRecord>& segments = run->record.segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    SegmentRecord& segment = segments[i];
    run->reporter.start_segment(run->record, i);
    const std::size_t kept_text = kept_text_bytes(*run);
    if (std::optional<std::string> error = inputs->read_header(
            i, i == 0 ? kept_text : std::min(kept_text, kSegmentHeaderTextBytes))) {
      fail(run, std::move(*error));
      return false;
    }
    if (segment.header.time_stamp)
      segment.start_utc = report_texts(segment.header).start_utc;
    if (i == 0) {
      run->record.header = segment.header;
      std::optional<std::string>& text = segment.header.header_text;
      if (text && text->size() > kSegmentHeaderTextBytes) {
        text->resize(kSegmentHeaderTextBytes);
        text->shrink_to_fit();
      }
    }
    run->reporter.segment_header(run->record, i);
    if (segment.header.verdict != HeaderVerdict::kAccepted) {
      fail(run, header_rejection(segment.header, segment.input_name.c_str()));
      return false;
    }
    if (!run->reporter.console_written()) return false;
    inputs->header_read(i);
    if (std::optional<std::string> refusal = inputs->refusal(i)) {
      fail(run, std::move(*refusal));
      return false;
    }
    if (inputs->note_gap(i))
      run->reporter.warning(run->record, run->record.warnings.size() - 1);
    // A signal while a header was read, from a pipe perhaps.
    if (interrupted()) {
      fail(run, "");
      return false;
    }
  }
  return true;
}

// Plans the conversion of the joined recording: the first input's header,
// the frames of them all.
bool plan_join(InputRun* run) {
  const CommandLine& command = run->command;
  PlanOutcome planned = plan_output(
      run->record.header, joined_data_bytes(run->record.segments), run->record.format,
      command.selection, command.format_options, command.channel_map,
      segment_marks(run->record.segments, command.allow_gaps));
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
      run->record.segments.push_back(SegmentRecord{name, {}, {}, {}, {}, {}, 0, {}});
    JoinedInputs inputs(&run->record.segments, &run->record.warnings, command.allow_gaps);
    if (keeps_source(command.format, command.selection)) inputs.keep_sources();
    if (!read_joined_headers(run, &inputs) || !plan_join(run)) return failure_status();
    if (std::optional<std::string> refusal = verify_refusal(command))
      return fail(run, std::move(*refusal));
    return convert(run, &inputs, [&inputs]() -> std::unique_ptr<FrameSource> {
      return inputs.read_again();
    });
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
    } else if (command.action == CommandAction::kConvert ||
               command.action == CommandAction::kVerify) {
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
