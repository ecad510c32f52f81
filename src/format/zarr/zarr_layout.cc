/*
 * Works out how a Zarr store is cut and compressed, and writes its metadata as JSON text, with no
 * state beyond the arguments. zarr_settings() turns a channel count and the options into a
 * ZarrSettings, fixing the chunk before the shard because a shard is measured in chunks.
 * zarr_refusal() then tells whether those settings can be used; the shard helpers divide by the
 * chunk's and shard's sizes, so their results are exact only for version 3 settings that pass it.
 * The text functions splice the settings into JSON, in one piece or as a head and tail that go
 * around the group's attributes.
 */
#include "format/zarr/zarr_layout.h"

#include <algorithm>

#include "common/text_encoding.h"

// Returns the table's own pointer, not `name`: it stays valid for the whole run and has the
// table's spelling, which matters because ZarrSettings keeps only the pointer and the metadata
// prints it as it stands.
const char* blosc_compressor_named(const char* name) {
  for (const char* compressor : kBloscCompressors)
    if (equal_ignoring_case(compressor, name)) return compressor;
  return nullptr;
}

namespace {

// The chunk by default: as many channels as leave room for the fewest
// frames, and as many frames as then fill kDefaultChunkBytes.
void set_default_chunk(std::uint32_t channels, ZarrSettings* settings) {
  // 4 MiB / (2 * 256) = 8192 channels: up to that width a chunk spans the whole frame, while 20000
  // channels are cut into chunks of 8192, three columns of them.
  const std::uint64_t widest = kDefaultChunkBytes / (2 * kFewestDefaultChunkFrames);
  settings->chunk_channels =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(channels, widest));
  // With 64 channels, 4194304 / 128 = 32768 frames; at the full 8192 channels, 256. The division
  // rounds down, so the chunk never passes kDefaultChunkBytes. `channels` must not be 0, or this
  // divides by zero; the caller checks it.
  settings->chunk_frames =
      kDefaultChunkBytes / (2 * std::uint64_t{settings->chunk_channels});
}

// The shard of --shard, or by default about kDefaultShardBytes of whole
// chunks, at most kMostDefaultShardChunks of them: every column of chunks where they fit,
// then as many rows of them as fill it.
void set_shard(std::uint32_t channels, const ZarrOptions& options,
               ZarrSettings* settings) {
  const std::uint32_t columns = chunk_columns(*settings, channels);
  if (options.shard_frames > 0) {
    settings->shard_frames = options.shard_frames;
    // With no width given, the shard covers every chunk column in full, the padded last one too,
    // so that it stays a whole number of chunks: 100 channels in chunks of 64 give 2 * 64 = 128.
    settings->shard_channels = options.shard_channels > 0
                                   ? options.shard_channels
                                   : columns * settings->chunk_channels;
    // A given shard is taken as it is; zarr_refusal() checks later that it is made of whole
    // chunks.
    return;
  }
  // A 4 MiB chunk gives 1 GiB / 4 MiB = 256 chunks. The lower bound of 1 serves chunks larger than
  // a shard's target, where the quotient is 0 and the division by `across` below would fail.
  const std::uint64_t chunks = std::clamp<std::uint64_t>(
      kDefaultShardBytes / chunk_bytes(*settings), 1, kMostDefaultShardChunks);
  const auto across =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(columns, chunks));
  // For 20000 channels in chunks of 256 frames by 8192 channels, all 3 columns fit in 256 chunks:
  // the shard is 3 * 8192 = 24576 channels wide, past the array's edge, and 256 / 3 = 85 rows or
  // 21760 frames long.
  settings->shard_channels = across * settings->chunk_channels;
  settings->shard_frames =
      settings->chunk_frames * std::max<std::uint64_t>(1, chunks / across);
}

}  // namespace

