/*
 * Checks a written output by reading it again and comparing it with a second stream of the same
 * frames. An opener verifies what stands before the frames, byte for byte or by parsing the
 * header, and hands over a reader; ReadBackComparison then draws from it as many frames as each
 * call of take() brings. The check and the frames go through one forward reader, so the check has
 * to come first and consume exactly what precedes the frames. settle_output belongs before the
 * opening, or the bytes may come from memory and not from the disk.
 */
#include "format/read_back.h"

#include <cstring>
#include <vector>

#include "common/failure_lines.h"
#include "ddf/forward_reader.h"
#include "ddf/header.h"
#include "format/format_row.h"
#include "format/zarr/store_folder.h"
#include "platform/platform.h"

void flip_top_bits(unsigned char* bytes, std::size_t words) {
  // The high byte of a little-endian word is the odd one. Flipping its top bit shifts the value by
  // 32768: 0x8000 becomes 0x0000, and a second flip restores it.
  for (std::size_t i = 0; i < words; ++i) bytes[2 * i + 1] ^= 0x80;
}

void settle_output(const char* name) {
  if (path_kind(name) != PathKind::kFolder) {
    settle_on_disk(name);
    return;
  }
  // A store: its folders, then its files.
  for (const std::string& path : store_paths(name)) settle_on_disk(path.c_str());
}

namespace {

// The frames that follow the first bytes of a file, read forward.
class FileFrames final : public ReadBack {
 public:
  FileFrames(std::string name, const ConversionPlan& plan)
      : name_(std::move(name)),
        frame_bytes_(plan.output_frame_bytes),
        flips_(plan.flips_top_bits) {}
  bool open() {
    input_.reset(open_for_reading(name_.c_str()));
    if (input_ == nullptr) return false;
    start_reading(&reader_, input_.get());
    return true;
  }
  ForwardReader* reader() { return &reader_; }
  std::size_t read(unsigned char* frames, std::size_t count) override {
    // Frames of no bytes all count as read; this also keeps the division below from dividing by
    // zero.
    if (frame_bytes_ == 0) return count;
    // The division drops a frame cut short at the end: 20 bytes read of 6-byte frames count as 3
    // frames.
    const std::size_t got =
        read_up_to(&reader_, frames, count * frame_bytes_) / frame_bytes_;
    if (flips_) flip_top_bits(frames, got * frame_bytes_ / 2);
    return got;
  }

 private:
  std::string name_;
  std::size_t frame_bytes_;
  bool flips_;
  InputFile input_;
  ForwardReader reader_;
};

}  // namespace

OpenedReadBack read_back_preamble_file(const char* name, const ConversionPlan& plan,
                                       std::uint64_t frames) {
  OpenedReadBack opened;
  auto file = std::make_unique<FileFrames>(name, plan);
  if (!file->open()) {
    opened.error = cannot_open(name);
    return opened;
  }
  std::vector<unsigned char> expected;
  // The expected preamble is built for this number of frames, so a size field that states another
  // number fails the comparison too.
  plan.format->preamble(output_shape(plan, frames), &expected);
  std::vector<unsigned char> found(expected.size());
  if (read_up_to(file->reader(), found.data(), found.size()) != found.size() ||
      found != expected) {
    opened.error = not_as_its_format_says(name);
    return opened;
  }
  opened.read_back = std::move(file);
  return opened;
}

OpenedReadBack read_back_ddf_file(const char* name, const ConversionPlan& plan,
                                  std::uint64_t /*frames*/) {
  OpenedReadBack opened;
  auto file = std::make_unique<FileFrames>(name, plan);
  if (!file->open()) {
    opened.error = cannot_open(name);
    return opened;
  }
  const DdfHeader header = read_header(file->reader(), 0);
  // The channel count is tested for presence before it is read. The number of frames is not
  // checked here: an output that is too short shows up in the comparison.
  if (header.verdict != HeaderVerdict::kAccepted || !header.channel_count ||
      *header.channel_count != plan.channel_count) {
    opened.error = not_as_its_format_says(name);
    return opened;
  }
  opened.read_back = std::move(file);
  return opened;
}

ReadBackComparison::ReadBackComparison(ReadBack* read_back, const ConversionPlan& plan)
    : read_back_(read_back),
      frame_bytes_(plan.output_frame_bytes),
      block_(frame_block(plan.output_channels)) {}

bool ReadBackComparison::take(const unsigned char* frames, std::size_t count) {
  while (count > 0) {
    const std::size_t stretch = count < block_.frames ? count : block_.frames;
    const std::size_t got = read_back_->read(block_.data(), stretch);
    // After a short read only the frames that arrived are compared. If 60 of 100 came and all
    // match, the loop below stops at 60, the first frame not read.
    if (got < stretch || std::memcmp(block_.data(), frames, got * frame_bytes_) != 0) {
      // The first frame read that differs, or the first that was not read.
      std::size_t frame = 0;
      while (frame < got && std::memcmp(block_.data() + frame * frame_bytes_,
                                        frames + frame * frame_bytes_, frame_bytes_) == 0)
        ++frame;
      // frames_compared_ grows by whole matching stretches only, so it is the index of this
      // stretch's first frame: 200 matched before and a difference at 5 give 205.
      first_difference_ = frames_compared_ + frame;
      return false;
    }
    frames_compared_ += stretch;
    frames += stretch * frame_bytes_;
    count -= stretch;
  }
  return true;
}
