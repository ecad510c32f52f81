#include "plan/plan.h"

#include <cmath>
#include <limits>

#include "ddf/data_part.h"
#include "ddf/report_text.h"

namespace {

// The recording's channels that the selection names, from 0; empty when it
// names every channel in its own order, which the copy passes on as it
// reads it. An open range ends at the recording's last channel. Sets
// `refusal` when a channel is not in the recording, or when the list names
// more channels than a frame holds.
std::vector<ChannelCount> selected_channels(const Selection& selection,
                                            ChannelCount channel_count,
                                            std::string* refusal) {
  std::uint64_t named = 0;
  for (const ChannelRange& item : selection.channels) {
    const std::uint64_t last = item.last.value_or(channel_count);
    if (item.first > channel_count || last > channel_count) {
      // The first channel of the list that the recording lacks.
      const std::uint64_t missing =
          item.first > channel_count ? item.first : std::uint64_t{channel_count} + 1;
      *refusal = "Channel " + std::to_string(missing) + " is not in the recording (" +
                 std::to_string(channel_count) + " channels)";
      return {};
    }
    named += last - item.first + 1;
  }
  if (named > kMostSelectedChannels) {
    *refusal = "The channel list names " + std::to_string(named) + " channels (at most " +
               std::to_string(kMostSelectedChannels) + ")";
    return {};
  }
  std::vector<ChannelCount> channels;
  channels.reserve(static_cast<std::size_t>(named));
  for (const ChannelRange& item : selection.channels) {
    const std::uint32_t last = item.last.value_or(channel_count);
    for (std::uint32_t number = item.first; number <= last; ++number)
      channels.push_back(static_cast<ChannelCount>(number - 1));
  }
  bool in_own_order = channels.size() == channel_count;
  for (std::size_t i = 0; in_own_order && i < channels.size(); ++i)
    in_own_order = channels[i] == i;
  if (in_own_order) channels.clear();
  return channels;
}

// The row of the map, first in its file, that names a channel past the
// recording's; sets `refusal` when there is one.
void check_map_channels(const ChannelMap& map, ChannelCount channel_count,
                        std::string* refusal) {
  const ChannelMapRow* first_past = nullptr;
  for (const ChannelMapRow& row : map.rows)
    if (row.channel > channel_count &&
        (first_past == nullptr || row.line < first_past->line))
      first_past = &row;
  if (first_past == nullptr) return;
  *refusal = map.file_name + ", line " + std::to_string(first_past->line) + ": channel " +
             std::to_string(first_past->channel) + " is not in the recording (" +
             std::to_string(channel_count) + " channels)";
}

// What the map says of each channel written, in the order written.
std::vector<ChannelInfo> channel_info_written(const ConversionPlan& plan,
                                              const ChannelMap& map) {
  std::vector<ChannelInfo> info;
  info.reserve(plan.output_channels);
  for (std::size_t i = 0; i < plan.output_channels; ++i) {
    const std::size_t channel = plan.channels.empty() ? i : plan.channels[i];
    info.push_back(channel_info_of(map, static_cast<std::uint32_t>(channel + 1)));
  }
  return info;
}

bool needs_frequency(const std::optional<TimeSpec>& time) {
  return time && !time->in_frames;
}

// The first frame and the frame limit of the selection's time range. Sets
// `refusal` when times in seconds meet a frequency that gives them no
// frames, or when the range is empty by the header's frequency alone.
void select_range(const Selection& selection, double frequency, ConversionPlan* plan,
                  std::string* refusal) {
  if ((needs_frequency(selection.start) || needs_frequency(selection.end) ||
       needs_frequency(selection.duration)) &&
      !(std::isfinite(frequency) && frequency > 0)) {
    *refusal = "Cannot select by time at sampling frequency " +
               sampling_frequency_digits(frequency) + ": give frames, e.g. 100f";
    return;
  }
  if (selection.start) plan->first_frame = frame_index(*selection.start, frequency);
  // A duration or an end too large for a frame index reaches the end of the
  // data part, as a range without one does: no range is cut short by it.
  constexpr std::uint64_t kPastEveryFrame = std::numeric_limits<std::uint64_t>::max();
  if (selection.duration) {
    const std::uint64_t frames = frame_index(*selection.duration, frequency);
    if (frames != kPastEveryFrame) plan->frame_limit = frames;
  }
  if (selection.end) {
    const std::uint64_t end = frame_index(*selection.end, frequency);
    if (end == kPastEveryFrame) return;
    // Where both are in one unit (a start not given is 0 in any), the
    // command line has put the end after the start already; rounding may
    // still make the range empty, which is no error.
    if (end <= plan->first_frame && selection.start &&
        selection.start->in_frames != selection.end->in_frames) {
      *refusal = "The range ends at frame " + std::to_string(end) +
                 ", not after its start at frame " + std::to_string(plan->first_frame);
      return;
    }
    plan->frame_limit = end > plan->first_frame ? end - plan->first_frame : 0;
  }
}

}  // namespace

PlanOutcome plan_conversion(const DdfHeader& header,
                            std::optional<std::uint64_t> data_bytes,
                            const OutputFormat* format, const Selection& selection,
                            const ChannelMap& channel_map) {
  PlanOutcome outcome;
  ConversionPlan plan;
  plan.channel_count = *header.channel_count;
  plan.frame_bytes = frame_size(plan.channel_count);
  plan.sampling_frequency = 1.0 / *header.sample_interval;
  plan.time_stamp = header.time_stamp.value_or(0);
  plan.data_bytes = data_bytes;
  plan.sample_type =
      selection.unsigned_words ? SampleType::kUnsigned : SampleType::kSigned;
  plan.format = format;

  plan.channels = selected_channels(selection, plan.channel_count, &outcome.refusal);
  if (!outcome.refusal.empty()) return outcome;
  plan.output_channels = plan.channels.empty()
                             ? plan.channel_count
                             : static_cast<ChannelCount>(plan.channels.size());
  plan.output_frame_bytes = frame_size(plan.output_channels);
  check_map_channels(channel_map, plan.channel_count, &outcome.refusal);
  if (!outcome.refusal.empty()) return outcome;
  // Only what is written is described.
  if (format != nullptr) plan.channel_info = channel_info_written(plan, channel_map);
  plan.channel_info_given = channel_map_given(channel_map);

  select_range(selection, plan.sampling_frequency, &plan, &outcome.refusal);
  if (!outcome.refusal.empty()) return outcome;

  if (data_bytes) {
    const std::uint64_t held = whole_frames_in(*data_bytes, plan.frame_bytes).frames;
    const std::uint64_t after_start =
        held > plan.first_frame ? held - plan.first_frame : 0;
    plan.expected_frames = plan.frame_limit && *plan.frame_limit < after_start
                               ? *plan.frame_limit
                               : after_start;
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
