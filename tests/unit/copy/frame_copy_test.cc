/*
 * Runs copy_frames over streams of known bytes and compares what the sinks received with the bytes
 * expected. The tests follow one order: open a stream, bind a ForwardReader to it with
 * start_reading, make a plan, allocate blocks for that plan, then copy. Files and pipes are both
 * used as input, because a range that starts late can be reached by seeking in one but must be
 * read through in the other. The last tests raise a signal during a copy and so run it in a child
 * process.
 */
#include "copy/frame_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ddf_builder.h"
#include "default_signals.h"
#include "format/output_format.h"
#include "plan/plan.h"
#include "platform/platform.h"
#include "scratch_folder.h"
#include "test_files.h"

namespace {

// Keeps every frame it is given, or fails at once when `fails` is set.
class CollectingSink final : public FrameSink {
 public:
  explicit CollectingSink(std::size_t frame_bytes, bool fails = false)
      : frame_bytes_(frame_bytes), fails_(fails) {}
  // The count is in frames, so it is scaled to bytes here. A failing sink still keeps what it was
  // handed before it reports the failure.
  bool take(const unsigned char* frames, std::size_t count) override {
    bytes.insert(bytes.end(), frames, frames + count * frame_bytes_);
    return !fails_;
  }
  Bytes bytes;

