/*
 * Sizes the data part of a regular file and splits byte counts into whole frames and a remainder.
 */
#include "ddf/data_part.h"

#include "platform/platform.h"

std::optional<std::uint64_t> data_part_size(std::FILE* input, const DdfHeader& header) {
  const std::optional<std::uint64_t> file_size = regular_file_size(input);
  if (!file_size) return std::nullopt;
  // A file that ends within its header gives 0, not a wrapped unsigned difference.
  return *file_size > header.data_offset ? *file_size - header.data_offset : 0;
}

std::size_t frame_size(ChannelCount channel_count) {
  return kBytesPerSample * channel_count;
}

FrameCount whole_frames_in(std::uint64_t data_bytes, std::size_t frame_bytes) {
  FrameCount count;
  count.frames = frame_bytes > 0 ? data_bytes / frame_bytes : 0;
  count.dropped_bytes = data_bytes - count.frames * frame_bytes;
  return count;
}
