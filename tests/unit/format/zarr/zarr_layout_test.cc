#include "format/zarr/zarr_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ChunkCase {
  std::uint32_t channels;
  ZarrOptions options;
  std::uint64_t frames;  // of a chunk
  std::uint32_t chunk_channels;
  std::uint32_t columns;
};

TEST(ZarrSettings, ChunksAreAboutTheDefaultSizeOrAsGiven) {
  ZarrOptions frames_only;
  frames_only.chunk_frames = 30000;
  ZarrOptions both;
  both.chunk_frames = 1000;
  both.chunk_channels = 48;
  ZarrOptions wider_than_frames = both;
  wider_than_frames.chunk_channels = 500;
  const ChunkCase cases[] = {
      // Whole frames, about 4 MiB of them.
      {64, {}, 32768, 64, 1},
      {1, {}, 2097152, 1, 1},
      {384, {}, 5461, 384, 1},
      // Up to 8192 channels a chunk holds every channel of 256 frames...
      {8192, {}, 256, 8192, 1},
      // ...and a wider frame is cut over channels, the last column narrower.
      {8193, {}, 256, 8192, 2},
      {65535, {}, 256, 8192, 8},
      // Given: FRAMES alone takes every channel; CHANNELS no wider than a
      // frame.
      {64, frames_only, 30000, 64, 1},
      {64, both, 1000, 48, 2},
      {96, both, 1000, 48, 2},
      {64, wider_than_frames, 1000, 64, 1},
      // Nothing is ever written: the smallest chunk that Zarr accepts.
      {0, {}, 1, 1, 1},
      {0, both, 1000, 1, 1},
  };
  for (const ChunkCase& c : cases) {
    const ZarrSettings settings = zarr_settings(c.channels, c.options);
    EXPECT_EQ(settings.chunk_frames, c.frames) << c.channels;
    EXPECT_EQ(settings.chunk_channels, c.chunk_channels) << c.channels;
    EXPECT_EQ(chunk_columns(settings, c.channels), c.columns) << c.channels;
    EXPECT_LE(chunk_bytes(settings), kDefaultChunkBytes * 2) << c.channels;
    EXPECT_EQ(zarr_refusal(settings), std::nullopt) << c.channels;
  }
}

TEST(ZarrSettings, LevelAndThreadsAreTheDefaultOrAsGiven) {
  ZarrSettings settings = zarr_settings(4, {});
  EXPECT_EQ(settings.compression_level, kDefaultCompressionLevel);
  EXPECT_EQ(settings.shuffle, kBitShuffle);
  EXPECT_EQ(settings.threads, 0u);
  ZarrOptions options;
  options.compression_level = 0;
  options.threads = 3;
  settings = zarr_settings(4, options);
  EXPECT_EQ(settings.compression_level, 0);
  EXPECT_EQ(settings.threads, 3u);
}

TEST(ZarrSettings, ChunksPastTheLimitAreRefused) {
  ZarrOptions options;
  options.chunk_frames = 8388608;  // 64 MiB of 4 channels: the largest
  EXPECT_EQ(zarr_refusal(zarr_settings(4, options)), std::nullopt);
  options.chunk_frames = 8388609;
  EXPECT_EQ(zarr_refusal(zarr_settings(4, options)),
            "Cannot write Zarr chunks of 8388609 frames and 4 channels (at most 67108864 "
            "bytes)");
  // A product that would wrap around is refused too.
  options.chunk_frames = UINT64_MAX;
  options.chunk_channels = 65535;
  const ZarrSettings huge = zarr_settings(65535, options);
  EXPECT_EQ(chunk_bytes(huge), UINT64_MAX);
  EXPECT_NE(zarr_refusal(huge), std::nullopt);
}

TEST(ZarrLayout, ChunkKeysAreRowDotColumn) {
  EXPECT_EQ(chunk_key(0, 0), "0.0");
  EXPECT_EQ(chunk_key(12, 7), "12.7");
  EXPECT_EQ(chunk_key(UINT64_MAX, 65535), "18446744073709551615.65535");
}

