#include "source/joined_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "common/failure_lines.h"
#include "ddf/data_part.h"

namespace {

// The shortest decimal that reads back as `value`, without an exponent:
// "0.0005", "30000".
std::string shortest_decimal(double value) {
  char text[400];  // the longest binary64 in fixed notation
  const std::to_chars_result result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

// The longest span that seconds_text gives: 15 digits before the point (a
// span below 10^15 s) and 6 after.
constexpr std::size_t kLongestSecondsText = 22;

// A span of seconds to the microsecond, without trailing zeros: "14",
// "0.25".
std::string seconds_text(double seconds) {
  char text[64];
  // Past 10^15 s, which only a wild sample interval makes, in powers of ten.
  if (!(seconds < 1e15)) {
    std::snprintf(text, sizeof text, "%.6g", seconds);
    return text;
  }
  std::snprintf(text, sizeof text, "%.6f", seconds);
  std::string trimmed = text;
  while (trimmed.back() == '0') trimmed.pop_back();
  if (trimmed.back() == '.') trimmed.pop_back();
  return trimmed;
}

// The seconds from the end of `previous` to the start of `next`, as their
// headers tell them; negative where `next` starts before `previous` ends.
double seconds_between(const SegmentRecord& previous, const SegmentRecord& next) {
  const double previous_end =
      static_cast<double>(*previous.header.time_stamp) +
      static_cast<double>(*previous.frames) * *previous.header.sample_interval;
  return static_cast<double>(*next.header.time_stamp) - previous_end;
}

// The line that says input `next` does not continue `previous`: it starts
// `seconds` after (or before) that one's end.
std::string discontinuity_line(const std::string& previous, const std::string& next,
                               const std::string& seconds, bool after) {
  return next + " does not continue " + previous + ": it starts " + seconds +
         (after ? " s after " : " s before ") + previous + " ends";
}

}  // namespace

std::optional<std::string> shape_refusal(const SegmentRecord& first,
                                         const SegmentRecord& next) {
  const DdfHeader& a = first.header;
  const DdfHeader& b = next.header;
  if (*b.channel_count != *a.channel_count)
    return next.input_name + " has " + std::to_string(*b.channel_count) + " channels, " +
           first.input_name + " has " + std::to_string(*a.channel_count);
  // Bit for bit: two intervals that print alike but differ would let the
  // joined recording drift from its time stamps.
  std::uint64_t a_bits = 0;
  std::uint64_t b_bits = 0;
  std::memcpy(&a_bits, &*a.sample_interval, sizeof a_bits);
  std::memcpy(&b_bits, &*b.sample_interval, sizeof b_bits);
  if (a_bits != b_bits)
    return next.input_name + " samples every " + shortest_decimal(*b.sample_interval) +
           " s, " + first.input_name + " every " + shortest_decimal(*a.sample_interval) +
           " s";
  return std::nullopt;
}

std::optional<std::string> continuity_refusal(const SegmentRecord& previous,
                                              const SegmentRecord& next) {
  // The time stamps count whole seconds: an input that continues the one
  // before starts less than a second from where that one ends.
  const double gap = seconds_between(previous, next);
  if (std::fabs(gap) <= 1.0) return std::nullopt;
  return discontinuity_line(previous.input_name, next.input_name,
                            seconds_text(std::fabs(gap)), gap > 0);
}

std::optional<std::uint64_t> joined_data_bytes(
    const std::vector<SegmentRecord>& segments) {
  std::uint64_t frames = 0;
  for (const SegmentRecord& segment : segments) {
    if (!segment.frames) return std::nullopt;
    frames += *segment.frames;
  }
  return frames * frame_size(*segments.front().header.channel_count);
}

std::optional<std::string> join_refusal(const std::vector<SegmentRecord>& segments,
                                        std::size_t index, bool allow_gaps) {
  if (index == 0) return std::nullopt;
  std::optional<std::string> refusal = shape_refusal(segments.front(), segments[index]);
  if (!refusal && !allow_gaps && segments[index - 1].frames)
    refusal = continuity_refusal(segments[index - 1], segments[index]);
  return refusal;
}

std::vector<std::string> segment_marks(const std::vector<SegmentRecord>& segments,
                                       bool allow_gaps) {
  std::vector<std::string> marks;
  for (const SegmentRecord& segment : segments) {
    marks.push_back(segment.input_name);
    if (allow_gaps) marks.back() += " starts " + segment.start_utc;
  }
  return marks;
}

JoinedInputs::JoinedInputs(std::vector<SegmentRecord>* segments, bool checks_continuity)
    : segments_(*segments),
      checks_continuity_(checks_continuity),
      sources_(segments->size()),
      file_reader_(std::make_unique<ForwardReader>()) {}

ForwardReader* JoinedInputs::open_for_header(std::size_t index) {
  Source& source = sources_[index];
  source.stream.reset(open_for_reading(segments_[index].input_name.c_str()));
  if (source.stream == nullptr) return nullptr;
  ForwardReader* reader = file_reader_.get();
  if (!regular_file_size(source.stream.get())) {
    source.reader = std::make_unique<ForwardReader>();
    reader = source.reader.get();
  }
  start_reading(reader, source.stream.get());
  return reader;
}

void JoinedInputs::header_read(std::size_t index) {
  Source& source = sources_[index];
  SegmentRecord& segment = segments_[index];
  const std::size_t frame_bytes = frame_size(*segment.header.channel_count);
  if (const std::optional<std::uint64_t> data_bytes =
          data_part_size(source.stream.get(), segment.header)) {
    const FrameCount whole = whole_frames_in(*data_bytes, frame_bytes);
    segment.frames = whole.frames;
    segment.dropped_bytes = whole.dropped_bytes;
  }
  if (index == 0) {
    segment.first_frame = 0;
  } else {
    const SegmentRecord& previous = segments_[index - 1];
    if (previous.first_frame && previous.frames)
      segment.first_frame = *previous.first_frame + *previous.frames;
  }
  if (source.reader == nullptr) {
    source.identity = identity_of(source.stream.get());
    source.stream.reset();
  }
}

void JoinedInputs::prepare(const ConversionPlan& plan) {
  part_plan_ = plan;
  read_failures_.reserve(segments_.size());
  std::size_t longest_name = 0;
  for (const SegmentRecord& segment : segments_) {
    read_failures_.push_back(cannot_read(segment.input_name));
    longest_name = std::max(longest_name, segment.input_name.size());
  }
  // Room for any line of failure, so that telling one allocates nothing.
  failure_.reserve(3 * longest_name + 128);
}

ForwardReader* JoinedInputs::reopen(std::size_t index) {
  Source& source = sources_[index];
  if (source.reader != nullptr) return source.reader.get();
  source.stream.reset(open_for_reading(segments_[index].input_name.c_str()));
  if (source.stream == nullptr) return nullptr;
  // Another file of the same name since its header was read would join
  // frames that nothing checked.
  const std::optional<FileIdentity> identity = identity_of(source.stream.get());
  if (!identity || !source.identity || !(*identity == *source.identity)) return nullptr;
  ForwardReader* reader = file_reader_.get();
  start_reading(reader, source.stream.get());
  const std::uint64_t offset = segments_[index].header.data_offset;
  if (skip_forward(reader, offset) != offset) return nullptr;
  return reader;
}

bool JoinedInputs::is_written_by(const WrittenFile& file) const {
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (sources_[i].stream != nullptr) {
      if (file.is_file_of(sources_[i].stream.get())) return true;
      continue;
    }
    // A closed input is opened again to be asked.
    const InputFile stream(open_for_reading(segments_[i].input_name.c_str()));
    if (stream != nullptr && file.is_file_of(stream.get())) return true;
  }
  return false;
}

