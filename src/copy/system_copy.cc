#include "copy/system_copy.h"

#include <limits>
#include <optional>

#include "copy/frame_copy.h"
#include "plan/plan.h"

namespace {

// Measured with bench/run.sh and side by side with a read/write loop: on
// these the system's copy within the file system costs less than the
// tool's reads and writes. Between two file systems (memory and a disk,
// either way) the system's copy (sendfile) was no faster than reads and
// writes, and copy_file_range refuses it (EXDEV).
bool copy_measured_on(std::uint64_t file_system_kind) {
  return file_system_kind == kTmpfsKind || file_system_kind == kExtKind;
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The bytes that the next step may copy: whole frames of the range, as far
// as the input holds them now (`available` after the `copied` ones), the
// range goes (`limit_bytes`) and one step goes.
std::uint64_t next_step_bytes(std::uint64_t copied, std::uint64_t available,
                              std::uint64_t limit_bytes, std::size_t frame_bytes) {
  const std::uint64_t step =
      (kSystemCopyStepBytes > frame_bytes ? kSystemCopyStepBytes / frame_bytes : 1) *
      frame_bytes;
  // Counted from the start of the last frame begun, which a short step may
  // have left unfinished.
  const std::uint64_t begun = copied % frame_bytes;
  const std::uint64_t whole = (begun + available) / frame_bytes * frame_bytes;
  std::uint64_t bytes = whole > begun ? whole - begun : 0;
  if (limit_bytes - copied < bytes) bytes = limit_bytes - copied;
  return bytes < step ? bytes : step;
}

}  // namespace

CopyWay choose_copy_way(bool words_unchanged, const FileFacts& input,
                        const FileFacts& output) {
  const bool within_one_measured_file_system = input.regular && output.regular &&
                                               input.file_system == output.file_system &&
                                               copy_measured_on(input.file_system_kind);
  return words_unchanged && within_one_measured_file_system ? CopyWay::kCopyFileRange
                                                            : CopyWay::kReadWrite;
}

bool copy_frames_in_system(CopyWay way, ForwardReader* input, const ConversionPlan& plan,
                           FrameSink* target, const std::vector<FrameSink*>& sinks,
                           CopyResult* result) {
  const std::size_t frame_bytes = plan.frame_bytes;
  std::FILE* output = target->copy_target();
  // The range starts where the reader stands: after what it has handed out,
  // not after what it has read ahead.
  std::uint64_t offset = input->stream_offset - (input->end - input->next);
  const std::uint64_t limit_bytes =
      plan.frame_limit ? saturating_product(*plan.frame_limit, frame_bytes)
                       : std::numeric_limits<std::uint64_t>::max();
  std::uint64_t copied = 0;
  for (;;) {
    if (interruption_signal() != 0) {
      result->end = CopyEnd::kInterrupted;
      return true;
    }
    const std::optional<std::uint64_t> size = regular_file_size(input->stream);
    const std::uint64_t available = size && *size > offset ? *size - offset : 0;
    const std::uint64_t bytes =
        next_step_bytes(copied, available, limit_bytes, frame_bytes);
    if (bytes == 0) {
      if (copied == limit_bytes) {
        result->end = CopyEnd::kEndOfRange;
      } else {
        result->end = CopyEnd::kEndOfInput;
        result->dropped_bytes = (copied + available) % frame_bytes;
      }
      return true;
    }
    const SystemCopyStep step = copy_in_system(way, input->stream, offset, output,
                                               static_cast<std::size_t>(bytes));
    if (step.outcome == SystemCopyStep::kUnsupported && copied == 0) return false;
    // Another signal's handler cut the step short; one of those that stop
    // the run is seen above.
    if (step.outcome == SystemCopyStep::kInterrupted) continue;
    if (step.outcome != SystemCopyStep::kCopied) {
      const bool write_failed = step.outcome == SystemCopyStep::kWriteFailed;
      target->took_copied(0, write_failed);
      result->end = write_failed ? CopyEnd::kSinkFailed : CopyEnd::kReadFailed;
      return true;
    }
    // The file ended before its size said: it was cut meanwhile.
    if (step.bytes == 0) {
      result->end = CopyEnd::kEndOfInput;
      result->dropped_bytes = copied % frame_bytes;
      return true;
    }
    offset += step.bytes;
    copied += step.bytes;
    target->took_copied(step.bytes, false);
    const std::uint64_t frames = copied / frame_bytes;
    const auto new_frames = static_cast<std::size_t>(frames - result->frames);
    result->frames = frames;
    // The other sinks only count the frames.
    for (FrameSink* counter : sinks) {
      if (counter != target && new_frames > 0 && !counter->take(nullptr, new_frames)) {
        result->end = CopyEnd::kSinkFailed;
        return true;
      }
    }
  }
}
