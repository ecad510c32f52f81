/*
 * Stores a run of bytes as a one-dimensional Zarr array of unsigned bytes, in format 2 or 3, and
 * takes such an array away again. Writing goes from the array's folder to its metadata and then to
 * its chunks, each compressed by Blosc with zstd. The metadata, the writer and the removal all
 * derive the chunk length and count from the array's length through the same two functions, so
 * they agree as long as they are given the same length. The consolidated entries reuse the texts
 * of the format 2 metadata files, so the two copies cannot drift apart.
 */
#include "format/zarr/byte_array.h"

#include <blosc.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "format/zarr/store_folder.h"
#include "format/zarr/zarr_layout.h"
#include "platform/platform.h"

std::uint64_t byte_chunk_length(std::uint64_t length) {
  // An array up to the limit is a single chunk of its own length. An empty one gets 1 and not 0,
  // since a chunk must have a length and byte_chunk_count divides by it.
  return std::max<std::uint64_t>(1, std::min(length, kLargestChunkBytes));
}

std::uint64_t byte_chunk_count(std::uint64_t length) {
  const std::uint64_t chunk = byte_chunk_length(length);
  // Rounds up without adding to the length first, which could overflow. Length 0 gives 0 / 1 + 0,
  // no chunks.
  return length / chunk + (length % chunk != 0 ? 1 : 0);
}

// Each array has a dimension name of its own: readers that match dimensions by name, as xarray
// does, would otherwise find one dimension with two lengths.
std::string byte_dimension(const char* array) { return std::string(array) + "_byte"; }

// The compressor named here has to stay in step with the call in write_chunk: zstd, the same
// level, no shuffle, and a block size of 0, which leaves the choice to Blosc.
std::string byte_array_text(std::uint64_t length) {
  return "{\n    \"chunks\": [\n        " + std::to_string(byte_chunk_length(length)) +
         "\n    ],\n    \"compressor\": {\n        \"blocksize\": 0,\n        "
         "\"clevel\": " +
         std::to_string(kByteArrayCompressionLevel) +
         ",\n        \"cname\": \"zstd\",\n        \"id\": \"blosc\",\n        "
         "\"shuffle\": 0\n    },\n    \"dtype\": \"|u1\",\n    \"fill_value\": 0,\n    "
         "\"filters\": null,\n    \"order\": \"C\",\n    \"shape\": [\n        " +
         std::to_string(length) + "\n    ],\n    \"zarr_format\": 2\n}";
}

// Format 2 metadata has no field for dimension names, so they go into the attribute that xarray
// reads; format 3 has dimension_names for them.
std::string byte_array_attributes_text(const char* array) {
  return "{\n    \"_ARRAY_DIMENSIONS\": [\n        \"" + byte_dimension(array) +
         "\"\n    ]\n}";
}

// Format 3 keeps shape, codecs, attributes and dimension names in one document, so no attributes
// file is written beside it. The bytes codec states no endianness because the elements are single
// bytes.
std::string byte_array3_text(std::uint64_t length, const char* array) {
  return "{\n    \"zarr_format\": 3,\n    \"node_type\": \"array\",\n    \"shape\": [" +
         std::to_string(length) +
         "],\n    \"data_type\": \"uint8\",\n    \"chunk_grid\": {\"name\": \"regular\", "
         "\"configuration\": {\"chunk_shape\": [" +
         std::to_string(byte_chunk_length(length)) +
         "]}},\n    \"chunk_key_encoding\": {\"name\": \"default\", "
         "\"configuration\": {\"separator\": \"/\"}},\n    \"fill_value\": 0,\n"
         "    \"codecs\": [\n        {\"name\": \"bytes\"},\n        {\"name\": "
         "\"blosc\", \"configuration\": {\"cname\": \"zstd\", \"clevel\": " +
         std::to_string(kByteArrayCompressionLevel) +
         ", \"shuffle\": \"noshuffle\", \"typesize\": 1, \"blocksize\": 0}}\n    ],\n"
         "    \"attributes\": {},\n    \"dimension_names\": [\"" +
         byte_dimension(array) + "\"]\n}";
}

namespace {

std::string consolidated_entries(const char* array, std::uint64_t length) {
  // The text starts with a comma and so can only follow another entry of the same JSON object.
  return ",\n        \"" + std::string(array) + "/" + kArrayFile +
         "\": " + byte_array_text(length) + ",\n        \"" + array + "/" +
         kAttributesFile + "\": " + byte_array_attributes_text(array);
}

}  // namespace

std::string byte_arrays_consolidated(std::uint64_t header_length,
                                     std::optional<std::uint64_t> tail_length) {
  std::string text = consolidated_entries(kHeaderArray, header_length);
  // A missing tail adds no entries, while a tail of length 0 still gets its two.
  if (tail_length) text += consolidated_entries(kTailArray, *tail_length);
  return text;
}

