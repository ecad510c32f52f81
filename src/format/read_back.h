// --verify: an output read back from storage by the tool's own readers of
// its format, once it is complete and synced, and compared frame by frame
// with the recording read again. Each format reads its own (a row of the
// table of formats, format_row.h); the comparison is a sink of the second
// copy of the recording.
#ifndef RAWPEEL_FORMAT_READ_BACK_H_
#define RAWPEEL_FORMAT_READ_BACK_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "copy/frame_copy.h"
#include "copy/frame_sink.h"
#include "plan/plan.h"

// The frames of an output, as its format's reader gives them back: the
// words that the copy handed it, unflipped where the format flipped them.
class ReadBack {
 public:
  ReadBack() = default;
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;
  virtual ~ReadBack() = default;
  // Puts the next `count` frames into `frames`; returns how many it read,
  // fewer only where the output ends or cannot be read.
  virtual std::size_t read(unsigned char* frames, std::size_t count) = 0;
};

struct OpenedReadBack {
  std::unique_ptr<ReadBack> read_back;
  std::string error;
};

// The reader of a file whose frames follow its preamble (raw, .npy, WAV):
// the preamble must be the one for the `frames` of `plan` that the output
// holds.
OpenedReadBack read_back_preamble_file(const char* name, const ConversionPlan& plan,
                                       std::uint64_t frames);

// The reader of a DDF recording, its header read as any input's.
OpenedReadBack read_back_ddf_file(const char* name, const ConversionPlan& plan,
                                  std::uint64_t frames);

// Flips the top bit of each of the `words` little-endian words at `bytes`,
// as offset binary is written into a format of signed words, and back.
void flip_top_bits(unsigned char* bytes, std::size_t words);

// Writes the output `name`, a file or a store's folder of them, through to
// storage and drops it from the page cache where the system allows, so
// that it is read back from the disk.
void settle_output(const char* name);

// The sink of the second copy of the recording: compares each frame with
// the next of `read_back`, and stops the copy at the first that differs.
class ReadBackComparison final : public FrameSink {
 public:
  ReadBackComparison(ReadBack* read_back, const ConversionPlan& plan);
  bool take(const unsigned char* frames, std::size_t count) override;
  // The index in the output of the first frame that differs or could not be
  // read back; none while every frame matched.
  std::optional<std::uint64_t> first_difference() const { return first_difference_; }
  std::uint64_t frames_compared() const { return frames_compared_; }

 private:
  ReadBack* read_back_;
  std::size_t frame_bytes_;
  FrameBlock block_;
  std::uint64_t frames_compared_ = 0;
  std::optional<std::uint64_t> first_difference_;
};

#endif  // RAWPEEL_FORMAT_READ_BACK_H_