// Options left unset keep the defaults of ZarrSettings. Nothing is refused here: an oversized
// chunk or an uneven shard comes back in the settings for zarr_refusal() to find.
ZarrSettings zarr_settings(std::uint32_t channels, const ZarrOptions& options) {
  ZarrSettings settings;
  if (options.compression_level) settings.compression_level = *options.compression_level;
  settings.threads = options.threads;
  if (options.compressor != nullptr) settings.compressor = options.compressor;
  if (options.chunk_order) settings.order = *options.chunk_order;
  if (options.zarr_format > 0) settings.zarr_format = options.zarr_format;
  if (options.filter) settings.filter = *options.filter;
  // Frame by frame the delta filter takes each word from its neighbour
  // across channels, and gains nothing that level 3 alone would not: such
  // a store stays as 1.4.0 wrote it.
  settings.filter_from_first_row = !options.filter && !options.compressor &&
                                   !options.compression_level &&
                                   settings.order == ChunkOrder::kChannelMajor;
  if (options.chunk_frames > 0) {
    settings.chunk_frames = options.chunk_frames;
    const std::uint32_t wanted =
        options.chunk_channels > 0 ? options.chunk_channels : channels;
    // A width beyond the recording is cut to it. The floor of 1 matters for a recording of no
    // channels, since the chunk's width is a divisor elsewhere.
    settings.chunk_channels = std::max<std::uint32_t>(1, std::min(wanted, channels));
  } else if (channels > 0) {  // none: nothing is ever written
    set_default_chunk(channels, &settings);
  }
  // Must follow the choice of the chunk, whose final size set_shard() reads. For version 2 the
  // shard's fields stay 0.
  if (settings.zarr_format == 3) set_shard(channels, options, &settings);
  return settings;
}

// Only the filter and the level change, so both candidates for the first row cut the recording
// into the same chunks and shards.
ZarrSettings delta_default(const ZarrSettings& settings) {
  ZarrSettings delta = settings;
  delta.filter = ChunkFilter::kDelta;
  delta.compression_level = kDeltaDefaultCompressionLevel;
  return delta;
}

const char* filter_name(ChunkFilter filter) {
  return filter == ChunkFilter::kDelta ? "delta" : "none";
}

std::uint64_t chunk_bytes(const ZarrSettings& settings) {
  // Widened before use, so twice the largest 32-bit width still fits. It is also the divisor of
  // the overflow test below, so chunk_channels must be at least 1.
  const std::uint64_t row_bytes = 2 * std::uint64_t{settings.chunk_channels};
  // Saturates rather than wraps, so that a huge --chunk is refused.
  if (settings.chunk_frames > UINT64_MAX / row_bytes) return UINT64_MAX;
  return settings.chunk_frames * row_bytes;
}

// Rounds up, so a partly filled last column counts: 20000 channels in chunks of 8192 give 3.
std::uint32_t chunk_columns(const ZarrSettings& settings, std::uint32_t channels) {
  if (channels == 0) return 1;
  return (channels + settings.chunk_channels - 1) / settings.chunk_channels;
}

std::uint64_t shard_rows(const ZarrSettings& settings) {
  return settings.shard_frames / settings.chunk_frames;
}

std::uint32_t shard_columns(const ZarrSettings& settings) {
  return settings.shard_channels / settings.chunk_channels;
}

// Rounds up over chunk columns rather than channels. Version 2 settings have shards of 0 channels,
// which would make this divide by zero.
std::uint32_t shards_across(const ZarrSettings& settings, std::uint32_t channels) {
  const std::uint32_t columns = chunk_columns(settings, channels);
  const std::uint32_t per_shard = shard_columns(settings);
  return (columns + per_shard - 1) / per_shard;
}

// One entry for each chunk place in the shard, and a single checksum for the whole index: 85 rows
// of 3 columns take 255 * 16 + 4 = 4084 bytes.
std::uint64_t shard_index_bytes(const ZarrSettings& settings) {
  return shard_rows(settings) * shard_columns(settings) * kShardIndexEntryBytes +
         kChecksumBytes;
}

// The order of the tests matters: each one lets the arithmetic of those after it hold.
std::optional<std::string> zarr_refusal(const ZarrSettings& settings,
                                        std::uint32_t channels) {
  // Also catches a size that chunk_bytes() saturated to UINT64_MAX.
  if (chunk_bytes(settings) > kLargestChunkBytes)
    return "Cannot write Zarr chunks of " + std::to_string(settings.chunk_frames) +
           " frames and " + std::to_string(settings.chunk_channels) +
           " channels (at most " + std::to_string(kLargestChunkBytes) + " bytes)";
  // Version 2 has no shards, and its zero shard sizes must not reach the divisions below.
  if (settings.zarr_format != 3) return std::nullopt;
  const std::string shard = std::to_string(settings.shard_frames) + "," +
                            std::to_string(settings.shard_channels);
  // Comes before the shard helpers are used, as they round down and would hide a remainder, or
  // give 0 columns for a shard narrower than a chunk.
  if (settings.shard_frames % settings.chunk_frames != 0 ||
      settings.shard_channels % settings.chunk_channels != 0)
    return "Invalid shard for --shard: " + shard + " (whole chunks of " +
           std::to_string(settings.chunk_frames) + " frames and " +
           std::to_string(settings.chunk_channels) + " channels)";
  // Each shard written at once holds its index; counted so as not to wrap.
  const std::uint64_t rows = shard_rows(settings);
  // The chunk places across a whole row of shards, counting those of the last shard that lie past
  // the recording's channels, since its index has entries for them too.
  const std::uint64_t chunks =
      std::uint64_t{shard_columns(settings)} * shards_across(settings, channels);
  // The limit is 16 MiB / 16 = 1048576 entries, so with 3 chunks across, up to 349525 rows pass.
  // Dividing the limit avoids the product rows * chunks, which could wrap; the indexes' 4-byte
  // checksums are not counted.
  if (rows > kLargestShardIndexBytes / kShardIndexEntryBytes / chunks)
    return "Cannot write Zarr shards of " + shard +
           ": the indexes of a row of them would pass " +
           std::to_string(kLargestShardIndexBytes) + " bytes";
  return std::nullopt;
}

