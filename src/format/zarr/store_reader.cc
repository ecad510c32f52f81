/*
 * Opens a Zarr store of format version 2 or 3 and reads frames or byte arrays from it. open_store
 * parses the metadata of the group, then of the samples, into a StoredArray, and refuses with a
 * written reason what the reader cannot handle. The StoreReader it makes turns a range of frames
 * into chunks; read_chunk brings the packed bytes from a chunk's own file or a shard into packed_,
 * checks them and decodes them into chunk_, from where they are copied out. The next chunk
 * overwrites both buffers, so one reader cannot serve two reads at once.
 */
#include "format/zarr/store_reader.h"

#include <blosc.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/crc32c.h"
#include "common/failure_lines.h"
#include "common/little_endian.h"
#include "format/zarr/blosc_chunk.h"
#include "format/zarr/chunk_filter.h"
#include "format/zarr/shard_file.h"
#include "format/zarr/store_folder.h"
#include "format/zarr/zarr_layout.h"
#include "platform/platform.h"

// The size of a whole chunk once decoded. Chunks at the array's edges must decode to this size
// too, since decode_packed accepts no other.
std::uint64_t stored_chunk_bytes(const StoredArray& array) {
  return array.chunk_frames * array.chunk_channels *
         static_cast<std::uint64_t>(array.word_bytes);
}

std::uint32_t stored_chunk_columns(const StoredArray& array) {
  // An array without channels still counts as one column, which keeps the number of shards across,
  // a divisor in read_sharding, above 0.
  if (array.channels == 0) return 1;
  // Rounded up, and added in 64 bits so that a channel count near the 32-bit limit does not wrap:
  // 100 channels in chunks of 64 make 2 columns.
  return static_cast<std::uint32_t>(
      (std::uint64_t{array.channels} + array.chunk_channels - 1) / array.chunk_channels);
}

std::size_t frames_decoded_at_once(const StoredArray& array) {
  constexpr std::uint64_t kMostBytesAtOnce = std::uint64_t{64} << 20;
  const std::uint64_t frame_bytes = std::max<std::uint64_t>(
      std::uint64_t{array.channels} * static_cast<std::uint64_t>(array.word_bytes), 1);
  // One chunk's frames, unless they pass 64 MiB: with 64 channels of 2 bytes a frame is 128 bytes,
  // so at most 524288 frames. Very wide frames still give 1, and an array shorter than that gives
  // its own length, or 1 when it is empty.
  std::uint64_t frames = array.chunk_frames;
  if (frames * frame_bytes > kMostBytesAtOnce)
    frames = std::max<std::uint64_t>(1, kMostBytesAtOnce / frame_bytes);
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(frames, std::max<std::uint64_t>(array.frames, 1)));
}

namespace {

// The words of the frames that a chunk's transpose fills at once: 16 KiB,
// with the chunk's words they come from, within a core's first cache.
constexpr std::size_t kTransposeTileBytes = std::size_t{16} << 10;

// ---- Reading files --------------------------------------------------------

enum class ReadEnd { kWhole, kShort, kFailed, kInterrupted };

// Repeats read_some until `size` bytes are in, since one call may return fewer. A failure counts
// before an interruption, and an interruption before the end of the file, so a signal is not taken
// for a file that is too short. A size of 0 is whole without reading.
ReadEnd read_exactly(std::FILE* file, unsigned char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    bool failed = false;
    const std::size_t got = read_some(file, bytes + done, size - done, &failed);
    if (failed) return ReadEnd::kFailed;
    if (interruption_signal() != 0) return ReadEnd::kInterrupted;
    if (got == 0) return ReadEnd::kShort;
    done += got;
  }
  return ReadEnd::kWhole;
}

std::string interruption_line() {
  std::string line;
  put_interruption_line(interruption_signal(), &line);
  return line;
}

// A name that a store may hold a file at: a file, or a link, which copies
// of a store in some data managers are made of.
bool may_be_file(PathKind kind) {
  return kind == PathKind::kFile || kind == PathKind::kLink;
}

// The text of a metadata file; `found` false when nothing stands at its
// name, `why` set when something does that cannot be read as one.
struct MetadataText {
  bool found = false;
  std::string text;
  std::string why;
};

MetadataText read_metadata_text(const std::string& path) {
  MetadataText read;
  const PathKind kind = path_kind(path.c_str());
  if (kind == PathKind::kNothing) return read;
  read.found = true;
  // A folder or another kind at the name counts as found but is not opened, so the caller gets a
  // reason rather than taking the file for absent.
  std::FILE* file = may_be_file(kind) ? open_for_reading(path.c_str()) : nullptr;
  if (file == nullptr) {
    read.why = "cannot be opened";
    return read;
  }
  const std::optional<std::uint64_t> size = regular_file_size(file);
  // The limit is checked before the text is sized by it, so that a huge file costs no memory.
  if (!size || *size > kLargestJsonText) {
    read.why = size ? "is too large" : "is not a file";
  } else {
    read.text.resize(static_cast<std::size_t>(*size));
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes of a text
    auto* bytes = reinterpret_cast<unsigned char*>(read.text.data());
    if (read_exactly(file, bytes, read.text.size()) != ReadEnd::kWhole)
      read.why = "cannot be read";
  }
  std::fclose(file);
  return read;
}

// A metadata file of the store, read and parsed.
struct Metadata {
  bool found = false;
  std::string text;
  JsonValue value;
  std::string why;  // found, but not JSON: says why, naming the file
};

// Takes the file through reading and parsing and stops at the first reason. Callers must look at
// `found` and `why` before `value`, which is left at its default when the file is absent or
// refused.
Metadata read_metadata(const std::string& folder, const std::string& file) {
  Metadata metadata;
  MetadataText read = read_metadata_text(folder + "/" + file);
  metadata.found = read.found;
  if (!read.found) return metadata;
  if (!read.why.empty()) {
    metadata.why = file + " " + read.why;
    return metadata;
  }
  JsonParse parse = parse_json(read.text);
  if (!parse.value) {
    metadata.why = file + " is not JSON: " + parse.error;
    return metadata;
  }
  if (parse.value->kind != JsonKind::kObject) {
    metadata.why = file + " is not a JSON object";
    return metadata;
  }
  // The text is kept beside the value because the group readers hand both to json_source.
  metadata.text = std::move(read.text);
  metadata.value = std::move(*parse.value);
  return metadata;
}

