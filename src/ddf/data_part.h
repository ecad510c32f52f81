// The data part of a recording: frames of 16-bit words, one per channel,
// after the header; a last frame cut short is no frame.
#ifndef RAWPEEL_DDF_DATA_PART_H_
#define RAWPEEL_DDF_DATA_PART_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "ddf/header.h"

constexpr std::size_t kBytesPerSample = 2;

// The bytes of the data part after the accepted `header`, when `input` is a
// regular file; nothing for a pipe.
std::optional<std::uint64_t> data_part_size(std::FILE* input, const DdfHeader& header);

// Bytes in one sample frame: one 16-bit word per channel.
std::size_t frame_size(ChannelCount channel_count);

// The whole frames that `data_bytes` of sample data hold, and the bytes
// after them; with frames of no bytes, no frame and every byte.
struct FrameCount {
  std::uint64_t frames = 0;
  std::uint64_t dropped_bytes = 0;
};
FrameCount whole_frames_in(std::uint64_t data_bytes, std::size_t frame_bytes);

#endif  // RAWPEEL_DDF_DATA_PART_H_