std::string chunk_key(std::uint64_t row, std::uint32_t column) {
  return std::to_string(row) + "." + std::to_string(column);
}

// The texts are laid out as zarr-python lays out its own: keys in order,
// four spaces a level.
std::string zarr_group_text() { return "{\n    \"zarr_format\": 2\n}"; }

std::string zarr_array_attributes_text() {
  return "{\n    \"_ARRAY_DIMENSIONS\": [\n        \"frame\",\n        \"channel\"\n    "
         "]\n}";
}

namespace {

// numcodecs' Delta, as its configuration reads: the words' type, and the
// type of their differences, the same.
std::string filters_text(ChunkFilter filter, const char* dtype) {
  // A bare JSON null, not a quoted string, since the caller puts the text straight after the key.
  if (filter == ChunkFilter::kNone) return "null";
  return std::string("[\n        {\n            \"astype\": \"") + dtype +
         "\",\n            \"dtype\": \"" + dtype +
         "\",\n            \"id\": \"delta\"\n        }\n    ]";
}

// The indentation fits a member of the outermost object, which is where both array texts use it.
std::string pair_text(std::uint64_t first, std::uint64_t second) {
  return "[\n        " + std::to_string(first) + ",\n        " + std::to_string(second) +
         "\n    ]";
}

}  // namespace

std::string zarr_array_text(const ZarrSettings& settings, std::uint64_t frames,
                            std::uint32_t channels, bool unsigned_words) {
  // One type serves the array and its delta filter, so the differences are taken in the words' own
  // type. "<" marks little-endian.
  const char* dtype = unsigned_words ? "<u2" : "<i2";
  // "chunks" is the full chunk, even where it reaches past the edge, while "shape" holds the
  // recording's true counts; a reader finds from the two how much of an edge chunk is padding.
  return "{\n    \"chunks\": " +
         pair_text(settings.chunk_frames, settings.chunk_channels) +
         ",\n    \"compressor\": {\n        \"blocksize\": " +
         std::to_string(kBloscBlockSize) +
         ",\n        \"clevel\": " + std::to_string(settings.compression_level) +
         ",\n        \"cname\": \"" + settings.compressor +
         "\",\n        \"id\": \"blosc\",\n        \"shuffle\": " +
         std::to_string(settings.shuffle) + "\n    },\n    \"dtype\": \"" + dtype +
         "\",\n    \"fill_value\": null,\n    \"filters\": " +
         filters_text(settings.filter, dtype) + ",\n    \"order\": \"" +
         (settings.order == ChunkOrder::kChannelMajor ? "F" : "C") +
         "\",\n    \"shape\": " + pair_text(frames, channels) +
         ",\n    \"zarr_format\": 2\n}";
}

// Stops right after a key, so the attributes that follow must be one complete JSON value.
std::string zarr_consolidated_head() {
  return "{\n    \"metadata\": {\n        \".zattrs\": ";
}

std::string zarr_consolidated_tail(const std::string& array_text,
                                   const std::string& kept_arrays) {
  // Opens with the comma that ends the attributes. `kept_arrays` is added with nothing before it,
  // so its text must bring its own leading comma; when empty, the object simply closes.
  return ",\n        \".zgroup\": " + zarr_group_text() +
         ",\n        \"samples/.zarray\": " + array_text +
         ",\n        \"samples/.zattrs\": " + zarr_array_attributes_text() + kept_arrays +
         "\n    },\n    \"zarr_consolidated_format\": 1\n}";
}

