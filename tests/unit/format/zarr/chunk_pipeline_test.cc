#include "format/zarr/chunk_pipeline.h"

#include <blosc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "blosc_words.h"
#include "ddf_builder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A chunk as the writer received it.
struct WrittenChunk {
  std::uint64_t row;
  std::uint32_t column;
  Bytes packed;
};

// The chunk that the store should hold at `row` and `column` for `frames`
// frames of `channels` words: its words, and 0 past the last frame and
// channel, frame by frame (C order) or channel by channel (F order).
Bytes expected_chunk(const Bytes& frames, std::uint32_t channels,
                     const ZarrSettings& settings, std::uint64_t row,
                     std::uint32_t column) {
  const std::size_t frame_count = frames.size() / (2 * std::size_t{channels});
  const std::size_t words = settings.chunk_frames * settings.chunk_channels;
  Bytes chunk(2 * words);
  for (std::uint64_t f = 0; f < settings.chunk_frames; ++f) {
    const std::uint64_t frame = row * settings.chunk_frames + f;
    for (std::uint32_t c = 0; c < settings.chunk_channels; ++c) {
      const std::uint32_t channel = column * settings.chunk_channels + c;
      const std::size_t at = settings.order == ChunkOrder::kFrameMajor
                                 ? f * settings.chunk_channels + c
                                 : c * settings.chunk_frames + f;
      for (std::size_t byte = 0; byte < 2; ++byte)
        chunk[2 * at + byte] = frame < frame_count && channel < channels
                                   ? frames[(frame * channels + channel) * 2 + byte]
                                   : 0;
    }
  }
  return chunk;
}

// Blosc's name of the codec of a compressed chunk, for each of the store's.
const char* complib_of(const char* compressor) {
  const std::string name = compressor;
  if (name == "zstd") return "Zstd";
  if (name == "lz4") return "LZ4";
  return "BloscLZ";
}

struct PipelineCase {
  std::uint32_t channels;
  ZarrOptions options;
  std::size_t frames;
  unsigned threads;
  std::size_t block_frames;  // handed over at a time
  // The frames the recording is known to hold, if it is.
  std::optional<std::uint64_t> most_frames = std::nullopt;
};

ZarrOptions chunk_of(std::uint64_t frames, std::uint32_t channels) {
  ZarrOptions options;
  options.chunk_frames = frames;
  options.chunk_channels = channels;
  return options;
}

// Every chunk reaches the writer once, in order of rows then columns,
// compressed as configured, holding the frames' words where they belong.
TEST(ChunkPipeline, WritesEveryChunkInOrderWithTheWordsInPlace) {
  const PipelineCase cases[] = {
      // Frames in whole chunks, and a last row of a few frames.
      {4, chunk_of(100, 0), 1000, 2, 64},
      {4, chunk_of(100, 0), 1037, 3, 1000},
      // Cut over channels, the last column narrower than the others.
      {10, chunk_of(64, 4), 500, 2, 7},
      {10, chunk_of(64, 4), 64, 1, 64},
      // One frame a chunk; more threads than chunks.
      {3, chunk_of(1, 0), 5, 8, 2},
      // Nothing taken: nothing written.
      {4, chunk_of(100, 0), 0, 2, 10},
      // Frames at odd places in the row: channel by channel, words in
      // blocks of 8 by 8 and those past them.
      {19, chunk_of(50, 0), 333, 2, 13},
      {17, chunk_of(40, 5), 203, 3, 9},
      // A recording known to be shorter than a chunk, and one that fills
      // its chunks.
      {9, chunk_of(100, 0), 37, 2, 5, 37},
      {9, chunk_of(100, 4), 37, 2, 5, 37},
      {6, chunk_of(20, 0), 60, 2, 7, 60},
      // Cut over channels with runs of whole pages, which lie a cache line
      // apart in the row; its last row short.
      {5, chunk_of(2048, 2), 5000, 2, 700},
  };
  const char* const compressors[] = {"zstd", "lz4", "blosclz"};
  std::size_t round = 0;
  for (const PipelineCase& c : cases)
    for (const ChunkOrder order : {ChunkOrder::kFrameMajor, ChunkOrder::kChannelMajor}) {
      ZarrOptions options = c.options;
      options.chunk_order = order;
      options.compressor = compressors[round++ % 3];
      SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.frames) +
                   " frames, " + options.compressor +
                   (order == ChunkOrder::kFrameMajor ? ", C order" : ", F order"));
      ZarrSettings settings = zarr_settings(c.channels, options);
      settings.compression_level = 3;
      std::mutex written_mutex;
      std::vector<WrittenChunk> written;
      ChunkPipeline pipeline(
          settings, c.channels, c.threads,
          [&](std::uint64_t row, std::uint32_t column, const unsigned char* bytes,
              std::size_t size) {
            const std::lock_guard<std::mutex> lock(written_mutex);
            written.push_back({row, column, Bytes(bytes, bytes + size)});
            return true;
          },
          c.most_frames);
      const Bytes frames = sample_bytes(c.frames * 2 * c.channels);
      for (std::size_t done = 0; done < c.frames; done += c.block_frames) {
        const std::size_t count = std::min(c.block_frames, c.frames - done);
        ASSERT_TRUE(pipeline.take(frames.data() + done * 2 * c.channels, count));
      }
      const PipelineEnd end = pipeline.finish();
      EXPECT_FALSE(end.failed);
      EXPECT_EQ(end.frames_stored, c.frames);

      const std::uint64_t rows =
          (c.frames + settings.chunk_frames - 1) / settings.chunk_frames;
      const std::uint32_t columns = chunk_columns(settings, c.channels);
      ASSERT_EQ(written.size(), rows * columns);
      for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].row, i / columns);
        EXPECT_EQ(written[i].column, i % columns);
        int shuffle = 0;
        std::size_t type_size = 0;
        blosc_cbuffer_metainfo(written[i].packed.data(), &type_size, &shuffle);
        EXPECT_EQ(type_size, 2u);
        EXPECT_NE(shuffle & BLOSC_DOBITSHUFFLE, 0);
        EXPECT_STREQ(blosc_cbuffer_complib(written[i].packed.data()),
                     complib_of(settings.compressor));
        EXPECT_TRUE(decompressed(written[i].packed) ==
                    expected_chunk(frames, c.channels, settings, written[i].row,
                                   written[i].column))
            << "chunk " << written[i].row << "." << written[i].column;
      }
    }
}

