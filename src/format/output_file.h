// The output file as a sink of frames: its format's preamble, the frames
// (as they come, or regrouped by the format), the preamble made true for
// the frames actually in the file, and the close. Whatever ends the copy (its end, a full
// disk, a read error, a signal), the file is left to tell the truth where it can be: a
// regular file is cut to whole frames and its preamble rewritten in place, which needs no
// new space.
#ifndef RAWPEEL_FORMAT_OUTPUT_FILE_H_
#define RAWPEEL_FORMAT_OUTPUT_FILE_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "copy/frame_copy.h"
#include "format/output.h"
#include "plan/plan.h"

// The body of a format whose frames are not written as they come: it
// regroups them into units of its own (EDF's data records), counts the
// units in its preamble, and fills up the last one at the end. A file cut
// after a failure keeps its preamble and whole units. Like the output, it
// allocates all it needs when it is made.
class BodyEncoder {
 public:
  // Writes bytes of the body; false when that failed.
  using Write = std::function<bool(const unsigned char* bytes, std::size_t count)>;

  BodyEncoder() = default;
  BodyEncoder(const BodyEncoder&) = delete;
  BodyEncoder& operator=(const BodyEncoder&) = delete;
  virtual ~BodyEncoder() = default;

  // Bytes in a unit, and the frames it holds.
  virtual std::size_t unit_bytes() const = 0;
  virtual std::uint64_t frames_per_unit() const = 0;
  // The units that the plan's frames fill, when the input's size tells.
  virtual std::optional<std::uint64_t> expected_units() const = 0;
  // Makes `bytes` the preamble for `units` units, or for a count not known
  // yet; of one size whatever the count, so that a vector that held one
  // takes another without allocating.
  virtual void preamble(std::optional<std::uint64_t> units,
                        std::vector<unsigned char>* bytes) const = 0;
  // Takes `count` frames and writes each unit they complete; false when a
  // write failed, or the format can hold no more (see take_failure()).
  virtual bool encode(const unsigned char* frames, std::size_t count,
                      const Write& write) = 0;
  // Writes the unit that the frames left begun, filled up; false when a
  // write failed, or the format can hold it no more (see take_failure()).
  virtual bool end(const Write& write) = 0;
  // Why encode() took no more frames, or end() wrote no last unit, where no
  // write failed; its room was allocated when the encoder was made.
  virtual std::string take_failure() = 0;
  // Of a join: input `segment` begins with the next frame taken.
  virtual void segment_starts(std::size_t /*segment*/) {}
  // Adds the fields the format reports, once the body has ended and
  // `units_written` whole units of it are in the file.
  virtual void report_fields(std::uint64_t units_written, ReportFields* fields) const = 0;
};

// Opens the file `name` for writing without truncating it, creating it when
// it is missing, as the output of `plan`, its frames written as they come
// or through `encoder`: "Cannot create NAME" when that fails.
OpenedOutput open_output_file(const char* name, const ConversionPlan& plan);
OpenedOutput open_output_file(const char* name, const ConversionPlan& plan,
                              std::unique_ptr<BodyEncoder> encoder);

class OutputFile final : public Output {
 public:
  // Takes over `stream`, open for writing at the start of the file `name`.
  // `created_name`: the file that the run created for it (`name`, or where
  // the link `name` leads), which is removed again if the output is never
  // claimed; empty when the file was there before. With `encoder`, the body is
  // what it makes of the frames. Everything the output needs later, its preambles,
  // the room to flip the words that the plan flips, and its failure lines, is
  // allocated here: once claimed, it allocates nothing.
  OutputFile(std::FILE* stream, std::string name, const ConversionPlan& plan,
             std::string created_name = {},
             std::unique_ptr<BodyEncoder> encoder = nullptr);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes the stream if finish() did not, and removes a file that the run
  // created and never claimed.
  ~OutputFile() override;

  bool is_file_of(std::FILE* stream) const override;
  bool is_named_by(const char* name) const override;
  // A regular file that was there before, and begins as a recording does.
  bool holds_a_recording() const override { return holds_a_recording_; }
  // Empties a regular file; a pipe or a device is written as it is.
  bool claim() override;
  // Writes the preamble for the frames that the plan expects; false when
  // that fails.
  bool start(const KeptReport& report) override;
  bool take(const unsigned char* frames, std::size_t count) override;
  // The file, once the preamble is in it, when the words go into it as they
  // come: not where they are flipped or regrouped.
  std::FILE* copy_target() override;
  void took_copied(std::uint64_t bytes, bool write_failed) override;
  void segment_starts(std::size_t segment) override {
    if (encoder_ != nullptr) encoder_->segment_starts(segment);
  }
  // Ends an encoder's body with its last unit filled up, makes the preamble
  // true for the whole units in the file and closes it. Returns the failure
  // to report, or nothing: "Cannot write NAME" after a failed write or
  // close, "Cannot correct the frame count in NAME" when the preamble
  // cannot be rewritten (the output is a pipe), or the encoder's failure.
  std::optional<std::string> finish(const CopyOutcome& copy) override;

  // The whole frames in the file; with an encoder, those of its whole
  // units, not counting the frames that fill up the last.
  std::uint64_t frames_written() const override;
  void report_fields(ReportFields* fields) const override;
  // A regular file cut to its whole frames, with a true preamble, is true
  // after a failed write too; a pipe or a device that a write failed on may
  // hold part of a frame.
  bool made_true() const override { return made_true_; }

 private:
  bool write_bytes(const unsigned char* bytes, std::size_t count);
  bool write_flipped(const unsigned char* frames, std::size_t count);
  // Makes `bytes` the preamble for `units` units of the body.
  void preamble_for(std::optional<std::uint64_t> units,
                    std::vector<unsigned char>* bytes) const;

  std::FILE* stream_;
  std::string name_;
  const ConversionPlan& plan_;
  bool flips_words_;
  FrameBlock flipped_;                    // the words flipped, when they are
  std::unique_ptr<BodyEncoder> encoder_;  // null: the frames as they come
  BodyEncoder::Write write_;
  // Bytes in a unit of the body: a frame, or an encoder's unit.
  std::size_t unit_bytes_;
  std::vector<unsigned char> preamble_;       // as written first
  std::vector<unsigned char> true_preamble_;  // for the frames in the file
  std::string cannot_write_;
  std::string cannot_correct_;
  std::uint64_t bytes_written_ = 0;  // of the body, after the preamble
  std::uint64_t units_written_ = 0;  // whole ones
  std::uint64_t frames_taken_ = 0;
  bool preamble_written_ = false;
  bool write_failed_ = false;
  bool encoder_failed_ = false;
  std::string created_name_;
  bool claimed_ = false;
  bool holds_a_recording_;
  bool made_true_ = false;
};

#endif  // RAWPEEL_FORMAT_OUTPUT_FILE_H_
