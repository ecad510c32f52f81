#include "ddf/frame_copy.h"

#include <cstdlib>

std::size_t frame_size(ChannelCount channel_count) {
  return kBytesPerSample * channel_count;
}

std::size_t frames_per_block(ChannelCount channel_count) {
  const std::size_t bytes = frame_size(channel_count);
  if (bytes == 0 || bytes >= kCopyBlockTargetBytes) return 1;
  return kCopyBlockTargetBytes / bytes;
}

unsigned char* allocate_copy_block(ChannelCount channel_count) {
  // With no channels a frame is empty; one byte keeps the block a real
  // allocation that std::free takes like any other.
  const std::size_t frame_bytes = frame_size(channel_count);
  return static_cast<unsigned char*>(
      std::calloc(frames_per_block(channel_count), frame_bytes > 0 ? frame_bytes : 1));
}

CopyCount whole_frames_in(std::uint64_t data_bytes, std::size_t frame_bytes) {
  CopyCount count;
  count.frames = frame_bytes > 0 ? data_bytes / frame_bytes : 0;
  count.dropped_bytes = data_bytes - count.frames * frame_bytes;
  return count;
}

bool copy_frames(ForwardReader* input, std::FILE* output, std::size_t frame_bytes,
                 unsigned char* block, std::size_t block_frames, CopyCount* count,
                 const FramesSeen& frames_seen) {
  *count = CopyCount{};
  if (frame_bytes == 0) return true;
  const std::size_t block_bytes = frame_bytes * block_frames;
  for (;;) {
    // A read delivers less than asked only at the end of the input or on an
    // error, so only the last block can end inside a frame.
    const std::size_t bytes = read_up_to(input, block, block_bytes);
    const std::size_t frames = bytes / frame_bytes;
    // Seen while the block is still in the cache from the read.
    if (frames > 0 && frames_seen) frames_seen(block, frames);
    if (frames > 0 && std::fwrite(block, frame_bytes, frames, output) != frames)
      return false;
    count->frames += frames;
    if (bytes < block_bytes) {
      count->dropped_bytes = bytes - frames * frame_bytes;
      return !read_failed(*input) && !std::ferror(output);
    }
  }
}