// ---- Metadata -------------------------------------------------------------

// The checks below return why the metadata is refused, or "" when it is
// as this tool reads it.

bool is_string(const JsonValue* value, const char* text) {
  return value != nullptr && value->kind == JsonKind::kString && value->text == text;
}

bool is_uint(const JsonValue* value, std::uint64_t number) {
  // A value that is not such a number gives an empty optional, which equals no number.
  return value != nullptr && json_uint64(*value) == number;
}

// A list of `count` whole numbers.
bool read_numbers(const JsonValue* list, std::size_t count, std::uint64_t* numbers) {
  // The count is tested before a number is stored, so a longer list cannot run past `numbers`. A
  // bad item in the middle leaves the earlier ones stored, so `numbers` counts only when the
  // result is true.
  if (list == nullptr || list->kind != JsonKind::kArray || list->items.size() != count)
    return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::uint64_t> number = json_uint64(list->items[i]);
    if (!number) return false;
    numbers[i] = *number;
  }
  return true;
}

// The shape: (frames, channels) or, for a byte array, (bytes).
std::string read_shape(const JsonValue* shape, bool byte_array, StoredArray* array) {
  const std::size_t dimensions = byte_array ? 1 : 2;
  // A byte array fills the first size alone, and the 1 beside it makes it an array of one channel,
  // so that the chunk arithmetic serves both kinds.
  std::uint64_t sizes[2] = {0, 1};
  if (!read_numbers(shape, dimensions, sizes))
    return "its shape is not " + std::to_string(dimensions) + " whole numbers";
  if (sizes[1] > UINT32_MAX) return "it has too many channels";
  array->frames = sizes[0];
  array->channels = static_cast<std::uint32_t>(sizes[1]);
  return "";
}

// A chunk's (or a shard's) frames and channels, at least one each.
std::string read_chunk_shape(const JsonValue* chunks, bool byte_array,
                             std::uint64_t* frames, std::uint32_t* channels) {
  const std::size_t dimensions = byte_array ? 1 : 2;
  std::uint64_t sizes[2] = {0, 1};
  // Zeros are refused here because later code divides by both sizes.
  if (!read_numbers(chunks, dimensions, sizes) || sizes[0] == 0 || sizes[1] == 0 ||
      sizes[1] > UINT32_MAX)
    return "its chunk is not " + std::to_string(dimensions) + " whole numbers above 0";
  *frames = sizes[0];
  *channels = static_cast<std::uint32_t>(sizes[1]);
  return "";
}

// A chunk of at most kLargestChunkBytes, as this tool writes them.
std::string check_chunk_bytes(const StoredArray& array) {
  // Divides instead of multiplying, so that large sizes cannot overflow: if 1000 words were
  // allowed, 30 frames by 40 channels would fail because 40 is above 1000 / 30 = 33. Needs
  // word_bytes set and chunk_frames above 0.
  const auto largest = kLargestChunkBytes / static_cast<std::uint64_t>(array.word_bytes);
  if (array.chunk_frames > largest || array.chunk_channels > largest / array.chunk_frames)
    return "its chunk is larger than " + std::to_string(kLargestChunkBytes) + " bytes";
  return "";
}

// Sets the words' type of a version 2 array from its dtype, or of a
// version 3 array from its data_type.
std::string read_word_type(const JsonValue* type, bool byte_array, bool version3,
                           StoredArray* array) {
  const std::string* name = type != nullptr ? json_string(*type) : nullptr;
  if (name == nullptr) return "its type of word is not a name";
  // Set ahead of the checks that follow in the callers, which rely on it: 1 marks a byte array
  // from here on, 2 an array of samples.
  array->word_bytes = byte_array ? 1 : 2;
  array->unsigned_words = true;
  if (byte_array) {
    if (*name == (version3 ? "uint8" : "|u1")) return "";
  } else if (*name == (version3 ? "uint16" : "<u2")) {
    return "";
  } else if (*name == (version3 ? "int16" : "<i2")) {
    array->unsigned_words = false;
    return "";
  }
  return "its words are of the type \"" + *name + "\"";
}

std::string read_cname(const JsonValue* cname, BloscCodec* blosc) {
  const std::string* name = cname != nullptr ? json_string(*cname) : nullptr;
  if (name == nullptr) return "Blosc's codec is not named";
  // Asks the linked library, as its codecs depend on how it was built; a negative code means that
  // it lacks this one.
  if (blosc_compname_to_compcode(name->c_str()) < 0)
    return "Blosc's codec \"" + *name + "\" is not in this build of Blosc";
  blosc->cname = *name;
  return "";
}

std::string read_level(const JsonValue* level, BloscCodec* blosc) {
  const std::optional<std::int64_t> clevel =
      level != nullptr ? json_int64(*level) : std::nullopt;
  if (!clevel || *clevel < 0 || *clevel > 9) return "Blosc's level is not 0 to 9";
  blosc->clevel = static_cast<int>(*clevel);
  return "";
}

std::string read_block_size(const JsonValue* block_size, BloscCodec* blosc) {
  // The member may be left out, as decoding takes the block size from the header of the chunk
  // itself.
  if (block_size == nullptr) return "";
  const std::optional<std::uint64_t> bytes = json_uint64(*block_size);
  if (!bytes) return "Blosc's block size is not a whole number";
  blosc->blocksize = *bytes;
  return "";
}

