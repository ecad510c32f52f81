// The output of --format=ddf: the recording given back, byte for byte, its
// header, its frames and the bytes after its last whole frame, as a store
// of the whole of it keeps them (or as a recording was read), and checked
// against the recording's SHA-256 as it is written. A regular file is
// written beside its name and put in place only once the digest matches, so
// that no file is left that claims to be the recording and is not; a pipe
// or a device is written as it goes, and a mismatch fails the run.
#ifndef RAWPEEL_FORMAT_DDF_COPY_H_
#define RAWPEEL_FORMAT_DDF_COPY_H_

#include <cstdint>
#include <optional>
#include <string>

#include "common/sha256.h"
#include "format/output.h"
#include "plan/plan.h"
#include "platform/platform.h"

// The line that refuses a part of a recording as DDF, or nothing for the
// whole of it.
std::optional<std::string> ddf_refusal(const ConversionPlan& plan);

// Opens the output `name` for the recording of `plan`: "Cannot create NAME"
// when its file cannot be made.
OpenedOutput open_ddf_copy(const char* name, const ConversionPlan& plan);

class DdfCopy final : public Output {
 public:
  DdfCopy(const char* name, const ConversionPlan& plan);
  DdfCopy(const DdfCopy&) = delete;
  DdfCopy& operator=(const DdfCopy&) = delete;
  // Removes the file beside the name of an output not put in place.
  ~DdfCopy() override;

  bool is_file_of(std::FILE* stream) const override;
  bool is_named_by(const char* name) const override;
  bool holds_a_recording() const override;
  bool claim() override;
  // Writes the recording's header, from what the run keeps of it.
  bool start(const KeptReport& report) override;
  bool take(const unsigned char* frames, std::size_t count) override;
  // Writes the bytes after the last frame, compares the digest of all it
  // wrote with the recording's, and puts the file in place when they
  // match: the line of the mismatch, "Cannot write NAME", or nothing. A
  // copy that did not end whole leaves nothing in place.
  std::optional<std::string> finish(const CopyOutcome& copy) override;
  std::uint64_t frames_written() const override { return frames_written_; }
  bool made_true() const override { return made_true_; }

 private:
  bool write(const unsigned char* bytes, std::size_t count);
  void discard();

  const std::string name_;
  const std::size_t frame_bytes_;
  Replacement file_;
  Sha256 digest_;
  std::string digest_text_;
  const std::string cannot_write_;
  const KeptSource* source_ = nullptr;
  std::uint64_t frames_taken_ = 0;
  std::uint64_t frames_written_ = 0;
  bool write_failed_ = false;
  bool committed_ = false;
  bool made_true_ = false;
};

#endif  // RAWPEEL_FORMAT_DDF_COPY_H_
