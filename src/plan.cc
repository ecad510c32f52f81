/*
 * Turns a header into the plan for writing every channel, and a plan into the shape of its output.
 */
#include "plan.h"

#include "ddf/frame_copy.h"

// The header must hold a channel count and a sample interval: both are read untested.
PlanOutcome plan_conversion(const DdfHeader& header,
                            std::optional<std::uint64_t> data_bytes,
                            const OutputFormat* format) {
  ConversionPlan plan;
  plan.channel_count = *header.channel_count;
  plan.frame_bytes = frame_size(plan.channel_count);
  plan.output_channels = plan.channel_count;
  plan.output_frame_bytes = plan.frame_bytes;
  plan.sampling_frequency = 1.0 / *header.sample_interval;
  plan.data_bytes = data_bytes;
  // Only whole frames count: 10 bytes in frames of 4 give 2. Without a size, no expectation is
  // set.
  if (data_bytes)
    plan.expected_frames = whole_frames_in(*data_bytes, plan.frame_bytes).frames;
  plan.format = format;

  PlanOutcome outcome;
  // A refusal returns its reason without a plan.
  if (format != nullptr) {
    std::optional<std::string> refusal =
        format->refusal(plan.output_channels, plan.sampling_frequency);
    if (refusal) {
      outcome.refusal = std::move(*refusal);
      return outcome;
    }
  }
  outcome.plan = std::move(plan);
  return outcome;
}

FrameShape output_shape(const ConversionPlan& plan, std::uint64_t frames) {
  FrameShape shape;
  shape.frames = frames;
  shape.channels = plan.output_channels;
  shape.sampling_frequency = plan.sampling_frequency;
  shape.sample_type = plan.sample_type;
  return shape;
}
