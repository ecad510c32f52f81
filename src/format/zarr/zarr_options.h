// The options of a Zarr store as the command line gives them.
#ifndef RAWPEEL_FORMAT_ZARR_ZARR_OPTIONS_H_
#define RAWPEEL_FORMAT_ZARR_ZARR_OPTIONS_H_

#include <cstdint>
#include <optional>

// How the words of a chunk lie, as Zarr's "order" names it: frame after
// frame (C), or each channel's run of frames after the other's (F).
enum class ChunkOrder { kFrameMajor, kChannelMajor };

// 0, or none, for the default.
struct ZarrOptions {
  std::uint64_t chunk_frames = 0;         // --chunk=FRAMES[,CHANNELS]
  std::uint32_t chunk_channels = 0;       // 0: every channel, or the default
  std::optional<int> compression_level;   // --compression-level
  unsigned threads = 0;                   // --threads; 0: every core
  std::optional<ChunkOrder> chunk_order;  // --chunk-order
  // --compressor: one of kBloscCompressors (zarr_layout.h), as Blosc names it.
  const char* compressor = nullptr;
  int zarr_format = 0;               // --zarr-format: 2 or 3; 0: 2
  std::uint64_t shard_frames = 0;    // --shard=FRAMES[,CHANNELS], version 3
  std::uint32_t shard_channels = 0;  // 0: every channel's chunks
};

#endif  // RAWPEEL_FORMAT_ZARR_ZARR_OPTIONS_H_