 private:
  // Size of a frame as it is handed over, which the tests take from the plan's output_frame_bytes;
  // a channel selection can make it differ from the input's frame size.
  std::size_t frame_bytes_;
  bool fails_;
};

// Builds the plan for copying whole frames of this many channels, with no selection. Tests that
// need a range set first_frame and frame_limit on the result afterwards. The plan is dereferenced
// unchecked, so the header must be one that plan_output accepts.
ConversionPlan plan_for(ChannelCount channel_count) {
  DdfHeader header;
  header.verdict = HeaderVerdict::kAccepted;
  header.channel_count = channel_count;
  header.sample_interval = 0.001;
  return *plan_output(header, std::nullopt, nullptr, Selection{}).plan;
}

// Expected and dropped bytes add up to the data bytes, except without channels, where nothing is
// read. With 2 channels a frame has 4 bytes, so 43 bytes are 10 frames, 40 bytes, and a remainder
// of 3.
struct CopyCase {
  const char* name;
  ChannelCount channel_count;
  std::size_t data_bytes;
  std::size_t expected_bytes;
  std::size_t dropped_bytes;
};

TEST(FrameCopy, CopiesWholeFramesUnchangedAndDropsPartialLastFrame) {
  const std::size_t mib = std::size_t{1} << 20;
  const CopyCase cases[] = {
      {"frames and a remainder", 2, 43, 40, 3},
      {"odd last byte", 1, 15, 14, 1},
      {"single byte", 1, 1, 0, 1},
      {"empty data part", 3, 0, 0, 0},
      {"no channels: nothing read", 0, 100, 0, 0},
      {"less than one frame", 5, 9, 0, 9},
      {"several blocks and a partial one", 1, 3 * mib + 5, 3 * mib + 4, 1},
      {"blocks of an odd frame size", 3, 2 * mib + 17, (2 * mib + 17) / 6 * 6,
       (2 * mib + 17) % 6},
      {"frames of 80000 bytes, 13 to a block", 40000, std::size_t{80000} * 14 + 79999,
       std::size_t{80000} * 14, 79999},
      {"largest frame", 65535, std::size_t{131070} * 9 + 1, std::size_t{131070} * 9, 1},
  };
  for (const CopyCase& c : cases) {
    // A header before the data, so that the copy begins with what was read
    // ahead of it.
    const Bytes header = {'h', 'e', 'a', 'd'};
    const Bytes data = sample_bytes(c.data_bytes);
    Bytes file(header.size() + data.size());
    std::copy(header.begin(), header.end(), file.begin());
    std::copy(data.begin(), data.end(), file.begin() + static_cast<long>(header.size()));
    std::FILE* input = stream_of(file);
    // One reader serves all rounds of the loop, so start_reading must begin it anew for each
    // stream, with nothing left of the last one.
    static ForwardReader reader;
    start_reading(&reader, input);
    unsigned char read_header[4];
    ASSERT_EQ(read_up_to(&reader, read_header, sizeof read_header), header.size());
    const ConversionPlan plan = plan_for(c.channel_count);
    CopyBlocks blocks = allocate_copy_blocks(plan);
    CollectingSink first(plan.output_frame_bytes);
    CollectingSink second(plan.output_frame_bytes);
    const CopyResult result = copy_frames(&reader, plan, &blocks, {&first, &second});
    EXPECT_EQ(result.end, CopyEnd::kEndOfInput) << c.name;
    EXPECT_EQ(result.frames * frame_size(c.channel_count), c.expected_bytes) << c.name;
    EXPECT_EQ(result.dropped_bytes, c.dropped_bytes) << c.name;
    // Without channels a frame has no bytes to divide by.
    if (c.channel_count > 0) {
      EXPECT_EQ(result.data_part_frames, c.expected_bytes / frame_size(c.channel_count))
          << c.name;
    }
    EXPECT_EQ(first.bytes.size(), c.expected_bytes) << c.name;
    EXPECT_TRUE(first.bytes ==
                Bytes(data.begin(), data.begin() + static_cast<long>(c.expected_bytes)))
        << c.name;
    EXPECT_TRUE(second.bytes == first.bytes) << c.name;
    std::fclose(input);
  }
}

// A pipe of the C library's own, which no seek can pass over: what it
// holds is read, as from a recorder's pipe.
struct Pipe {
  Bytes bytes;
  // Index of the first byte not yet delivered. It does not pass the size of bytes, so the
  // subtraction in read_pipe cannot wrap.
  std::size_t next = 0;
};

// Hands out up to `size` bytes and advances. Once the pipe is drained the count is 0, which the C
// library takes as the end of the file.
ssize_t read_pipe(void* cookie, char* data, std::size_t size) {
  auto* pipe = static_cast<Pipe*>(cookie);
  const std::size_t count = std::min(size, pipe->bytes.size() - pipe->next);
  std::copy_n(pipe->bytes.begin() + static_cast<long>(pipe->next), count, data);
  pipe->next += count;
  return static_cast<ssize_t>(count);
}

struct RangeCase {
  const char* name;
  std::uint64_t first_frame;
  // Empty for a range that runs to the end of the input.
  std::optional<std::uint64_t> frame_limit;
  CopyEnd end;
  std::uint64_t frames;
  std::uint64_t dropped_bytes;     // with kEndOfInput
  std::uint64_t data_part_frames;  // with kEndOfInput
};

// 4 channels, 8 bytes a frame: 100 frames and 5 bytes of a partial one.
TEST(FrameCopy, CopiesTheRangeAndTellsWhereTheInputEnded) {
  constexpr std::uint64_t kTwoToThe61 = std::uint64_t{1} << 61;
  // From frame 90, a limit of 20 finds 10 frames left, so the copy meets the end of the input,
  // drops the 5 odd bytes and reports 100 frames, which count from the start of the data and
  // include those skipped. A limit of 10 stops at its own end without meeting those 5 bytes; the
  // zeros in such rows are not compared.
  const RangeCase cases[] = {
      {"a range that stops before the end", 10, 20, CopyEnd::kEndOfRange, 20, 0, 0},
      {"a range that stops at the last whole frame", 90, 10, CopyEnd::kEndOfRange, 10, 0,
       0},
      {"a range past the end", 90, 20, CopyEnd::kEndOfInput, 10, 5, 100},
      {"to the end", 30, std::nullopt, CopyEnd::kEndOfInput, 70, 5, 100},
      {"a start at the end", 100, std::nullopt, CopyEnd::kEndOfInput, 0, 5, 100},
      {"a start past the end", 150, 10, CopyEnd::kEndOfInput, 0, 5, 100},
      // 2^61 frames of 8 bytes are 2^64 bytes: past the end, not at byte 0.
      {"the start 2^61", kTwoToThe61, std::nullopt, CopyEnd::kEndOfInput, 0, 5, 100},
      {"the start 2^61 + 10", kTwoToThe61 + 10, std::nullopt, CopyEnd::kEndOfInput, 0, 5,
       100},
      {"the largest start", UINT64_MAX, 1, CopyEnd::kEndOfInput, 0, 5, 100},
  };
  const Bytes data = sample_bytes(8 * 100 + 5);
  for (const bool from_pipe : {false, true}) {
    for (const RangeCase& c : cases) {
      const std::string label = std::string(from_pipe ? "pipe: " : "file: ") + c.name;
      Pipe pipe{data};
      // With no seek function set, the stream cannot be positioned, so frames before the range
      // have to be read and dropped.
      cookie_io_functions_t functions{};
      functions.read = read_pipe;
      std::FILE* input =
          from_pipe ? fopencookie(&pipe, "rb", functions) : stream_of(data);
      ASSERT_NE(input, nullptr);
      static ForwardReader reader;
      start_reading(&reader, input);
      ConversionPlan plan = plan_for(4);
      plan.first_frame = c.first_frame;
      plan.frame_limit = c.frame_limit;
      CopyBlocks blocks = allocate_copy_blocks(plan);
      CollectingSink sink(plan.output_frame_bytes);
      const CopyResult result = copy_frames(&reader, plan, &blocks, {&sink});
      EXPECT_EQ(result.end, c.end) << label;
      EXPECT_EQ(result.frames, c.frames) << label;
      if (c.end == CopyEnd::kEndOfInput) {
        EXPECT_EQ(result.dropped_bytes, c.dropped_bytes) << label;
        EXPECT_EQ(result.data_part_frames, c.data_part_frames) << label;
      }
      // When no frames are expected, the start may lie past the data, or its product with 8 may
      // wrap, so the empty slice is taken at byte 0 to keep the iterators in range.
      const std::size_t first_byte =
          c.frames > 0 ? static_cast<std::size_t>(c.first_frame) * 8 : 0;
      EXPECT_TRUE(sink.bytes ==
                  Bytes(data.begin() + static_cast<long>(first_byte),
                        data.begin() + static_cast<long>(first_byte + c.frames * 8)))
          << label;
      std::fclose(input);
    }
  }
}

// Each selected word comes from its own channel, whether its neighbours in
// the list are neighbours in the frame (one stretch) or not (one each).
TEST(FrameCopy, GathersTheSelectedWordsOfEachFrameInTheirOrder) {
  // {0, 1, 3} is a stretch of two words and one of a single word; {2, 1, 0} has neighbours in
  // falling order, and {1, 1} takes the same word twice.
  const std::vector<ChannelCount> lists[] = {
      {0, 2},    {1, 3}, {0, 2, 3},    {0, 1, 3}, {3, 0},
      {2, 1, 0}, {1, 1}, {0, 1, 2, 4}, {4, 0, 1}, {0, 4},
  };
  constexpr ChannelCount kChannels = 5;
  constexpr std::size_t kFrames = 300000;  // several blocks
  const Bytes data = sample_bytes(kFrames * 2 * kChannels);
  for (const std::vector<ChannelCount>& channels : lists) {
    std::string label;
    for (const ChannelCount channel : channels) label += std::to_string(channel) + " ";
    std::FILE* input = stream_of(data);
    static ForwardReader reader;
    start_reading(&reader, input);
    DdfHeader header;
    header.verdict = HeaderVerdict::kAccepted;
    header.channel_count = kChannels;
    header.sample_interval = 0.001;
    Selection selection;
    // A selection counts channels from 1, a plan from 0, so channel 0 goes in as the pair 1, 1.
    for (const ChannelCount channel : channels)
      selection.channels.push_back({channel + 1u, channel + 1u});
    const ConversionPlan plan =
        *plan_output(header, std::nullopt, nullptr, selection).plan;
    // The expected bytes below are built from this list, so the plan must hold the same channels
    // in the same order.
    ASSERT_EQ(plan.channels, channels) << label;
    CopyBlocks blocks = allocate_copy_blocks(plan);
    CollectingSink sink(plan.output_frame_bytes);
    const CopyResult result = copy_frames(&reader, plan, &blocks, {&sink});
    EXPECT_EQ(result.frames, kFrames) << label;
    Bytes expected;
    for (std::size_t frame = 0; frame < kFrames; ++frame) {
      for (const ChannelCount channel : channels) {
        // Words have two bytes: channel 3 of frame 2 starts at (2 * 5 + 3) * 2 = 26.
        const std::size_t at = (frame * kChannels + channel) * 2;
        expected.insert(expected.end(), {data[at], data[at + 1]});
      }
    }
    EXPECT_TRUE(sink.bytes == expected) << label;
    std::fclose(input);
  }
}

TEST(FrameCopy, BlockHoldsWholeFramesOfAboutOneMebibyte) {
  const ChannelCount channel_counts[] = {1, 2, 3, 7, 40000, 65535};
  for (const ChannelCount channels : channel_counts) {
    // A block is as full as whole frames allow. At a target of 1048576 bytes, frames of 80000
    // bytes fit 13 times, 1040000 bytes, and a 14th would pass the target. The maximum below
    // leaves room for a frame larger than the target, which would still need a block of one.
    const std::size_t block_bytes = frames_per_block(channels) * frame_size(channels);
    EXPECT_GE(frames_per_block(channels), 1u) << channels;
    EXPECT_LE(block_bytes, std::max(kCopyBlockTargetBytes, frame_size(channels)))
        << channels;
    EXPECT_GT(block_bytes + frame_size(channels), kCopyBlockTargetBytes) << channels;
  }
  // No channels means no frame size to divide the target by, yet the block still counts one frame.
  EXPECT_EQ(frames_per_block(0), 1u);
}

TEST(FrameCopy, StopsAtTheFirstSinkThatFails) {
  std::FILE* input = stream_of(sample_bytes(4096));
  static ForwardReader reader;
  start_reading(&reader, input);
  const ConversionPlan plan = plan_for(2);
  CopyBlocks blocks = allocate_copy_blocks(plan);
  CollectingSink failing(plan.output_frame_bytes, true);
  CollectingSink after(plan.output_frame_bytes);
  // Sinks are served in the order of this list. The first receives the block and refuses it, so
  // the block does not count in the frames and the second sink sees nothing.
  const CopyResult result = copy_frames(&reader, plan, &blocks, {&failing, &after});
  EXPECT_EQ(result.end, CopyEnd::kSinkFailed);
  EXPECT_EQ(result.frames, 0u);
  EXPECT_TRUE(after.bytes.empty());
  std::fclose(input);
}

TEST(FrameCopy, ReportsReadError) {
  // A stream opened for writing only fails every read with its error flag set.
  const ScratchFolder scratch;
  std::FILE* unreadable = std::fopen(scratch.path("write_only").c_str(), "wb");
  ASSERT_NE(unreadable, nullptr);
  static ForwardReader reader;
  start_reading(&reader, unreadable);
  const ConversionPlan plan = plan_for(1);
  CopyBlocks blocks = allocate_copy_blocks(plan);
  CollectingSink sink(plan.output_frame_bytes);
  // A failed read and the end of a file both deliver no bytes. Taking one for the other would pass
  // a broken input off as a complete copy.
  EXPECT_EQ(copy_frames(&reader, plan, &blocks, {&sink}).end, CopyEnd::kReadFailed);
  std::fclose(unreadable);
}

}  // namespace

