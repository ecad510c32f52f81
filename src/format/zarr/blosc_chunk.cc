#include "format/zarr/blosc_chunk.h"

#include <blosc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/little_endian.h"
#include "format/zarr/chunk_filter.h"

std::size_t packed_room(std::size_t chunk_bytes) {
  return chunk_bytes + BLOSC_MAX_OVERHEAD;
}

namespace {

// Blosc's header: its flags, the chunk's size and block size, the
// compressed size, then, unless the chunk is stored as it is, where each
// block starts.
constexpr std::size_t kFlagsAt = 2;
constexpr std::size_t kSizeAt = 4;
constexpr std::size_t kBlockSizeAt = 8;
constexpr std::size_t kPackedSizeAt = 12;
constexpr std::size_t kHeaderBytes = BLOSC_MAX_OVERHEAD;
constexpr unsigned char kStoredAsItIs = BLOSC_MEMCPYED;

std::size_t field_at(const unsigned char* header, std::size_t at) {
  return decode_u32(header + at);
}

// The fields hold sizes of a chunk, which kLargestChunkBytes keeps far
// below 4 GiB.
void put_field(unsigned char* header, std::size_t at, std::size_t value) {
  store_u32(header + at, static_cast<std::uint32_t>(value));
}

std::size_t blocks_of(const ZeroChunk& zero) {
  return (zero.chunk_bytes + zero.block_bytes - 1) / zero.block_bytes;
}

int compress(const ZarrSettings& settings, const unsigned char* words, std::size_t size,
             unsigned char* packed, std::size_t room, std::size_t block_bytes) {
  // The context form keeps no state between calls, so that the threads
  // compress side by side; each uses one thread of Blosc's own.
  // NOLINTNEXTLINE(readability-suspicious-call-argument): Blosc's own order
  return blosc_compress_ctx(settings.compression_level, settings.shuffle, kBloscTypeSize,
                            size, words, packed, room, settings.compressor, block_bytes,
                            1);
}

// The chunk stored as it is, as Blosc stores one that does not shrink:
// the header, the words, zeros.
std::size_t store_as_it_is(const ZeroChunk& zero, const unsigned char* words,
                           std::size_t head, unsigned char* packed) {
  std::memcpy(packed, zero.packed.data(), kHeaderBytes);
  packed[kFlagsAt] = static_cast<unsigned char>(packed[kFlagsAt] | kStoredAsItIs);
  put_field(packed, kPackedSizeAt, zero.chunk_bytes + kHeaderBytes);
  std::memcpy(packed + kHeaderBytes, words, head);
  std::memset(packed + kHeaderBytes + head, 0, zero.chunk_bytes - head);
  return zero.chunk_bytes + kHeaderBytes;
}

// The block size to ask of Blosc so that the blocks of a chunk's head are
// those of the whole chunk: the size it chose, except for the codecs whose
// blocks it splits into a stream per byte of a word, whose size it enlarges
// by the word's bytes after asking. Found by compressing two blocks of
// zeros; 0 when neither gives the chunk's blocks.
std::size_t forced_block_bytes(const ZarrSettings& settings, const ZeroChunk& zero,
                               const void* zeros) {
  if (zero.block_bytes >= zero.chunk_bytes) return zero.block_bytes;
  const std::size_t two_blocks = std::min(zero.chunk_bytes, 2 * zero.block_bytes);
  std::vector<unsigned char> packed(packed_room(two_blocks));
  for (const std::size_t asked :
       {zero.block_bytes, zero.block_bytes / static_cast<std::size_t>(kBloscTypeSize)}) {
    const int size = compress(settings, static_cast<const unsigned char*>(zeros),
                              two_blocks, packed.data(), packed.size(), asked);
    if (size <= 0) throw std::bad_alloc();  // only when Blosc's memory ran out
    if (field_at(packed.data(), kBlockSizeAt) == zero.block_bytes &&
        packed[kFlagsAt] == zero.packed[kFlagsAt])
      return asked;
  }
  return 0;
}

}  // namespace

