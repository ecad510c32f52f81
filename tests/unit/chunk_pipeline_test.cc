#include "format/zarr/chunk_pipeline.h"

#include <blosc.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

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
// channel.
Bytes expected_chunk(const Bytes& frames, std::uint32_t channels,
                     const ZarrSettings& settings, std::uint64_t row,
                     std::uint32_t column) {
  const std::size_t frame_count = frames.size() / (2 * std::size_t{channels});
  Bytes chunk;
  for (std::uint64_t f = 0; f < settings.chunk_frames; ++f) {
    const std::uint64_t frame = row * settings.chunk_frames + f;
    for (std::uint32_t c = 0; c < settings.chunk_channels; ++c) {
      const std::uint32_t channel = column * settings.chunk_channels + c;
      for (std::size_t byte = 0; byte < 2; ++byte)
        chunk.push_back(frame < frame_count && channel < channels
                            ? frames[(frame * channels + channel) * 2 + byte]
                            : 0);
    }
  }
  return chunk;
}

Bytes decompressed(const Bytes& packed) {
  std::size_t size = 0;
  std::size_t compressed_size = 0;
  std::size_t block_size = 0;
  blosc_cbuffer_sizes(packed.data(), &size, &compressed_size, &block_size);
  EXPECT_EQ(compressed_size, packed.size());
  Bytes words(size);
  EXPECT_EQ(blosc_decompress_ctx(packed.data(), words.data(), words.size(), 1),
            static_cast<int>(size));
  return words;
}

struct PipelineCase {
  std::uint32_t channels;
  ZarrOptions options;
  std::size_t frames;
  unsigned threads;
  std::size_t block_frames;  // handed over at a time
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
  };
  for (const PipelineCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.frames) +
                 " frames");
    ZarrSettings settings = zarr_settings(c.channels, c.options);
    settings.compression_level = 3;
    std::mutex written_mutex;
    std::vector<WrittenChunk> written;
    ChunkPipeline pipeline(settings, c.channels, c.threads,
                           [&](std::uint64_t row, std::uint32_t column,
                               const unsigned char* bytes, std::size_t size) {
                             const std::lock_guard<std::mutex> lock(written_mutex);
                             written.push_back({row, column, Bytes(bytes, bytes + size)});
                             return true;
                           });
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
      EXPECT_STREQ(blosc_cbuffer_complib(written[i].packed.data()), "Zstd");
      EXPECT_TRUE(
          decompressed(written[i].packed) ==
          expected_chunk(frames, c.channels, settings, written[i].row, written[i].column))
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

}  // namespace
