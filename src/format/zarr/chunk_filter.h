// The filter that a store may apply to each chunk's words before Blosc
// compresses them, as numcodecs' "delta" filter applies it: the chunk's
// words, in their order in the chunk, each replaced by its difference from
// the word before it (the first kept), in 16-bit arithmetic that wraps.
// Channel by channel (F order), that is each word of a channel's run less
// the one before it in time, and the first word of a run less the last of
// the previous channel's run, padding included; frame by frame (C order),
// each word less its neighbour across channels.
#ifndef RAWPEEL_FORMAT_ZARR_CHUNK_FILTER_H_
#define RAWPEEL_FORMAT_ZARR_CHUNK_FILTER_H_

#include <cstddef>

#include "format/zarr/zarr_options.h"

// The bytes of a chunk of `chunk` bytes that hold anything but zeros once
// `filter` has run over a chunk whose words past the first `used` bytes are
// 0: with the delta filter, the word after the last one used holds that
// word's negation.
std::size_t filtered_used_bytes(ChunkFilter filter, std::size_t used, std::size_t chunk);

// Runs `filter` over the first `bytes` bytes of a chunk, in place.
void apply_filter(ChunkFilter filter, unsigned char* words, std::size_t bytes);

// Undoes apply_filter, as a reader of the store does.
void undo_filter(ChunkFilter filter, unsigned char* words, std::size_t bytes);

#endif  // RAWPEEL_FORMAT_ZARR_CHUNK_FILTER_H_
