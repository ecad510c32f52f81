#include "format/zarr/chunk_filter.h"

#include <algorithm>
#include <cstdint>

#include "common/little_endian.h"

std::size_t filtered_used_bytes(ChunkFilter filter, std::size_t used, std::size_t chunk) {
  if (filter == ChunkFilter::kNone || used == 0) return used;
  return std::min(used + 2, chunk);
}

void apply_filter(ChunkFilter filter, unsigned char* words, std::size_t bytes) {
  if (filter == ChunkFilter::kNone) return;
  // From the last word back, so that each is taken from the one before it
  // while that one is still as it was.
  for (std::size_t word = bytes / 2; word-- > 1;) {
    unsigned char* at = words + 2 * word;
    store_u16(at, static_cast<std::uint16_t>(decode_u16(at) - decode_u16(at - 2)));
  }
}

void undo_filter(ChunkFilter filter, unsigned char* words, std::size_t bytes) {
  if (filter == ChunkFilter::kNone || bytes < 2) return;
  // The sum so far stays in a register: read back from the word just
  // stored, each word would wait for that store to reach the load.
  std::uint16_t sum = decode_u16(words);
  for (std::size_t word = 1; word < bytes / 2; ++word) {
    unsigned char* at = words + 2 * word;
    sum = static_cast<std::uint16_t>(sum + decode_u16(at));
    store_u16(at, sum);
  }
}