// numcodecs' blosc codec: {"id": "blosc", "cname": ..., "clevel": ...,
// "shuffle": -1 to 2, "blocksize": ...}.
std::string read_v2_compressor(const JsonValue* compressor, StoredArray* array) {
  if (compressor == nullptr || compressor->kind != JsonKind::kObject)
    return "it has no compressor";
  const JsonValue* id = json_member(*compressor, "id");
  if (!is_string(id, "blosc"))
    return "its compressor is not Blosc but \"" +
           (id != nullptr && id->kind == JsonKind::kString ? id->text : "?") + "\"";
  BloscCodec& blosc = array->blosc;
  std::string why = read_cname(json_member(*compressor, "cname"), &blosc);
  if (why.empty()) why = read_level(json_member(*compressor, "clevel"), &blosc);
  if (why.empty()) why = read_block_size(json_member(*compressor, "blocksize"), &blosc);
  if (!why.empty()) return why;
  const JsonValue* shuffle = json_member(*compressor, "shuffle");
  const std::optional<std::int64_t> number =
      shuffle != nullptr ? json_int64(*shuffle) : std::nullopt;
  if (!number || *number < -1 || *number > 2) return "Blosc's shuffle is not -1 to 2";
  blosc.shuffle = static_cast<int>(*number);
  // Version 2's compressor entry is not asked for a type size, so the word's own size is noted.
  blosc.typesize = array->word_bytes;
  return "";
}

// None, or numcodecs' delta filter in the words' own type.
std::string read_v2_filters(const JsonValue* filters, const JsonValue* dtype,
                            StoredArray* array) {
  array->filter = ChunkFilter::kNone;
  if (filters == nullptr || filters->kind == JsonKind::kNull) return "";
  if (filters->kind != JsonKind::kArray) return "its filters are not a list";
  if (filters->items.empty()) return "";
  const JsonValue& filter = filters->items[0];
  const JsonValue* astype = json_member(filter, "astype");
  // dtype is dereferenced without a test, because read_word_type has by then refused an array
  // whose type is not a string. The filters must therefore come after the type in read_v2_array.
  if (filters->items.size() != 1 || !is_string(json_member(filter, "id"), "delta") ||
      array->word_bytes != 2 ||
      !is_string(json_member(filter, "dtype"), dtype->text.c_str()) ||
      (astype != nullptr && !is_string(astype, dtype->text.c_str())))
    return "its filters are not the delta filter alone, in its words' type";
  array->filter = ChunkFilter::kDelta;
  return "";
}

std::string read_v2_order(const JsonValue* order, StoredArray* array) {
  if (is_string(order, "C")) {
    array->order = ChunkOrder::kFrameMajor;
  } else if (is_string(order, "F")) {
    array->order = ChunkOrder::kChannelMajor;
  } else {
    return "its order is not C or F";
  }
  return "";
}

std::string read_v2_separator(const JsonValue* separator, StoredArray* array) {
  array->key_separator = '.';
  // Without the member the separator is '.'. key_of needs the right one to find the files:
  // "samples/3.0" or "samples/3/0".
  if (separator == nullptr || is_string(separator, ".")) return "";
  if (!is_string(separator, "/")) return "its dimension separator is not '.' or '/'";
  array->key_separator = '/';
  return "";
}

// A .zarray of format version 2.
std::string read_v2_array(const JsonValue& metadata, bool byte_array,
                          StoredArray* array) {
  if (!is_uint(json_member(metadata, "zarr_format"), 2))
    return "its format is not version 2";
  const JsonValue* dtype = json_member(metadata, "dtype");
  // The order matters: the type sets word_bytes, which check_chunk_bytes divides by, and the
  // chunk's shape must be known before its size is checked. Each step runs only while `why` is
  // empty, so the first reason found is the one reported.
  std::string why = read_word_type(dtype, byte_array, false, array);
  if (why.empty()) why = read_shape(json_member(metadata, "shape"), byte_array, array);
  if (why.empty())
    why = read_chunk_shape(json_member(metadata, "chunks"), byte_array,
                           &array->chunk_frames, &array->chunk_channels);
  if (why.empty()) why = check_chunk_bytes(*array);
  if (why.empty()) why = read_v2_compressor(json_member(metadata, "compressor"), array);
  if (why.empty()) why = read_v2_filters(json_member(metadata, "filters"), dtype, array);
  if (why.empty()) why = read_v2_order(json_member(metadata, "order"), array);
  if (why.empty())
    why = read_v2_separator(json_member(metadata, "dimension_separator"), array);
  return why;
}

// ---- Version 3 ------------------------------------------------------------

// A codec of version 3: {"name": ..., "configuration": {...}}, or its
// name alone.
const std::string* codec_name(const JsonValue& codec) {
  if (codec.kind == JsonKind::kString) return &codec.text;
  const JsonValue* name = json_member(codec, "name");
  return name != nullptr ? json_string(*name) : nullptr;
}

bool is_codec(const JsonValue& codec, const char* name) {
  const std::string* named = codec_name(codec);
  return named != nullptr && *named == name;
}

const JsonValue* configuration_of(const JsonValue& codec, const char* name) {
  const JsonValue* configuration = json_member(codec, "configuration");
  return configuration != nullptr ? json_member(*configuration, name) : nullptr;
}

std::string read_transpose(const JsonValue& codec, StoredArray* array) {
  const JsonValue* order = configuration_of(codec, "order");
  std::uint64_t axes[2] = {0, 0};
  // Only two-byte samples have two axes to swap. The order [1, 0] stores channel by channel; [0,
  // 1] changes nothing and leaves the frame-major order that read_chunk_codecs set.
  if (array->word_bytes == 2 && read_numbers(order, 2, axes)) {
    if (axes[0] == 1 && axes[1] == 0) {
      array->order = ChunkOrder::kChannelMajor;
      return "";
    }
    if (axes[0] == 0 && axes[1] == 1) return "";
  }
  return "its transpose is not of two axes";
}

std::string read_bytes_codec(const JsonValue& codec, const StoredArray& array) {
  const JsonValue* endian = configuration_of(codec, "endian");
  // Single bytes have no byte order, so a byte array may leave `endian` out; samples may not.
  if (is_string(endian, "little") || (endian == nullptr && array.word_bytes == 1))
    return "";
  return "its words are not little-endian";
}