ZeroChunk compress_zero_chunk(const ZarrSettings& settings) {
  ZeroChunk zero;
  const std::uint64_t bytes = chunk_bytes(settings);
  // The plan refuses a larger chunk: the allocation stays bounded whatever
  // the settings say.
  if (bytes > kLargestChunkBytes) throw std::bad_alloc();
  zero.chunk_bytes = static_cast<std::size_t>(bytes);
  // Pages of zeros that the system maps only when they are written, which
  // Blosc never does: they cost no memory.
  const std::unique_ptr<void, void (*)(void*)> zeros(std::calloc(zero.chunk_bytes, 1),
                                                     std::free);
  if (zeros == nullptr) throw std::bad_alloc();
  zero.packed.resize(packed_room(zero.chunk_bytes));
  const int size =
      compress(settings, static_cast<const unsigned char*>(zeros.get()), zero.chunk_bytes,
               zero.packed.data(), zero.packed.size(), kBloscBlockSize);
  if (size <= 0) throw std::bad_alloc();  // only when Blosc's memory ran out
  zero.packed.resize(static_cast<std::size_t>(size));
  zero.packed.shrink_to_fit();
  zero.block_bytes = std::max<std::size_t>(1, field_at(zero.packed.data(), kBlockSizeAt));
  zero.forced_block_bytes = forced_block_bytes(settings, zero, zeros.get());
  return zero;
}

std::size_t head_bytes(const ZeroChunk& zero, std::size_t used) {
  if (zero.forced_block_bytes == 0) return zero.chunk_bytes;
  const std::size_t blocks = (used + zero.block_bytes - 1) / zero.block_bytes;
  return std::max<std::size_t>(1, std::min(zero.chunk_bytes, blocks * zero.block_bytes));
}

std::size_t compress_chunk(const ZarrSettings& settings, const ZeroChunk& zero,
                           unsigned char* words, std::size_t used,
                           unsigned char* packed) {
  const std::size_t chunk = zero.chunk_bytes;
  const std::size_t filtered = filtered_used_bytes(settings.filter, used, chunk);
  const std::size_t head = head_bytes(zero, filtered);
  std::memset(words + used, 0, head - used);
  apply_filter(settings.filter, words, filtered);
  const bool zero_as_it_is = (zero.packed[kFlagsAt] & kStoredAsItIs) != 0;
  if (zero_as_it_is) return store_as_it_is(zero, words, head, packed);
  if (head == chunk) {
    const int size =
        compress(settings, words, chunk, packed, packed_room(chunk), kBloscBlockSize);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
  }
  // The head's blocks are compressed as Blosc compresses them in the whole
  // chunk: the same block size, and as much room left after each, the
  // places of the blocks to come counted.
  const std::size_t blocks = blocks_of(zero);
  const std::size_t head_blocks = head / zero.block_bytes;
  const std::size_t wider_starts = 4 * (blocks - head_blocks);
  const int size = compress(settings, words, head, packed,
                            packed_room(chunk) - wider_starts, zero.forced_block_bytes);
  if (size <= 0) return 0;
  if ((packed[kFlagsAt] & kStoredAsItIs) != 0)
    return store_as_it_is(zero, words, head, packed);
  if (packed[kFlagsAt] != zero.packed[kFlagsAt] ||
      field_at(packed, kBlockSizeAt) != zero.block_bytes)
    return 0;
  const std::size_t head_starts = kHeaderBytes + 4 * head_blocks;
  const std::size_t head_streams = static_cast<std::size_t>(size) - head_starts;
  const std::size_t zero_from =
      field_at(zero.packed.data(), kHeaderBytes + 4 * head_blocks);
  const std::size_t tail = zero.packed.size() - zero_from;
  const std::size_t starts = kHeaderBytes + 4 * blocks;
  const std::size_t total = starts + head_streams + tail;
  if (total > packed_room(chunk)) return store_as_it_is(zero, words, head, packed);
  std::memmove(packed + starts, packed + head_starts, head_streams);
  for (std::size_t block = 0; block < head_blocks; ++block) {
    const std::size_t at = kHeaderBytes + 4 * block;
    put_field(packed, at, field_at(packed, at) + wider_starts);
  }
  for (std::size_t block = head_blocks; block < blocks; ++block)
    put_field(packed, kHeaderBytes + 4 * block,
              field_at(zero.packed.data(), kHeaderBytes + 4 * block) - zero_from +
                  starts + head_streams);
  std::memcpy(packed + starts + head_streams, zero.packed.data() + zero_from, tail);
  put_field(packed, kSizeAt, chunk);
  put_field(packed, kPackedSizeAt, total);
  return total;
}
