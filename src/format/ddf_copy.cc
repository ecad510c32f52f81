#include "format/ddf_copy.h"

#include "common/failure_lines.h"
#include "ddf/header.h"

std::optional<std::string> ddf_refusal(const ConversionPlan& plan) {
  if (plan.keeps_source) return std::nullopt;
  return std::string(
      "Cannot write a part of a recording as DDF: its header states the start in "
      "whole seconds only, and its channels in a table that a part would rewrite");
}

OpenedOutput open_ddf_copy(const char* name, const ConversionPlan& plan) {
  OpenedOutput opened;
  auto copy = std::make_unique<DdfCopy>(name, plan);
  if (!copy->claim())
    opened.error = cannot_create(name);
  else
    opened.output = std::move(copy);
  return opened;
}

DdfCopy::DdfCopy(const char* name, const ConversionPlan& plan)
    : name_(name),
      frame_bytes_(plan.frame_bytes),
      file_(create_replacement(name)),
      cannot_write_(cannot_write(name)) {
  digest_text_.reserve(2 * kSha256Bytes);
}

DdfCopy::~DdfCopy() { discard(); }

void DdfCopy::discard() {
  if (file_.stream != nullptr) std::fclose(file_.stream);
  file_.stream = nullptr;
  if (!committed_) discard_replacement(file_);
  committed_ = true;  // once
}

bool DdfCopy::is_file_of(std::FILE* stream) const {
  return is_same_file(stream, name_.c_str());
}

bool DdfCopy::is_named_by(const char* name) const {
  return same_file_names(name_.c_str(), name);
}

bool DdfCopy::holds_a_recording() const {
  return !file_.temporary_name.empty() && begins_as_a_recording(file_.final_name.c_str());
}

bool DdfCopy::claim() { return file_.stream != nullptr; }

bool DdfCopy::write(const unsigned char* bytes, std::size_t count) {
  digest_.update(bytes, count);
  if (!write_failed_) write_failed_ = write_all(file_.stream, bytes, count) != count;
  return !write_failed_;
}

bool DdfCopy::start(const KeptReport& report) {
  source_ = report.source;
  if (source_ == nullptr) return false;
  return write(source_->header.data(), source_->header.size());
}

bool DdfCopy::take(const unsigned char* frames, std::size_t count) {
  if (!write(frames, count * frame_bytes_)) return false;
  frames_taken_ += count;
  return true;
}

std::optional<std::string> DdfCopy::finish(const CopyOutcome& copy) {
  if (source_ == nullptr || write_failed_) {
    discard();
    return cannot_write_;
  }
  // Only the whole recording is the recording.
  if (copy.end != CopyEnd::kEndOfInput || !source_->tail_known) {
    discard();
    return std::nullopt;
  }
  if (!write(source_->tail.data(), source_->tail.size())) {
    discard();
    return cannot_write_;
  }
  put_sha256_hex(digest_.finish(), &digest_text_);
  if (digest_text_ != source_->sha256) {
    discard();
    return source_->mismatch;
  }
  // Flushed first: Windows' C library tells a failure to write the last
  // block by fflush, not by fclose.
  const bool written = std::fflush(file_.stream) == 0;
  const bool closed = std::fclose(file_.stream) == 0;
  file_.stream = nullptr;
  if (!written || !closed || !commit_replacement(file_)) {
    discard();
    return cannot_write_;
  }
  committed_ = true;
  frames_written_ = frames_taken_;
  made_true_ = true;
  return std::nullopt;
}
