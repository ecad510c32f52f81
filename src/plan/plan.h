// What one conversion writes, decided once from the header, the input's size
// and the command line. Every later step (the preamble, the copy, the
// progress line, the plot, the reports) reads its counts from the plan, never
// from the header again.
#ifndef RAWPEEL_PLAN_PLAN_H_
#define RAWPEEL_PLAN_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ddf/header.h"
#include "plan/channel_map.h"
#include "plan/frame_shape.h"
#include "plan/selection.h"

struct OutputFormat;
struct FormatSettings;  // format/format_settings.h

struct ConversionPlan {
  ChannelCount channel_count = 0;  // words in a frame of the recording
  std::size_t frame_bytes = 0;     // bytes in a frame of the recording
  // The recording's channels written, from 0, in the order given; empty
  // when every channel is written in its own order.
  std::vector<ChannelCount> channels;
  ChannelCount output_channels = 0;  // words in a frame of the output
  std::size_t output_frame_bytes = 0;
  // The index in the recording of the first frame written, and how many
  // frames are written at most; none: to the end of the data part.
  std::uint64_t first_frame = 0;
  std::optional<std::uint64_t> frame_limit;
  double sampling_frequency = 0;
  std::int64_t time_stamp = 0;  // the recording's start, seconds since 1970 UTC
  // The data part's size, when the input is a regular file.
  std::optional<std::uint64_t> data_bytes;
  // The frames written, as the data part's size promises them; 0 when the
  // size is unknown.
  std::uint64_t expected_frames = 0;
  SampleType sample_type = SampleType::kSigned;
  const OutputFormat* format = nullptr;  // null when nothing is written
  // The words are written with their top bit flipped: unsigned words into a
  // format that holds signed ones, the usual conversion of offset binary.
  bool flips_top_bits = false;
  // The output keeps the recording's own bytes beside its frames (see
  // keeps_source in format/output_format.h).
  bool keeps_source = false;
  // What the format planned for itself from the rest of the plan, once
  // (EDF's records, a Zarr store's chunks), for its output to read back;
  // none for a format that plans nothing of its own.
  std::shared_ptr<const FormatSettings> format_settings;
  // The label, unit, gain and offset of each channel written, in the order
  // written, defaults included (none with --info); and whether the user
  // gave any of them (--channel-info, --gain, --offset, --unit).
  std::vector<ChannelInfo> channel_info;
  bool channel_info_given = false;
  // With --join, what marks where each input begins, by its index, in an
  // output that marks it (EDF+'s annotations): its name, and where the
  // inputs need not continue one another, when it began. The first input's
  // is not used.
  std::vector<std::string> segment_marks;
};

// The plan, or the one line that refuses it.
struct PlanOutcome {
  std::optional<ConversionPlan> plan;
  std::string refusal;
};

// Plans the conversion of the part of the data part of an accepted `header`
// that `selection` names, of `data_bytes` when the input's size is known,
// into `format` (null: nothing is written, as with --info), each channel
// described by `channel_map`: all but what the format plans for itself (see
// plan_output in format/output_format.h). The refusals come in this order:
// a channel the recording lacks, named by the selection or by the map, a
// time range that its frequency cannot place or that is empty.
PlanOutcome plan_conversion(const DdfHeader& header,
                            std::optional<std::uint64_t> data_bytes,
                            const OutputFormat* format, const Selection& selection,
                            const ChannelMap& channel_map = ChannelMap{});

// The shape of `frames` frames as the plan writes them.
FrameShape output_shape(const ConversionPlan& plan, std::uint64_t frames);

#endif  // RAWPEEL_PLAN_PLAN_H_