std::string read_v3_blosc(const JsonValue& codec, StoredArray* array) {
  BloscCodec& blosc = array->blosc;
  std::string why = read_cname(configuration_of(codec, "cname"), &blosc);
  if (why.empty()) why = read_level(configuration_of(codec, "clevel"), &blosc);
  if (why.empty()) why = read_block_size(configuration_of(codec, "blocksize"), &blosc);
  if (!why.empty()) return why;
  const JsonValue* shuffle = configuration_of(codec, "shuffle");
  const char* const names[] = {"noshuffle", "shuffle", "bitshuffle"};
  // The place in the list is the number Blosc uses, so "bitshuffle" gives 2. Here -1 stands for no
  // match, unlike in version 2, where it is an accepted value.
  blosc.shuffle = -1;
  for (int i = 0; i < 3; ++i)
    if (is_string(shuffle, names[i])) blosc.shuffle = i;
  if (blosc.shuffle < 0) return "Blosc's shuffle is not named as version 3 names it";
  const JsonValue* typesize = configuration_of(codec, "typesize");
  const std::optional<std::uint64_t> bytes =
      typesize != nullptr ? json_uint64(*typesize) : std::nullopt;
  // A type size that is missing or above 255 falls back to the word's size instead of refusing the
  // store; decoding goes by the header of the chunk itself.
  blosc.typesize = bytes && *bytes <= 255 ? static_cast<int>(*bytes) : array->word_bytes;
  return "";
}

// numcodecs' delta filter as zarr-python 3 names it, in the words' own
// type, numpy's name of it or version 3's: {"dtype": "<i2"}, "astype" the
// same if given.
std::string read_v3_delta(const JsonValue& codec, StoredArray* array) {
  const char* numpy_name = array->unsigned_words ? "<u2" : "<i2";
  const char* version3_name = array->unsigned_words ? "uint16" : "int16";
  const auto is_word_type = [&](const JsonValue* type) {
    return is_string(type, numpy_name) || is_string(type, version3_name);
  };
  const JsonValue* astype = configuration_of(codec, "astype");
  if (array->word_bytes != 2 || !is_word_type(configuration_of(codec, "dtype")) ||
      (astype != nullptr && !is_word_type(astype)))
    return "its delta filter is not in its words' type";
  array->filter = ChunkFilter::kDelta;
  return "";
}

// A chunk's codecs: perhaps a transpose, perhaps numcodecs' delta filter
// (after the transpose, so that it runs over the words in the order the
// chunk holds them), then bytes, Blosc and perhaps CRC-32C, as this tool
// writes them.
std::string read_chunk_codecs(const JsonValue* codecs, StoredArray* array) {
  if (codecs == nullptr || codecs->kind != JsonKind::kArray)
    return "its codecs are not a list";
  const std::vector<JsonValue>& list = codecs->items;
  // A cursor over the list: a codec that is recognised moves it on, which enforces the order. For
  // transpose, bytes, blosc and crc32c it goes 1, 2, 3, 4 and equals the size; anything left over
  // is refused at the end.
  std::size_t at = 0;
  array->order = ChunkOrder::kFrameMajor;
  std::string why;
  array->filter = ChunkFilter::kNone;
  if (at < list.size() && is_codec(list[at], "transpose"))
    why = read_transpose(list[at++], array);
  if (!why.empty()) return why;
  if (at < list.size() && is_codec(list[at], "numcodecs.delta"))
    why = read_v3_delta(list[at++], array);
  if (!why.empty()) return why;
  if (at >= list.size() || !is_codec(list[at], "bytes"))
    return "its codecs are not bytes then Blosc";
  why = read_bytes_codec(list[at++], *array);
  if (!why.empty()) return why;
  if (at >= list.size() || !is_codec(list[at], "blosc"))
    return "its codecs are not bytes then Blosc";
  why = read_v3_blosc(list[at++], array);
  if (!why.empty()) return why;
  array->chunk_checksums = at < list.size() && is_codec(list[at], "crc32c");
  if (array->chunk_checksums) ++at;
  if (at != list.size()) return "it has codecs other than bytes, Blosc and CRC-32C";
  return "";
}

std::string read_index_codecs(const JsonValue* codecs, StoredArray* array) {
  const bool listed = codecs != nullptr && codecs->kind == JsonKind::kArray;
  const std::size_t count = listed ? codecs->items.size() : 0;
  // A missing list gives a count of 0, which ends the test before `codecs` is dereferenced.
  if (count == 0 || count > 2 || !is_codec(codecs->items[0], "bytes") ||
      !is_string(configuration_of(codecs->items[0], "endian"), "little") ||
      (count == 2 && !is_codec(codecs->items[1], "crc32c")))
    return "its shards' index is not little-endian words and perhaps CRC-32C";
  array->index_checksum = count == 2;
  return "";
}

// The shards, whose shape the grid gave as the chunk's: a whole number of
// chunks each way, their index at the end, no larger than a writer of
// this tool holds in memory.
std::string read_sharding(const JsonValue& codec, StoredArray* array) {
  // The grid's shape has to be saved before the inner chunk_shape overwrites it. With a grid of
  // 4000 by 128 and chunks of 1000 by 64, a shard is 4 chunks down and 2 across.
  array->shard_frames = array->chunk_frames;
  array->shard_channels = array->chunk_channels;
  const JsonValue* configuration = json_member(codec, "configuration");
  if (configuration == nullptr) return "its sharding has no configuration";
  std::string why = read_chunk_shape(json_member(*configuration, "chunk_shape"), false,
                                     &array->chunk_frames, &array->chunk_channels);
  if (!why.empty()) return why;
  if (array->shard_frames % array->chunk_frames != 0 ||
      array->shard_channels % array->chunk_channels != 0)
    return "its shards are not whole chunks";
  // The indexes of a row of shards, which a read holds, within the bound
  // that the writer keeps to.
  const std::uint64_t across = array->shard_channels / array->chunk_channels;
  const std::uint64_t rows = array->shard_frames / array->chunk_frames;
  // Shards across the array, rounded up: 5 columns of chunks with 2 across a shard make 3.
  const std::uint64_t shards = (stored_chunk_columns(*array) + across - 1) / across;
  // Divides step by step so that no product can overflow; where the quotient reaches 0, even 1 row
  // is refused.
  if (rows > kLargestShardIndexBytes / kShardIndexEntryBytes / across / shards)
    return "the indexes of a row of its shards pass " +
           std::to_string(kLargestShardIndexBytes) + " bytes";
  const JsonValue* location = json_member(*configuration, "index_location");
  if (location != nullptr && !is_string(location, "end"))
    return "its shards' index is not at their end";
  why = check_chunk_bytes(*array);
  if (why.empty())
    why = read_index_codecs(json_member(*configuration, "index_codecs"), array);
  // These are the codecs of the inner chunks, so the array ends up describing a chunk, with a
  // shard_frames above 0 as the mark that it is sharded.
  if (why.empty()) why = read_chunk_codecs(json_member(*configuration, "codecs"), array);
  return why;
}

