/*
 * Assembles a recording in memory by appending its fields in file order, so the order and widths
 * of the appends are the layout itself. The values are written as given, without checks, which
 * lets a test build a header that a reader should refuse.
 */
#include "ddf_builder.h"

#include <cstring>

#include "common/little_endian.h"

namespace {

constexpr std::size_t kChannelEntrySize = 406;

void append_filler(std::vector<unsigned char>* bytes, std::size_t count,
                   std::uint8_t filler) {
  bytes->insert(bytes->end(), count, filler);
}

}  // namespace

std::vector<unsigned char> ddf_header_bytes(const DdfRecording& recording) {
  std::vector<unsigned char> bytes(recording.magic.begin(), recording.magic.end());
  bytes.push_back(recording.byte_at_offset_4);
  bytes.insert(bytes.end(), recording.header_text.begin(), recording.header_text.end());
  bytes.push_back(0);
  append_filler(&bytes, 5, recording.filler);
  append_u16(&bytes, recording.file_type);
  append_filler(&bytes, 10, recording.filler);
  append_u16(&bytes, recording.global_channel_count);
  std::uint64_t interval_bits = 0;
  // The bits of the double are copied unchanged, so that they can be written like any other 64-bit
  // word.
  std::memcpy(&interval_bits, &recording.sample_interval, sizeof interval_bits);
  append_u64(&bytes, interval_bits);
  append_u32(&bytes, static_cast<std::uint32_t>(recording.time_stamp));
  append_filler(&bytes, 2, recording.filler);
  append_u16(&bytes, recording.channel_count);
  append_filler(&bytes, 16, recording.filler);
  // The table follows channel_count, not global_channel_count, and its entries are filler alone.
  append_filler(&bytes, kChannelEntrySize * recording.channel_count, recording.filler);
  return bytes;
}

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is 1.
std::vector<unsigned char> sample_bytes(std::size_t byte_count) {
  std::vector<unsigned char> bytes(byte_count);
  for (std::size_t i = 0; i < byte_count; ++i)
    bytes[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::vector<unsigned char> ddf_file_bytes(const DdfRecording& recording,
                                          const std::vector<unsigned char>& data) {
  std::vector<unsigned char> bytes = ddf_header_bytes(recording);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}
