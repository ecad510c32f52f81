#include "ddf/frame_copy.h"

#include "plan.h"

std::size_t frame_size(ChannelCount channel_count) {
  return kBytesPerSample * channel_count;
}

std::size_t frames_per_block(ChannelCount channel_count) {
  const std::size_t bytes = frame_size(channel_count);
  if (bytes == 0 || bytes >= kCopyBlockTargetBytes) return 1;
  return kCopyBlockTargetBytes / bytes;
}

FrameCount whole_frames_in(std::uint64_t data_bytes, std::size_t frame_bytes) {
  FrameCount count;
  count.frames = frame_bytes > 0 ? data_bytes / frame_bytes : 0;
  count.dropped_bytes = data_bytes - count.frames * frame_bytes;
  return count;
}

CopyBlocks allocate_copy_blocks(const ConversionPlan& plan) {
  CopyBlocks blocks;
  blocks.input_frames = frames_per_block(plan.channel_count);
  // With no channels a frame is empty; the block is never read into.
  blocks.input.resize(blocks.input_frames * plan.frame_bytes);
  return blocks;
}

CopyResult copy_frames(ForwardReader* input, const ConversionPlan& plan,
                       CopyBlocks* blocks, const std::vector<FrameSink*>& sinks) {
  CopyResult result;
  const std::size_t frame_bytes = plan.frame_bytes;
  if (frame_bytes == 0) return result;
  const std::size_t block_bytes = frame_bytes * blocks->input_frames;
  unsigned char* block = blocks->input.data();
  for (;;) {
    // A read delivers less than asked only at the end of the input or on an
    // error, so only the last block can end inside a frame.
    const std::size_t bytes = read_up_to(input, block, block_bytes);
    const std::size_t frames = bytes / frame_bytes;
    if (frames > 0) {
      // Each sink sees the block while it is still in the cache from the read.
      for (FrameSink* sink : sinks) {
        if (!sink->take(block, frames)) {
          result.end = CopyEnd::kSinkFailed;
          return result;
        }
      }
      result.frames += frames;
    }
    if (bytes < block_bytes) {
      result.end = read_failed(*input) ? CopyEnd::kReadFailed : CopyEnd::kEndOfInput;
      result.dropped_bytes = bytes - frames * frame_bytes;
      return result;
    }
  }
}
