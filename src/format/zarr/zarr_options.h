// The options of a Zarr store as the command line gives them.
#ifndef RAWPEEL_FORMAT_ZARR_ZARR_OPTIONS_H_
#define RAWPEEL_FORMAT_ZARR_ZARR_OPTIONS_H_

#include <cstdint>
#include <optional>

// 0, or none, for the default.
struct ZarrOptions {
  std::uint64_t chunk_frames = 0;        // --chunk=FRAMES[,CHANNELS]
  std::uint32_t chunk_channels = 0;      // 0: every channel, or the default
  std::optional<int> compression_level;  // --compression-level
  unsigned threads = 0;                  // --threads; 0: every core
};

#endif  // RAWPEEL_FORMAT_ZARR_ZARR_OPTIONS_H_
