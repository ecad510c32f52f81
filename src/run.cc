#include "run.h"

#include <cstdlib>
#include <string>

#include "command_line.h"
#include "ddf/frame_copy.h"
#include "ddf/header.h"
#include "ddf/report_text.h"
#include "format/output_format.h"
#include "format/wav.h"
#include "json_report.h"
#include "platform.h"
#include "plot/envelope.h"
#include "plot/svg.h"
#include "progress.h"

namespace {

// HeaderText is kept for the JSON report only, and only this much of it: a
// damaged file may have no zero byte to end it.
constexpr std::size_t kKeptHeaderTextBytes = std::size_t{1} << 20;

// One run: what the command line asked, where its lines go, and what the
// JSON report will say.
struct Run {
  CommandLine command;
  std::FILE* console = nullptr;
  RunRecord record;
};

// A console line that could not be written is a failure: the printed channel
// count is the only record of how the output's words fall into frames.
bool console_written(std::FILE* console) {
  return std::fflush(console) == 0 && !std::ferror(console);
}

// The one failure line: printed at once, or carried by the JSON report.
int fail(Run* run, const std::string& line) {
  if (run->command.json)
    run->record.error = line;
  else
    std::fprintf(run->console, "%s\n", line.c_str());
  return kExitFailure;
}

// A failure that prints nothing (a read or write error): the exit status
// tells it, and the JSON report names it.
int fail_quietly(Run* run, const std::string& json_error) {
  if (run->command.json) run->record.error = json_error;
  return kExitFailure;
}

// Reads and reports the header; true when it is accepted. `input` then
// stands at the first sample frame.
bool read_and_report_header(Run* run, ForwardReader* input) {
  const char* input_name = run->command.input_name;
  DdfHeader& header = run->record.header;
  header = read_header(input, run->command.json ? kKeptHeaderTextBytes : 0);
  if (run->command.json) {
    if (header.verdict != HeaderVerdict::kAccepted)
      run->record.error = header_rejection(header, input_name);
    return header.verdict == HeaderVerdict::kAccepted;
  }
  print_header_report(header, input_name, run->console);
  return header.verdict == HeaderVerdict::kAccepted && console_written(run->console);
}

// The data part's size when the input is a regular file.
std::optional<std::uint64_t> data_part_size(const ForwardReader& input,
                                            const DdfHeader& header) {
  const std::optional<std::uint64_t> file_size = regular_file_size(input.stream);
  if (!file_size) return std::nullopt;
  return *file_size > header.data_offset ? *file_size - header.data_offset : 0;
}

double sampling_frequency(const DdfHeader& header) {
  return 1.0 / *header.sample_interval;
}

bool write_all(std::FILE* output, const std::vector<unsigned char>& bytes) {
  return bytes.empty() ||
         std::fwrite(bytes.data(), 1, bytes.size(), output) == bytes.size();
}

// Puts the preamble for the frames actually written in place of the one
// written before the copy, where they differ.
bool make_preamble_true(std::FILE* output, const std::vector<unsigned char>& written,
                        const std::vector<unsigned char>& true_preamble) {
  if (written == true_preamble) return true;
  // Only a regular file is sure to seek; a pipe or a device may pretend to.
  return regular_file_size(output) && std::fseek(output, 0, SEEK_SET) == 0 &&
         write_all(output, true_preamble);
}

std::string cannot_create(const char* name) {
  return std::string("Cannot create ") + name;
}

// What watches the copy besides the output: the picture's envelope, when one
// is asked for, and the progress line.
struct CopyWatch {
  Envelope* envelope = nullptr;
  Progress progress;
  std::uint64_t bytes_done = 0;
};

// Writes the preamble, the frames, and the preamble again if the frame count
// changed, then closes the output.
int write_output(Run* run, ForwardReader* input, std::FILE* output, unsigned char* block,
                 std::uint32_t sample_rate, CopyWatch* watch) {
  const CommandLine& command = run->command;
  const ChannelCount channel_count = *run->record.header.channel_count;
  const std::optional<std::uint64_t> data_bytes =
      data_part_size(*input, run->record.header);
  const std::size_t frame_bytes = frame_size(channel_count);
  const std::size_t block_frames = frames_per_block(channel_count);

  // The frame count of a regular input is known in advance; it is made true
  // after the copy if the input was not what its size promised.
  const std::uint64_t expected_frames =
      data_bytes ? whole_frames_in(*data_bytes, frame_bytes).frames : 0;
  const std::vector<unsigned char> preamble =
      output_preamble(command.format, expected_frames, channel_count, sample_rate);
  watch->progress = start_progress(data_bytes);
  const FramesSeen watch_frames = [watch, frame_bytes](const unsigned char* frames,
                                                       std::size_t count) {
    if (watch->envelope != nullptr) add_frames(watch->envelope, frames, count);
    watch->bytes_done += count * frame_bytes;
    advance_progress(&watch->progress, watch->bytes_done);
  };
  CopyCount count;
  const bool copied =
      write_all(output, preamble) &&
      copy_frames(input, output, frame_bytes, block, block_frames, &count, watch_frames);
  end_progress(&watch->progress);
  const bool preamble_true =
      copied && make_preamble_true(output, preamble,
                                   output_preamble(command.format, count.frames,
                                                   channel_count, sample_rate));
  // stdio may report a full disk only when the last block is flushed.
  const bool closed = std::fclose(output) == 0;

  if (!copied) {
    return read_failed(*input)
               ? fail_quietly(run, std::string("Cannot read ") + command.input_name)
               : fail_quietly(run, std::string("Cannot write ") + command.output_name);
  }
  if (!preamble_true)
    return fail_quietly(
        run, std::string("Cannot correct the frame count in ") + command.output_name);
  if (!closed)
    return fail_quietly(run, std::string("Cannot write ") + command.output_name);
  run->record.frames = count.frames;
  // With no channels nothing is read, and the whole data part is dropped.
  if (frame_bytes > 0)
    run->record.dropped_bytes = count.dropped_bytes;
  else
    run->record.dropped_bytes = data_bytes;
  return kExitSuccess;
}

// Draws the envelope into the plot file, and closes it.
int write_plot(Run* run, Envelope* envelope, std::FILE* plot) {
  const DdfHeader& header = run->record.header;
  finish_envelope(envelope);
  const PlotCaption caption = {run->command.input_name,
                               format_date_text(*header.time_stamp),
                               *header.sample_interval};
  const std::string svg = plot_svg(*envelope, caption);
  const bool written = std::fwrite(svg.data(), 1, svg.size(), plot) == svg.size();
  const bool closed = std::fclose(plot) == 0;
  if (!written || !closed)
    return fail_quietly(run, std::string("Cannot write ") + run->command.plot_name);
  return kExitSuccess;
}

// Creates the output, only now that the header has been accepted, and the
// plot file when one is asked for, and writes them.
int extract_samples(Run* run, ForwardReader* input) {
  const CommandLine& command = run->command;
  const ChannelCount channel_count = *run->record.header.channel_count;

  std::uint32_t sample_rate = 0;
  if (command.format == OutputFormat::kWav) {
    const double frequency = sampling_frequency(run->record.header);
    const std::optional<std::string> refusal = wav_refusal(channel_count, frequency);
    if (refusal) return fail(run, *refusal);
    sample_rate = wav_sample_rate(frequency);
  }

  // Truncating the input as the output, or as the picture, would destroy
  // the recording.
  if (is_same_file(input->stream, command.output_name))
    return fail(run, cannot_create(command.output_name));
  if (command.plot_name != nullptr && is_same_file(input->stream, command.plot_name))
    return fail(run, cannot_create(command.plot_name));

  // Allocated before anything is created, so that its failure changes no file.
  unsigned char* block = allocate_copy_block(channel_count);
  if (block == nullptr) return fail_quietly(run, "Out of memory");

  std::FILE* output = open_for_writing(command.output_name);
  if (output == nullptr) {
    std::free(block);
    return fail(run, cannot_create(command.output_name));
  }
  // Every write is a whole block already; a stdio buffer would only split it
  // in two system calls and copy a part.
  std::setvbuf(output, nullptr, _IONBF, 0);

  std::FILE* plot = nullptr;
  if (command.plot_name != nullptr) {
    if (!is_same_file(output, command.plot_name))
      plot = open_for_writing(command.plot_name);
    if (plot == nullptr) {
      std::free(block);
      std::fclose(output);
      return fail(run, cannot_create(command.plot_name));
    }
  }

  Envelope envelope;
  CopyWatch watch;
  if (plot != nullptr) {
    envelope = start_envelope(channel_count);
    watch.envelope = &envelope;
  }
  const int status = write_output(run, input, output, block, sample_rate, &watch);
  std::free(block);
  if (plot == nullptr) return status;
  if (status != kExitSuccess) {
    std::fclose(plot);
    return status;
  }
  return write_plot(run, &envelope, plot);
}

// Reports the header of the input and what its data part holds, reading none
// of it.
void describe_data_part(Run* run, const ForwardReader& input) {
  const DdfHeader& header = run->record.header;
  const std::optional<std::uint64_t> data_bytes = data_part_size(input, header);
  if (!data_bytes) return;
  const CopyCount held = whole_frames_in(*data_bytes, frame_size(*header.channel_count));
  run->record.frames = held.frames;
  run->record.dropped_bytes = held.dropped_bytes;
}

int convert_or_describe(Run* run) {
  const char* input_name = run->command.input_name;
  std::FILE* input = open_for_reading(input_name);
  if (input == nullptr) return fail(run, std::string("Cannot open ") + input_name);

  ForwardReader reader;
  start_reading(&reader, input);
  int status = kExitFailure;
  if (read_and_report_header(run, &reader)) {
    if (run->command.action == CommandAction::kInfo) {
      describe_data_part(run, reader);
      status = kExitSuccess;
    } else {
      status = extract_samples(run, &reader);
    }
  }
  std::fclose(input);
  return status;
}

// Usage, help, version and command-line errors: lines of their own, no file.
int answer_command_line(const CommandLine& command, std::FILE* console) {
  int status = kExitSuccess;
  switch (command.action) {
    case CommandAction::kHelp:
      print_help(console);
      break;
    case CommandAction::kVersion:
      std::fprintf(console, "Rawpeel %s\n", RAWPEEL_VERSION);
      break;
    case CommandAction::kError:
      std::fprintf(console, "%s\n", command.error.c_str());
      print_usage(console);
      status = kExitCommandLineError;
      break;
    default:
      print_usage(console);
      break;
  }
  return console_written(console) ? status : kExitFailure;
}

}  // namespace

int run_rawpeel(int argc, const char* const* argv, std::FILE* console) {
  Run run;
  run.command = parse_command_line(argc, argv);
  run.console = console;
  if (run.command.action != CommandAction::kConvert &&
      run.command.action != CommandAction::kInfo)
    return answer_command_line(run.command, console);

  run.record.input_name = run.command.input_name;
  if (run.command.action == CommandAction::kConvert) {
    run.record.output_name = run.command.output_name;
    run.record.format = run.command.format;
  }
  const int status = convert_or_describe(&run);
  if (run.command.json) std::fprintf(console, "%s\n", json_report(run.record).c_str());
  return console_written(console) ? status : kExitFailure;
}
