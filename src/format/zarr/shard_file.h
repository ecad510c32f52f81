// The shards of a store of format version 3: each a file holding a block of
// whole chunks, row by row of chunks as they come, each chunk followed by
// the CRC-32C of its bytes, and at its end the shard's index: for each chunk
// of the block, in C order, its offset in the file and its size with the
// checksum (both 2^64-1 for a chunk that the file does not hold, which reads
// as the fill value), as 64-bit little-endian words, then the CRC-32C of the
// index.
//
// The chunks are handed over row by row across the whole recording, so the
// shards of one row of shards are written at once, each file open from its
// first chunk to its last; its index is written when its last chunk is, or
// when the run ends. Nothing of a shard but its index is held in memory, and
// all of that is allocated when the writer is made: the writing thread
// allocates nothing.
#ifndef RAWPEEL_FORMAT_ZARR_SHARD_FILE_H_
#define RAWPEEL_FORMAT_ZARR_SHARD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/zarr/store_folder.h"
#include "format/zarr/zarr_layout.h"

// The empty entry of a shard's index: both its words.
constexpr std::uint64_t kNoChunk = UINT64_MAX;

// Puts the bytes of a shard's index, with its checksum, for the `count`
// words of `entries` (two for each chunk of the shard) at `index`, which
// has room for 8 bytes a word and the checksum.
void put_shard_index(const std::uint64_t* entries, std::size_t count,
                     unsigned char* index);

class ShardWriter {
 public:
  // For the chunks of `settings` over `channels` channels. Throws
  // std::bad_alloc.
  ShardWriter(const ZarrSettings& settings, std::uint32_t channels);
  ShardWriter(const ShardWriter&) = delete;
  ShardWriter& operator=(const ShardWriter&) = delete;
  // Closes the files still open, without their indexes.
  ~ShardWriter();

  // The array's folder, which holds the folder kShardsFolder; room is kept
  // for the path of any shard in it.
  void set_array_folder(const std::string& folder);

  // Appends the compressed chunk at `row` and `column` of chunks and its
  // checksum to its shard, creating the shard's file, and its row's folder,
  // at its first chunk, and writing its index after its last. False when a
  // write failed; the shard then stays open for end() to make true.
  bool write_chunk(std::uint64_t row, std::uint32_t column, const unsigned char* bytes,
                   std::size_t size);

  // Writes the index of each shard still open, for its chunks in rows before
  // `kept_rows`: those from there on (written in part before a failure) are
  // marked empty and cut from the file. Where an index finds no room on the
  // disk, the shard's last rows of chunks are cut off one by one until it
  // does, and a shard left empty is removed. Returns the rows of chunks that
  // every shard still holds: `kept_rows` or fewer.
  std::uint64_t end(std::uint64_t kept_rows);

  // Closes the files still open and removes every shard written and the
  // folders that held them, allocating nothing.
  void remove_all();

 private:
  struct OpenShard {
    std::FILE* file = nullptr;
    std::uint64_t shard_row = 0;
    std::uint64_t size = 0;              // the bytes written whole
    std::vector<std::uint64_t> entries;  // offset and size of each chunk
  };

  void put_shard_path(std::string* path, std::uint64_t shard_row,
                      std::uint32_t shard_column) const;
  void put_row_folder(std::string* path, std::uint64_t shard_row) const;
  bool open_shard(OpenShard* shard, std::uint64_t shard_row, std::uint32_t shard_column);
  bool close_shard(OpenShard* shard);
  std::uint64_t end_shard(OpenShard* shard, std::uint32_t shard_column,
                          std::uint64_t kept_rows);

  const std::uint64_t rows_;           // chunks down a shard
  const std::uint32_t columns_;        // chunks across a shard
  const std::uint32_t array_columns_;  // chunks across the array
  std::vector<OpenShard> shards_;      // one for each shard across the array
  std::vector<unsigned char> index_;
  std::string array_folder_;
  std::string path_;     // the writing thread's
  std::string scratch_;  // the ending's
  std::uint64_t shard_rows_begun_ = 0;
};

#endif  // RAWPEEL_FORMAT_ZARR_SHARD_FILE_H_
