// The words of a chunk that Blosc compressed, for the tests of a Zarr
// store's chunks.
#ifndef RAWPEEL_TESTS_SUPPORT_BLOSC_WORDS_H_
#define RAWPEEL_TESTS_SUPPORT_BLOSC_WORDS_H_

#include <blosc.h>
#include <gtest/gtest.h>

#include <cstddef>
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

#endif  // RAWPEEL_TESTS_SUPPORT_BLOSC_WORDS_H_