// The grid of chunks (of shards, for a sharded array) and their keys.
std::string read_v3_grid(const JsonValue& metadata, bool byte_array, StoredArray* array) {
  const JsonValue* grid = json_member(metadata, "chunk_grid");
  if (grid == nullptr || !is_string(json_member(*grid, "name"), "regular"))
    return "its chunk grid is not regular";
  std::string why = read_shape(json_member(metadata, "shape"), byte_array, array);
  if (why.empty())
    why = read_chunk_shape(configuration_of(*grid, "chunk_shape"), byte_array,
                           &array->chunk_frames, &array->chunk_channels);
  if (!why.empty()) return why;
  const JsonValue* keys = json_member(metadata, "chunk_key_encoding");
  const JsonValue* separator =
      keys != nullptr ? configuration_of(*keys, "separator") : nullptr;
  if (keys == nullptr || !is_string(json_member(*keys, "name"), "default") ||
      (separator != nullptr && !is_string(separator, "/")))
    return "its chunks are not keyed by default, with '/'";
  const JsonValue* fill = json_member(metadata, "fill_value");
  // Must be 0 because read_sharded_chunk fills absent chunks with zeros. A value that is not a
  // whole number gives an empty optional, which also differs from 0.
  if (fill == nullptr || json_int64(*fill) != 0) return "its fill value is not 0";
  const JsonValue* transformers = json_member(metadata, "storage_transformers");
  if (transformers != nullptr &&
      (transformers->kind != JsonKind::kArray || !transformers->items.empty()))
    return "it has storage transformers";
  return "";
}

// An array's zarr.json of format version 3: "samples" in shards of chunks
// or in chunks, a byte array in chunks.
std::string read_v3_array(const JsonValue& metadata, bool byte_array,
                          StoredArray* array) {
  if (!is_uint(json_member(metadata, "zarr_format"), 3) ||
      !is_string(json_member(metadata, "node_type"), "array"))
    return "it is not an array of format version 3";
  std::string why =
      read_word_type(json_member(metadata, "data_type"), byte_array, true, array);
  if (why.empty()) why = read_v3_grid(metadata, byte_array, array);
  if (!why.empty()) return why;
  const JsonValue* codecs = json_member(metadata, "codecs");
  // Sharding is accepted only as the sole outer codec of the samples. Other lists go through
  // read_chunk_codecs, which refuses them if sharding is among their codecs.
  if (!byte_array && codecs != nullptr && codecs->kind == JsonKind::kArray &&
      codecs->items.size() == 1 && is_codec(codecs->items[0], "sharding_indexed"))
    return read_sharding(codecs->items[0], array);
  why = check_chunk_bytes(*array);
  if (why.empty()) why = read_chunk_codecs(codecs, array);
  return why;
}

// ---- The group ------------------------------------------------------------

struct Group {
  std::string attributes_text;
  std::string why;
};

// Version 2 splits the group in two: .zgroup must state the version, and .zattrs must exist, as
// its text goes on to the reader. The first problem ends up in `why`, and the attributes' text
// then stays empty.
Group read_v2_group(const std::string& folder) {
  Group group;
  const Metadata zgroup = read_metadata(folder, kGroupFile);
  if (!zgroup.why.empty()) {
    group.why = zgroup.why;
  } else if (!is_uint(json_member(zgroup.value, "zarr_format"), 2)) {
    group.why = ".zgroup: its format is not version 2";
  } else {
    Metadata attributes = read_metadata(folder, kAttributesFile);
    if (!attributes.found)
      group.why = ".zattrs is missing";
    else if (!attributes.why.empty())
      group.why = attributes.why;
    else
      group.attributes_text = json_source(attributes.text, attributes.value);
  }
  return group;
}

// Version 3 keeps the attributes inside the node already parsed, so no second file is read and
// their text comes out of zarr.json.
Group read_v3_group(const Metadata& node) {
  Group group;
  const JsonValue* attributes = json_member(node.value, "attributes");
  if (!is_uint(json_member(node.value, "zarr_format"), 3) ||
      !is_string(json_member(node.value, "node_type"), "group"))
    group.why = "zarr.json: it is not a group of format version 3";
  else if (attributes == nullptr || attributes->kind != JsonKind::kObject)
    group.why = "zarr.json: the group has no attributes";
  else
    group.attributes_text = json_source(node.text, *attributes);
  return group;
}

// The metadata of the array `name` of a store of `zarr_format`.
std::string array_metadata_file(int zarr_format, const std::string& name) {
  return name + "/" + (zarr_format == 3 ? kNodeFile : kArrayFile);
}

std::string read_array(const Metadata& metadata, int zarr_format, bool byte_array,
                       StoredArray* array) {
  return zarr_format == 3 ? read_v3_array(metadata.value, byte_array, array)
                          : read_v2_array(metadata.value, byte_array, array);
}

OpenedStore not_a_store_because(const std::string& name, std::string why) {
  OpenedStore opened;
  opened.error = not_a_store(name);
  opened.why = std::move(why);
  return opened;
}

}  // namespace

