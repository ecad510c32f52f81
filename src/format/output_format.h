// The forms in which the tool writes the sample frames, and the preamble that
// each puts before them.
#ifndef RAWPEEL_FORMAT_OUTPUT_FORMAT_H_
#define RAWPEEL_FORMAT_OUTPUT_FORMAT_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "ddf/header.h"

enum class OutputFormat {
  kRaw,  // the frames alone
  kNpy,  // NumPy .npy
  kWav   // WAVE, RF64 when it passes 4 GiB
};

// "raw", "npy" or "wav".
const char* format_name(OutputFormat format);

// The format of that name, or nothing.
std::optional<OutputFormat> format_named(const char* name);

// The bytes before `frames` frames of `channels` words; none for raw. The
// size depends only on the format and the channel count, so that a preamble
// can be rewritten in place once the frames are counted.
std::vector<unsigned char> output_preamble(OutputFormat format, std::uint64_t frames,
                                           ChannelCount channels,
                                           std::uint32_t sample_rate);

#endif  // RAWPEEL_FORMAT_OUTPUT_FORMAT_H_