std::string byte_chunk_path(const char* array, std::uint64_t index, int zarr_format) {
  // Chunk 0 is name/0 in format 2 and name/c/0 in format 3. remove_byte_array spells out the same
  // paths itself, so a change here must be made there too.
  return std::string(array) + (zarr_format == 3 ? "/c/" : "/") + std::to_string(index);
}

namespace {

bool write_file(const std::string& path, const unsigned char* bytes, std::size_t size) {
  std::FILE* file = open_for_writing(path.c_str());
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes, 1, size, file) == size;
  const bool sound = !std::ferror(file);
  // The file is closed first, whatever the write gave, so it is never left open. Closing also
  // flushes what is still buffered, and a full disk may show only then.
  return std::fclose(file) == 0 && written && sound;
}

bool write_text(const std::string& path, const std::string& text) {
  return write_file(path, reinterpret_cast<const unsigned char*>(text.data()),
                    text.size());
}

// Writes chunk `index` of `bytes`, a whole chunk: the last one padded with
// the fill value, 0, as Zarr pads it.
bool write_chunk(const std::string& path, const std::vector<unsigned char>& bytes,
                 std::uint64_t index, std::vector<unsigned char>* chunk,
                 std::vector<unsigned char>* packed) {
  const std::size_t length = chunk->size();
  const std::size_t first = static_cast<std::size_t>(index) * length;
  // The index must be below byte_chunk_count, or this subtraction wraps. With chunks of 4 over 10
  // bytes, chunk 2 starts at 8, takes 2 bytes and is padded with 2 zeros; the padding also
  // overwrites what the previous chunk left in the shared buffer.
  const std::size_t used = std::min(length, bytes.size() - first);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(first), used, chunk->begin());
  std::fill(chunk->begin() + static_cast<std::ptrdiff_t>(used), chunk->end(), 0);
  const int size =
      blosc_compress_ctx(kByteArrayCompressionLevel, 0, 1, length, chunk->data(),
                         packed->data(), packed->size(), "zstd", 0, 1);
  return size > 0 && write_file(path, packed->data(), static_cast<std::size_t>(size));
}

}  // namespace

// Stops at the first failure and leaves in place what it has written by then.
bool write_byte_array(const std::string& group, const char* array,
                      const std::vector<unsigned char>& bytes, int zarr_format) {
  const std::string folder = group + "/" + array;
  if (!create_folder(folder.c_str())) return false;
  const std::uint64_t length = bytes.size();
  const bool metadata =
      zarr_format == 3
          ? write_text(folder + "/" + kNodeFile, byte_array3_text(length, array))
          : write_text(folder + "/" + kArrayFile, byte_array_text(length)) &&
                write_text(folder + "/" + kAttributesFile,
                           byte_array_attributes_text(array));
  if (!metadata) return false;
  const std::uint64_t chunks = byte_chunk_count(length);
  // An empty array is complete with its metadata alone.
  if (chunks == 0) return true;
  // Format 3 chunks lie one folder deeper, and that folder has to exist before the first of them
  // is opened.
  if (zarr_format == 3 && !create_folder((folder + "/" + kShardsFolder).c_str()))
    return false;
  std::vector<unsigned char> chunk(static_cast<std::size_t>(byte_chunk_length(length)));
  // With this overhead Blosc can store a chunk that does not shrink as it is, so incompressible
  // bytes are no failure.
  std::vector<unsigned char> packed(chunk.size() + BLOSC_MAX_OVERHEAD);
  for (std::uint64_t index = 0; index < chunks; ++index)
    if (!write_chunk(group + "/" + byte_chunk_path(array, index, zarr_format), bytes,
                     index, &chunk, &packed))
      return false;
  return true;
}

// The length must be the one the array was written with: a smaller one can name too few chunks,
// and the folders, removed only when empty, would then stay.
void remove_byte_array(const std::string& group, const char* array, std::uint64_t length,
                       int zarr_format, std::string* path) {
  // Beside the two slashes, c/, up to 20 digits and the closing null, 23 characters remain for the
  // array's name; a longer one could have its key cut short.
  char key[48];
  for (std::uint64_t index = 0; index < byte_chunk_count(length); ++index) {
    std::snprintf(key, sizeof key, "/%s/%s%llu", array, zarr_format == 3 ? "c/" : "",
                  static_cast<unsigned long long>(index));
    path->assign(group).append(key);
    remove_file(path->c_str());
  }
  path->assign(group).append("/").append(array).append("/").append(kShardsFolder);
  remove_empty_folder(path->c_str());
  // The metadata names of both formats are tried, whichever was written. They go before the
  // array's folder, which has to be empty by then.
  for (const char* file : {kArrayFile, kAttributesFile, kNodeFile}) {
    path->assign(group).append("/").append(array).append("/").append(file);
    remove_file(path->c_str());
  }
  path->assign(group).append("/").append(array);
  remove_empty_folder(path->c_str());
}
