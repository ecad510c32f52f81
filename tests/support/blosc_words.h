// Words for the tests of a Zarr store's chunks, and the words of a chunk
// that Blosc compressed.
#ifndef RAWPEEL_TESTS_SUPPORT_BLOSC_WORDS_H_
#define RAWPEEL_TESTS_SUPPORT_BLOSC_WORDS_H_

#include <blosc.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<unsigned char> decompressed(const std::vector<unsigned char>& packed) {
  std::size_t size = 0;
  std::size_t compressed_size = 0;
  std::size_t block_size = 0;
  blosc_cbuffer_sizes(packed.data(), &size, &compressed_size, &block_size);
  EXPECT_EQ(compressed_size, packed.size());
  std::vector<unsigned char> words(size);
  EXPECT_EQ(blosc_decompress_ctx(packed.data(), words.data(), words.size(), 1),
            static_cast<int>(size));
  return words;
}

// Words of no pattern, which no compression shrinks.
inline std::vector<unsigned char> random_bytes(std::size_t count, std::uint64_t seed) {
  std::vector<unsigned char> bytes(count);
  std::uint64_t state = seed * 2654435761u + 88172645463325252u;
  for (unsigned char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<unsigned char>(state >> 24);
  }
  return bytes;
}

#endif  // RAWPEEL_TESTS_SUPPORT_BLOSC_WORDS_H_