void JoinedInputs::fail_with(std::size_t index, CopyEnd end, CopyResult* total) {
  total->end = end;
  if (end == CopyEnd::kReadFailed && failure_.empty())
    failure_.assign(read_failures_[index]);
  sources_[index].stream.reset();
}

bool JoinedInputs::copy_one(std::size_t index, const ConversionPlan& plan,
                            CopyBlocks* blocks, const std::vector<FrameSink*>& sinks,
                            CopyResult* total, std::uint64_t* position) {
  SegmentRecord& segment = segments_[index];
  segment.first_frame = *position;
  ForwardReader* reader = reopen(index);
  if (reader == nullptr) {
    fail_with(index, CopyEnd::kReadFailed, total);
    return false;
  }
  // The part of the range that falls in this input, in its own frames.
  part_plan_.first_frame =
      plan.first_frame > *position ? plan.first_frame - *position : 0;
  if (plan.frame_limit) part_plan_.frame_limit = *plan.frame_limit - total->frames;
  const bool begins_in_range = index > 0 && *position >= plan.first_frame;
  if (begins_in_range)
    for (FrameSink* sink : sinks) sink->segment_starts(index);
  const CopyResult part = copy_frames(reader, part_plan_, blocks, sinks);
  total->frames += part.frames;
  segment.frames_written = part.frames;
  if (part.end != CopyEnd::kEndOfInput) {
    fail_with(index, part.end, total);
    return false;
  }
  segment.frames = part.data_part_frames;
  segment.dropped_bytes = part.dropped_bytes;
  total->dropped_bytes += part.dropped_bytes;
  *position += part.data_part_frames;
  sources_[index].stream.reset();
  return true;
}

CopyResult JoinedInputs::copy(const ConversionPlan& plan, CopyBlocks* blocks,
                              const std::vector<FrameSink*>& sinks) {
  CopyResult total;
  std::uint64_t position = 0;  // the joined recording's frames so far
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (plan.frame_limit && total.frames == *plan.frame_limit) {
      total.end = CopyEnd::kEndOfRange;
      return total;
    }
    // An input after a pipe is checked only now that the pipe has ended.
    if (i > 0 && checks_continuity_ && sources_[i - 1].reader != nullptr) {
      try {
        if (std::optional<std::string> refusal =
                continuity_refusal(segments_[i - 1], segments_[i])) {
          failure_.assign(*refusal);
          total.end = CopyEnd::kReadFailed;
          return total;
        }
      } catch (const std::bad_alloc&) {
        fail_with(i, CopyEnd::kReadFailed, &total);
        return total;
      }
    }
    if (!copy_one(i, plan, blocks, sinks, &total, &position)) return total;
  }
  total.end = CopyEnd::kEndOfInput;
  total.data_part_frames = position;
  return total;
}

std::string JoinedInputs::longest_read_failure() const {
  std::string longest_name;
  for (const SegmentRecord& segment : segments_)
    if (segment.input_name.size() > longest_name.size())
      longest_name = segment.input_name;
  std::string read = cannot_read(longest_name);
  std::string gap = discontinuity_line(longest_name, longest_name,
                                       std::string(kLongestSecondsText, '9'), false);
  return read.size() > gap.size() ? read : gap;
}

std::optional<std::uint64_t> JoinedInputs::dropped_bytes(
    const ConversionPlan& /*plan*/, const CopyResult& /*copy*/) const {
  std::uint64_t sum = 0;
  for (const SegmentRecord& segment : segments_) {
    if (!segment.dropped_bytes) return std::nullopt;
    sum += *segment.dropped_bytes;
  }
  return sum;
}
