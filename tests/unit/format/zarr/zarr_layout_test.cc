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
    EXPECT_EQ(zarr_refusal(settings, c.channels), std::nullopt) << c.channels;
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
  EXPECT_EQ(zarr_refusal(zarr_settings(4, options), 4), std::nullopt);
  options.chunk_frames = 8388609;
  EXPECT_EQ(zarr_refusal(zarr_settings(4, options), 4),
            "Cannot write Zarr chunks of 8388609 frames and 4 channels (at most 67108864 "
            "bytes)");
  // A product that would wrap around is refused too.
  options.chunk_frames = UINT64_MAX;
  options.chunk_channels = 65535;
  const ZarrSettings huge = zarr_settings(65535, options);
  EXPECT_EQ(chunk_bytes(huge), UINT64_MAX);
  EXPECT_NE(zarr_refusal(huge, 65535), std::nullopt);
}

// Version 3's shard by default is about 1 GiB of whole chunks, every column
// of them where they fit; one given is kept, a whole number of chunks.
TEST(ZarrSettings, ShardsAreAboutOneGibibyteOfWholeChunksOrAsGiven) {
  struct ShardCase {
    std::uint32_t channels;
    std::uint64_t chunk_frames, shard_frames;  // 0: the default chunk
    std::uint32_t chunk_channels, shard_channels;
    std::uint64_t want_frames;
    std::uint32_t want_channels;
  };
  const ShardCase cases[] = {
      // 4 MiB chunks of 32768 frames: 256 of them down a shard.
      {64, 0, 0, 0, 0, 32768ULL * 256, 64},
      // 16384 channels: two columns of chunks of 256 frames, 128 rows.
      {16384, 0, 0, 0, 0, 256ULL * 128, 16384},
      // Narrow chunks of 128 KiB: 8192 of them across, in one row.
      {16384, 65536, 0, 1, 0, 65536, 8192},
      // Chunks just short of 4 MiB: still 256 of them.
      {3, 0, 0, 0, 0, 699050ULL * 256, 3},
      // As given, with its channels or every channel's chunks.
      {64, 1000, 4000, 16, 32, 4000, 32},
      {70, 1000, 4000, 16, 0, 4000, 80},
      // Chunks of 2000 bytes: at most 65536 of them, 5 across.
      {5, 1000, 0, 1, 0, 1000ULL * 13107, 5},
  };
  for (const ShardCase& c : cases) {
    ZarrOptions options;
    options.zarr_format = 3;
    options.chunk_frames = c.chunk_frames;
    options.chunk_channels = c.chunk_channels;
    options.shard_frames = c.shard_frames;
    options.shard_channels = c.shard_channels;
    const ZarrSettings settings = zarr_settings(c.channels, options);
    EXPECT_EQ(settings.shard_frames, c.want_frames)
        << c.channels << " " << c.chunk_frames;
    EXPECT_EQ(settings.shard_channels, c.want_channels)
        << c.channels << " " << c.chunk_frames;
    EXPECT_LE(chunk_bytes(settings) * shard_rows(settings) * shard_columns(settings),
              kDefaultShardBytes * 2);
    EXPECT_EQ(zarr_refusal(settings, c.channels), std::nullopt) << c.channels;
  }
  // Version 2 has none.
  EXPECT_EQ(zarr_settings(64, {}).shard_frames, 0U);
}

TEST(ZarrSettings, ShardsOfPartChunksOrHugeIndexesAreRefused) {
  ZarrOptions options;
  options.zarr_format = 3;
  options.chunk_frames = 1000;
  options.chunk_channels = 16;
  options.shard_frames = 2500;
  EXPECT_EQ(zarr_refusal(zarr_settings(64, options), 64),
            "Invalid shard for --shard: 2500,64 (whole chunks of 1000 frames and 16 "
            "channels)");
  options.shard_frames = 2000;
  options.shard_channels = 24;
  EXPECT_EQ(zarr_refusal(zarr_settings(64, options), 64),
            "Invalid shard for --shard: 2000,24 (whole chunks of 1000 frames and 16 "
            "channels)");
  // 2^19 chunks down each of 4 shards across, 16 bytes of index each: 32 MiB.
  options.chunk_frames = 1;
  options.shard_frames = 1 << 19;
  options.shard_channels = 16;
  EXPECT_EQ(zarr_refusal(zarr_settings(64, options), 64),
            "Cannot write Zarr shards of 524288,16: the indexes of a row of them would "
            "pass 16777216 bytes");
}

TEST(ZarrLayout, Version3MetadataNamesShardsAndTheirCodecs) {
  ZarrOptions options;
  options.zarr_format = 3;
  options.chunk_frames = 1000;
  options.shard_frames = 4000;
  const ZarrSettings settings = zarr_settings(4, options);
  const std::string channel_major = zarr3_array_text(settings, 2500, 4, false);
  for (const char* part :
       {R"("zarr_format": 3)", R"("node_type": "array")", R"("data_type": "int16")",
        R"("chunk_shape": [4000, 4])", R"("chunk_shape": [1000, 4])",
        R"("name": "sharding_indexed")", R"("order": [1, 0])", R"("fill_value": 0)",
        R"("cname": "zstd", "clevel": 1, "shuffle": "bitshuffle", "typesize": 2)",
        "{\"name\": \"crc32c\"}\n", R"("index_location": "end")", R"("separator": "/")",
        R"("dimension_names": ["frame", "channel"])"})
    EXPECT_NE(channel_major.find(part), std::string::npos) << part;
  options.chunk_order = ChunkOrder::kFrameMajor;
  const std::string frame_major =
      zarr3_array_text(zarr_settings(4, options), 2500, 4, true);
  EXPECT_EQ(frame_major.find("transpose"), std::string::npos);
  EXPECT_NE(frame_major.find("\"data_type\": \"uint16\""), std::string::npos);
  EXPECT_EQ(frame_major.find("delta"), std::string::npos);
  EXPECT_EQ(zarr3_group_head() + "{}" + zarr3_group_tail(),
            "{\n    \"zarr_format\": 3,\n    \"node_type\": \"group\",\n    "
            "\"attributes\": {}\n}");
}