// A failed write ends the writing: the frames stored are those of the rows
// written whole before it, and the reading thread learns of the failure.
TEST(ChunkPipeline, AFailedWriteStopsAtTheRowItCut) {
  constexpr std::uint32_t kChannels = 6;
  ZarrSettings settings = zarr_settings(kChannels, chunk_of(50, 2));  // 3 columns
  std::vector<std::string> keys;
  ChunkPipeline pipeline(settings, kChannels, 2,
                         [&](std::uint64_t row, std::uint32_t column,
                             const unsigned char* /*bytes*/, std::size_t /*size*/) {
                           if (row == 3 && column == 1) return false;
                           keys.push_back(chunk_key(row, column));
                           return true;
                         });
  const Bytes frames = sample_bytes(std::size_t{1000} * 2 * kChannels);
  bool taken = true;
  for (std::size_t done = 0; done < 1000 && taken; done += 10)
    taken = pipeline.take(frames.data() + done * 2 * kChannels, 10);
  const PipelineEnd end = pipeline.finish();
  EXPECT_TRUE(end.failed);
  EXPECT_EQ(end.failed_row, 3u);
  EXPECT_EQ(end.frames_stored, 150u);
  // Rows 0 to 2, and the first column of row 3, then nothing more.
  ASSERT_EQ(keys.size(), 10u);
  EXPECT_EQ(keys.back(), "3.0");
  EXPECT_FALSE(pipeline.take(frames.data(), 1));
}

// A pipeline dropped with chunks in flight stops its threads and returns.
TEST(ChunkPipeline, DroppedWithChunksInFlightStopsItsThreads) {
  ZarrSettings settings = zarr_settings(2, chunk_of(10, 0));
  std::size_t written = 0;
  {
    ChunkPipeline pipeline(settings, 2, 3,
                           [&](std::uint64_t /*row*/, std::uint32_t /*column*/,
                               const unsigned char* /*bytes*/, std::size_t /*size*/) {
                             ++written;
                             return true;
                           });
    EXPECT_EQ(pipeline.chunk_count(), 1u + 3u + 2u);
    const Bytes frames = sample_bytes(std::size_t{55} * 4);
    ASSERT_TRUE(pipeline.take(frames.data(), 55));
  }
  EXPECT_LE(written, 5u);
}

// A chunk of many frames over few channels of a wide recording: a row of
// chunks holds only the frames that the recording has, and the pipeline's
// memory is a few of its chunks, not a row of chunks at their full size.
TEST(ChunkPipeline, ShortRecordingInLongNarrowChunksHoldsOnlyItsFrames) {
  constexpr std::uint32_t kChannels = 16384;
  const ZarrSettings settings = zarr_settings(kChannels, chunk_of(65536, 1));
  const PipelineMemory memory = pipeline_memory(settings, kChannels, 2, 10);
  EXPECT_EQ(memory.row_frames, 10u);
  EXPECT_EQ(memory.row_bytes, 10u * 2 * kChannels);
  EXPECT_LT(memory.total_bytes, std::uint64_t{4} << 20);
  // From a pipe the row is the chunk's frames.
  EXPECT_EQ(pipeline_memory(settings, kChannels, 2, std::nullopt).row_bytes,
            std::uint64_t{65536} * 2 * kChannels);

  std::mutex written_mutex;
  std::vector<WrittenChunk> written;
  ChunkPipeline pipeline(
      settings, kChannels, 2,
      [&](std::uint64_t row, std::uint32_t column, const unsigned char* bytes,
          std::size_t size) {
        const std::lock_guard<std::mutex> lock(written_mutex);
        written.push_back({row, column, Bytes(bytes, bytes + size)});
        return true;
      },
      10);
  const Bytes frames = sample_bytes(std::size_t{10} * 2 * kChannels);
  ASSERT_TRUE(pipeline.take(frames.data(), 10));
  const PipelineEnd end = pipeline.finish();
  EXPECT_FALSE(end.failed);
  EXPECT_EQ(end.frames_stored, 10u);
  ASSERT_EQ(written.size(), kChannels);
  for (const std::uint32_t column : {0u, 1u, 8191u, kChannels - 1}) {
    EXPECT_EQ(written[column].column, column);
    EXPECT_TRUE(decompressed(written[column].packed) ==
                expected_chunk(frames, kChannels, settings, 0, column))
        << column;
  }
}

