#include "format/output_file.h"

#include <algorithm>
#include <memory>

#include "common/failure_lines.h"
#include "ddf/header.h"
#include "format/format_row.h"
#include "platform/platform.h"

OpenedOutput open_output_file(const char* name, const ConversionPlan& plan) {
  return open_output_file(name, plan, nullptr);
}

OpenedOutput open_output_file(const char* name, const ConversionPlan& plan,
                              std::unique_ptr<BodyEncoder> encoder) {
  OpenedOutput opened;
  std::string created_name;
  std::FILE* stream = open_for_writing_in_place(name, &created_name);
  if (stream == nullptr) {
    opened.error = cannot_create(name);
    return opened;
  }
  try {
    opened.output = std::make_unique<OutputFile>(stream, name, plan, created_name,
                                                 std::move(encoder));
  } catch (...) {
    // Memory ran out: the run ends, and leaves no trace here either.
    std::fclose(stream);
    if (!created_name.empty()) remove_file(created_name.c_str());
    throw;
  }
  return opened;
}

namespace {

// True when `stream`, open for writing at `name`, is a regular file that
// begins with the magic of a recording. Only a regular file is read: a pipe
// or a device may hold what no run should take from it.
bool is_a_recording(std::FILE* stream, const std::string& name) {
  const std::optional<std::uint64_t> size = regular_file_size(stream);
  return size && *size >= kDdfMagicSize && begins_as_a_recording(name.c_str());
}

}  // namespace

OutputFile::OutputFile(std::FILE* stream, std::string name, const ConversionPlan& plan,
                       std::string created_name, std::unique_ptr<BodyEncoder> encoder)
    : stream_(stream),
      name_(std::move(name)),
      plan_(plan),
      // An encoder makes the words what its format holds.
      flips_words_(encoder == nullptr && plan.flips_top_bits),
      flipped_(flips_words_ ? frame_block(plan.output_channels) : FrameBlock{}),
      encoder_(std::move(encoder)),
      write_([this](const unsigned char* bytes, std::size_t count) {
        return write_bytes(bytes, count);
      }),
      unit_bytes_(encoder_ != nullptr ? encoder_->unit_bytes() : plan.output_frame_bytes),
      cannot_write_(cannot_write(name_)),
      cannot_correct_(cannot_correct_frame_count(name_)),
      created_name_(std::move(created_name)),
      holds_a_recording_(created_name_.empty() && is_a_recording(stream_, name_)) {
  // Every write is a whole block already; a stdio buffer would only split it
  // in two system calls and copy a part.
  std::setvbuf(stream_, nullptr, _IONBF, 0);
  // The frame count of a regular input is known in advance; it is made true
  // after the copy if the input was not what its size promised, in the room
  // of the first preamble.
  preamble_for(encoder_ != nullptr ? encoder_->expected_units()
                                   : std::optional<std::uint64_t>(plan_.expected_frames),
               &preamble_);
  true_preamble_.reserve(preamble_.size());
}

void OutputFile::preamble_for(std::optional<std::uint64_t> units,
                              std::vector<unsigned char>* bytes) const {
  if (encoder_ != nullptr)
    encoder_->preamble(units, bytes);
  else
    plan_.format->preamble(output_shape(plan_, units.value_or(0)), bytes);
}

std::uint64_t OutputFile::frames_written() const {
  if (encoder_ == nullptr) return units_written_;
  return std::min(frames_taken_, units_written_ * encoder_->frames_per_unit());
}

void OutputFile::report_fields(ReportFields* fields) const {
  if (encoder_ != nullptr) encoder_->report_fields(units_written_, fields);
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  // A refusal leaves no trace of the run.
  if (!created_name_.empty() && !claimed_) remove_file(created_name_.c_str());
}

bool OutputFile::is_file_of(std::FILE* stream) const {
  return same_file(stream, stream_);
}

bool OutputFile::is_named_by(const char* name) const {
  return is_same_file(stream_, name);
}

bool OutputFile::claim() {
  // An empty file, the one just created most often, is not cut: ext4 takes
  // a cut to nothing for a file being replaced, and then writes all that
  // follows out to the disk when the file is closed, which the run would
  // wait for.
  const std::optional<std::uint64_t> size = regular_file_size(stream_);
  claimed_ = !size || *size == 0 || truncate_file(stream_, 0);
  return claimed_;
}

