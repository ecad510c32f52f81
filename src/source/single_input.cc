#include "source/single_input.h"

#include "common/failure_lines.h"
#include "ddf/data_part.h"

std::optional<std::uint64_t> dropped_bytes_by_size(const ConversionPlan& plan) {
  if (!plan.data_bytes) return std::nullopt;
  return whole_frames_in(*plan.data_bytes, plan.frame_bytes).dropped_bytes;
}

bool SingleInput::prepare(const ConversionPlan& /*plan*/) {
  read_failure_ = cannot_read(input_name_);
  return true;
}

bool SingleInput::is_written_by(const WrittenFile& file) const {
  return file.is_file_of(input_->stream);
}

CopyResult SingleInput::copy(const ConversionPlan& plan, CopyBlocks* blocks,
                             const std::vector<FrameSink*>& sinks) {
  return copy_frames(input_, plan, blocks, sinks);
}

std::string SingleInput::longest_read_failure() const { return cannot_read(input_name_); }

std::optional<std::uint64_t> SingleInput::dropped_bytes(const ConversionPlan& plan,
                                                        const CopyResult& copy) const {
  if (plan.frame_bytes > 0 && copy.end == CopyEnd::kEndOfInput) return copy.dropped_bytes;
  return dropped_bytes_by_size(plan);
}
