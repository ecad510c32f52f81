// The copy of the sample data: whole frames of 16-bit words, every byte as it
// stands in the input, read in blocks and handed to the sinks.
#ifndef RAWPEEL_COPY_FRAME_COPY_H_
#define RAWPEEL_COPY_FRAME_COPY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "copy/frame_sink.h"
#include "ddf/data_part.h"
#include "ddf/forward_reader.h"
#include "ddf/header.h"

struct ConversionPlan;

constexpr std::size_t kCopyBlockTargetBytes = std::size_t{1} << 20;

// Whole frames in one copy block: as many as fit in about 1 MiB, at least one.
std::size_t frames_per_block(ChannelCount channel_count);

// Room for `frames` whole frames of `frame_bytes`. It is not filled when it
// is allocated: every byte is written before it is read, and pages that a
// short recording never reaches cost nothing.
struct FrameBlock {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t frames = 0;
  std::size_t size = 0;  // in bytes
  unsigned char* data() const { return bytes.get(); }
};

// Room for a copy block of whole frames of `channel_count` words.
FrameBlock frame_block(ChannelCount channel_count);

// Neighbouring channels of the recording in their own order, copied as one
// stretch of words.
struct ChannelRun {
  std::size_t first_word;
  std::size_t words;
};

// The memory a copy works in, allocated before any file is created, so that
// a failure to allocate it changes no file.
struct CopyBlocks {
  // The selected channels as stretches of neighbours, in the output's
  // order; empty when every channel is written in its own order.
  std::vector<ChannelRun> runs;
  FrameBlock input;  // whole frames of the recording
  // The selected words of a stretch of those frames, when the plan selects
  // channels: whole frames of the output.
  FrameBlock gathered;
};
CopyBlocks allocate_copy_blocks(const ConversionPlan& plan);

enum class CopyEnd {
  kEndOfInput,  // a read delivered less than asked: the data part has ended
  kEndOfRange,  // the planned frames were copied; the input may go on
  kReadFailed,
  kSinkFailed,
  kInterrupted  // a signal asked the run to stop
};

struct CopyResult {
  CopyEnd end = CopyEnd::kEndOfInput;
  std::uint64_t frames = 0;  // taken by every sink
  // With kEndOfInput, the bytes of the data part after its last whole frame
  // (a partial frame, an odd byte), which were dropped.
  std::uint64_t dropped_bytes = 0;
  // And where those bytes lie, in the copy's blocks, until the next copy.
  const unsigned char* dropped_at = nullptr;
  // With kEndOfInput, the whole frames of the data part, as far as the input
  // went: where a range that runs past them was cut short.
  std::uint64_t data_part_frames = 0;
};

// Hands `count` whole frames of the recording at `frames` to each of
// `sinks` in turn: as they are, or, where `plan` selects channels, their
// selected words, gathered in `blocks`. False when a sink failed.
bool hand_over_frames(const ConversionPlan& plan, CopyBlocks* blocks,
                      const unsigned char* frames, std::size_t count,
                      const std::vector<FrameSink*>& sinks);

// Copies the frames that `plan` selects from `input`, standing at the first
// frame of the data part: passes over those before the range, then reads
// the range block by block, takes the selected words of each frame, and
// hands the frames to each of `sinks` in turn, until the range or the input
// ends, a read or a sink fails, or a signal asks the run to stop: the frames
// already read then go to the sinks, and no more is read. With frames of no
// bytes nothing is read. Where the plain copy needs only the output file's
// bytes and the count of the frames, and the system copies faster between
// the two files, it copies them (see system_copy.h). It works in `blocks`,
// made for `plan` by allocate_copy_blocks, and allocates nothing.
CopyResult copy_frames(ForwardReader* input, const ConversionPlan& plan,
                       CopyBlocks* blocks, const std::vector<FrameSink*>& sinks);

#endif  // RAWPEEL_COPY_FRAME_COPY_H_
