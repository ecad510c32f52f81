/*
 * Frames are folded into the envelope as they arrive, and nothing goes to the stream until
 * finish() draws the picture through a 64 KiB buffer. A failed write is only remembered while
 * drawing; finish() turns it into the failure line. Call finish() once, after the last take(), and
 * only when created() is true, since it flushes and closes the stream without a null check.
 */
#include "plot/plot_file.h"

#include <cstring>

#include "common/failure_lines.h"
#include "ddf/header.h"

namespace {

constexpr std::size_t kPictureBufferBytes = std::size_t{1} << 16;

}  // namespace

PlotFile::PlotFile(const char* name, const ConversionPlan& plan, PlotCaption caption)
    : name_(name),
      cannot_write_(cannot_write(name)),
      caption_(std::move(caption)),
      envelope_(start_envelope(plan.output_channels, plan.sample_type)),
      buffer_(new char[kPictureBufferBytes]) {
  file_ = create_replacement(name);
}

PlotFile::~PlotFile() {
  if (file_.stream != nullptr) std::fclose(file_.stream);
  if (!committed_) discard_replacement(file_);
}

bool PlotFile::is_file_of(std::FILE* stream) const {
  return is_same_file(stream, name_.c_str());
}

bool PlotFile::is_named_by(const char* name) const {
  return same_file_names(name_.c_str(), name);
}

bool PlotFile::holds_a_recording() const {
  // A new file beside it only where the name leads to a regular file, or to
  // none: a pipe or a device is never read.
  return !file_.temporary_name.empty() && begins_as_a_recording(file_.final_name.c_str());
}

void PlotFile::put_picture(void* plot, const char* bytes, std::size_t count) {
  auto* self = static_cast<PlotFile*>(plot);
  while (count > 0) {
    if (self->buffered_ == kPictureBufferBytes) self->write_buffered();
    const std::size_t room = kPictureBufferBytes - self->buffered_;
    // With 65530 bytes buffered, a piece of 10 is split: 6 fill the buffer, the next turn writes
    // it out, and 4 start it anew.
    const std::size_t stretch = count < room ? count : room;
    std::memcpy(self->buffer_.get() + self->buffered_, bytes, stretch);
    self->buffered_ += stretch;
    bytes += stretch;
    count -= stretch;
  }
}

void PlotFile::write_buffered() {
  // After a failed write the rest of the picture is dropped, yet the buffer is still emptied, so
  // put_picture finds room and its loop ends.
  if (!write_failed_ && buffered_ > 0)
    write_failed_ =
        write_all(file_.stream, reinterpret_cast<const unsigned char*>(buffer_.get()),
                  buffered_) != buffered_;
  buffered_ = 0;
}

bool PlotFile::take(const unsigned char* frames, std::size_t count) {
  add_frames(&envelope_, frames, count);
  return true;
}

std::optional<std::string> PlotFile::finish() {
  finish_envelope(&envelope_);
  write_plot_svg(envelope_, caption_, PictureWriter{put_picture, this});
  write_buffered();
  // Flushed first: Windows' C library tells a failure to write the last
  // block by fflush, not by fclose.
  const bool written = !write_failed_ && std::fflush(file_.stream) == 0;
  const bool closed = std::fclose(file_.stream) == 0;
  // Keeps the destructor from closing the stream a second time.
  file_.stream = nullptr;
  // The rename waits for a good flush and close; otherwise the destructor discards the temporary
  // file.
  committed_ = written && closed && commit_replacement(file_);
  if (!committed_) return std::move(cannot_write_);
  return std::nullopt;
}
