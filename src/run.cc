#include "run.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "ddf/forward_reader.h"
#include "ddf/frame_copy.h"
#include "ddf/header.h"
#include "ddf/report_text.h"
#include "format/output_file.h"
#include "plan.h"
#include "platform.h"
#include "plot/plot_file.h"
#include "progress.h"
#include "reporter.h"
#include "run_record.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// The run of one input: the command line, where its report goes, and what
// it learnt so far.
struct InputRun {
  const CommandLine& command;
  Reporter& reporter;
  RunRecord record;
};

// Ends the run of the input with a failure: its line, or, for a failure the
// text report tells by the status alone, only the JSON's error.
int fail(InputRun* run, std::string error, bool has_line = true) {
  run->record.error = std::move(error);
  run->record.error_has_line = has_line;
  run->reporter.failure(run->record);
  return kExitFailure;
}

std::string cannot_create(const char* name) {
  return std::string("Cannot create ") + name;
}

// The data part's size when the input is a regular file.
std::optional<std::uint64_t> data_part_size(std::FILE* input, const DdfHeader& header) {
  const std::optional<std::uint64_t> file_size = regular_file_size(input);
  if (!file_size) return std::nullopt;
  return *file_size > header.data_offset ? *file_size - header.data_offset : 0;
}

// Reads and reports the header, and plans what is written (nothing with
// --info); true when both succeeded. `input` then stands at the first
// sample frame.
bool read_header_and_plan(InputRun* run, ForwardReader* input) {
  DdfHeader& header = run->record.header;
  header = read_header(input, run->reporter.header_text_bytes());
  run->reporter.header(run->record);
  if (header.verdict != HeaderVerdict::kAccepted) {
    fail(run, header_rejection(header, run->command.input_name));
    return false;
  }
  if (!run->reporter.console_written()) return false;
  PlanOutcome planned =
      plan_conversion(header, data_part_size(input->stream, header), run->record.format);
  if (!planned.plan) {
    fail(run, planned.refusal);
    return false;
  }
  run->record.plan = std::move(planned.plan);
  return true;
}

// Reports what the data part holds, reading none of it.
int describe_data_part(InputRun* run) {
  const ConversionPlan& plan = *run->record.plan;
  if (plan.data_bytes) {
    run->record.frames = plan.expected_frames;
    run->record.dropped_bytes =
        whole_frames_in(*plan.data_bytes, plan.frame_bytes).dropped_bytes;
  }
  return kExitSuccess;
}

// Creates the output, only now that the header has been accepted, and the
// plot file when one is asked for, and copies the frames into them.
int convert(InputRun* run, ForwardReader* input) {
  const CommandLine& command = run->command;
  const ConversionPlan& plan = *run->record.plan;

  // Truncating the input as the output, or as the picture, would destroy
  // the recording.
  if (is_same_file(input->stream, command.output_name))
    return fail(run, cannot_create(command.output_name));
  if (command.plot_name != nullptr && is_same_file(input->stream, command.plot_name))
    return fail(run, cannot_create(command.plot_name));

  // Allocated before anything is created, so that its failure changes no file.
  CopyBlocks blocks;
  try {
    blocks = allocate_copy_blocks(plan);
  } catch (const std::bad_alloc&) {
    return fail(run, "Out of memory", false);
  }

  std::FILE* output_stream = open_for_writing(command.output_name);
  if (output_stream == nullptr) return fail(run, cannot_create(command.output_name));
  OutputFile output(output_stream, command.output_name, plan);

  std::optional<PlotFile> plot;
  if (command.plot_name != nullptr) {
    std::FILE* plot_stream = is_same_file(output_stream, command.plot_name)
                                 ? nullptr
                                 : open_for_writing(command.plot_name);
    if (plot_stream == nullptr) return fail(run, cannot_create(command.plot_name));
    plot.emplace(plot_stream, command.plot_name, plan);
  }

  ProgressLine progress(plan.data_bytes, plan.frame_bytes);
  std::vector<FrameSink*> sinks;
  if (plot) sinks.push_back(&*plot);
  sinks.push_back(&progress);
  sinks.push_back(&output);  // last, once the others have seen the block

  CopyResult copy;
  if (output.start())
    copy = copy_frames(input, plan, &blocks, sinks);
  else
    copy.end = CopyEnd::kSinkFailed;
  progress.finish();
  if (const std::optional<std::string> error = output.finish(copy, command.input_name))
    return fail(run, *error, false);
  run->record.frames = copy.frames;
  // With no channels nothing is read, and the whole data part is dropped.
  run->record.dropped_bytes = plan.frame_bytes > 0
                                  ? std::optional<std::uint64_t>(copy.dropped_bytes)
                                  : plan.data_bytes;
  if (plot) {
    const DdfHeader& header = run->record.header;
    const PlotCaption caption = {command.input_name, format_date_text(*header.time_stamp),
                                 1.0 / *header.sample_interval};
    if (const std::optional<std::string> error = plot->finish(caption))
      return fail(run, *error, false);
  }
  return kExitSuccess;
}

// The run of the input that the command line names: its header, then its
// conversion or its description.
int run_input(const CommandLine& command, Reporter& reporter) {
  InputRun run{command, reporter, {}};
  run.record.input_name = command.input_name;
  if (command.action == CommandAction::kConvert) {
    run.record.output_name = command.output_name;
    run.record.format = command.format;
  }
  int status = kExitFailure;
  const InputFile input(open_for_reading(command.input_name));
  if (input == nullptr) {
    status = fail(&run, std::string("Cannot open ") + command.input_name);
  } else {
    ForwardReader reader;
    start_reading(&reader, input.get());
    if (read_header_and_plan(&run, &reader))
      status = command.action == CommandAction::kInfo ? describe_data_part(&run)
                                                      : convert(&run, &reader);
  }
  reporter.finish(run.record);
  return status;
}

}  // namespace

int run_rawpeel(int argc, const char* const* argv, std::FILE* console) {
  const CommandLine command = parse_command_line(argc, argv);
  const std::unique_ptr<Reporter> reporter = Reporter::factory(command.json, console);
  int status = kExitSuccess;
  if (command.action == CommandAction::kConvert ||
      command.action == CommandAction::kInfo) {
    status = run_input(command, *reporter);
  } else {
    reporter->command_line(command);
    if (command.action == CommandAction::kError) status = kExitCommandLineError;
  }
  return reporter->console_written() ? status : kExitFailure;
}