// Checks the group before the samples and makes the reader only when both are accepted. The
// reader's methods rely on that: they divide by the chunk's frames and channels without testing
// them for 0.
OpenedStore open_store(const std::string& name) {
  std::string folder = without_trailing_separators(name);
  if (folder.empty()) folder = name;  // the root
  const Metadata node = read_metadata(folder, kNodeFile);
  const bool has_group =
      path_kind((folder + "/" + kGroupFile).c_str()) != PathKind::kNothing;
  // The two are equal when both files are there or both are absent; one of them alone must decide
  // the version.
  if (node.found == has_group)
    return not_a_store_because(name, has_group
                                         ? "it holds both .zgroup and zarr.json"
                                         : "it holds neither .zgroup nor zarr.json");
  if (!node.why.empty()) return not_a_store_because(name, node.why);
  const int zarr_format = node.found ? 3 : 2;
  Group group = node.found ? read_v3_group(node) : read_v2_group(folder);
  if (!group.why.empty()) return not_a_store_because(name, group.why);
  // Parsed again from the group's text alone, so that the text and the values given to the reader
  // describe the same object.
  JsonParse attributes = parse_json(group.attributes_text);
  if (!attributes.value)
    return not_a_store_because(name, "its attributes cannot be read again");
  const std::string samples_file = array_metadata_file(zarr_format, kArrayFolder);
  const Metadata samples_metadata = read_metadata(folder, samples_file);
  if (!samples_metadata.found)
    return not_a_store_because(name, samples_file + " is missing");
  if (!samples_metadata.why.empty())
    return not_a_store_because(name, samples_metadata.why);
  StoredArray samples;
  const std::string why = read_array(samples_metadata, zarr_format, false, &samples);
  // The file's name is added here, while reasons from read_metadata already carry it.
  if (!why.empty()) return not_a_store_because(name, samples_file + ": " + why);
  OpenedStore opened;
  opened.store = std::make_unique<StoreReader>(name, folder, zarr_format,
                                               std::move(group.attributes_text),
                                               std::move(*attributes.value), samples);
  return opened;
}

// A shard of the row of shards being read: its file, open, and its index.
struct StoreReader::OpenShard {
  std::FILE* file = nullptr;
  // The row of shards whose index is in `entries`, set only after that index was read and checked.
  std::uint64_t shard_row = kNoChunk;  // none yet
  std::string key;
  std::uint64_t chunks_end = 0;        // where the index begins
  std::vector<std::uint64_t> entries;  // offset and size of each chunk
};

StoreReader::StoreReader(std::string name, std::string folder, int zarr_format,
                         std::string attributes_text, JsonValue attributes,
                         StoredArray samples)
    : name_(std::move(name)),
      folder_(std::move(folder)),
      zarr_format_(zarr_format),
      attributes_text_(std::move(attributes_text)),
      attributes_(std::move(attributes)),
      samples_(std::move(samples)) {
  // One slot for each shard across, rounded up: 10 columns of chunks with 4 across a shard need 3.
  // Without shards the vector stays empty and read_chunk goes to single files.
  if (samples_.shard_frames > 0)
    shards_.resize((stored_chunk_columns(samples_) +
                    samples_.shard_channels / samples_.chunk_channels - 1) /
                   (samples_.shard_channels / samples_.chunk_channels));
}

StoreReader::~StoreReader() { close_shards(); }

// Resetting shard_row makes a later read open the file and take its index anew instead of using a
// closed file.
void StoreReader::close_shards() {
  for (OpenShard& shard : shards_) {
    if (shard.file != nullptr) std::fclose(shard.file);
    shard.file = nullptr;
    shard.shard_row = kNoChunk;
  }
}

std::string StoreReader::damaged(const std::string& key, const char* what) const {
  return store_damaged(name_, "chunk " + key + " " + what);
}

namespace {

// The key of a chunk of `array`, as the store's path of its file, or of
// the shard that holds it: "samples/3.0", "header/0"; version 3:
// "samples/c/3/0", "header/c/0".
std::string key_of(const std::string& array_name, const StoredArray& array,
                   int zarr_format, std::uint64_t row, std::uint32_t column) {
  std::string key = array_name + (zarr_format == 3 ? "/c/" : "/");
  const char separator = zarr_format == 3 ? '/' : array.key_separator;
  key += std::to_string(row);
  // A byte array has one dimension and so no column in its key. For a sharded array, open_shard
  // passes the shard's row and column in place of the chunk's.
  if (array.word_bytes == 2) key.append(1, separator).append(std::to_string(column));
  return key;
}

}  // namespace

std::optional<std::string> StoreReader::read_at(std::FILE* file, const std::string& key,
                                                std::uint64_t offset, std::size_t size,
                                                unsigned char* bytes) const {
  // Turns the end of a read into a message: too few bytes mean a damaged store, since callers
  // compare the range with the file's size first, while a system failure names the path and a
  // signal gives its own line.
  const ReadEnd end =
      seek_input(file, offset) ? read_exactly(file, bytes, size) : ReadEnd::kFailed;
  switch (end) {
    case ReadEnd::kWhole:
      return std::nullopt;
    case ReadEnd::kShort:
      return damaged(key, "cannot be decoded");
    case ReadEnd::kInterrupted:
      return interruption_line();
    default:
      return cannot_read(folder_ + "/" + key);
  }
}

// Decodes the `size` bytes in packed_ into chunk_, whose size is the
// chunk's: Blosc's header must say that much, and tell the bytes stored,
// before Blosc, which trusts its header, reads them.
std::optional<std::string> StoreReader::decode_packed(const ChunkPlace& place,
                                                      std::size_t size,
                                                      const std::string& key) {
  std::size_t decoded_size = 0;
  // The order of the tests matters: the header must be there before it is validated, and the
  // decoded size must match before chunk_ is written. The last argument of 1 keeps the decoding on
  // the calling thread.
  if (size < BLOSC_MIN_HEADER_LENGTH ||
      blosc_cbuffer_validate(packed_.data(), size, &decoded_size) != 0 ||
      decoded_size != chunk_.size() ||
      blosc_decompress_ctx(packed_.data(), chunk_.data(), chunk_.size(), 1) !=
          static_cast<int>(chunk_.size()))
    return damaged(key, "cannot be decoded");
  // The filter ran before compression, so it is undone after it, in place over the whole chunk.
  undo_filter(place.array->filter, chunk_.data(), chunk_.size());
  return std::nullopt;
}

