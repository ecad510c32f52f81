#include "ddf/frame_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ddf_builder.h"
#include "test_files.h"

namespace {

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
      {"frame larger than a block", 40000, std::size_t{80000} * 14 + 79999,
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
    std::FILE* output = scratch_stream();
    const std::size_t block_frames = frames_per_block(c.channel_count);
    std::vector<unsigned char> block(block_frames * frame_size(c.channel_count));
    CopyCount count;
    EXPECT_TRUE(copy_frames(&reader, output, frame_size(c.channel_count), block.data(),
                            block_frames, &count))
        << c.name;
    EXPECT_EQ(count.frames * frame_size(c.channel_count), c.expected_bytes) << c.name;
    EXPECT_EQ(count.dropped_bytes, c.dropped_bytes) << c.name;
    const Bytes copied = contents_of(output);
    EXPECT_EQ(copied.size(), c.expected_bytes) << c.name;
    EXPECT_TRUE(copied ==
                Bytes(data.begin(), data.begin() + static_cast<long>(c.expected_bytes)))
        << c.name;
    std::fclose(input);
    std::fclose(output);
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

TEST(FrameCopy, ReportsFailedWrite) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  // Unbuffered, so the failure shows at the write and not only at the close.
  std::setvbuf(full, nullptr, _IONBF, 0);
  std::FILE* input = stream_of(sample_bytes(4096));
  static ForwardReader reader;
  start_reading(&reader, input);
  std::vector<unsigned char> block(frames_per_block(2) * frame_size(2));
  CopyCount count;
  EXPECT_FALSE(copy_frames(&reader, full, frame_size(2), block.data(),
                           frames_per_block(2), &count));
  std::fclose(input);
  std::fclose(full);
}

TEST(FrameCopy, ReportsReadError) {
  // A stream opened for writing only fails every read with its error flag set.
  std::FILE* unreadable = std::fopen("frame_copy_write_only.tmp", "wb");
  ASSERT_NE(unreadable, nullptr);
  std::FILE* output = scratch_stream();
  std::vector<unsigned char> block(frames_per_block(1) * frame_size(1));
  CopyCount count;
  static ForwardReader reader;
  start_reading(&reader, unreadable);
  EXPECT_FALSE(copy_frames(&reader, output, frame_size(1), block.data(),
                           frames_per_block(1), &count));
  std::fclose(unreadable);
  std::fclose(output);
  std::remove("frame_copy_write_only.tmp");
}

}  // namespace
