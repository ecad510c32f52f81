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

bool copy_frames(std::FILE* input, std::FILE* output, std::size_t frame_bytes,
                 unsigned char* block, std::size_t block_frames) {
  if (frame_bytes == 0) return true;
  for (;;) {
    // Reading with the frame as the item size means that only whole frames
    // ever reach the output.
    const std::size_t frames = std::fread(block, frame_bytes, block_frames, input);
    if (frames > 0 && std::fwrite(block, frame_bytes, frames, output) != frames)
      return false;
    if (frames < block_frames) return !std::ferror(input) && !std::ferror(output);
  }
}
