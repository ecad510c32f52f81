#include "format/zarr/chunk_filter.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  if (filter == ChunkFilter::kNone) return;
  const std::size_t count = bytes / 2;
  std::size_t word = 1;
#if defined(__SSE2__)
  // Each word is the sum of those up to it, a chain that one word at a time
  // follows at a word a cycle or two; eight at a time it takes a few
  // instructions for eight. An x86 lane of 16 bits holds the little-endian
  // word of its two bytes, as the chunk does.
  __m128i before = _mm_setzero_si128();  // every lane the sum so far
  word = 0;
  for (; word + 8 <= count; word += 8) {
    auto* at = reinterpret_cast<__m128i*>(words + 2 * word);
    __m128i sums = _mm_loadu_si128(at);
    sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 2));
    sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 4));
    sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 8));
    sums = _mm_add_epi16(sums, before);
    _mm_storeu_si128(at, sums);
    const __m128i last = _mm_shufflehi_epi16(sums, 0xFF);
    before = _mm_unpackhi_epi64(last, last);
  }
  if (word == 0) word = 1;
#endif
  for (; word < count; ++word) {
    unsigned char* at = words + 2 * word;
    store_u16(at, static_cast<std::uint16_t>(decode_u16(at) + decode_u16(at - 2)));
  }
}
