#include "copy/frame_copy.h"

#include <cstring>
#include <limits>

#include "copy/system_copy.h"
#include "plan/plan.h"
#include "platform/platform.h"

std::size_t frames_per_block(ChannelCount channel_count) {
  // A frame is at most 131070 bytes, so a block always holds several.
  const std::size_t bytes = frame_size(channel_count);
  return bytes == 0 ? 1 : kCopyBlockTargetBytes / bytes;
}

namespace {

std::vector<ChannelRun> channel_runs(const std::vector<ChannelCount>& channels) {
  std::vector<ChannelRun> runs;
  for (const ChannelCount channel : channels) {
    if (!runs.empty() && runs.back().first_word + runs.back().words == channel)
      ++runs.back().words;
    else
      runs.push_back({channel, 1});
  }
  return runs;
}

}  // namespace

FrameBlock frame_block(ChannelCount channel_count) {
  FrameBlock block;
  block.frames = frames_per_block(channel_count);
  block.size = block.frames * frame_size(channel_count);
  // With no channels a frame is empty; the block is never read into.
  block.bytes.reset(new unsigned char[block.size > 0 ? block.size : 1]);
  return block;
}

CopyBlocks allocate_copy_blocks(const ConversionPlan& plan) {
  CopyBlocks blocks;
  blocks.runs = channel_runs(plan.channels);
  blocks.input = frame_block(plan.channel_count);
  if (!plan.channels.empty()) blocks.gathered = frame_block(plan.output_channels);
  return blocks;
}

namespace {

// The selected words of `count` frames of `frame_bytes`, frame after frame.
void gather_words(const unsigned char* frames, std::size_t count, std::size_t frame_bytes,
                  const std::vector<ChannelRun>& runs, unsigned char* gathered) {
  for (std::size_t frame = 0; frame < count; ++frame, frames += frame_bytes) {
    for (const ChannelRun& run : runs) {
      const unsigned char* word = frames + kBytesPerSample * run.first_word;
      if (run.words == 1) {
        gathered[0] = word[0];
        gathered[1] = word[1];
      } else {
        std::memcpy(gathered, word, kBytesPerSample * run.words);
      }
      gathered += kBytesPerSample * run.words;
    }
  }
}

// Hands `count` frames of the output to every sink; false when one failed.
bool hand_over(const std::vector<FrameSink*>& sinks, const unsigned char* frames,
               std::size_t count) {
  for (FrameSink* sink : sinks)
    if (!sink->take(frames, count)) return false;
  return true;
}

}  // namespace

// A stretch at a time, where channels are selected.
bool hand_over_frames(const ConversionPlan& plan, CopyBlocks* blocks,
                      const unsigned char* frames, std::size_t count,
                      const std::vector<FrameSink*>& sinks) {
  const std::vector<ChannelRun>& runs = blocks->runs;
  if (runs.empty()) return hand_over(sinks, frames, count);
  while (count > 0) {
    const std::size_t stretch =
        count < blocks->gathered.frames ? count : blocks->gathered.frames;
    gather_words(frames, stretch, plan.frame_bytes, runs, blocks->gathered.data());
    if (!hand_over(sinks, blocks->gathered.data(), stretch)) return false;
    frames += stretch * plan.frame_bytes;
    count -= stretch;
  }
  return true;
}

namespace {

// Why a read delivered less than it was asked: a signal that asked the run
// to stop ends the input's reading (see read_up_to), and is not to be taken
// for its end.
CopyEnd short_read_end(const ForwardReader& input) {
  if (interruption_signal() != 0) return CopyEnd::kInterrupted;
  return read_failed(input) ? CopyEnd::kReadFailed : CopyEnd::kEndOfInput;
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The sink that the system may copy the frames into, when the plain copy
// needs nothing else: no channel selected, and every other sink only counts
// the frames. Null otherwise.
FrameSink* system_copy_target(const ConversionPlan& plan,
                              const std::vector<FrameSink*>& sinks) {
  if (!plan.channels.empty()) return nullptr;
  FrameSink* target = nullptr;
  for (FrameSink* sink : sinks) {
    if (target == nullptr && sink->copy_target() != nullptr)
      target = sink;
    else if (!sink->counts_only())
      return nullptr;
  }
  return target;
}

}  // namespace

CopyResult copy_frames(ForwardReader* input, const ConversionPlan& plan,
                       CopyBlocks* blocks, const std::vector<FrameSink*>& sinks) {
  CopyResult result;
  const std::size_t frame_bytes = plan.frame_bytes;
  if (frame_bytes == 0) return result;

  // The frames before the range are sought past in a regular file, read and
  // dropped from a pipe.
  const std::uint64_t skip = saturating_product(plan.first_frame, frame_bytes);
  const std::uint64_t skipped = skip_forward(input, skip);
  if (skipped < skip) {
    result.end = short_read_end(*input);
    result.dropped_bytes = skipped % frame_bytes;
    result.data_part_frames = skipped / frame_bytes;
    return result;
  }

  // The plain copy of regular files, where the system copies faster.
  FrameSink* target = system_copy_target(plan, sinks);
  const CopyWay way = choose_copy_way(
      target != nullptr, file_facts(input->stream),
      target != nullptr ? file_facts(target->copy_target()) : FileFacts{});
  if (way != CopyWay::kReadWrite &&
      copy_frames_in_system(way, input, plan, target, sinks, &result)) {
    if (result.end == CopyEnd::kEndOfInput)
      result.data_part_frames = plan.first_frame + result.frames;
    return result;
  }

  unsigned char* block = blocks->input.data();
  for (;;) {
    std::size_t block_frames = blocks->input.frames;
    if (plan.frame_limit) {
      const std::uint64_t left = *plan.frame_limit - result.frames;
      if (left == 0) {
        result.end = CopyEnd::kEndOfRange;
        return result;
      }
      if (left < block_frames) block_frames = static_cast<std::size_t>(left);
    }
    // A read delivers less than asked only at the end of the input, on an
    // error or at a signal, so only the last block can end inside a frame.
    // Once a signal has come, it delivers what was read ahead and no more:
    // those frames are in hand, and from a pipe could not be read again.
    const std::size_t block_bytes = block_frames * frame_bytes;
    const std::size_t bytes = read_up_to(input, block, block_bytes);
    const std::size_t frames = bytes / frame_bytes;
    // Each sink sees the block while it is still in the cache from the read.
    if (frames > 0 && !hand_over_frames(plan, blocks, block, frames, sinks)) {
      result.end = CopyEnd::kSinkFailed;
      return result;
    }
    result.frames += frames;
    if (bytes < block_bytes) {
      result.end = short_read_end(*input);
      result.dropped_bytes = bytes - frames * frame_bytes;
      result.dropped_at = block + frames * frame_bytes;
      result.data_part_frames = plan.first_frame + result.frames;
      return result;
    }
  }
}
