// The output file as a sink of frames: its format's preamble, the frames,
// the preamble made true for the frames actually written, and the close.
#ifndef RAWPEEL_FORMAT_OUTPUT_FILE_H_
#define RAWPEEL_FORMAT_OUTPUT_FILE_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ddf/frame_copy.h"
#include "frame_sink.h"
#include "plan.h"

class OutputFile final : public FrameSink {
 public:
  // Takes over `stream`, open for writing at its start, of the file `name`.
  OutputFile(std::FILE* stream, std::string name, const ConversionPlan& plan);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes the stream if finish() did not.
  ~OutputFile() override;

  // Writes the preamble for the frames that the plan expects; false when
  // that fails.
  bool start();
  bool take(const unsigned char* frames, std::size_t count) override;
  // Ends the file after a copy that ended as `copy` says: makes the
  // preamble true for the frames written and closes it. Returns the failure
  // to report, or nothing.
  std::optional<std::string> finish(const CopyResult& copy,
                                    const std::string& input_name);

 private:
  std::FILE* stream_;
  std::string name_;
  const ConversionPlan& plan_;
  std::vector<unsigned char> preamble_;  // as written first
};

#endif  // RAWPEEL_FORMAT_OUTPUT_FILE_H_