TEST(ZarrLayout, MetadataIsLaidOutAsZarrPythonWritesIt) {
  EXPECT_EQ(zarr_group_text(), "{\n    \"zarr_format\": 2\n}");
  EXPECT_EQ(zarr_array_attributes_text(),
            "{\n    \"_ARRAY_DIMENSIONS\": [\n        \"frame\",\n        \"channel\"\n"
            "    ]\n}");
  ZarrOptions options;
  options.chunk_frames = 30000;
  options.compression_level = 5;
  options.chunk_order = ChunkOrder::kFrameMajor;  // as --chunk-order=C
  const std::string expected =
      "{\n"
      "    \"chunks\": [\n        30000,\n        64\n    ],\n"
      "    \"compressor\": {\n"
      "        \"blocksize\": 0,\n"
      "        \"clevel\": 5,\n"
      "        \"cname\": \"zstd\",\n"
      "        \"id\": \"blosc\",\n"
      "        \"shuffle\": 2\n"
      "    },\n"
      "    \"dtype\": \"<i2\",\n"
      "    \"fill_value\": null,\n"
      "    \"filters\": null,\n"
      "    \"order\": \"C\",\n"
      "    \"shape\": [\n        18446744073709551615,\n        64\n    ],\n"
      "    \"zarr_format\": 2\n"
      "}";
  EXPECT_EQ(zarr_array_text(zarr_settings(64, options), UINT64_MAX, 64, false), expected);
  const std::string unsigned_text =
      zarr_array_text(zarr_settings(64, options), 0, 64, true);
  EXPECT_NE(unsigned_text.find("\"dtype\": \"<u2\""), std::string::npos);
  EXPECT_NE(unsigned_text.find("\"shape\": [\n        0,\n        64\n    ]"),
            std::string::npos);
}

struct CodecCase {
  ZarrOptions options;
  const char* cname;
  const char* order;
};

// The metadata state the codec and the order that the chunks are written
// in: by default zstd, channel by channel (F).
TEST(ZarrLayout, MetadataStatesTheCodecAndTheOrder) {
  ZarrOptions lz4_frame_major;
  lz4_frame_major.compressor = blosc_compressor_named("lz4");
  lz4_frame_major.chunk_order = ChunkOrder::kFrameMajor;
  ZarrOptions blosclz;
  blosclz.compressor = blosc_compressor_named("blosclz");
  ZarrOptions channel_major;
  channel_major.chunk_order = ChunkOrder::kChannelMajor;
  const CodecCase cases[] = {
      {{}, "zstd", "F"},
      {channel_major, "zstd", "F"},
      {lz4_frame_major, "lz4", "C"},
      {blosclz, "blosclz", "F"},
  };
  for (const CodecCase& c : cases) {
    const ZarrSettings settings = zarr_settings(8, c.options);
    EXPECT_STREQ(settings.compressor, c.cname);
    const std::string text = zarr_array_text(settings, 10, 8, false);
    EXPECT_NE(text.find(std::string("\"cname\": \"") + c.cname + "\",\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("\"order\": \"") + c.order + "\",\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"shuffle\": 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"blocksize\": 0,"), std::string::npos) << text;
  }
  EXPECT_EQ(blosc_compressor_named("gzip"), nullptr);
  // In any case, the entry itself, as Blosc names it.
  ASSERT_NE(blosc_compressor_named("Zstd"), nullptr);
  EXPECT_STREQ(blosc_compressor_named("Zstd"), "zstd");
  EXPECT_EQ(blosc_compressor_named(""), nullptr);
}

TEST(ZarrLayout, ConsolidatedMetadataHoldsEveryOtherText) {
  const std::string array = zarr_array_text(zarr_settings(2, {}), 10, 2, false);
  const std::string text =
      zarr_consolidated_head() + "{\"frames\": 10}" + zarr_consolidated_tail(array);
  EXPECT_EQ(text,
            "{\n    \"metadata\": {\n        \".zattrs\": {\"frames\": 10},\n"
            "        \".zgroup\": " +
                zarr_group_text() + ",\n        \"samples/.zarray\": " + array +
                ",\n        \"samples/.zattrs\": " + zarr_array_attributes_text() +
                "\n    },\n    \"zarr_consolidated_format\": 1\n}");
}

}  // namespace
