#include "run.h"

#include <cstdlib>

#include "ddf/frame_copy.h"
#include "ddf/header.h"
#include "platform.h"

namespace {

// A console line that could not be written is a failure: the printed channel
// count is the only record of how the output's words fall into frames.
bool console_written(std::FILE* console) {
  return std::fflush(console) == 0 && !std::ferror(console);
}

int print_usage(std::FILE* console) {
  std::fprintf(console, "Strips header from .DDF file\n");
  std::fprintf(console, "usage: Rawpeel infile outfile\n");
  return console_written(console) ? kExitSuccess : kExitFailure;
}

int cannot_create(const char* output_name, std::FILE* console) {
  std::fprintf(console, "Cannot create %s\n", output_name);
  return kExitFailure;
}

// Creates the output, only now that the header has been accepted, and copies
// the sample frames into it.
int extract_samples(std::FILE* input, ChannelCount channel_count, const char* output_name,
                    std::FILE* console) {
  // Truncating the input as the output would destroy the recording.
  if (is_same_file(input, output_name)) return cannot_create(output_name, console);

  const std::size_t frame_bytes = frame_size(channel_count);
  const std::size_t block_frames = frames_per_block(channel_count);
  unsigned char* block = allocate_copy_block(channel_count);
  if (block == nullptr) return kExitFailure;

  std::FILE* output = open_for_writing(output_name);
  if (output == nullptr) {
    std::free(block);
    return cannot_create(output_name, console);
  }
  // Every write is a whole block already; a stdio buffer would only split it
  // in two system calls and copy a part.
  std::setvbuf(output, nullptr, _IONBF, 0);
  const bool copied = copy_frames(input, output, frame_bytes, block, block_frames);
  std::free(block);
  // stdio may report a full disk only when the last block is flushed.
  const bool closed = std::fclose(output) == 0;
  return copied && closed ? kExitSuccess : kExitFailure;
}

}  // namespace

int run_rawpeel(int argc, const char* const* argv, std::FILE* console) {
  if (argc < 3) return print_usage(console);
  const char* input_name = argv[1];
  const char* output_name = argv[2];

  std::FILE* input = open_for_reading(input_name);
  if (input == nullptr) {
    std::fprintf(console, "Cannot open %s\n", input_name);
    return kExitFailure;
  }

  int status = kExitFailure;
  const std::optional<ChannelCount> channel_count =
      read_header(input, input_name, console);
  if (channel_count && console_written(console))
    status = extract_samples(input, *channel_count, output_name, console);
  std::fclose(input);
  return status;
}
