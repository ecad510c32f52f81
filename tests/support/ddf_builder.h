// Builds DDF recordings byte by byte for tests, examples and benchmarks: the
// one place outside the reader that knows the layout.
#ifndef RAWPEEL_TESTS_SUPPORT_DDF_BUILDER_H_
#define RAWPEEL_TESTS_SUPPORT_DDF_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

struct DdfRecording {
  std::string magic = "DTDF";
  std::uint8_t byte_at_offset_4 = 1;
  std::string header_text = "Recorded for testing";  // zero byte is added
  std::uint16_t file_type = 0;
  std::uint16_t global_channel_count = 2;
  double sample_interval = 0.001;
  std::int32_t time_stamp = 1700000000;
  std::uint16_t channel_count = 2;
  // Filler for the bytes the reader does not examine, so that a reader that
  // looks at them shows up.
  std::uint8_t filler = 0xA5;
};

// The header and channel table, up to the first sample frame.
std::vector<unsigned char> ddf_header_bytes(const DdfRecording& recording);

// Sample data of `byte_count` bytes, counting up so that any reordering,
// loss or duplication shows.
std::vector<unsigned char> sample_bytes(std::size_t byte_count);

// The header followed by `data`.
std::vector<unsigned char> ddf_file_bytes(const DdfRecording& recording,
                                          const std::vector<unsigned char>& data);

#endif  // RAWPEEL_TESTS_SUPPORT_DDF_BUILDER_H_
