// Where the copied frames go: the output file, the plot's envelope and the
// progress line each take the frames of every block, in the output's layout.
#ifndef RAWPEEL_FRAME_SINK_H_
#define RAWPEEL_FRAME_SINK_H_

#include <cstddef>

class FrameSink {
 public:
  FrameSink() = default;
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;
  virtual ~FrameSink() = default;

  // Takes `count` whole frames; false when it failed, which ends the copy.
  virtual bool take(const unsigned char* frames, std::size_t count) = 0;
};

#endif  // RAWPEEL_FRAME_SINK_H_