// Version 3, laid out as the texts above.
namespace {

std::string name_only(const char* name) {
  return R"({"name": ")" + std::string(name) + R"("})";
}

std::string little_endian_bytes() {
  return R"({"name": "bytes", "configuration": {"endian": "little"}})";
}

// Blosc's shuffle as version 3 names it.
const char* shuffle_name(int shuffle) {
  // Every value but 0 and 1 is named bitshuffle, the default kBitShuffle (2) among them.
  switch (shuffle) {
    case 0:
      return "noshuffle";
    case 1:
      return "shuffle";
    default:
      return "bitshuffle";
  }
}

}  // namespace

// The outer grid's chunk is the shard, and the sharding codec's own chunk_shape is the chunk that
// is compressed: by default, 64 channels give shards of 8388608 by 64 holding chunks of 32768 by
// 64.
std::string zarr3_array_text(const ZarrSettings& settings, std::uint64_t frames,
                             std::uint32_t channels, bool unsigned_words) {
  const std::string inner = "                \"codecs\": [\n";
  const std::string item = "                    ";
  // Codecs are listed in the order in which they encode. The optional ones can each end with a
  // comma because bytes, blosc and crc32c always follow.
  std::string codecs;
  // Channel by channel: the chunk's words are those of its transpose.
  if (settings.order == ChunkOrder::kChannelMajor)
    codecs +=
        item + "{\"name\": \"transpose\", \"configuration\": {\"order\": [1, 0]}},\n";
  // numcodecs' Delta, as zarr-python 3 names it: an array-to-array codec,
  // so after the transpose and before the bytes, where it differences the
  // words in the order that the chunk holds them, as version 2's filter does.
  if (settings.filter == ChunkFilter::kDelta)
    codecs += item + R"({"name": "numcodecs.delta", "configuration": {"dtype": ")" +
              (unsigned_words ? "<u2" : "<i2") + "\"}},\n";
  // Turns words into bytes, so it must stand between the codecs that work on arrays and Blosc,
  // which works on bytes.
  codecs += item + little_endian_bytes() + ",\n";
  // The type size is stated so that Blosc shuffles by whole 2-byte words.
  codecs += item + R"({"name": "blosc", "configuration": {"cname": ")" +
            settings.compressor + R"(", "clevel": )" +
            std::to_string(settings.compression_level) + R"(, "shuffle": ")" +
            shuffle_name(settings.shuffle) + R"(", "typesize": )" +
            std::to_string(kBloscTypeSize) + R"(, "blocksize": )" +
            std::to_string(kBloscBlockSize) + "}},\n";
  // Last, so the checksum covers the compressed bytes and can be checked before Blosc decodes
  // them; as the last item it takes no comma.
  codecs += item + name_only("crc32c") + "\n";
  // The fill value is 0 rather than version 2's null, as version 3 asks for a value of the array's
  // data type.
  return "{\n    \"zarr_format\": 3,\n    \"node_type\": \"array\",\n    \"shape\": " +
         pair_text(frames, channels) + ",\n    \"data_type\": \"" +
         (unsigned_words ? "uint16" : "int16") +
         "\",\n    \"chunk_grid\": {\n        \"name\": \"regular\",\n"
         "        \"configuration\": {\"chunk_shape\": [" +
         std::to_string(settings.shard_frames) + ", " +
         std::to_string(settings.shard_channels) +
         "]}\n    },\n    \"chunk_key_encoding\": {\"name\": \"default\", "
         "\"configuration\": {\"separator\": \"/\"}},\n    \"fill_value\": 0,\n"
         "    \"codecs\": [\n        {\n            \"name\": \"sharding_indexed\",\n"
         "            \"configuration\": {\n                \"chunk_shape\": [" +
         std::to_string(settings.chunk_frames) + ", " +
         std::to_string(settings.chunk_channels) + "],\n" + inner + codecs +
         "                ],\n                \"index_codecs\": [" +
         little_endian_bytes() + ", " + name_only("crc32c") +
         "],\n                \"index_location\": \"end\"\n            }\n        }\n"
         "    ],\n    \"attributes\": {},\n    \"dimension_names\": [\"frame\", "
         "\"channel\"]\n}";
}

// Ends after the "attributes" key: the caller adds one whole JSON value, and zarr3_group_tail()
// then closes the object.
std::string zarr3_group_head() {
  return "{\n    \"zarr_format\": 3,\n    \"node_type\": \"group\",\n    "
         "\"attributes\": ";
}

std::string zarr3_group_tail() { return "\n}"; }