namespace {

// A pipe of the C library's own that delivers `bytes` 64 KiB at a time and
// raises SIGINT as it delivers the first piece, as a user's Ctrl+C arrives
// between two reads.
struct InterruptedPipe {
  Bytes bytes;
  std::size_t next = 0;
};

ssize_t read_and_interrupt(void* cookie, char* data, std::size_t size) {
  auto* pipe = static_cast<InterruptedPipe*>(cookie);
  // True on the first call alone, since that call moves `next` on. raise returns after the handler
  // has run, so the interruption is already noted when the first bytes arrive.
  if (pipe->next == 0) std::raise(SIGINT);
  // Small pieces leave many reads to come after the signal, so a copy that missed it would run on
  // to the end of the input.
  const std::size_t count =
      std::min({size, std::size_t{65536}, pipe->bytes.size() - pipe->next});
  std::copy_n(pipe->bytes.begin() + static_cast<long>(pipe->next), count, data);
  pipe->next += count;
  return static_cast<ssize_t>(count);
}

// Copies, from such a pipe, a range that starts `first_frame` frames in,
// and exits with 0 when the copy ended as interrupted.
[[noreturn]] void copy_interrupted_pipe(std::uint64_t first_frame) {
  // Both calls must come before the first read: with SIGINT at its default action, the raise would
  // kill the process and it could not exit with 0.
  use_default_signal_actions();
  catch_interruptions();
  // 4 MiB are 1048576 frames of 4 bytes, so both starts used below lie within the data.
  InterruptedPipe pipe{sample_bytes(std::size_t{4} << 20)};
  cookie_io_functions_t functions{};
  functions.read = read_and_interrupt;
  std::FILE* input = fopencookie(&pipe, "rb", functions);
  static ForwardReader reader;
  start_reading(&reader, input);
  ConversionPlan plan = plan_for(2);
  plan.first_frame = first_frame;
  CopyBlocks blocks = allocate_copy_blocks(plan);
  CollectingSink sink(plan.output_frame_bytes);
  const CopyResult result = copy_frames(&reader, plan, &blocks, {&sink});
  // Ends the child process at once, without running destructors or exit handlers; the status is
  // the sole result that the parent sees.
  std::_Exit(result.end == CopyEnd::kInterrupted ? 0 : 1);
}

// A signal ends a copy as interrupted wherever it stands, while frames are
// dropped before the range as while they are copied: never as the end of
// the input, which would be taken for a whole copy.
TEST(FrameCopyDeathTest, ASignalBetweenTwoReadsEndsTheCopyAsInterrupted) {
  // EXPECT_EXIT runs the call in a child process, so neither the signal nor the handlers reach the
  // other tests. This copy starts at the first frame and is interrupted while it copies.
  EXPECT_EXIT(copy_interrupted_pipe(0), ::testing::ExitedWithCode(0), "");
  // Frame 500000 starts at byte 2000000, far past the first piece of 65536 bytes, so the signal
  // arrives while frames are still being dropped.
  EXPECT_EXIT(copy_interrupted_pipe(500000), ::testing::ExitedWithCode(0), "");
}

}  // namespace
