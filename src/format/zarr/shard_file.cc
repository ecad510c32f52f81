/*
 * Packs compressed chunks into shard files and ends each with its index, also when a run stops
 * early. Once the array's folder is set, write_chunk opens a shard at its first chunk, appends the
 * bytes, notes offset and size, and has the index written after the last chunk. Shards still open
 * after a failure or at the end of a run are finished by end(), while remove_all() deletes what
 * was written. The slots in shards_, one for each shard across the array, are used again for the
 * next row of shards.
 */
#include "format/zarr/shard_file.h"

#include <algorithm>

#include "common/crc32c.h"
#include "common/little_endian.h"
#include "platform/platform.h"

namespace {

// Room for "/c/ROW/COLUMN" after the array's folder.
constexpr std::size_t kShardPathRoom = 64;

// Low half first, so that both halves together are one little-endian word: 0x100000002 becomes 02
// 00 00 00 01 00 00 00.
void put_u64(unsigned char* bytes, std::uint64_t value) {
  store_u32(bytes, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
  store_u32(bytes + 4, static_cast<std::uint32_t>(value >> 32));
}

bool write_bytes(std::FILE* file, const unsigned char* bytes, std::size_t size) {
  return write_all(file, bytes, size) == size;
}

}  // namespace

void put_shard_index(const std::uint64_t* entries, std::size_t count,
                     unsigned char* index) {
  // The checksum covers the words alone and so must follow them: two chunks make four words, bytes
  // 0 to 31, with the CRC at byte 32.
  for (std::size_t i = 0; i < count; ++i) put_u64(index + 8 * i, entries[i]);
  store_u32(index + 8 * count, crc32c(index, 8 * count));
}

ShardWriter::ShardWriter(const ZarrSettings& settings, std::uint32_t channels)
    : rows_(shard_rows(settings)),
      columns_(shard_columns(settings)),
      array_columns_(chunk_columns(settings, channels)),
      shards_(shards_across(settings, channels)),
      index_(static_cast<std::size_t>(shard_index_bytes(settings))) {
  // Sized once for the whole run: shards of 2 by 3 chunks take 12 words each, and open_shard later
  // refills them in place.
  for (OpenShard& shard : shards_)
    shard.entries.assign(static_cast<std::size_t>(2 * rows_ * columns_), kNoChunk);
}

ShardWriter::~ShardWriter() {
  for (OpenShard& shard : shards_)
    if (shard.file != nullptr) std::fclose(shard.file);
}

// Must come before the first chunk; the reserved room lets later paths be put together without
// growing the strings.
void ShardWriter::set_array_folder(const std::string& folder) {
  array_folder_ = folder;
  path_.reserve(folder.size() + kShardPathRoom);
  scratch_.reserve(folder.size() + kShardPathRoom);
}

void ShardWriter::put_row_folder(std::string* path, std::uint64_t shard_row) const {
  char key[32];
  std::snprintf(key, sizeof key, "/%s/%llu", kShardsFolder,
                static_cast<unsigned long long>(shard_row));
  path->assign(array_folder_).append(key);
}

void ShardWriter::put_shard_path(std::string* path, std::uint64_t shard_row,
                                 std::uint32_t shard_column) const {
  char key[48];
  std::snprintf(key, sizeof key, "/%s/%llu/%lu", kShardsFolder,
                static_cast<unsigned long long>(shard_row),
                static_cast<unsigned long>(shard_column));
  path->assign(array_folder_).append(key);
}

bool ShardWriter::open_shard(OpenShard* shard, std::uint64_t shard_row,
                             std::uint32_t shard_column) {
  // The first shard of a row of them comes first: it makes their folder.
  if (shard_column == 0) {
    put_row_folder(&path_, shard_row);
    if (!create_folder(path_.c_str())) return false;
    // Counted as soon as the folder exists, so that remove_all() reaches it even when opening the
    // file below fails.
    shard_rows_begun_ = shard_row + 1;
  }
  put_shard_path(&path_, shard_row, shard_column);
  shard->file = open_for_writing(path_.c_str());
  if (shard->file == nullptr) return false;
  // Each chunk in one write, without a copy into a buffer.
  std::setvbuf(shard->file, nullptr, _IONBF, 0);
  shard->shard_row = shard_row;
  shard->size = 0;
  std::fill(shard->entries.begin(), shard->entries.end(), kNoChunk);
  return true;
}

bool ShardWriter::write_chunk(std::uint64_t row, std::uint32_t column,
                              const unsigned char* bytes, std::size_t size) {
  const std::uint64_t shard_row = row / rows_;
  const std::uint32_t shard_column = column / columns_;
  OpenShard& shard = shards_[shard_column];
  if (shard.file == nullptr && !open_shard(&shard, shard_row, shard_column)) return false;
  unsigned char checksum[kChecksumBytes];
  store_u32(checksum, crc32c(bytes, size));
  if (!write_bytes(shard.file, bytes, size) ||
      !write_bytes(shard.file, checksum, sizeof checksum))
    return false;
  // With shards of 2 by 3 chunks, the chunk at row 5, column 4 goes to shard row 2, shard column
  // 1, as its row 1, column 1: words 8 and 9. They are set only after both writes succeeded, so a
  // chunk written in part stays marked empty.
  const auto entry =
      static_cast<std::size_t>(2 * ((row % rows_) * columns_ + column % columns_));
  shard.entries[entry] = shard.size;
  shard.entries[entry + 1] = size + kChecksumBytes;
  shard.size += size + kChecksumBytes;
  const bool last_row = row % rows_ + 1 == rows_;
  // The last shard across may be narrower than the others: with 4 chunks across the array and 3
  // across a shard, column 3 ends shard 1. Closing here relies on the chunks coming row by row,
  // column by column.
  const bool last_column =
      column % columns_ + 1 == columns_ || column + 1 == array_columns_;
  return !(last_row && last_column) || close_shard(&shard);
}

// Writes the index at the end of the shard's chunks and closes the file;
// false, with the file left open, when that failed.
bool ShardWriter::close_shard(OpenShard* shard) {
  put_shard_index(shard->entries.data(), shard->entries.size(), index_.data());
  // Whatever a failed write left past the chunks is cut first.
  const bool written = truncate_file(shard->file, shard->size) &&
                       seek_to(shard->file, shard->size) &&
                       write_bytes(shard->file, index_.data(), index_.size());
  if (!written) return false;
  const bool closed = std::fclose(shard->file) == 0;
  shard->file = nullptr;
  return closed;
}

std::uint64_t ShardWriter::end_shard(OpenShard* shard, std::uint32_t shard_column,
                                     std::uint64_t kept_rows) {
  const std::uint64_t first_row = shard->shard_row * rows_;
  // The rows of this shard to keep: with 4 rows a shard and shard row 2, first_row is 8, so a
  // kept_rows of 10 keeps 2 and a kept_rows of 7 keeps none.
  const std::uint64_t wanted =
      kept_rows > first_row ? std::min(kept_rows - first_row, rows_) : 0;
  std::uint64_t rows = wanted;
  for (;;) {
    // The chunks of the rows kept, and where the last of them ends.
    shard->size = 0;
    for (std::uint64_t row = 0; row < rows_; ++row)
      for (std::uint32_t column = 0; column < columns_; ++column) {
        const auto entry = static_cast<std::size_t>(2 * (row * columns_ + column));
        if (shard->entries[entry] == kNoChunk) continue;
        if (row >= rows) {
          shard->entries[entry] = kNoChunk;
          shard->entries[entry + 1] = kNoChunk;
        } else {
          // The furthest end of a kept chunk becomes the size, which close_shard cuts the file to
          // before it writes the index there.
          shard->size =
              std::max(shard->size, shard->entries[entry] + shard->entries[entry + 1]);
        }
      }
    if (rows > 0 && close_shard(shard))
      return rows == wanted ? kept_rows : first_row + rows;
    if (rows == 0) break;
    --rows;  // too little room for the index: the last row of chunks makes some
  }
  std::fclose(shard->file);
  shard->file = nullptr;
  put_shard_path(&scratch_, shard->shard_row, shard_column);
  remove_file(scratch_.c_str());
  return first_row;
}

std::uint64_t ShardWriter::end(std::uint64_t kept_rows) {
  std::uint64_t kept = kept_rows;
  for (std::uint32_t column = 0; column < shards_.size(); ++column)
    if (shards_[column].file != nullptr)
      kept = std::min(kept, end_shard(&shards_[column], column, kept_rows));
  return kept;
}

void ShardWriter::remove_all() {
  for (std::uint64_t shard_row = 0; shard_row < shard_rows_begun_; ++shard_row) {
    for (std::uint32_t column = 0; column < shards_.size(); ++column) {
      OpenShard& shard = shards_[column];
      // A slot's file may belong to a later row of shards, so it is closed only at its own row,
      // before its path is removed.
      if (shard.file != nullptr && shard.shard_row == shard_row) {
        std::fclose(shard.file);
        shard.file = nullptr;
      }
      put_shard_path(&scratch_, shard_row, column);
      remove_file(scratch_.c_str());
    }
    put_row_folder(&scratch_, shard_row);
    remove_empty_folder(scratch_.c_str());
  }
  scratch_.assign(array_folder_).append("/").append(kShardsFolder);
  remove_empty_folder(scratch_.c_str());
}
