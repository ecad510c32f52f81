// Writes a DDF recording made to order, for the bundled example, the
// benchmark and the fuzzer's seeds:
//   make_ddf OUTPUT [--channels N] [--global-channels N] [--interval SECONDS]
//            [--time-stamp SECONDS] [--text TEXT] [--file-type N]
//            [--data-bytes COUNT] [--byte-4 N]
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

int usage() {
  std::fprintf(stderr,
               "usage: make_ddf OUTPUT [--channels N] [--global-channels N] "
               "[--interval SECONDS] [--time-stamp SECONDS] [--text TEXT] "
               "[--file-type N] [--data-bytes COUNT] [--byte-4 N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name, OUTPUT and the option pairs make an even count: `make_ddf a.ddf --channels
  // 4` has argc 4.
  if (argc < 2 || argc % 2 != 0) return usage();
  DdfRecording recording;
  unsigned long long data_bytes = 0;
  // Options are taken in order, so a repeated one overrides the earlier value. The integers are
  // parsed with base 0, which accepts 0x10 as well as 16.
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
    else
      return usage();
  }

  // Opened after the options are parsed, because "wb" empties an existing file and a mistyped
  // option must not cost the user one.
  std::FILE* output = std::fopen(argv[1], "wb");
  if (output == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  bool written = write_all(output, ddf_header_bytes(recording));
  // One block of 1 MiB is written again and again, so memory use does not grow with the recording.
  const std::vector<unsigned char> chunk = sample_bytes(std::size_t{1} << 20);
  while (written && data_bytes > 0) {
    // The last round writes the remainder: 2.5 MiB goes out as 1, 1 and 0.5 MiB. The count is in
    // bytes and may end inside a frame.
    const std::size_t count =
        data_bytes < chunk.size() ? static_cast<std::size_t>(data_bytes) : chunk.size();
    written = std::fwrite(chunk.data(), 1, count, output) == count;
    data_bytes -= count;
  }
  // fclose stands first so that the stream is closed even after a failed write. Its result matters
  // because buffered bytes may reach the disk only here.
  if (std::fclose(output) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
