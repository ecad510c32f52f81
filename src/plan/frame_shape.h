// What the words of the frames written mean, and how many there are: what a
// preamble describes, and what the plot and the plan read of the words.
#ifndef RAWPEEL_PLAN_FRAME_SHAPE_H_
#define RAWPEEL_PLAN_FRAME_SHAPE_H_

#include <cstdint>

#include "ddf/header.h"

// How the 16-bit words of a frame are read: two's complement, or unsigned
// (offset binary, 32768 for zero volts).
enum class SampleType { kSigned, kUnsigned };

// What a preamble describes: the frames after it.
struct FrameShape {
  std::uint64_t frames = 0;
  ChannelCount channels = 0;
  double sampling_frequency = 0;
  SampleType sample_type = SampleType::kSigned;
};

#endif  // RAWPEEL_PLAN_FRAME_SHAPE_H_
