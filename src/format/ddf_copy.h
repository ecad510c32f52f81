// The output of --format=ddf: each recording given back, byte for byte, its
// header, its frames and the bytes after its last whole frame, as a store
// keeps them (or as a recording was read), and checked against its SHA-256
// as it is written. Into a file, one recording; into a folder that exists,
// each recording kept (one, or each input of a join) under its own base
// name, where no file of that name stands yet. Each file is written beside
// its name and put in place only once its digest matches, so that no file
// is left that claims to be a recording and is not; a pipe or a device is
// written as it goes, and a mismatch fails the run. After a failure the
// files that the run put in place are removed again: the folder is left as
// it was.
#ifndef RAWPEEL_FORMAT_DDF_COPY_H_
#define RAWPEEL_FORMAT_DDF_COPY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "format/output.h"
#include "plan/plan.h"
#include "platform/platform.h"

// The line that refuses a part of a recording as DDF, or nothing for the
// whole of it.
std::optional<std::string> ddf_refusal(const ConversionPlan& plan);

// Opens the output `name` for the recordings of `plan`: "Cannot create
// NAME" when its file cannot be made.
OpenedOutput open_ddf_copy(const char* name, const ConversionPlan& plan);

class DdfCopy final : public Output {
 public:
  DdfCopy(const char* name, const ConversionPlan& plan);
  DdfCopy(const DdfCopy&) = delete;
  DdfCopy& operator=(const DdfCopy&) = delete;
  // Removes what was not put in place, and, after a failure, what was.
  ~DdfCopy() override;

  bool is_file_of(std::FILE* stream) const override;
  bool is_named_by(const char* name) const override;
  bool holds_a_recording() const override;
  bool claim() override;
  // Checks the names of the recordings kept, and writes the first one's
  // header.
  bool start(const KeptReport& report) override;
  bool take(const unsigned char* frames, std::size_t count) override;
  // Ends each recording left: its tail written, its digest compared with
  // its SHA-256, and the file put in place when they match. The line of a
  // mismatch, "Cannot write NAME", or nothing; a copy that did not end
  // whole leaves nothing in place.
  std::optional<std::string> finish(const CopyOutcome& copy) override;
  std::uint64_t frames_written() const override { return frames_written_; }
  bool made_true() const override { return made_true_; }

 private:
  bool write(const unsigned char* bytes, std::size_t count);
  // The recording `index` begins: its file, then its header.
  bool begin_recording(std::size_t index);
  // The current recording ends: its tail, its digest, its file in place.
  bool end_recording();
  // Ends the recordings whose frames are all written, but the last, once
  // their tails are kept.
  bool end_full_recordings();
  std::optional<std::string> names_refusal() const;
  void discard();

  const std::string name_;
  const std::size_t frame_bytes_;
  // Into a folder that stands at the name: a file for each recording.
  const bool into_folder_;
  Replacement file_;  // of the recording being written
  Sha256 digest_;
  std::string digest_text_;
  const std::string cannot_write_;
  std::string failure_;  // of a write, a name or a digest
  const KeptSource* source_ = nullptr;
  std::size_t current_ = 0;      // the recording being written
  std::uint64_t header_at_ = 0;  // where its header lies in the kept bytes
  std::uint64_t tail_at_ = 0;
  std::uint64_t frames_in_current_ = 0;
  std::vector<std::string> placed_;  // the files put in place
  std::uint64_t frames_taken_ = 0;
  std::uint64_t frames_written_ = 0;
  bool write_failed_ = false;
  bool made_true_ = false;
};

#endif  // RAWPEEL_FORMAT_DDF_COPY_H_
