// Where the copied frames go: the output file, the plot's envelope and the
// progress line each take the frames of every block, in the output's layout.
#ifndef RAWPEEL_COPY_FRAME_SINK_H_
#define RAWPEEL_COPY_FRAME_SINK_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

class FrameSink {
 public:
  FrameSink() = default;
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;
  virtual ~FrameSink() = default;

  // Takes `count` whole frames; false when it failed, which ends the copy.
  virtual bool take(const unsigned char* frames, std::size_t count) = 0;

  // True when the sink only counts the frames (the progress line): take()
  // may then be handed null for their words.
  virtual bool counts_only() const { return false; }

  // The file that the sink writes the frames into exactly as they stand in
  // the input, right after what it holds: the system may copy them there
  // itself, in place of take(). Null (the default) when the sink must be
  // handed them.
  virtual std::FILE* copy_target() { return nullptr; }

  // Counts `bytes` that the system copied into copy_target(): whole frames,
  // but where the copy ended early, when part of a frame may follow them;
  // `write_failed` when a write into it failed after them.
  virtual void took_copied(std::uint64_t /*bytes*/, bool /*write_failed*/) {}
  // Of a join: input `segment` (from 0) of the joined recording begins with
  // the next frame taken.
  virtual void segment_starts(std::size_t /*segment*/) {}
};

#endif  // RAWPEEL_COPY_FRAME_SINK_H_
