// Copy of the sample data: whole frames of 16-bit words, every byte as it
// stands in the input.
#ifndef RAWPEEL_DDF_FRAME_COPY_H_
#define RAWPEEL_DDF_FRAME_COPY_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "ddf/forward_reader.h"
#include "ddf/header.h"

constexpr std::size_t kBytesPerSample = 2;
constexpr std::size_t kCopyBlockTargetBytes = std::size_t{1} << 20;

// Bytes in one sample frame: one 16-bit word per channel.
std::size_t frame_size(ChannelCount channel_count);

// Whole frames in one copy block: as many as fit in about 1 MiB, at least one.
std::size_t frames_per_block(ChannelCount channel_count);

// A zero-filled block of frames_per_block(channel_count) frames, to be
// released with std::free; null when it cannot be allocated.
unsigned char* allocate_copy_block(ChannelCount channel_count);

// What a copy did: the whole frames written, and the bytes read after the
// last of them (a partial frame, an odd byte) that were dropped.
struct CopyCount {
  std::uint64_t frames = 0;
  std::uint64_t dropped_bytes = 0;
};

// The whole frames that `data_bytes` of sample data hold, and the bytes
// after them; with frames of no bytes, no frame and every byte.
CopyCount whole_frames_in(std::uint64_t data_bytes, std::size_t frame_bytes);

// Shown each block of whole frames as it is copied, before it is written:
// the frames and how many they are.
using FramesSeen = std::function<void(const unsigned char* frames, std::size_t count)>;

// Copies whole frames of `frame_bytes` from `input` to `output` through
// `block`, which holds `block_frames` frames, until a read delivers less than
// a block; a partial last frame is dropped. With frames of no bytes nothing
// is read. False on a read or write error; `count` then holds what was
// written before it.
bool copy_frames(ForwardReader* input, std::FILE* output, std::size_t frame_bytes,
                 unsigned char* block, std::size_t block_frames, CopyCount* count,
                 const FramesSeen& frames_seen = nullptr);

#endif  // RAWPEEL_DDF_FRAME_COPY_H_
