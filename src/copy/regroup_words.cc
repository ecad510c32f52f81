#include "copy/regroup_words.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "copy/frame_copy.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The frames moved at a time for one group of 8 channels, before the next
// group: each channel's 512 bytes of them are written in whole cache lines,
// 8 streams at a time, whatever the distance between the channels. Frame by
// frame across every channel, the streams of a wide recording whose signals
// lie a power of two apart would all fall in a few sets of the caches.
constexpr std::size_t kFramesPerPass = 256;

// The mask that flips the top bit of a little-endian word, as the host
// holds it in a std::uint16_t read from the word's two bytes.
std::uint16_t top_bit_mask() {
  const unsigned char bytes[2] = {0x00, 0x80};
  std::uint16_t mask = 0;
  std::memcpy(&mask, bytes, sizeof mask);
  return mask;
}

// Word by word: frames `first` to `last`, channels `first_channel` on.
void regroup_words_one_by_one(const unsigned char* frames, std::size_t first,
                              std::size_t last, std::size_t channels,
                              std::size_t first_channel, std::size_t samples,
                              unsigned char* signals, std::uint16_t mask) {
  const std::size_t frame_bytes = kBytesPerSample * channels;
  for (std::size_t s = first; s < last; ++s) {
    const unsigned char* frame = frames + s * frame_bytes;
    unsigned char* sample = signals + s * kBytesPerSample;
    for (std::size_t c = first_channel; c < channels; ++c) {
      std::uint16_t word = 0;
      std::memcpy(&word, frame + c * kBytesPerSample, sizeof word);
      word ^= mask;
      std::memcpy(sample + c * samples * kBytesPerSample, &word, sizeof word);
    }
  }
}

// Regrouping a register at a time, on x86, which is little-endian: the top
// bit of a word is that of its 16-bit lane. Each group of 8 frames of 8
// channels is a transposition of 8 by 8 words in registers, in three rounds
// of interleaving: of words, of pairs and of quadruples.
#if defined(__SSE2__)
__m128i load_words(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

void store_words(unsigned char* at, __m128i words) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), words);
}

// The 8 by 8 words of 8 rows `stride` bytes apart from `at`, transposed:
// `columns[j]` holds word j of each row.
[[gnu::always_inline]] inline void transpose_eight(const unsigned char* at,
                                                   std::size_t stride, __m128i* columns) {
  const __m128i r0 = load_words(at);
  const __m128i r1 = load_words(at + stride);
  const __m128i r2 = load_words(at + 2 * stride);
  const __m128i r3 = load_words(at + 3 * stride);
  const __m128i r4 = load_words(at + 4 * stride);
  const __m128i r5 = load_words(at + 5 * stride);
  const __m128i r6 = load_words(at + 6 * stride);
  const __m128i r7 = load_words(at + 7 * stride);
  const __m128i a0 = _mm_unpacklo_epi16(r0, r1);
  const __m128i a1 = _mm_unpackhi_epi16(r0, r1);
  const __m128i a2 = _mm_unpacklo_epi16(r2, r3);
  const __m128i a3 = _mm_unpackhi_epi16(r2, r3);
  const __m128i a4 = _mm_unpacklo_epi16(r4, r5);
  const __m128i a5 = _mm_unpackhi_epi16(r4, r5);
  const __m128i a6 = _mm_unpacklo_epi16(r6, r7);
  const __m128i a7 = _mm_unpackhi_epi16(r6, r7);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
  const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
  const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
  const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
  const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
  columns[0] = _mm_unpacklo_epi64(b0, b4);
  columns[1] = _mm_unpackhi_epi64(b0, b4);
  columns[2] = _mm_unpacklo_epi64(b1, b5);
  columns[3] = _mm_unpackhi_epi64(b1, b5);
  columns[4] = _mm_unpacklo_epi64(b2, b6);
  columns[5] = _mm_unpackhi_epi64(b2, b6);
  columns[6] = _mm_unpacklo_epi64(b3, b7);
  columns[7] = _mm_unpackhi_epi64(b3, b7);
}

// What the regrouping by registers works on: the frames, their channels,
// where the signals go, and the mask that flips or keeps the words.
struct Regrouping {
  const unsigned char* frames;
  std::size_t count;  // frames
  std::size_t channels;
  std::size_t frame_bytes;
  unsigned char* signals;
  std::size_t signal_bytes;
  __m128i mask;
  std::uint16_t word_mask;
};

// Frames `first` to `last` (multiples of 8) of one channel.
void regroup_single(const Regrouping& r, std::size_t first, std::size_t last) {
  for (std::size_t s = first; s < last; s += 8)
    store_words(r.signals + s * kBytesPerSample,
                _mm_xor_si128(load_words(r.frames + s * kBytesPerSample), r.mask));
}

