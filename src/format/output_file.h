// The output file as a sink of frames: its format's preamble, the frames,
// the preamble made true for the frames actually in the file, and the
// close. Whatever ends the copy (its end, a full disk, a read error, a
// signal), the file is left to tell the truth where it can be: a regular
// file is cut to whole frames and its preamble rewritten in place, which
// needs no new space.
#ifndef RAWPEEL_FORMAT_OUTPUT_FILE_H_
#define RAWPEEL_FORMAT_OUTPUT_FILE_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ddf/frame_copy.h"
#include "format/output.h"
#include "plan.h"

// Opens the file `name` for writing without truncating it, creating it when
// it is missing, as the output of `plan`: "Cannot create NAME" when that
// fails.
OpenedOutput open_output_file(const char* name, const ConversionPlan& plan,
                              CopyBlocks* blocks);

class OutputFile final : public Output {
 public:
  // Takes over `stream`, open for writing at the start of the file `name`.
  // `created_name`: the file that the run created for it (`name`, or where
  // the link `name` leads), which is removed again if the output is never
  // claimed; empty when the file was there before. `blocks` lends the room to flip
  // unsigned words for a format that holds signed ones. Everything the output needs
  // later, its preambles and its failure lines, is allocated here: once claimed, it
  // allocates nothing.
  OutputFile(std::FILE* stream, std::string name, const ConversionPlan& plan,
             CopyBlocks* blocks, std::string created_name = {});
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes the stream if finish() did not, and removes a file that the run
  // created and never claimed.
  ~OutputFile() override;

  bool is_file_of(std::FILE* stream) const override;
  bool is_named_by(const char* name) const override;
  // Empties a regular file; a pipe or a device is written as it is.
  bool claim() override;
  // Writes the preamble for the frames that the plan expects; false when
  // that fails.
  bool start(const RunRecord& record) override;
  bool take(const unsigned char* frames, std::size_t count) override;
  // The file, once the preamble is in it, when the words go into it as they
  // come: not where they are flipped.
  std::FILE* copy_target() override;
  void took_copied(std::uint64_t bytes, bool write_failed) override;
  // Makes the preamble true for the whole frames in the file and closes it.
  // Returns the failure to report, or nothing: "Cannot write NAME" after a
  // failed write or close, "Cannot correct the frame count in NAME" when
  // the preamble cannot be rewritten (the output is a pipe).
  std::optional<std::string> finish(const RunRecord& record) override;

  std::uint64_t frames_written() const override { return frames_written_; }
  // A regular file cut to its whole frames, with a true preamble, is true
  // after a failed write too; a pipe or a device that a write failed on may
  // hold part of a frame.
  bool made_true() const override { return made_true_; }

 private:
  bool write_bytes(const unsigned char* bytes, std::size_t count);
  bool write_flipped(const unsigned char* frames, std::size_t count);

  std::FILE* stream_;
  std::string name_;
  const ConversionPlan& plan_;
  const FrameBlock* scratch_;  // only when words are flipped
  bool flips_words_;
  std::vector<unsigned char> preamble_;       // as written first
  std::vector<unsigned char> true_preamble_;  // for the frames in the file
  std::string cannot_write_;
  std::string cannot_correct_;
  std::uint64_t bytes_written_ = 0;  // of samples, after the preamble
  std::uint64_t frames_written_ = 0;
  bool preamble_written_ = false;
  bool write_failed_ = false;
  std::string created_name_;
  bool claimed_ = false;
  bool made_true_ = false;
};

#endif  // RAWPEEL_FORMAT_OUTPUT_FILE_H_