struct BudgetCase {
  std::uint32_t channels;
  ZarrOptions options;
  unsigned threads;
  std::optional<std::uint64_t> most_frames;
};

// Whatever the order, the pipeline holds what docs/formats.md's budget says: in
// one column at most N + 3 chunks twice; cut over channels, 2 rows (and a
// cache line a channel) and
// (N + 2) chunks twice (each with Blosc's header). A recording shorter
// than a chunk, channel by channel in one column, is held in one row.
TEST(ChunkPipeline, MemoryStaysWithinTheBudgetInEitherOrder) {
  const BudgetCase cases[] = {
      {64, {}, 2, std::nullopt},
      {64, {}, 8, std::uint64_t{100}},
      {384, chunk_of(65536, 1), 2, std::uint64_t{1} << 20},
      {384, chunk_of(65536, 1), 2, std::uint64_t{10}},
      {4, chunk_of(8388608, 0), 2, std::uint64_t{5000}},
      {16384, chunk_of(65536, 1), 2, std::uint64_t{10}},
  };
  for (const BudgetCase& c : cases)
    for (const ChunkOrder order : {ChunkOrder::kFrameMajor, ChunkOrder::kChannelMajor}) {
      ZarrOptions options = c.options;
      options.chunk_order = order;
      const ZarrSettings settings = zarr_settings(c.channels, options);
      SCOPED_TRACE(std::to_string(c.channels) + " channels, " +
                   std::to_string(settings.chunk_frames) + "x" +
                   std::to_string(settings.chunk_channels) +
                   (order == ChunkOrder::kFrameMajor ? ", C order" : ", F order"));
      const PipelineMemory memory =
          pipeline_memory(settings, c.channels, c.threads, c.most_frames);
      const std::uint64_t chunk = chunk_bytes(settings);
      const std::uint64_t overhead = (c.threads + 3) * std::uint64_t{BLOSC_MAX_OVERHEAD};
      const bool cut = chunk_columns(settings, c.channels) > 1;
      // A row cut over channels, channel by channel, may keep a cache line
      // between two channels' runs.
      const std::uint64_t gaps =
          order == ChunkOrder::kChannelMajor ? std::uint64_t{64} * c.channels : 0;
      const std::uint64_t budget =
          cut ? 2 * (memory.row_bytes + gaps) + std::uint64_t{c.threads + 2} * 2 * chunk +
                    overhead
              : std::uint64_t{c.threads + 3} * 2 * chunk + overhead;
      EXPECT_LE(memory.total_bytes, budget);
      EXPECT_GE(memory.row_buffer_bytes, memory.row_bytes);
      if (order == ChunkOrder::kChannelMajor && !cut &&
          memory.row_frames < settings.chunk_frames) {
        EXPECT_EQ(memory.rows, 1u);
        // The row's runs lie a chunk's frames apart, the last one short.
        EXPECT_EQ(memory.row_buffer_bytes,
                  chunk - 2 * (settings.chunk_frames - memory.row_frames));
      }
    }
}

// Frames past those planned (a file that grew while it was read) have no
// room: the pipeline fails rather than write past its rows.
TEST(ChunkPipeline, MoreFramesThanPlannedFail) {
  const ZarrSettings settings = zarr_settings(2, chunk_of(100, 0));
  std::size_t written = 0;
  ChunkPipeline pipeline(
      settings, 2, 1,
      [&](std::uint64_t /*row*/, std::uint32_t /*column*/, const unsigned char* /*bytes*/,
          std::size_t /*size*/) {
        ++written;
        return true;
      },
      30);
  const Bytes frames = sample_bytes(std::size_t{40} * 4);
  EXPECT_TRUE(pipeline.take(frames.data(), 30));
  EXPECT_FALSE(pipeline.take(frames.data() + std::ptrdiff_t{30} * 4, 10));
  const PipelineEnd end = pipeline.finish();
  EXPECT_TRUE(end.failed);
  EXPECT_EQ(end.frames_stored, 0u);
  EXPECT_EQ(written, 0u);
}

}  // namespace
