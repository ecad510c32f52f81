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
  // `created`: the run created the file, which is removed again if it is
  // never claimed. `blocks` lends the room to flip unsigned words for a
  // format that holds signed ones.
  OutputFile(std::FILE* stream, std::string name, const ConversionPlan& plan,
             CopyBlocks* blocks, bool created = false);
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
  // Makes the preamble true for the whole frames in the file and closes it.
  // Returns the failure to report, or nothing: "Cannot write NAME" after a
  // failed write or close, "Cannot correct the frame count in NAME" when
  // the preamble cannot be rewritten (the output is a pipe).
  std::optional<std::string> finish(const RunRecord& record) override;

  std::uint64_t frames_written() const override { return frames_written_; }

 private:
  bool write_bytes(const unsigned char* bytes, std::size_t count);
  bool write_flipped(const unsigned char* frames, std::size_t count);

  std::FILE* stream_;
  std::string name_;
  const ConversionPlan& plan_;
  const FrameBlock* scratch_;  // only when words are flipped
  bool flips_words_;
  std::vector<unsigned char> preamble_;  // as written first
  std::uint64_t bytes_written_ = 0;      // of samples, after the preamble
  std::uint64_t frames_written_ = 0;
  bool preamble_written_ = false;
  bool write_failed_ = false;
  bool created_;
  bool claimed_ = false;
};

#endif  // RAWPEEL_FORMAT_OUTPUT_FILE_H_