// Frames `first` to `last` (multiples of 8) of two channels: each 8 frames,
// two registers, come apart in three rounds of interleaving words.
void regroup_pairs(const Regrouping& r, std::size_t first, std::size_t last) {
  for (std::size_t s = first; s < last; s += 8) {
    const unsigned char* at = r.frames + s * r.frame_bytes;
    const __m128i a = load_words(at);
    const __m128i b = load_words(at + 16);
    const __m128i t0 = _mm_unpacklo_epi16(a, b);
    const __m128i t1 = _mm_unpackhi_epi16(a, b);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1);
    const __m128i u1 = _mm_unpackhi_epi16(t0, t1);
    unsigned char* out = r.signals + s * kBytesPerSample;
    store_words(out, _mm_xor_si128(_mm_unpacklo_epi16(u0, u1), r.mask));
    store_words(out + r.signal_bytes, _mm_xor_si128(_mm_unpackhi_epi16(u0, u1), r.mask));
  }
}

// Frames `first` to `last` (multiples of 8) of each whole group of 8
// channels.
void regroup_whole_eights(const Regrouping& r, std::size_t first, std::size_t last) {
  const std::size_t whole = r.channels - r.channels % 8;
  const std::size_t stride = r.signal_bytes;
  for (std::size_t block = first; block < last; block += kFramesPerPass)
    for (std::size_t c = 0; c < whole; c += 8)
      for (std::size_t s = block; s < std::min(last, block + kFramesPerPass); s += 8) {
        const unsigned char* row = r.frames + s * r.frame_bytes;
        __m128i columns[8];
        transpose_eight(row + c * kBytesPerSample, r.frame_bytes, columns);
        unsigned char* out = r.signals + c * stride + s * kBytesPerSample;
        store_words(out, _mm_xor_si128(columns[0], r.mask));
        store_words(out + stride, _mm_xor_si128(columns[1], r.mask));
        store_words(out + 2 * stride, _mm_xor_si128(columns[2], r.mask));
        store_words(out + 3 * stride, _mm_xor_si128(columns[3], r.mask));
        store_words(out + 4 * stride, _mm_xor_si128(columns[4], r.mask));
        store_words(out + 5 * stride, _mm_xor_si128(columns[5], r.mask));
        store_words(out + 6 * stride, _mm_xor_si128(columns[6], r.mask));
        store_words(out + 7 * stride, _mm_xor_si128(columns[7], r.mask));
      }
}

// Frames `first` to `last` (multiples of 8) of the channels past the last
// whole group of 8: their rows of 8 words run into the next frame, whose
// words are read and left; where the last row would run past the frames,
// word by word.
void regroup_last_channels(const Regrouping& r, std::size_t first, std::size_t last) {
  const std::size_t whole = r.channels - r.channels % 8;
  const std::size_t stride = r.signal_bytes;
  const std::size_t samples = stride / kBytesPerSample;
  if (whole == r.channels) return;
  for (std::size_t s = first; s < last; s += 8) {
    const std::size_t row = s * r.frame_bytes + whole * kBytesPerSample;
    if (row + 7 * r.frame_bytes + 16 > r.count * r.frame_bytes) {
      regroup_words_one_by_one(r.frames, s, s + 8, r.channels, whole, samples, r.signals,
                               r.word_mask);
      continue;
    }
    __m128i columns[8];
    transpose_eight(r.frames + row, r.frame_bytes, columns);
    unsigned char* out = r.signals + whole * stride + s * kBytesPerSample;
    // Each index a constant, so that the columns stay in registers.
    switch (r.channels - whole) {
      case 7:
        store_words(out + 6 * stride, _mm_xor_si128(columns[6], r.mask));
        [[fallthrough]];
      case 6:
        store_words(out + 5 * stride, _mm_xor_si128(columns[5], r.mask));
        [[fallthrough]];
      case 5:
        store_words(out + 4 * stride, _mm_xor_si128(columns[4], r.mask));
        [[fallthrough]];
      case 4:
        store_words(out + 3 * stride, _mm_xor_si128(columns[3], r.mask));
        [[fallthrough]];
      case 3:
        store_words(out + 2 * stride, _mm_xor_si128(columns[2], r.mask));
        [[fallthrough]];
      case 2:
        store_words(out + stride, _mm_xor_si128(columns[1], r.mask));
        [[fallthrough]];
      default:
        store_words(out, _mm_xor_si128(columns[0], r.mask));
    }
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define RAWPEEL_REGROUP_AVX2 1
// Rows `i` and `i` + 8 of those `stride` bytes apart from `at`, as the two
// halves of a register.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i two_rows(
    const unsigned char* at, std::size_t stride, std::size_t i) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i * stride))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + (i + 8) * stride)), 1);
}

[[gnu::target("avx2"), gnu::always_inline]] inline void store_flipped(unsigned char* at,
                                                                      __m256i words,
                                                                      __m256i mask) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_xor_si256(words, mask));
}

