// A chunk of a store compressed by Blosc, as numcodecs' blosc codec reads
// it. The edge chunks of a short last row are not compressed whole: only
// the blocks that hold words are (channel by channel, every run's words and
// the padding between them), and the compressed blocks of zeros, from a
// chunk of zeros compressed once, are copied behind them, Blosc's header and
// the places of its blocks set as compressing the whole chunk sets them.
#ifndef RAWPEEL_FORMAT_ZARR_BLOSC_CHUNK_H_
#define RAWPEEL_FORMAT_ZARR_BLOSC_CHUNK_H_

#include <cstddef>
#include <vector>

#include "format/zarr/zarr_layout.h"

// Enough to compress any chunk of `chunk_bytes`: Blosc stores what does not
// shrink as it is, behind its header.
std::size_t packed_room(std::size_t chunk_bytes);

// A chunk of zeros, compressed once, whose blocks make the padding of every
// edge chunk.
struct ZeroChunk {
  std::vector<unsigned char> packed;
  std::size_t chunk_bytes = 0;
  std::size_t block_bytes = 0;  // as Blosc chose it for a whole chunk
  // What to ask of Blosc for the head of a chunk to have those blocks; 0
  // when no size does, and the chunk is compressed whole.
  std::size_t forced_block_bytes = 0;
};
// Throws std::bad_alloc.
ZeroChunk compress_zero_chunk(const ZarrSettings& settings);

// The bytes of the head of a chunk that must be compressed for `used` bytes
// of words: whole blocks, or the chunk.
std::size_t head_bytes(const ZeroChunk& zero, std::size_t used);

// Compresses the chunk whose first `used` bytes of words are in `words`,
// the rest 0, into `packed` (room for the chunk and Blosc's overhead):
// the blocks that hold words are compressed, zeroed past `used` up to
// head_bytes(), and those of zeros are copied from `zero`, giving the bytes
// that Blosc gives for the whole chunk. `words` has room for head_bytes().
// The size written, 0 when Blosc failed.
std::size_t compress_chunk(const ZarrSettings& settings, const ZeroChunk& zero,
                           unsigned char* words, std::size_t used, unsigned char* packed);

#endif  // RAWPEEL_FORMAT_ZARR_BLOSC_CHUNK_H_
