#include "format/zarr/zarr_layout.h"

#include <algorithm>

#include "common/text_encoding.h"

const char* blosc_compressor_named(const char* name) {
  for (const char* compressor : kBloscCompressors)
    if (equal_ignoring_case(compressor, name)) return compressor;
  return nullptr;
}

ZarrSettings zarr_settings(std::uint32_t channels, const ZarrOptions& options) {
  ZarrSettings settings;
  if (options.compression_level) settings.compression_level = *options.compression_level;
  settings.threads = options.threads;
  if (options.compressor != nullptr) settings.compressor = options.compressor;
  if (options.chunk_order) settings.order = *options.chunk_order;
  if (options.chunk_frames > 0) {
    settings.chunk_frames = options.chunk_frames;
    const std::uint32_t wanted =
        options.chunk_channels > 0 ? options.chunk_channels : channels;
    settings.chunk_channels = std::max<std::uint32_t>(1, std::min(wanted, channels));
    return settings;
  }
  if (channels == 0) return settings;  // nothing is ever written
  // As many channels as leave room for the fewest frames, and as many
  // frames as then fill the default chunk.
  const std::uint64_t widest = kDefaultChunkBytes / (2 * kFewestDefaultChunkFrames);
  settings.chunk_channels =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(channels, widest));
  settings.chunk_frames =
      kDefaultChunkBytes / (2 * std::uint64_t{settings.chunk_channels});
  return settings;
}

std::uint64_t chunk_bytes(const ZarrSettings& settings) {
  const std::uint64_t row_bytes = 2 * std::uint64_t{settings.chunk_channels};
  // Saturates rather than wraps, so that a huge --chunk is refused.
  if (settings.chunk_frames > UINT64_MAX / row_bytes) return UINT64_MAX;
  return settings.chunk_frames * row_bytes;
}

std::uint32_t chunk_columns(const ZarrSettings& settings, std::uint32_t channels) {
  if (channels == 0) return 1;
  return (channels + settings.chunk_channels - 1) / settings.chunk_channels;
}

std::optional<std::string> zarr_refusal(const ZarrSettings& settings) {
  if (chunk_bytes(settings) <= kLargestChunkBytes) return std::nullopt;
  return "Cannot write Zarr chunks of " + std::to_string(settings.chunk_frames) +
         " frames and " + std::to_string(settings.chunk_channels) +
         " channels (at most " + std::to_string(kLargestChunkBytes) + " bytes)";
}

std::string chunk_key(std::uint64_t row, std::uint32_t column) {
  return std::to_string(row) + "." + std::to_string(column);
}

// The texts are laid out as zarr-python lays out its own: keys in order,
// four spaces a level.
std::string zarr_group_text() { return "{\n    \"zarr_format\": 2\n}"; }

std::string zarr_array_attributes_text() {
  return "{\n    \"_ARRAY_DIMENSIONS\": [\n        \"frame\",\n        \"channel\"\n    "
         "]\n}";
}

namespace {

std::string pair_text(std::uint64_t first, std::uint64_t second) {
  return "[\n        " + std::to_string(first) + ",\n        " + std::to_string(second) +
         "\n    ]";
}

}  // namespace

std::string zarr_array_text(const ZarrSettings& settings, std::uint64_t frames,
                            std::uint32_t channels, bool unsigned_words) {
  return "{\n    \"chunks\": " +
         pair_text(settings.chunk_frames, settings.chunk_channels) +
         ",\n    \"compressor\": {\n        \"blocksize\": " +
         std::to_string(kBloscBlockSize) +
         ",\n        \"clevel\": " + std::to_string(settings.compression_level) +
         ",\n        \"cname\": \"" + settings.compressor +
         "\",\n        \"id\": \"blosc\",\n        \"shuffle\": " +
         std::to_string(settings.shuffle) + "\n    },\n    \"dtype\": \"" +
         (unsigned_words ? "<u2" : "<i2") +
         "\",\n    \"fill_value\": null,\n    \"filters\": null,\n    \"order\": \"" +
         (settings.order == ChunkOrder::kChannelMajor ? "F" : "C") +
         "\",\n    \"shape\": " + pair_text(frames, channels) +
         ",\n    \"zarr_format\": 2\n}";
}

std::string zarr_consolidated_head() {
  return "{\n    \"metadata\": {\n        \".zattrs\": ";
}

std::string zarr_consolidated_tail(const std::string& array_text) {
  return ",\n        \".zgroup\": " + zarr_group_text() +
         ",\n        \"samples/.zarray\": " + array_text +
         ",\n        \"samples/.zattrs\": " + zarr_array_attributes_text() +
         "\n    },\n    \"zarr_consolidated_format\": 1\n}";
}