// Frames `first` to `last` (multiples of 16) of each whole group of 8
// channels, 16 frames at a time: the frames of each register's two halves
// 8 apart, so that each column holds 16 samples in order.
[[gnu::target("avx2")]] void regroup_whole_eights_avx2(const Regrouping& r,
                                                       std::size_t first,
                                                       std::size_t last) {
  const std::size_t whole = r.channels - r.channels % 8;
  const std::size_t stride = r.signal_bytes;
  const std::size_t frame_bytes = r.frame_bytes;
  const __m256i mask = _mm256_broadcastsi128_si256(r.mask);
  for (std::size_t block = first; block < last; block += kFramesPerPass)
    for (std::size_t c = 0; c < whole; c += 8)
      for (std::size_t s = block; s < std::min(last, block + kFramesPerPass); s += 16) {
        const unsigned char* at = r.frames + s * frame_bytes + c * kBytesPerSample;
        const __m256i r0 = two_rows(at, frame_bytes, 0);
        const __m256i r1 = two_rows(at, frame_bytes, 1);
        const __m256i r2 = two_rows(at, frame_bytes, 2);
        const __m256i r3 = two_rows(at, frame_bytes, 3);
        const __m256i r4 = two_rows(at, frame_bytes, 4);
        const __m256i r5 = two_rows(at, frame_bytes, 5);
        const __m256i r6 = two_rows(at, frame_bytes, 6);
        const __m256i r7 = two_rows(at, frame_bytes, 7);
        const __m256i a0 = _mm256_unpacklo_epi16(r0, r1);
        const __m256i a1 = _mm256_unpackhi_epi16(r0, r1);
        const __m256i a2 = _mm256_unpacklo_epi16(r2, r3);
        const __m256i a3 = _mm256_unpackhi_epi16(r2, r3);
        const __m256i a4 = _mm256_unpacklo_epi16(r4, r5);
        const __m256i a5 = _mm256_unpackhi_epi16(r4, r5);
        const __m256i a6 = _mm256_unpacklo_epi16(r6, r7);
        const __m256i a7 = _mm256_unpackhi_epi16(r6, r7);
        const __m256i b0 = _mm256_unpacklo_epi32(a0, a2);
        const __m256i b1 = _mm256_unpackhi_epi32(a0, a2);
        const __m256i b2 = _mm256_unpacklo_epi32(a1, a3);
        const __m256i b3 = _mm256_unpackhi_epi32(a1, a3);
        const __m256i b4 = _mm256_unpacklo_epi32(a4, a6);
        const __m256i b5 = _mm256_unpackhi_epi32(a4, a6);
        const __m256i b6 = _mm256_unpacklo_epi32(a5, a7);
        const __m256i b7 = _mm256_unpackhi_epi32(a5, a7);
        unsigned char* out = r.signals + c * stride + s * kBytesPerSample;
        store_flipped(out, _mm256_unpacklo_epi64(b0, b4), mask);
        store_flipped(out + stride, _mm256_unpackhi_epi64(b0, b4), mask);
        store_flipped(out + 2 * stride, _mm256_unpacklo_epi64(b1, b5), mask);
        store_flipped(out + 3 * stride, _mm256_unpackhi_epi64(b1, b5), mask);
        store_flipped(out + 4 * stride, _mm256_unpacklo_epi64(b2, b6), mask);
        store_flipped(out + 5 * stride, _mm256_unpackhi_epi64(b2, b6), mask);
        store_flipped(out + 6 * stride, _mm256_unpacklo_epi64(b3, b7), mask);
        store_flipped(out + 7 * stride, _mm256_unpackhi_epi64(b3, b7), mask);
      }
}

bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2") != 0;
  return supported;
}
#endif

// The frames of `r` up to the last multiple of 8; returns how many.
std::size_t regroup_registers(const Regrouping& r) {
  const std::size_t eights = r.count - r.count % 8;
  if (r.channels == 1) {
    regroup_single(r, 0, eights);
  } else if (r.channels == 2) {
    regroup_pairs(r, 0, eights);
  } else {
    std::size_t done = 0;
#if defined(RAWPEEL_REGROUP_AVX2)
    if (r.channels >= 8 && has_avx2()) {
      done = r.count - r.count % 16;
      regroup_whole_eights_avx2(r, 0, done);
    }
#endif
    regroup_whole_eights(r, done, eights);
    regroup_last_channels(r, 0, eights);
  }
  return eights;
}
#endif

}  // namespace

void regroup_words(const unsigned char* frames, std::size_t count, std::size_t channels,
                   std::size_t samples, unsigned char* signals, bool flip) {
  const std::uint16_t mask = flip ? top_bit_mask() : 0;
  std::size_t done = 0;
#if defined(__SSE2__)
  const Regrouping registers = {frames,
                                count,
                                channels,
                                kBytesPerSample * channels,
                                signals,
                                kBytesPerSample * samples,
                                _mm_set1_epi16(flip ? static_cast<short>(-32768) : 0),
                                mask};
  done = regroup_registers(registers);
#endif
  // The frames past the last eight, and every frame where registers do not
  // serve.
  regroup_words_one_by_one(frames, done, count, channels, 0, samples, signals, mask);
}
