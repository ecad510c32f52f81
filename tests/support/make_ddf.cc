// Writes a DDF recording made to order, for the bundled example, the
// benchmark and the fuzzer's seeds:
//   make_ddf OUTPUT [--channels N] [--global-channels N] [--interval SECONDS]
//            [--time-stamp SECONDS] [--text TEXT] [--file-type N]
//            [--data-bytes COUNT] [--byte-4 N] [--samples counting|signals]
//
// The samples count up byte by byte, so that any reordering shows, or, with
// --samples signals, are a sine, a slower sine, a square wave and a sawtooth
// on channels 1 to 4 (and again on 5 to 8, ...), for pictures of the tool's
// plot.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ddf_builder.h"

namespace {

bool write_all(std::FILE* output, const std::vector<unsigned char>& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), output) == bytes.size();
}

// Frame after frame of test signals, `byte_count` bytes in all.
std::vector<unsigned char> signal_bytes(const DdfRecording& recording,
                                        unsigned long long byte_count) {
  const double pi = std::acos(-1.0);
  std::vector<unsigned char> bytes;
  for (std::size_t frame = 0; bytes.size() < byte_count; ++frame) {
    const double t = static_cast<double>(frame) * recording.sample_interval;
    for (std::size_t c = 0; c < recording.channel_count && bytes.size() < byte_count;
         ++c) {
      double value = 0;
      switch (c % 4) {
        case 0:
          value = 12000 * std::sin(2 * pi * 3 * t);
          break;
        case 1:
          value = 3000 + 6000 * std::sin(2 * pi * 0.7 * t);
          break;
        case 2:
          value = std::fmod(t * 2, 1.0) < 0.5 ? 8000 : -8000;
          break;
        default:
          value = -16000 + 32000 * std::fmod(t * 1.5, 1.0);
      }
      const auto word =
          static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value)));
      bytes.push_back(static_cast<unsigned char>(word & 0xFF));
      if (bytes.size() < byte_count)
        bytes.push_back(static_cast<unsigned char>(word >> 8));
    }
    if (recording.channel_count == 0) bytes.resize(byte_count, 0);
  }
  return bytes;
}

int usage() {
  std::fprintf(stderr,
               "usage: make_ddf OUTPUT [--channels N] [--global-channels N] "
               "[--interval SECONDS] [--time-stamp SECONDS] [--text TEXT] "
               "[--file-type N] [--data-bytes COUNT] [--byte-4 N] "
               "[--samples counting|signals]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // An output named like an option (--help) is a mistake, not a file to make.
  if (argc < 2 || argc % 2 != 0 || argv[1][0] == '-') return usage();
  DdfRecording recording;
  unsigned long long data_bytes = 0;
  bool signals = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--channels")
      recording.channel_count =
          static_cast<std::uint16_t>(std::strtoul(value, nullptr, 0));
    else if (option == "--global-channels")
      recording.global_channel_count =
          static_cast<std::uint16_t>(std::strtoul(value, nullptr, 0));
    else if (option == "--interval")
      recording.sample_interval = std::strtod(value, nullptr);
    else if (option == "--time-stamp")
      recording.time_stamp = static_cast<std::int32_t>(std::strtol(value, nullptr, 0));
    else if (option == "--text")
      recording.header_text = value;
    else if (option == "--file-type")
      recording.file_type = static_cast<std::uint16_t>(std::strtoul(value, nullptr, 0));
    else if (option == "--byte-4")
      recording.byte_at_offset_4 =
          static_cast<std::uint8_t>(std::strtoul(value, nullptr, 0));
    else if (option == "--data-bytes")
      data_bytes = std::strtoull(value, nullptr, 0);
    else if (option == "--samples" &&
             (std::strcmp(value, "counting") == 0 || std::strcmp(value, "signals") == 0))
      signals = std::strcmp(value, "signals") == 0;
    else
      return usage();
  }

  std::FILE* output = std::fopen(argv[1], "wb");
  if (output == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  bool written = write_all(output, ddf_header_bytes(recording));
  if (signals) {
    written = written && write_all(output, signal_bytes(recording, data_bytes));
    data_bytes = 0;
  }
  const std::vector<unsigned char> chunk = sample_bytes(std::size_t{1} << 20);
  while (written && data_bytes > 0) {
    const std::size_t count =
        data_bytes < chunk.size() ? static_cast<std::size_t>(data_bytes) : chunk.size();
    written = std::fwrite(chunk.data(), 1, count, output) == count;
    data_bytes -= count;
  }
  if (std::fclose(output) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
