// The reader of a Zarr store that this tool wrote (see zarr_layout.h), of
// format version 2 or 3: its group's attributes, the array "samples" of
// (frames, channels) 16-bit words, and the one-dimensional uint8 arrays
// beside it ("header", "tail"). It reads what this tool writes, in every
// order, filter, codec and chunk it may write them, and what Zarr's own
// tools make of such a store; anything else in the metadata (another
// codec, another data type, chunks or shards that do not fit the shape, a
// shard's index at its start) is refused, never guessed at.
//
// Chunks are decoded one at a time into one buffer, in place: the memory
// that a read takes is that of one chunk (and, in version 3, the indexes
// of a row of shards), whatever the length of the store.
#ifndef RAWPEEL_FORMAT_ZARR_STORE_READER_H_
#define RAWPEEL_FORMAT_ZARR_STORE_READER_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "format/zarr/zarr_options.h"

// Blosc's settings, as the metadata gives them; the chunks' own headers
// tell Blosc how to decode them.
struct BloscCodec {
  std::string cname;  // as Blosc names it: "zstd"
  int clevel = 0;
  int shuffle = 0;  // 0: none, 1: bytes, 2: bits, -1: Blosc's choice
  int typesize = 0;
  std::uint64_t blocksize = 0;  // 0: Blosc's choice
};

// How a store's array is laid out and compressed.
struct StoredArray {
  std::uint64_t frames = 0;    // "samples": frames; a byte array: its bytes
  std::uint32_t channels = 1;  // words of a frame; 1 for a byte array
  int word_bytes = 2;          // 1 for a byte array
  bool unsigned_words = false;
  std::uint64_t chunk_frames = 1;
  std::uint32_t chunk_channels = 1;
  ChunkOrder order = ChunkOrder::kFrameMajor;
  ChunkFilter filter = ChunkFilter::kNone;
  BloscCodec blosc;
  // Version 2: what stands between the parts of a chunk's key: '.' or '/'.
  char key_separator = '.';
  // Version 3: the frames and channels of a shard, whole chunks of each (0
  // for an array that is not sharded), and whether each chunk and the
  // shard's index are followed by their CRC-32C.
  std::uint64_t shard_frames = 0;
  std::uint32_t shard_channels = 0;
  bool chunk_checksums = false;
  bool index_checksum = false;
};

// The bytes of a chunk before compression.
std::uint64_t stored_chunk_bytes(const StoredArray& array);

// The chunks across a frame of the array: at least 1.
std::uint32_t stored_chunk_columns(const StoredArray& array);

// The frames that a reader of the whole array decodes at once: a row of
// chunks, so that no chunk is decoded twice, unless a row passes 64 MiB;
// at least 1, and no more than the array holds.
std::size_t frames_decoded_at_once(const StoredArray& array);

// A one-dimensional uint8 array read whole.
struct ByteArrayRead {
  bool present = false;  // the store holds the array
  std::vector<unsigned char> bytes;
  std::string error;  // the line of a failure; then nothing else counts
};

class StoreReader;

struct OpenedStore {
  std::unique_ptr<StoreReader> store;  // null when refused
  std::string error;                   // the line that refuses it
  // What in the store made it refused, for the tests and whoever looks
  // into it: "samples/.zarray: its compressor is not Blosc but \"zlib\"".
  std::string why;
};

// Opens the store in the folder `name`, as a user named it: of version 3
// when it holds zarr.json, of version 2 when it holds .zgroup. Refused with
// "NAME is not a Rawpeel store of a recording" when it holds neither (or
// both), or its group's metadata or the array "samples" cannot be read or
// is not as this tool writes it.
OpenedStore open_store(const std::string& name);

class StoreReader {
 public:
  StoreReader(std::string name, std::string folder, int zarr_format,
              std::string attributes_text, JsonValue attributes, StoredArray samples);
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;
  ~StoreReader();

  int zarr_format() const { return zarr_format_; }
  // The group's attributes, as the store holds them (the run's report), and
  // as read from that text.
  const std::string& attributes_text() const { return attributes_text_; }
  const JsonValue& attributes() const { return attributes_; }
  const StoredArray& samples() const { return samples_; }

  // Decodes the words of the frames [first, first + count), within the
  // array's frames, held in the chunks of the chunk columns `columns`, into
  // `frames`: `count` frames of samples().channels little-endian words
  // each, frame after frame. The words of other columns are left as they
  // are, and no chunk of another column is read; a column past the last is
  // passed over. Nothing, or the line of a failure: "NAME is damaged: chunk
  // samples/3.0 is missing" (version 3: "samples/c/0/0", the shard's file),
  // "... cannot be decoded" for a chunk that its checksum, Blosc or its size
  // finds damaged, "Cannot read PATH" when the system cannot, or the line of
  // a signal that asked the run to stop while it read. Throws
  // std::bad_alloc.
  std::optional<std::string> read_rows(std::uint64_t first, std::uint64_t count,
                                       const std::vector<std::uint32_t>& columns,
                                       unsigned char* frames);

  // The whole of the one-dimensional uint8 array `array_name` ("header",
  // "tail"): not present when the store holds no metadata of it; refused
  // with not_a_store() when its metadata is not as this tool writes it;
  // damaged as read_rows() tells it. Throws std::bad_alloc.
  ByteArrayRead read_byte_array(const std::string& array_name);

 private:
  struct OpenShard;
  struct ChunkPlace {
    const std::string* array_name;
    const StoredArray* array;
    std::uint64_t row;
    std::uint32_t column;
  };

  std::optional<std::string> read_chunk(const ChunkPlace& place);
  std::optional<std::string> read_chunk_file(const ChunkPlace& place);
  std::optional<std::string> read_sharded_chunk(const ChunkPlace& place);
  std::optional<std::string> open_shard(const ChunkPlace& place, OpenShard* shard);
  std::optional<std::string> read_at(std::FILE* file, const std::string& key,
                                     std::uint64_t offset, std::size_t size,
                                     unsigned char* bytes) const;
  std::optional<std::string> decode_packed(const ChunkPlace& place, std::size_t size,
                                           const std::string& key);
  void copy_words(std::uint64_t row, std::uint32_t column, std::uint64_t first,
                  std::uint64_t count, unsigned char* frames) const;
  std::string damaged(const std::string& key, const char* what) const;
  void close_shards();

  const std::string name_;
  const std::string folder_;  // the name without a separator at its end
  const int zarr_format_;
  const std::string attributes_text_;
  const JsonValue attributes_;
  const StoredArray samples_;
  // The chunk being decoded, and its bytes as stored; made at the first
  // read.
  std::vector<unsigned char> chunk_;
  std::vector<unsigned char> packed_;
  // Version 3: the shards of the row of shards being read, one for each
  // column of shards.
  std::vector<OpenShard> shards_;
};

#endif  // RAWPEEL_FORMAT_ZARR_STORE_READER_H_
