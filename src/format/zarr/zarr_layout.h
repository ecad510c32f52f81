// The layout of the Zarr store that --format=zarr writes, of format
// version 2 or, with --zarr-format=3, version 3: a group holding one array, "samples", of
// (frames, channels) 16-bit words, cut into chunks of whole frames and, for wide
// recordings, of channels too, each chunk laid out channel by channel (F order, by
// default) or frame by frame (C order) and compressed by Blosc with bit-shuffle and zstd
// (by default), lz4 or blosclz, after numcodecs' delta filter where the store takes it
// (chunk_filter.h). Version 2 stores each chunk in a file of its own; version
// 3 packs the chunks of a shard, a block of whole chunks, into one file, each chunk
// followed by its CRC-32C, and an index of where each chunk lies at the file's end (see
// shard_file.h). Pure functions from counts to texts, so that every byte of the metadata
// can be checked without a file.
#ifndef RAWPEEL_FORMAT_ZARR_ZARR_LAYOUT_H_
#define RAWPEEL_FORMAT_ZARR_ZARR_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ddf/header.h"
#include "format/zarr/zarr_options.h"

// A chunk is at most this large before compression, so that Blosc's limit
// of 2 GiB, and the memory of the chunks in flight, are never near.
constexpr std::uint64_t kLargestChunkBytes = std::uint64_t{64} << 20;
// A chunk by default: about this many bytes of whole frames.
constexpr std::uint64_t kDefaultChunkBytes = std::uint64_t{4} << 20;
// By default a chunk holds at least this many frames; a recording so wide
// that they would pass kDefaultChunkBytes is cut over channels too.
constexpr std::uint64_t kFewestDefaultChunkFrames = 256;
// The most threads that --threads may ask for.
constexpr unsigned kMostThreads = 256;
constexpr int kDefaultCompressionLevel = 1;
constexpr int kHighestCompressionLevel = 9;
// Bit-shuffle, as Blosc and numcodecs' blosc codec number it.
constexpr int kBitShuffle = 2;
// The codecs within Blosc that a store may use, as Blosc and numcodecs name
// them; the first is the default. Each compresses words of 2 bytes, in
// blocks of the size that Blosc chooses (0) from the codec and the level
// alone, so that the bytes do not depend on the machine or the threads.
constexpr const char* kBloscCompressors[] = {"zstd", "lz4", "blosclz"};
constexpr int kBloscTypeSize = 2;
constexpr int kBloscBlockSize = 0;
// A channel's run of frames is contiguous within a chunk: neighbours in
// time share their high bits far more than neighbours across channels,
// which is what bit-shuffle finds.
constexpr ChunkOrder kDefaultChunkOrder = ChunkOrder::kChannelMajor;

// The store in F order that no option of its compression sets (--filter,
// --compressor, --compression-level) is compressed by zstd, either as 1.4.0
// did, level 1 without a filter, or with the delta filter at level 3,
// whichever makes the chunks of the recording's first row smaller (no
// filter when they tie): the delta filter gains most on recordings whose
// words change slowly from frame to frame, and loses on those where noise
// dominates, where level 1 alone costs the least time (see the README's
// table).
constexpr int kDeltaDefaultCompressionLevel = 3;
// Version 3's shard by default: about this many bytes of samples, in whole
// chunks, so that a terabyte takes about a thousand files.
constexpr std::uint64_t kDefaultShardBytes = std::uint64_t{1} << 30;
// And of at most this many chunks, so that the index of a shard of small
// chunks stays small (1 MiB) too.
constexpr std::uint64_t kMostDefaultShardChunks = 65536;
// The indexes of the shards being written at once are held in memory: at
// most this many bytes of them.
constexpr std::uint64_t kLargestShardIndexBytes = std::uint64_t{16} << 20;
// Each chunk's place in a shard's index: its offset and its size, 8 bytes each.
constexpr std::uint64_t kShardIndexEntryBytes = 16;
// The CRC-32C after each chunk and after the index.
constexpr std::uint64_t kChecksumBytes = 4;
constexpr int kDefaultZarrFormat = 2;

// The entry of kBloscCompressors named `name`, in any case, or null.
const char* blosc_compressor_named(const char* name);

