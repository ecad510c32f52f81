#include "ddf/header.h"

#include <cstring>
#include <string>

#include "ddf/report_text.h"

namespace {

constexpr std::size_t kSkipAfterHeaderText = 5;
constexpr std::size_t kSkipAfterFileType = 10;
constexpr std::size_t kChannelTableHeaderSize = 20;
constexpr std::size_t kChannelCountOffsetInTable = 2;

bool read_exactly(std::FILE* input, unsigned char* bytes, std::size_t count) {
  return std::fread(bytes, 1, count, input) == count;
}

bool skip_exactly(std::FILE* input, std::size_t count) {
  unsigned char scratch[kChannelEntrySize];
  while (count > 0) {
    const std::size_t chunk = count < sizeof scratch ? count : sizeof scratch;
    if (!read_exactly(input, scratch, chunk)) return false;
    count -= chunk;
  }
  return true;
}

// The text may be as long as the file; it ends at its zero byte or, in a
// damaged file, at the end of the input.
bool skip_header_text(std::FILE* input) {
  for (;;) {
    const int byte = std::getc(input);
    if (byte == EOF) return false;
    if (byte == 0) return true;
  }
}

std::uint16_t decode_u16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t decode_u32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) |
         static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::int32_t decode_i32(const unsigned char* bytes) {
  const std::uint32_t raw = decode_u32(bytes);
  const std::int64_t value = raw < 0x80000000u
                                 ? static_cast<std::int64_t>(raw)
                                 : static_cast<std::int64_t>(raw) - 0x100000000;
  return static_cast<std::int32_t>(value);
}

double decode_binary64(const unsigned char* bytes) {
  const std::uint64_t bits = static_cast<std::uint64_t>(decode_u32(bytes)) |
                             static_cast<std::uint64_t>(decode_u32(bytes + 4)) << 32;
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::optional<ChannelCount> reject_as_invalid(const char* input_name,
                                              std::FILE* console) {
  std::fprintf(console, "File %s is not a valid DDF file\n", input_name);
  return std::nullopt;
}

}  // namespace

std::optional<ChannelCount> read_header(std::FILE* input, const char* input_name,
                                        std::FILE* console) {
  unsigned char magic[4];
  if (!read_exactly(input, magic, sizeof magic) ||
      std::memcmp(magic, "DTDF", sizeof magic) != 0) {
    return reject_as_invalid(input_name, console);
  }

  // An input that ends anywhere in the header is no DDF file either; a field
  // that was not read whole is never printed.
  unsigned char field[kChannelTableHeaderSize];
  if (!skip_exactly(input, 1) || !skip_header_text(input) ||
      !skip_exactly(input, kSkipAfterHeaderText) || !read_exactly(input, field, 2)) {
    return reject_as_invalid(input_name, console);
  }
  const std::uint16_t file_type = decode_u16(field);
  if (file_type != 0) {
    std::fprintf(console, "FileType = %d not implemented\n", file_type);
    return std::nullopt;
  }

  if (!skip_exactly(input, kSkipAfterFileType) || !read_exactly(input, field, 2)) {
    return reject_as_invalid(input_name, console);
  }
  const std::uint16_t global_channel_count = decode_u16(field);
  std::fprintf(console, "Number of channels (global header): %d\n", global_channel_count);

  if (!read_exactly(input, field, 8)) {
    return reject_as_invalid(input_name, console);
  }
  const double sample_interval = decode_binary64(field);
  std::fprintf(console, "Sampling frequency: %s\n",
               format_sampling_frequency(1.0 / sample_interval).c_str());

  if (!read_exactly(input, field, 4)) {
    return reject_as_invalid(input_name, console);
  }
  const std::int32_t time_stamp = decode_i32(field);
  std::fprintf(console, "%s\n\n", format_date_text(time_stamp).c_str());

  if (!read_exactly(input, field, kChannelTableHeaderSize)) {
    return reject_as_invalid(input_name, console);
  }
  const ChannelCount channel_count = decode_u16(field + kChannelCountOffsetInTable);
  std::fprintf(console, "Number of channels: %d\n", channel_count);

  for (ChannelCount entry = 0; entry < channel_count; ++entry) {
    if (!skip_exactly(input, kChannelEntrySize)) {
      return reject_as_invalid(input_name, console);
    }
  }
  return channel_count;
}
