#include "format/output_format.h"

#include <cstring>

#include "format/npy.h"
#include "format/wav.h"

const char* format_name(OutputFormat format) {
  switch (format) {
    case OutputFormat::kNpy:
      return "npy";
    case OutputFormat::kWav:
      return "wav";
    case OutputFormat::kRaw:
      break;
  }
  return "raw";
}

std::optional<OutputFormat> format_named(const char* name) {
  for (const OutputFormat format :
       {OutputFormat::kRaw, OutputFormat::kNpy, OutputFormat::kWav})
    if (std::strcmp(name, format_name(format)) == 0) return format;
  return std::nullopt;
}

std::vector<unsigned char> output_preamble(OutputFormat format, std::uint64_t frames,
                                           ChannelCount channels,
                                           std::uint32_t sample_rate) {
  switch (format) {
    case OutputFormat::kNpy:
      return npy_preamble(frames, channels);
    case OutputFormat::kWav:
      return wav_preamble(frames, channels, sample_rate);
    case OutputFormat::kRaw:
      break;
  }
  return {};
}
