#include "plot/plot_file.h"

namespace {

constexpr std::size_t kPictureBufferBytes = std::size_t{1} << 16;

}  // namespace

PlotFile::PlotFile(const char* name, const ConversionPlan& plan, PlotCaption caption)
    : cannot_write_(std::string("Cannot write ") + name),
      caption_(std::move(caption)),
      envelope_(start_envelope(plan.output_channels, plan.sample_type)),
      buffer_(new char[kPictureBufferBytes]) {
  file_ = create_replacement(name);
  if (file_.stream != nullptr)
    std::setvbuf(file_.stream, buffer_.get(), _IOFBF, kPictureBufferBytes);
}

PlotFile::~PlotFile() {
  if (file_.stream != nullptr) std::fclose(file_.stream);
  if (!committed_) discard_replacement(file_);
}

bool PlotFile::take(const unsigned char* frames, std::size_t count) {
  add_frames(&envelope_, frames, count);
  return true;
}

std::optional<std::string> PlotFile::finish() {
  finish_envelope(&envelope_);
  write_plot_svg(envelope_, caption_, file_.stream);
  // Flushed first: Windows' C library tells a failure to write the last
  // block by fflush, not by fclose.
  const bool written = std::fflush(file_.stream) == 0 && std::ferror(file_.stream) == 0;
  const bool closed = std::fclose(file_.stream) == 0;
  file_.stream = nullptr;
  committed_ = written && closed && commit_replacement(file_);
  if (!committed_) return std::move(cannot_write_);
  return std::nullopt;
}
