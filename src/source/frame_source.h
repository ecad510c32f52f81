// Where the frames of a conversion come from: one input standing at its
// first frame (single_input.h), or the inputs of a join in turn
// (joined_input.h). The run converts either alike: it prepares the source
// before the output is claimed, checks the files it writes against it,
// copies, and reports what the source says of its failure and its dropped
// bytes.
#ifndef RAWPEEL_SOURCE_FRAME_SOURCE_H_
#define RAWPEEL_SOURCE_FRAME_SOURCE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/written_file.h"
#include "copy/frame_copy.h"
#include "copy/frame_sink.h"
#include "format/output.h"
#include "plan/plan.h"
#include "source/segment_record.h"

class FrameSource {
 public:
  FrameSource() = default;
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;
  virtual ~FrameSource() = default;
  // Makes what the copy needs, before the output is claimed; false when an
  // input cannot be read again, which read_failure() then tells.
  virtual bool prepare(const ConversionPlan& plan) = 0;
  // True when writing `file` (the output, the plot) would destroy an input.
  virtual bool is_written_by(const WrittenFile& file) const = 0;
  // Copies the frames that `plan` selects into `sinks`, as copy_frames
  // does for one input.
  virtual CopyResult copy(const ConversionPlan& plan, CopyBlocks* blocks,
                          const std::vector<FrameSink*>& sinks) = 0;
  // After a copy that ended with kReadFailed: its line.
  virtual std::string read_failure() = 0;
  // The longest line that read_failure() may give, for the room that a
  // report kept beside the frames sets aside before the copy.
  virtual std::string longest_read_failure() const = 0;
  // The bytes after the last whole frame, where they are known.
  virtual std::optional<std::uint64_t> dropped_bytes(const ConversionPlan& plan,
                                                     const CopyResult& copy) const = 0;
  // Sets the frames_written of each of `segments`, the inputs' records, from
  // the `frames` that the output holds after the copy; nothing for a
  // source of one input, which has none.
  virtual void count_frames_written(std::uint64_t /*frames*/,
                                    std::vector<SegmentRecord>* /*segments*/) const {}
  // For an output that keeps the recording's own bytes (a store of all of
  // it, the DDF file itself): puts the bytes before the first frame into
  // `kept`, before the copy, with room for the rest; false when this source
  // cannot give them.
  virtual bool keep_header(KeptSource* /*kept*/) { return false; }
  // After `copy`: puts the bytes after the last whole frame into `kept`,
  // and the recording's size and SHA-256 into `source`; false when the copy
  // did not read the whole recording.
  virtual bool keep_rest(const CopyResult& /*copy*/, KeptSource* /*kept*/,
                         SourceRecord* /*source*/) {
    return false;
  }
};

#endif  // RAWPEEL_SOURCE_FRAME_SOURCE_H_