// A chunk in a file of its own: version 2's, and version 3's unsharded.
std::optional<std::string> StoreReader::read_chunk_file(const ChunkPlace& place) {
  const std::string key =
      key_of(*place.array_name, *place.array, zarr_format_, place.row, place.column);
  const std::string path = folder_ + "/" + key;
  const PathKind kind = path_kind(path.c_str());
  // A missing file is an error here, not a chunk of zeros: only a shard's index can mark a chunk
  // as absent.
  if (kind == PathKind::kNothing) return damaged(key, "is missing");
  if (!may_be_file(kind)) return damaged(key, "cannot be decoded");
  std::FILE* file = open_for_reading(path.c_str());
  if (file == nullptr) return cannot_read(path);
  const std::size_t checksum = place.array->chunk_checksums ? kChecksumBytes : 0;
  const std::optional<std::uint64_t> size = regular_file_size(file);
  std::optional<std::string> failure;
  // The size must cover the checksum, or the subtraction below would wrap, and must fit packed_,
  // which read_chunk has sized.
  if (!size || *size < checksum || *size > packed_.size())
    failure = damaged(key, "cannot be decoded");
  else
    failure = read_at(file, key, 0, static_cast<std::size_t>(*size), packed_.data());
  // Closed before the failure is returned, so that the file is not left open on either path.
  std::fclose(file);
  if (failure) return failure;
  // The checksum is the file's tail and covers what stands before it: of 504 bytes with a checksum
  // of 4, the first 500 are the packed chunk and the CRC starts at 500.
  const auto packed = static_cast<std::size_t>(*size) - checksum;
  if (checksum > 0 &&
      decode_u32(packed_.data() + packed) != crc32c(packed_.data(), packed))
    return damaged(key, "cannot be decoded");
  return decode_packed(place, packed, key);
}

// Opens the shard that holds the chunk at `place` and reads its index,
// whose checksum must hold.
std::optional<std::string> StoreReader::open_shard(const ChunkPlace& place,
                                                   OpenShard* shard) {
  const StoredArray& array = *place.array;
  const std::uint64_t rows = array.shard_frames / array.chunk_frames;
  const std::uint32_t columns = array.shard_channels / array.chunk_channels;
  // With 4 by 2 chunks a shard, the chunk at row 9, column 3 lies in shard row 2, shard column 1,
  // whose key in version 3 is "samples/c/2/1".
  shard->key = key_of(*place.array_name, array, zarr_format_, place.row / rows,
                      place.column / columns);
  const std::string path = folder_ + "/" + shard->key;
  const PathKind kind = path_kind(path.c_str());
  if (kind == PathKind::kNothing) return damaged(shard->key, "is missing");
  if (!may_be_file(kind)) return damaged(shard->key, "cannot be decoded");
  shard->file = open_for_reading(path.c_str());
  if (shard->file == nullptr) return cannot_read(path);
  const auto count = static_cast<std::size_t>(2 * rows * columns);
  const std::size_t checksum = array.index_checksum ? kChecksumBytes : 0;
  // Two words of 8 bytes a chunk: 4 by 2 chunks make 16 words or 128 bytes, and 4 more with a
  // checksum. The index is the file's tail, so what precedes it is the room for chunks.
  const std::size_t index_bytes = 8 * count + checksum;
  const std::optional<std::uint64_t> size = regular_file_size(shard->file);
  if (!size || *size < index_bytes) return damaged(shard->key, "cannot be decoded");
  std::vector<unsigned char> index(index_bytes);
  shard->chunks_end = *size - index_bytes;
  std::optional<std::string> failure =
      read_at(shard->file, shard->key, shard->chunks_end, index_bytes, index.data());
  if (failure) return failure;
  if (checksum > 0 &&
      decode_u32(index.data() + 8 * count) != crc32c(index.data(), 8 * count))
    return damaged(shard->key, "cannot be decoded");
  shard->entries.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    shard->entries[i] = decode_u64(index.data() + 8 * i);
  // Set last: after a failure above, the shard still counts as not read, and the next read closes
  // its file and tries again.
  shard->shard_row = place.row / rows;
  return std::nullopt;
}

// A chunk in its shard: where the shard's index says, within the shard's
// chunks, its checksum holding; a chunk that the index marks as absent
// reads as the fill value, 0.
std::optional<std::string> StoreReader::read_sharded_chunk(const ChunkPlace& place) {
  const StoredArray& array = *place.array;
  const std::uint64_t rows = array.shard_frames / array.chunk_frames;
  const std::uint32_t columns = array.shard_channels / array.chunk_channels;
  OpenShard& shard = shards_[place.column / columns];
  // An index is used again while reads stay in the same row of shards; a move to another row
  // closes the old file first.
  if (shard.shard_row != place.row / rows) {
    if (shard.file != nullptr) std::fclose(shard.file);
    shard.file = nullptr;
    shard.shard_row = kNoChunk;
    std::optional<std::string> failure = open_shard(place, &shard);
    if (failure) return failure;
  }
  const auto entry = static_cast<std::size_t>(
      2 * ((place.row % rows) * columns + place.column % columns));
  const std::uint64_t offset = shard.entries[entry];
  const std::uint64_t size = shard.entries[entry + 1];
  // Both words must say so; with just one at that value the bounds below refuse the entry.
  if (offset == kNoChunk && size == kNoChunk) {
    std::fill(chunk_.begin(), chunk_.end(), 0);
    return std::nullopt;
  }
  const std::size_t checksum = array.chunk_checksums ? kChecksumBytes : 0;
  // Subtracts rather than adds, so that a huge size cannot wrap: with chunks_end at 1000, an entry
  // at 900 of size 200 fails because 200 is above 100. The last two tests keep the checksum's
  // subtraction from wrapping and the read within packed_.
  if (offset > shard.chunks_end || size > shard.chunks_end - offset || size < checksum ||
      size > packed_.size())
    return damaged(shard.key, "cannot be decoded");
  const auto bytes = static_cast<std::size_t>(size);
  std::optional<std::string> failure =
      read_at(shard.file, shard.key, offset, bytes, packed_.data());
  if (failure) return failure;
  const std::size_t packed = bytes - checksum;
  if (checksum > 0 &&
      decode_u32(packed_.data() + packed) != crc32c(packed_.data(), packed))
    return damaged(shard.key, "cannot be decoded");
  return decode_packed(place, packed, shard.key);
}

// Leaves the decoded chunk in chunk_ until the next call; the buffers are not allocated again for
// chunks of the same size.
std::optional<std::string> StoreReader::read_chunk(const ChunkPlace& place) {
  const auto bytes = static_cast<std::size_t>(stored_chunk_bytes(*place.array));
  chunk_.resize(bytes);
  // Room for the checksum that may follow the chunk as stored.
  packed_.resize(packed_room(bytes) + kChecksumBytes);
  if (place.array->shard_frames > 0) return read_sharded_chunk(place);
  return read_chunk_file(place);
}

