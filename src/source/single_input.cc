/*
 * Reads one recording, from a stream already open or one opened again by name, and hands its
 * frames to the sinks through `copy_frames`. Where the output keeps the recording's own bytes, a
 * tap collects them and the order of calls matters: `prepare` sets the frame size, `keep_header`
 * sizes the tail by it and adds the record, and `keep_rest` completes that record after the copy.
 */
#include "source/single_input.h"

#include "common/failure_lines.h"
#include "ddf/data_part.h"
#include "ddf/header.h"
#include "format/zarr/store_folder.h"
#include "platform/platform.h"

std::optional<std::uint64_t> dropped_bytes_by_size(const ConversionPlan& plan) {
  if (!plan.data_bytes) return std::nullopt;
  return whole_frames_in(*plan.data_bytes, plan.frame_bytes).dropped_bytes;
}

// Null when the file cannot be opened, its header is no longer accepted, or its frames begin at
// another offset than `data_offset`.
std::unique_ptr<SingleInput> SingleInput::reopen(const char* input_name,
                                                 std::uint64_t data_offset) {
  InputFile file(open_for_reading(input_name));
  if (file == nullptr) return nullptr;
  auto reader = std::make_unique<ForwardReader>();
  start_reading(reader.get(), file.get());
  const DdfHeader header = read_header(reader.get(), 0);
  if (header.verdict != HeaderVerdict::kAccepted || header.data_offset != data_offset)
    return nullptr;
  auto input = std::make_unique<SingleInput>(reader.get(), input_name);
  // The input already points at this reader, and the reader at this file: moving both in keeps
  // them alive as long as the input, at the same addresses.
  input->owned_file_ = std::move(file);
  input->owned_reader_ = std::move(reader);
  return input;
}

bool SingleInput::prepare(const ConversionPlan& plan) {
  read_failure_ = cannot_read(input_name_);
  frame_bytes_ = plan.frame_bytes;
  return true;
}

bool SingleInput::keep_header(KeptSource* kept) {
  if (tap_ == nullptr) return false;
  // Moved, not copied, so the tap's head can be taken only once.
  kept->header = std::move(tap_->head);
  KeptRecording recording;
  recording.name = base_name(input_name_);
  recording.header_bytes = kept->header.size();
  // Room for what comes once the output has been claimed.
  recording.sha256.reserve(2 * kSha256Bytes);
  kept->recordings.push_back(std::move(recording));
  // A tail is shorter than a frame, so `keep_rest` fills it without allocating.
  kept->tail.reserve(frame_bytes_);
  return true;
}

bool SingleInput::keep_rest(const CopyResult& copy, KeptSource* kept,
                            SourceRecord* source) {
  // Only a copy that read to the end saw every byte; with frames of no
  // bytes it read none.
  if (tap_ == nullptr || copy.end != CopyEnd::kEndOfInput || frame_bytes_ == 0)
    return false;
  if (copy.dropped_bytes > 0)
    kept->tail.assign(copy.dropped_at, copy.dropped_at + copy.dropped_bytes);
  // Set for an empty tail too, which tells "no bytes left over" from "not known".
  kept->tail_known = true;
  source->bytes = tap_->bytes;
  put_sha256_hex(tap_->digest.finish(), &source->sha256);
  KeptRecording& recording = kept->recordings.front();
  recording.frames = copy.frames;
  recording.tail_bytes = copy.dropped_bytes;
  recording.sha256 = source->sha256;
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
  // The copy's own count holds for a pipe as well; a copy that stopped early leaves only the size
  // to go by, if known.
  if (plan.frame_bytes > 0 && copy.end == CopyEnd::kEndOfInput) return copy.dropped_bytes;
  return dropped_bytes_by_size(plan);
}
