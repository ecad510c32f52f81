#include "format/zarr/shard_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32c.h"
#include "common/little_endian.h"
#include "platform/platform.h"
#include "scratch_folder.h"
#include "test_files.h"

namespace {

// Chunks of 10 frames and 2 channels in shards of 2 by 2 of them, over 6
// channels: 3 columns of chunks, so a second shard across holds one.
ZarrSettings two_by_two() {
  ZarrOptions options;
  options.chunk_frames = 10;
  options.chunk_channels = 2;
  options.zarr_format = 3;
  options.shard_frames = 20;
  options.shard_channels = 4;
  return zarr_settings(6, options);
}

// The bytes the test hands over as the chunk at `row` and `column`: a few,
// unlike any other chunk's.
Bytes chunk_bytes_at(std::uint64_t row, std::uint32_t column) {
  return Bytes(3 + row + column, static_cast<unsigned char>(16 * row + column));
}

struct Entry {
  std::uint64_t offset;
  std::uint64_t size;
};

// The index at the end of a shard of `chunks` chunks, its checksum checked.
std::vector<Entry> index_of(const Bytes& shard, std::size_t chunks) {
  const std::size_t index_bytes = chunks * 16;
  EXPECT_GE(shard.size(), index_bytes + 4);
  const unsigned char* index = shard.data() + shard.size() - index_bytes - 4;
  EXPECT_EQ(decode_u32(index + index_bytes), crc32c(index, index_bytes));
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < chunks; ++i)
    entries.push_back({decode_u64(index + 16 * i), decode_u64(index + 16 * i + 8)});
  return entries;
}

class ShardFile : public ::testing::Test {
 protected:
  ShardFile() {
    std::filesystem::create_directories(scratch_.path("samples/c"));
    writer_.set_array_folder(scratch_.path("samples"));
  }

  void write_rows(std::uint64_t rows) {
    for (std::uint64_t row = 0; row < rows; ++row)
      for (std::uint32_t column = 0; column < 3; ++column) {
        const Bytes chunk = chunk_bytes_at(row, column);
        ASSERT_TRUE(writer_.write_chunk(row, column, chunk.data(), chunk.size()));
      }
  }

  // Checks that the shard at `shard_row` and `shard_column` holds, at the
  // places its index gives, each chunk of `rows` rows of chunks followed by
  // its checksum, and that every other entry is empty.
  void expect_shard(std::uint64_t shard_row, std::uint32_t shard_column,
                    std::uint64_t rows) const {
    const std::string name =
        "samples/c/" + std::to_string(shard_row) + "/" + std::to_string(shard_column);
    const Bytes shard = read_file(scratch_.path(name));
    const std::vector<Entry> entries = index_of(shard, 4);
    std::uint64_t data_end = 0;
    for (std::uint64_t r = 0; r < 2; ++r)
      for (std::uint32_t c = 0; c < 2; ++c) {
        const Entry entry = entries[r * 2 + c];
        const std::uint64_t row = shard_row * 2 + r;
        const std::uint32_t column = shard_column * 2 + c;
        if (row >= rows || column >= 3) {
          EXPECT_EQ(entry.offset, kNoChunk) << name << " " << r << " " << c;
          EXPECT_EQ(entry.size, kNoChunk) << name << " " << r << " " << c;
          continue;
        }
        const Bytes expected = chunk_bytes_at(row, column);
        ASSERT_EQ(entry.size, expected.size() + 4) << name;
        ASSERT_LE(entry.offset + entry.size, shard.size()) << name;
        const unsigned char* at = shard.data() + entry.offset;
        EXPECT_EQ(Bytes(at, at + expected.size()), expected) << name;
        EXPECT_EQ(decode_u32(at + expected.size()),
                  crc32c(expected.data(), expected.size()));
        data_end = std::max(data_end, entry.offset + entry.size);
      }
    // Nothing lies between the last chunk and the index.
    EXPECT_EQ(shard.size(), data_end + shard_index_bytes(two_by_two())) << name;
  }

  ScratchFolder scratch_;
  ShardWriter writer_{two_by_two(), 6};
};

TEST_F(ShardFile, LaysOutSettings) {
  const ZarrSettings settings = two_by_two();
  EXPECT_EQ(shard_rows(settings), 2U);
  EXPECT_EQ(shard_columns(settings), 2U);
  EXPECT_EQ(shards_across(settings, 6), 2U);
  EXPECT_EQ(shard_index_bytes(settings), 4U * 16 + 4);
}

// A shard is whole once its last chunk is written: the second row of shards
// is partial, ended by end().
TEST_F(ShardFile, WritesEachShardWithItsIndexAndEmptyEntriesAtTheEdges) {
  write_rows(3);
  expect_shard(0, 0, 3);
  expect_shard(0, 1, 3);
  EXPECT_EQ(writer_.end(UINT64_MAX), UINT64_MAX);
  expect_shard(1, 0, 3);
  expect_shard(1, 1, 3);
}

// After a failure in row 3, the chunks of that row already written are
// dropped from the open shards and cut from their files.
TEST_F(ShardFile, EndsAfterAFailureWithTheRowsKept) {
  write_rows(3);
  const Bytes chunk = chunk_bytes_at(3, 0);
  ASSERT_TRUE(writer_.write_chunk(3, 0, chunk.data(), chunk.size()));
  EXPECT_EQ(writer_.end(3), 3U);
  expect_shard(1, 0, 3);
  expect_shard(1, 1, 3);
}

TEST_F(ShardFile, RemovesEveryShardAndFolder) {
  write_rows(3);
  writer_.remove_all();
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.path("samples")));
}

}  // namespace
