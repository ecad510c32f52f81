#include "format/zarr/chunk_filter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The words 0, 1, -1, 32767, -32768, 5, 100, -100, 4660, -4660, 32767,
// 32767 as <i2, and what numcodecs' Delta(dtype="<i2") encodes them to,
// found once with python3-numcodecs 0.11:
//   np.array([...], dtype="<i2") -> list(Delta(dtype="<i2").encode(a).view(np.uint8))
// (Delta(dtype="<u2") gives the same bytes for the same bytes: the
// arithmetic wraps at 16 bits either way).
const Bytes kWords = {0,   0, 1,   0,   255, 255, 255, 127, 0,   128, 5,   0,
                      100, 0, 156, 255, 52,  18,  204, 237, 255, 127, 255, 127};
const Bytes kNumcodecsDelta = {0,  0, 1,  0,   254, 255, 0,   128, 1,  0,   5, 128,
                               95, 0, 56, 255, 152, 18,  152, 219, 51, 146, 0, 0};

TEST(ChunkFilter, DeltaGivesNumcodecsBytesAndUndoesToTheWords) {
  Bytes words = kWords;
  apply_filter(ChunkFilter::kDelta, words.data(), words.size());
  EXPECT_EQ(words, kNumcodecsDelta);
  undo_filter(ChunkFilter::kDelta, words.data(), words.size());
  EXPECT_EQ(words, kWords);
}

// Only the bytes named are touched: the rest of a chunk is the padding,
// which the caller filters by naming it.
TEST(ChunkFilter, DeltaTouchesOnlyTheBytesNamed) {
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{2}, std::size_t{10}}) {
    Bytes words = kWords;
    apply_filter(ChunkFilter::kDelta, words.data(), bytes);
    for (std::size_t at = 0; at < words.size(); ++at)
      EXPECT_EQ(words[at], at < bytes ? kNumcodecsDelta[at] : kWords[at]) << bytes;
  }
}

// Undone many words at a time, from any address: each word is the sum,
// wrapping at 16 bits, of the filtered words up to it, and a byte past the
// words named stays as it was.
TEST(ChunkFilter, UndoesLongRunsFromAnyAddress) {
  for (const std::size_t words : {std::size_t{7}, std::size_t{8}, std::size_t{1001}}) {
    for (const std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
      Bytes buffer(offset + 2 * words + 1, 0xEE);
      unsigned seed = 12345;
      for (std::size_t at = offset; at < offset + 2 * words; ++at) {
        seed = seed * 1103515245U + 12345U;
        buffer[at] = static_cast<unsigned char>(seed >> 16);
      }
      Bytes expected = buffer;
      unsigned sum = 0;
      for (std::size_t word = 0; word < words; ++word) {
        unsigned char* at = expected.data() + offset + 2 * word;
        sum = (sum + at[0] + 256U * at[1]) & 0xFFFFU;
        at[0] = static_cast<unsigned char>(sum);
        at[1] = static_cast<unsigned char>(sum >> 8);
      }
      undo_filter(ChunkFilter::kDelta, buffer.data() + offset, 2 * words);
      EXPECT_EQ(buffer, expected) << words << " words at " << offset;
    }
  }
}

TEST(ChunkFilter, NoneLeavesTheWords) {
  Bytes words = kWords;
  apply_filter(ChunkFilter::kNone, words.data(), words.size());
  undo_filter(ChunkFilter::kNone, words.data(), words.size());
  EXPECT_EQ(words, kWords);
}

// Words past the first `used` bytes are 0: the delta filter fills the one
// after them, within the chunk.
TEST(ChunkFilter, FilteredBytesReachOneWordPastTheWords) {
  struct Case {
    ChunkFilter filter;
    std::size_t used, chunk, filtered;
  };
  const Case cases[] = {
      {ChunkFilter::kNone, 10, 20, 10},  {ChunkFilter::kDelta, 10, 20, 12},
      {ChunkFilter::kDelta, 20, 20, 20}, {ChunkFilter::kDelta, 18, 20, 20},
      {ChunkFilter::kDelta, 0, 20, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filtered_used_bytes(c.filter, c.used, c.chunk), c.filtered) << c.used;
}

}  // namespace
