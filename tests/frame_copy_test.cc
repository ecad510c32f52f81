#include "ddf/frame_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ddf_builder.h"
#include "plan.h"
#include "platform.h"
#include "test_files.h"

namespace {

// Keeps every frame it is given, or fails at once when `fails` is set.
class CollectingSink final : public FrameSink {
 public:
  explicit CollectingSink(std::size_t frame_bytes, bool fails = false)
      : frame_bytes_(frame_bytes), fails_(fails) {}
  bool take(const unsigned char* frames, std::size_t count) override {
    bytes.insert(bytes.end(), frames, frames + count * frame_bytes_);
    return !fails_;
  }
  Bytes bytes;

 private:
  std::size_t frame_bytes_;
  bool fails_;
};

ConversionPlan plan_for(ChannelCount channel_count) {
  DdfHeader header;
  header.verdict = HeaderVerdict::kAccepted;
  header.channel_count = channel_count;
  header.sample_interval = 0.001;
  return *plan_conversion(header, std::nullopt, nullptr, Selection{}).plan;
}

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
    EXPECT_EQ(first.bytes.size(), c.expected_bytes) << c.name;
    EXPECT_TRUE(first.bytes ==
                Bytes(data.begin(), data.begin() + static_cast<long>(c.expected_bytes)))
        << c.name;
    EXPECT_TRUE(second.bytes == first.bytes) << c.name;
    std::fclose(input);
  }
}

TEST(FrameCopy, BlockHoldsWholeFramesOfAboutOneMebibyte) {
  const ChannelCount channel_counts[] = {1, 2, 3, 7, 40000, 65535};
  for (const ChannelCount channels : channel_counts) {
    const std::size_t block_bytes = frames_per_block(channels) * frame_size(channels);
    EXPECT_GE(frames_per_block(channels), 1u) << channels;
    EXPECT_LE(block_bytes, std::max(kCopyBlockTargetBytes, frame_size(channels)))
        << channels;
    EXPECT_GT(block_bytes + frame_size(channels), kCopyBlockTargetBytes) << channels;
  }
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
  const CopyResult result = copy_frames(&reader, plan, &blocks, {&failing, &after});
  EXPECT_EQ(result.end, CopyEnd::kSinkFailed);
  EXPECT_EQ(result.frames, 0u);
  EXPECT_TRUE(after.bytes.empty());
  std::fclose(input);
}

TEST(FrameCopy, ReportsReadError) {
  // A stream opened for writing only fails every read with its error flag set.
  std::FILE* unreadable = std::fopen("frame_copy_write_only.tmp", "wb");
  ASSERT_NE(unreadable, nullptr);
  static ForwardReader reader;
  start_reading(&reader, unreadable);
  const ConversionPlan plan = plan_for(1);
  CopyBlocks blocks = allocate_copy_blocks(plan);
  CollectingSink sink(plan.output_frame_bytes);
  EXPECT_EQ(copy_frames(&reader, plan, &blocks, {&sink}).end, CopyEnd::kReadFailed);
  std::fclose(unreadable);
  std::remove("frame_copy_write_only.tmp");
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
  if (pipe->next == 0) std::raise(SIGINT);
  const std::size_t count =
      std::min({size, std::size_t{65536}, pipe->bytes.size() - pipe->next});
  std::copy_n(pipe->bytes.begin() + static_cast<long>(pipe->next), count, data);
  pipe->next += count;
  return static_cast<ssize_t>(count);
}

// Copies, from such a pipe, a range that starts `first_frame` frames in,
// and exits with 0 when the copy ended as interrupted.
[[noreturn]] void copy_interrupted_pipe(std::uint64_t first_frame) {
  catch_interruptions();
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
  std::_Exit(result.end == CopyEnd::kInterrupted ? 0 : 1);
}

// A signal ends a copy as interrupted wherever it stands, while frames are
// dropped before the range as while they are copied: never as the end of
// the input, which would be taken for a whole copy.
TEST(FrameCopyDeathTest, ASignalBetweenTwoReadsEndsTheCopyAsInterrupted) {
  EXPECT_EXIT(copy_interrupted_pipe(0), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(copy_interrupted_pipe(500000), ::testing::ExitedWithCode(0), "");
}

}  // namespace
