#include "format/zarr/blosc_chunk.h"

#include <blosc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "blosc_words.h"
#include "ddf_builder.h"
#include "format/zarr/chunk_filter.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The chunk as zarr-python encodes it: padded with 0, filtered, and
// compressed whole.
Bytes compressed_whole(const ZarrSettings& settings, Bytes words) {
  words.resize(static_cast<std::size_t>(chunk_bytes(settings)), 0);
  apply_filter(settings.filter, words.data(), words.size());
  Bytes packed(words.size() + BLOSC_MAX_OVERHEAD);
  const int size = blosc_compress_ctx(settings.compression_level, settings.shuffle, 2,
                                      words.size(), words.data(), packed.data(),
                                      packed.size(), settings.compressor, 0, 1);
  EXPECT_GT(size, 0);
  packed.resize(static_cast<std::size_t>(std::max(size, 0)));
  return packed;
}

struct EdgeCase {
  std::uint64_t chunk_frames;
  std::uint32_t chunk_channels;
  int level;
  std::size_t used;  // bytes of words before the padding
  bool random;
  const char* compressor = "zstd";
  ChunkFilter filter = ChunkFilter::kNone;
};

// An edge chunk is compressed from the blocks that hold words, its padding
// from a chunk of zeros compressed once: the bytes are those of the whole
// chunk compressed, and nothing past the head is read, however large the
// chunk.
TEST(BloscChunk, EdgeChunkCompressesItsHeadOnlyToTheWholeChunksBytes) {
  const EdgeCase cases[] = {
      {65536, 1, 1, 20, false},  // 10 frames of a chunk of 65536
      {65536, 1, 1, 20, true},
      {65536, 1, 1, 32768 + 2, true},   // one word into the second block
      {65536, 1, 1, 131072 - 2, true},  // all but a word: the whole chunk
      {65536, 1, 5, 70000, false},
      {65536, 1, 9, 70000, true},
      {65536, 1, 0, 40, true},       // stored as it is
      {100000, 3, 1, 123456, true},  // a last block shorter than the others
      {100000, 3, 1, 6000, false},
      {1000, 4, 1, 800, true},         // one block: compressed whole
      {20, 2, 1, 8, false},            // too small for Blosc to compress
      {2097152, 16, 1, 999998, true},  // a chunk of 64 MiB
      // Every codec: their blocks are compressed apart too.
      {65536, 1, 1, 20, false, "lz4"},
      {65536, 1, 5, 70000, true, "lz4"},
      {100000, 3, 1, 123456, true, "lz4"},
      {65536, 1, 1, 20, false, "blosclz"},
      {65536, 1, 9, 70000, true, "blosclz"},
      {100000, 3, 1, 6000, false, "blosclz"},
      // The delta filter fills the word past the words: the head reaches
      // it, into the next block where the words end at one's end.
      {65536, 1, 1, 20, false, "zstd", ChunkFilter::kDelta},
      {65536, 1, 3, 32768, true, "zstd", ChunkFilter::kDelta},
      {65536, 1, 3, 32766, true, "lz4", ChunkFilter::kDelta},
      {65536, 1, 3, 131070, true, "zstd", ChunkFilter::kDelta},
      {100000, 3, 1, 123456, false, "blosclz", ChunkFilter::kDelta},
      {65536, 1, 0, 40, true, "zstd", ChunkFilter::kDelta},  // stored as it is
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.chunk_frames) + "x" + std::to_string(c.chunk_channels) +
                 " level " + std::to_string(c.level) + ", " + std::to_string(c.used) +
                 " bytes" + (c.random ? ", random" : "") + ", " + c.compressor + ", " +
                 filter_name(c.filter));
    ZarrOptions options;
    options.chunk_frames = c.chunk_frames;
    options.compressor = blosc_compressor_named(c.compressor);
    options.filter = c.filter;
    ZarrSettings settings = zarr_settings(c.chunk_channels, options);
    settings.compression_level = c.level;
    const ZeroChunk zero = compress_zero_chunk(settings);
    const Bytes words = c.random ? random_bytes(c.used, c.used) : sample_bytes(c.used);
    const std::size_t head = head_bytes(zero, c.used + 2);
    EXPECT_GE(head, c.used);
    // Where the chunk has blocks past the words, they are not compressed.
    if (2 * zero.block_bytes <= zero.chunk_bytes && 2 * c.used <= zero.chunk_bytes) {
      EXPECT_LT(head, zero.chunk_bytes);
    }
    // The buffer past the words holds what a chunk held before: it is set
    // to 0 up to the head, and never read past it.
    Bytes buffer(head + 4096, 0xA5);
    std::copy(words.begin(), words.end(), buffer.begin());
    Bytes packed(zero.chunk_bytes + BLOSC_MAX_OVERHEAD);
    const std::size_t size =
        compress_chunk(settings, zero, buffer.data(), c.used, packed.data());
    ASSERT_GT(size, 0u);
    packed.resize(size);
    EXPECT_TRUE(packed == compressed_whole(settings, words));
    Bytes padded = words;
    padded.resize(zero.chunk_bytes, 0);
    Bytes unfiltered = decompressed(packed);
    undo_filter(c.filter, unfiltered.data(), unfiltered.size());
    EXPECT_TRUE(unfiltered == padded);
  }
}

}  // namespace
