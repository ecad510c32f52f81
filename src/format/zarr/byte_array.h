// The arrays of bytes that a store of a whole recording keeps beside its
// samples, so that it can stand in for the recording: `header`, the
// recording's bytes before its first frame, and `tail`, those after its last
// whole frame (of a join, each input's in turn). Each is a one-dimensional
// array of uint8, in chunks of up to kLargestChunkBytes compressed by Blosc
// (zstd, no shuffle), so that every Zarr reader sees them and Zarr's copy
// tools carry them along.
#ifndef RAWPEEL_FORMAT_ZARR_BYTE_ARRAY_H_
#define RAWPEEL_FORMAT_ZARR_BYTE_ARRAY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr const char* kHeaderArray = "header";
constexpr const char* kTailArray = "tail";
// Bytes of a header or a tail compress well at a higher level, and are few.
constexpr int kByteArrayCompressionLevel = 5;

// The bytes in a chunk of an array of `length` bytes: the whole array, up
// to kLargestChunkBytes, and at least 1, as Zarr needs.
std::uint64_t byte_chunk_length(std::uint64_t length);

// The chunks of an array of `length` bytes.
std::uint64_t byte_chunk_count(std::uint64_t length);

// The name of the dimension of the array `array`: "header_byte".
std::string byte_dimension(const char* array);

// Version 2: the array's .zarray and .zattrs.
std::string byte_array_text(std::uint64_t length);
std::string byte_array_attributes_text(const char* array);
// Version 3: the array's zarr.json.
std::string byte_array3_text(std::uint64_t length, const char* array);

// Version 2: the entries of the arrays `header` and `tail`, of
// `header_length` and `tail_length` bytes (none: the store has no tail), in
// the consolidated metadata, each after a comma.
std::string byte_arrays_consolidated(std::uint64_t header_length,
                                     std::optional<std::uint64_t> tail_length);

// The path of chunk `index` of `array` inside a store, as version
// `zarr_format` keys it: "header/0", or "header/c/0".
std::string byte_chunk_path(const char* array, std::uint64_t index, int zarr_format);

// Writes the array `array` holding `bytes` into the store's folder `group`:
// its metadata and its chunks. False when a write failed or Blosc did.
bool write_byte_array(const std::string& group, const char* array,
                      const std::vector<unsigned char>& bytes, int zarr_format);

// Removes the array `array` of `length` bytes, as write_byte_array wrote it,
// from the store's folder `group`, by the names it gave, through `path`,
// whose room is enough for any of them: it allocates nothing.
void remove_byte_array(const std::string& group, const char* array, std::uint64_t length,
                       int zarr_format, std::string* path);

#endif  // RAWPEEL_FORMAT_ZARR_BYTE_ARRAY_H_
