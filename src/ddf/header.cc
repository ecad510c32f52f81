#include "ddf/header.h"

#include <cstring>

#include "common/little_endian.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kSkipBeforeHeaderText = 1;
constexpr std::size_t kSkipAfterHeaderText = 5;
constexpr std::size_t kFileTypeSize = 2;
constexpr std::size_t kSkipAfterFileType = 10;
constexpr std::size_t kGlobalChannelCountSize = 2;
constexpr std::size_t kSampleIntervalSize = 8;
constexpr std::size_t kTimeStampSize = 4;
constexpr std::size_t kChannelTableHeaderSize = 20;
constexpr std::size_t kChannelCountOffsetInTable = 2;

// Reads `count` bytes and counts them into the header's length; false when
// the input ends first.
bool read_exactly(ForwardReader* input, unsigned char* bytes, std::size_t count,
                  DdfHeader* header) {
  if (read_up_to(input, bytes, count) != count) return false;
  header->data_offset += count;
  return true;
}

// Passes over `count` bytes that the tool does not examine; false when the
// input ends first.
bool skip_exactly(ForwardReader* input, std::uint64_t count, DdfHeader* header) {
  const std::uint64_t skipped = skip_forward(input, count);
  header->data_offset += skipped;
  return skipped == count;
}

// The text may be as long as the file; it ends at its zero byte or, in a
// damaged file, at the end of the input.
bool read_header_text(ForwardReader* input, std::size_t kept_text_bytes,
                      DdfHeader* header) {
  std::string kept;
  std::uint64_t length = 0;
  const bool ended = read_to_zero(input, &kept, kept_text_bytes, &length);
  header->data_offset += length + (ended ? 1 : 0);
  if (!ended) return false;
  header->header_text = std::move(kept);
  header->header_text_length = length;
  return true;
}

std::int32_t decode_i32(const unsigned char* bytes) {
  const std::uint32_t raw = decode_u32(bytes);
  const std::int64_t value = raw < 0x80000000u
                                 ? static_cast<std::int64_t>(raw)
                                 : static_cast<std::int64_t>(raw) - 0x100000000;
  return static_cast<std::int32_t>(value);
}

double decode_binary64(const unsigned char* bytes) {
  const std::uint64_t bits = decode_u64(bytes);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

bool is_ddf_magic(const unsigned char* bytes) {
  return std::memcmp(bytes, "DTDF", kDdfMagicSize) == 0;
}

bool begins_as_a_recording(const char* name) {
  std::FILE* reader = open_for_reading(name);
  if (reader == nullptr) return false;
  unsigned char magic[kDdfMagicSize];
  const bool read = std::fread(magic, 1, kDdfMagicSize, reader) == kDdfMagicSize;
  std::fclose(reader);
  return read && is_ddf_magic(magic);
}

DdfHeader read_header(ForwardReader* input, std::size_t kept_text_bytes) {
  DdfHeader header;
  unsigned char field[kChannelTableHeaderSize];
  if (!read_exactly(input, field, kDdfMagicSize, &header) || !is_ddf_magic(field))
    return header;

  // An input that ends anywhere in the header is no DDF file either; a field
  // that was not read whole is never set.
  if (!skip_exactly(input, kSkipBeforeHeaderText, &header) ||
      !read_header_text(input, kept_text_bytes, &header) ||
      !skip_exactly(input, kSkipAfterHeaderText, &header) ||
      !read_exactly(input, field, kFileTypeSize, &header))
    return header;
  header.file_type = decode_u16(field);
  if (*header.file_type != 0) {
    header.verdict = HeaderVerdict::kFileTypeNotImplemented;
    return header;
  }

  if (!skip_exactly(input, kSkipAfterFileType, &header) ||
      !read_exactly(input, field, kGlobalChannelCountSize, &header))
    return header;
  header.global_channel_count = decode_u16(field);

  if (!read_exactly(input, field, kSampleIntervalSize, &header)) return header;
  header.sample_interval = decode_binary64(field);

  if (!read_exactly(input, field, kTimeStampSize, &header)) return header;
  header.time_stamp = decode_i32(field);

  if (!read_exactly(input, field, kChannelTableHeaderSize, &header)) return header;
  header.channel_count = decode_u16(field + kChannelCountOffsetInTable);

  // The table holds nothing the tool uses: a regular file is sought past it,
  // and its size alone shows whether it is whole.
  if (!skip_exactly(input, std::uint64_t{kChannelEntrySize} * *header.channel_count,
                    &header))
    return header;
  header.verdict = HeaderVerdict::kAccepted;
  return header;
}