bool OutputFile::start(const KeptReport& /*report*/) {
  preamble_written_ =
      preamble_.empty() ||
      write_all(stream_, preamble_.data(), preamble_.size()) == preamble_.size();
  write_failed_ = !preamble_written_;
  return preamble_written_;
}

bool OutputFile::write_bytes(const unsigned char* bytes, std::size_t count) {
  const std::size_t written = write_all(stream_, bytes, count);
  bytes_written_ += written;
  // Only frames of no bytes make units of none, and no write takes those.
  units_written_ = unit_bytes_ > 0 ? bytes_written_ / unit_bytes_ : 0;
  write_failed_ = written != count;
  return !write_failed_;
}

// The format holds signed words only: the top bit of each unsigned word is
// flipped, so that 32768 becomes 0 and 0 becomes -32768.
bool OutputFile::write_flipped(const unsigned char* frames, std::size_t count) {
  const std::size_t frame_bytes = plan_.output_frame_bytes;
  const std::size_t room = flipped_.frames;
  while (count > 0) {
    const std::size_t stretch = count < room ? count : room;
    const std::size_t bytes = stretch * frame_bytes;
    unsigned char* flipped = flipped_.data();
    for (std::size_t i = 0; i < bytes; i += 2) {
      flipped[i] = frames[i];
      flipped[i + 1] = static_cast<unsigned char>(frames[i + 1] ^ 0x80);
    }
    if (!write_bytes(flipped, bytes)) return false;
    frames += bytes;
    count -= stretch;
  }
  return true;
}

bool OutputFile::take(const unsigned char* frames, std::size_t count) {
  frames_taken_ += count;
  if (encoder_ != nullptr) {
    const bool taken = encoder_->encode(frames, count, write_);
    encoder_failed_ = !taken && !write_failed_;
    return taken;
  }
  if (flips_words_) return write_flipped(frames, count);
  return write_bytes(frames, count * plan_.output_frame_bytes);
}

std::FILE* OutputFile::copy_target() {
  return preamble_written_ && !flips_words_ && encoder_ == nullptr && !write_failed_
             ? stream_
             : nullptr;
}

void OutputFile::took_copied(std::uint64_t bytes, bool write_failed) {
  bytes_written_ += bytes;
  units_written_ = unit_bytes_ > 0 ? bytes_written_ / unit_bytes_ : 0;
  if (write_failed) write_failed_ = true;
}

std::optional<std::string> OutputFile::finish(const CopyOutcome& /*copy*/) {
  // The frames taken so far are the recording's, whatever ended the copy:
  // the unit they began is written, filled up. The format's limit may be
  // met there too.
  if (encoder_ != nullptr && preamble_written_ && !write_failed_ && !encoder_failed_)
    encoder_failed_ = !encoder_->end(write_) && !write_failed_;
  preamble_for(units_written_, &true_preamble_);
  const std::vector<unsigned char>& true_preamble = true_preamble_;
  // Only a regular file is sure to seek; a pipe or a device may pretend to.
  const bool regular = regular_file_size(stream_).has_value();
  bool preamble_true = preamble_written_ && true_preamble == preamble_;
  // A copy by the system that ended early may have left part of a frame.
  const bool part_of_a_frame = bytes_written_ != units_written_ * unit_bytes_;
  if (regular && (write_failed_ || !preamble_true || part_of_a_frame)) {
    // A failed write may have left part of a frame, or part of the
    // preamble; what stays is the preamble and the whole frames, and the
    // preamble is rewritten in the room it had.
    const std::uint64_t whole_bytes = units_written_ * unit_bytes_;
    preamble_true = preamble_written_ &&
                    truncate_file(stream_, true_preamble.size() + whole_bytes) &&
                    (true_preamble.empty() ||
                     write_at(stream_, 0, true_preamble.data(), true_preamble.size()));
    // Where not even the preamble could be written whole, the file is left
    // empty: it then claims nothing, where a cut preamble would be a file
    // that no reader opens.
    if (!preamble_true && truncate_file(stream_, 0))
      preamble_true = true_preamble.empty();
  }
  // stdio may report a full disk only when the last block is flushed.
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  made_true_ = closed && preamble_true && (!write_failed_ || regular);
  if (write_failed_ || !closed) return std::move(cannot_write_);
  if (encoder_failed_) return encoder_->take_failure();
  if (!preamble_true) return std::move(cannot_correct_);
  return std::nullopt;
}