// numcodecs' Delta as zarr-python 3 names it, of the words' own type: after
// the transpose of a channel-major chunk and before its bytes, so that it
// differences the words in the order the chunk holds them.
TEST(ZarrLayout, Version3MetadataNamesTheDeltaCodecBeforeTheBytes) {
  ZarrOptions options;
  options.zarr_format = 3;
  options.chunk_frames = 1000;
  options.filter = ChunkFilter::kDelta;
  const std::string item = "                    ";
  for (const bool unsigned_words : {false, true}) {
    std::string delta = item;
    delta += R"({"name": "numcodecs.delta", "configuration": {"dtype": ")";
    delta += unsigned_words ? "<u2" : "<i2";
    delta += "\"}},\n";
    delta += item;
    delta += R"({"name": "bytes", "configuration": {"endian": "little"}},)";
    std::string transposed = item;
    transposed += R"({"name": "transpose", "configuration": {"order": [1, 0]}},)";
    transposed += "\n";
    transposed += delta;
    options.chunk_order = ChunkOrder::kChannelMajor;
    const std::string channel_major =
        zarr3_array_text(zarr_settings(4, options), 2500, 4, unsigned_words);
    EXPECT_NE(channel_major.find(transposed), std::string::npos) << channel_major;
    options.chunk_order = ChunkOrder::kFrameMajor;
    const std::string frame_major =
        zarr3_array_text(zarr_settings(4, options), 2500, 4, unsigned_words);
    EXPECT_NE(frame_major.find("\"codecs\": [\n" + delta), std::string::npos)
        << frame_major;
  }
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

// numcodecs' Delta as zarr-python writes its configuration, of the words'
// own type.
TEST(ZarrLayout, MetadataStatesTheDeltaFilterOfTheWordsType) {
  ZarrOptions options;
  options.filter = ChunkFilter::kDelta;
  const ZarrSettings settings = zarr_settings(4, options);
  for (const bool unsigned_words : {false, true}) {
    const std::string dtype = unsigned_words ? "<u2" : "<i2";
    const std::string text = zarr_array_text(settings, 10, 4, unsigned_words);
    std::string expected =
        "    \"fill_value\": null,\n"
        "    \"filters\": [\n"
        "        {\n"
        "            \"astype\": \"";
    expected += dtype;
    expected += "\",\n            \"dtype\": \"";
    expected += dtype;
    expected +=
        "\",\n"
        "            \"id\": \"delta\"\n"
        "        }\n"
        "    ],\n"
        "    \"order\": \"F\",\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
  }
  options.filter = ChunkFilter::kNone;
  EXPECT_NE(zarr_array_text(zarr_settings(4, options), 10, 4, false)
                .find("\"filters\": null,\n"),
            std::string::npos);
}

// Only a store in F order whose compression no option sets leaves its
// filter and level to the first row, between 1.4.0's settings and the delta
// filter's.
TEST(ZarrSettings, TheFirstRowChoosesOnlyWhatNoOptionSets) {
  ZarrOptions filtered;
  filtered.filter = ChunkFilter::kNone;
  ZarrOptions level;
  level.compression_level = 1;
  ZarrOptions codec;
  codec.compressor = blosc_compressor_named("zstd");
  ZarrOptions shaped;
  shaped.chunk_frames = 100;
  shaped.chunk_order = ChunkOrder::kChannelMajor;
  shaped.threads = 2;
  ZarrOptions frame_major;
  frame_major.chunk_order = ChunkOrder::kFrameMajor;
  ZarrOptions version3;
  version3.zarr_format = 3;
  EXPECT_TRUE(zarr_settings(4, {}).filter_from_first_row);
  EXPECT_TRUE(zarr_settings(4, shaped).filter_from_first_row);
  EXPECT_TRUE(zarr_settings(4, version3).filter_from_first_row);
  for (const ZarrOptions& options : {filtered, level, codec, frame_major})
    EXPECT_FALSE(zarr_settings(4, options).filter_from_first_row);
  const ZarrSettings plain = zarr_settings(4, shaped);
  EXPECT_EQ(plain.filter, ChunkFilter::kNone);
  EXPECT_EQ(plain.compression_level, 1);
  const ZarrSettings delta = delta_default(plain);
  EXPECT_EQ(delta.filter, ChunkFilter::kDelta);
  EXPECT_EQ(delta.compression_level, 3);
  EXPECT_STREQ(delta.compressor, "zstd");
  EXPECT_EQ(delta.chunk_frames, 100u);
  EXPECT_EQ(delta.order, ChunkOrder::kChannelMajor);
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