// The words of the chunk in chunk_, at `row` and `column` of chunks of
// "samples", that fall within the frames [first, first + count), into
// `frames` from `first` on.
void StoreReader::copy_words(std::uint64_t row, std::uint32_t column, std::uint64_t first,
                             std::uint64_t count, unsigned char* frames) const {
  const std::uint64_t chunk_frames = samples_.chunk_frames;
  const std::size_t chunk_channels = samples_.chunk_channels;
  // With chunks of 1000 frames, a request for 1000 frames from 1500 takes frames 1500 to 1999 out
  // of row 1, from place 500 in the chunk to the start of the output, and 2000 to 2499 out of row
  // 2, from place 0 to output frame 500.
  const std::uint64_t chunk_first = row * chunk_frames;
  const std::uint64_t from = std::max(first, chunk_first);
  const std::uint64_t to = std::min(first + count, chunk_first + chunk_frames);
  const std::size_t first_channel = std::size_t{column} * chunk_channels;
  // The last column may be used only in part: of 100 channels in chunks of 64, column 1 holds 36.
  // The chunk itself is still 64 channels wide, so its stride stays chunk_channels.
  const std::size_t width =
      std::min<std::size_t>(chunk_channels, samples_.channels - first_channel);
  const std::size_t frame_bytes = 2 * std::size_t{samples_.channels};
  unsigned char* out =
      frames + static_cast<std::size_t>(from - first) * frame_bytes + 2 * first_channel;
  const auto in_chunk = static_cast<std::size_t>(from - chunk_first);
  const auto rows = static_cast<std::size_t>(to - from);
  if (samples_.order == ChunkOrder::kFrameMajor) {
    // Frames lie chunk_channels words apart in the chunk but frame_bytes apart in the output, so
    // they are copied one at a time.
    const unsigned char* in = chunk_.data() + 2 * in_chunk * chunk_channels;
    for (std::size_t frame = 0; frame < rows; ++frame)
      std::memcpy(out + frame * frame_bytes, in + 2 * frame * chunk_channels, 2 * width);
    return;
  }
  // Channel by channel within a few frames at a time, so that the frames
  // being filled stay in the processor's cache until each of their words
  // is in: channel by channel through the whole chunk would fetch every
  // frame again for each channel.
  const auto run = static_cast<std::size_t>(chunk_frames);
  // At 64 channels a tile is 16384 / 128 = 128 frames; from 512 channels up it is the minimum of
  // 16.
  const std::size_t tile = std::max<std::size_t>(16, kTransposeTileBytes / (2 * width));
  for (std::size_t start = 0; start < rows; start += tile) {
    const std::size_t end = std::min(rows, start + tile);
    for (std::size_t channel = 0; channel < width; ++channel) {
      // A channel's words start channel * run words into the chunk; reading goes on word by word
      // while writing steps a whole frame.
      const unsigned char* in = chunk_.data() + 2 * (channel * run + in_chunk + start);
      unsigned char* at = out + start * frame_bytes + 2 * channel;
      for (std::size_t frame = start; frame < end; ++frame, at += frame_bytes, in += 2) {
        at[0] = in[0];
        at[1] = in[1];
      }
    }
  }
}

std::optional<std::string> StoreReader::read_rows(
    std::uint64_t first, std::uint64_t count, const std::vector<std::uint32_t>& columns,
    unsigned char* frames) {
  // Compares by subtraction so that first + count cannot wrap. Asking for 0 frames at the very end
  // passes.
  if (first > samples_.frames || count > samples_.frames - first)
    return "Frames past the end of " + name_ + " asked for";
  if (count == 0 || samples_.channels == 0) return std::nullopt;
  static const std::string kSamples = kArrayFolder;
  const std::uint64_t first_row = first / samples_.chunk_frames;
  // The last frame asked for, not the one after it, picks the row: 1000 frames from 1500 in chunks
  // of 1000 end at 2499, in row 2. A count of 0 has returned already, so taking 1 away cannot go
  // below `first`.
  const std::uint64_t last_row = (first + count - 1) / samples_.chunk_frames;
  const std::uint32_t column_count = stored_chunk_columns(samples_);
  for (std::uint64_t row = first_row; row <= last_row; ++row)
    for (const std::uint32_t column : columns) {
      // A column past the array is skipped without an error. The words of columns that are not
      // asked for are left as they are in `frames`.
      if (column >= column_count) continue;
      std::optional<std::string> failure =
          read_chunk({&kSamples, &samples_, row, column});
      if (failure) return failure;
      copy_words(row, column, first, count, frames);
    }
  return std::nullopt;
}

ByteArrayRead StoreReader::read_byte_array(const std::string& array_name) {
  ByteArrayRead read;
  const std::string file = array_metadata_file(zarr_format_, array_name);
  const Metadata metadata = read_metadata(folder_, file);
  // An array without metadata is not an error: the result goes back before `present` is set, which
  // tells it from an array that is there but cannot be read.
  if (!metadata.found) return read;
  read.present = true;
  StoredArray array;
  if (!metadata.why.empty() ||
      !read_array(metadata, zarr_format_, true, &array).empty()) {
    read.error = not_a_store(name_);
    return read;
  }
  // Rounded up: 2500 bytes in chunks of 1000 take 3 rows, and of the last only the first 500 bytes
  // are kept.
  const std::uint64_t rows = (array.frames + array.chunk_frames - 1) / array.chunk_frames;
  for (std::uint64_t row = 0; row < rows; ++row) {
    std::optional<std::string> failure = read_chunk({&array_name, &array, row, 0});
    if (failure) {
      read.error = *failure;
      // The bytes of earlier chunks are dropped, so that a failed read does not pass for a shorter
      // array.
      read.bytes.clear();
      return read;
    }
    const std::uint64_t left = array.frames - row * array.chunk_frames;
    const auto used = static_cast<std::size_t>(std::min(left, array.chunk_frames));
    read.bytes.insert(read.bytes.end(), chunk_.begin(),
                      chunk_.begin() + static_cast<std::ptrdiff_t>(used));
  }
  return read;
}