// What a store is planned to be: its chunks and their compression.
struct ZarrSettings {
  std::uint64_t chunk_frames = 1;
  std::uint32_t chunk_channels = 1;
  int compression_level = kDefaultCompressionLevel;
  int shuffle = kBitShuffle;
  const char* compressor = kBloscCompressors[0];  // as Blosc names it
  ChunkOrder order = kDefaultChunkOrder;
  ChunkFilter filter = ChunkFilter::kNone;
  // The filter and level are those of the first row's smaller chunks:
  // these settings, or those of delta_default().
  bool filter_from_first_row = false;
  // The compressing threads; 0: one for each core the process may use,
  // which the store's plan (plan_zarr_store) counts.
  unsigned threads = 0;
  int zarr_format = kDefaultZarrFormat;
  // Version 3: the frames and channels of a shard, whole chunks of each.
  std::uint64_t shard_frames = 0;
  std::uint32_t shard_channels = 0;
};

// The settings of the default store with the delta filter.
ZarrSettings delta_default(const ZarrSettings& settings);

// The name of `filter` as numcodecs and --filter name it.
const char* filter_name(ChunkFilter filter);

// The settings for frames of `channels` words and the command line's
// options: the default chunk, about kDefaultChunkBytes of whole frames, or
// the one given, no wider than the frames.
ZarrSettings zarr_settings(std::uint32_t channels, const ZarrOptions& options);

// The bytes of one chunk before compression.
std::uint64_t chunk_bytes(const ZarrSettings& settings);

// The chunks across the channels of a frame of `channels` words: at least 1.
std::uint32_t chunk_columns(const ZarrSettings& settings, std::uint32_t channels);

// The line that refuses a chunk of more than kLargestChunkBytes, a shard
// that is not a whole number of chunks, or shards whose indexes, written at
// once over `channels` channels, would pass kLargestShardIndexBytes; or
// nothing.
std::optional<std::string> zarr_refusal(const ZarrSettings& settings,
                                        std::uint32_t channels);

// Version 3: the chunks of a shard down its frames and across its channels,
// and the shards across `channels` channels, written at once.
std::uint64_t shard_rows(const ZarrSettings& settings);
std::uint32_t shard_columns(const ZarrSettings& settings);
std::uint32_t shards_across(const ZarrSettings& settings, std::uint32_t channels);
// The bytes of a shard's index with its checksum.
std::uint64_t shard_index_bytes(const ZarrSettings& settings);

// The name of the chunk at `row` (frames) and `column` (channels), as Zarr
// keys it with its default separator: "3.0".
std::string chunk_key(std::uint64_t row, std::uint32_t column);

// The texts of the store's metadata files, as zarr-python reads them.
// .zgroup of the store:
std::string zarr_group_text();
// samples/.zattrs: the dimensions' names, which xarray reads.
std::string zarr_array_attributes_text();
// samples/.zarray for `frames` frames of `channels` words, `unsigned_words`
// as <u2 rather than <i2. Its fill value is null: every chunk is written,
// and xarray would read the words equal to a fill value as missing; an edge
// chunk is padded with 0, as zarr-python pads it for a null fill value,
// before its filter runs.
std::string zarr_array_text(const ZarrSettings& settings, std::uint64_t frames,
                            std::uint32_t channels, bool unsigned_words);
// .zmetadata, the store's metadata consolidated in one file, which xarray
// reads first: this head, the group's attributes, then this tail, which
// holds the texts above and `array_text`.
std::string zarr_consolidated_head();
// `kept_arrays`: the entries of the arrays of bytes that a store of a
// whole recording keeps (byte_array.h), or nothing.
std::string zarr_consolidated_tail(const std::string& array_text,
                                   const std::string& kept_arrays = {});

// Version 3: the array's zarr.json for `frames` frames of `channels` words,
// its filter named as zarr-python 3 names numcodecs' ("numcodecs.delta"), and
// the group's zarr.json: this head, the group's attributes, this tail.
std::string zarr3_array_text(const ZarrSettings& settings, std::uint64_t frames,
                             std::uint32_t channels, bool unsigned_words);
std::string zarr3_group_head();
std::string zarr3_group_tail();

#endif  // RAWPEEL_FORMAT_ZARR_ZARR_LAYOUT_H_
