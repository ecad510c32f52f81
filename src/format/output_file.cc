#include "format/output_file.h"

#include "platform.h"

namespace {

bool write_all(std::FILE* output, const std::vector<unsigned char>& bytes) {
  return bytes.empty() ||
         std::fwrite(bytes.data(), 1, bytes.size(), output) == bytes.size();
}

}  // namespace

OutputFile::OutputFile(std::FILE* stream, std::string name, const ConversionPlan& plan)
    : stream_(stream), name_(std::move(name)), plan_(plan) {
  // Every write is a whole block already; a stdio buffer would only split it
  // in two system calls and copy a part.
  std::setvbuf(stream_, nullptr, _IONBF, 0);
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
}

bool OutputFile::start() {
  // The frame count of a regular input is known in advance; it is made true
  // after the copy if the input was not what its size promised.
  preamble_ = plan_.format->preamble(output_shape(plan_, plan_.expected_frames));
  return write_all(stream_, preamble_);
}

bool OutputFile::take(const unsigned char* frames, std::size_t count) {
  return std::fwrite(frames, plan_.output_frame_bytes, count, stream_) == count;
}

std::optional<std::string> OutputFile::finish(const CopyResult& copy,
                                              const std::string& input_name) {
  bool preamble_true = true;
  if (copy.end == CopyEnd::kEndOfInput) {
    const std::vector<unsigned char> true_preamble =
        plan_.format->preamble(output_shape(plan_, copy.frames));
    // Only a regular file is sure to seek; a pipe or a device may pretend to.
    preamble_true =
        true_preamble == preamble_ ||
        (regular_file_size(stream_) && std::fseek(stream_, 0, SEEK_SET) == 0 &&
         write_all(stream_, true_preamble));
  }
  // stdio may report a full disk only when the last block is flushed.
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (copy.end == CopyEnd::kReadFailed) return "Cannot read " + input_name;
  if (copy.end == CopyEnd::kSinkFailed) return "Cannot write " + name_;
  if (!preamble_true) return "Cannot correct the frame count in " + name_;
  if (!closed) return "Cannot write " + name_;
  return std::nullopt;
}
