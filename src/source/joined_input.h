// The inputs of --join: split recordings read one after another as one.
//
// Every input is opened and its header read before the output is claimed.
// A regular file is then closed, so that a join of thousands of files holds
// one of them open at a time, and is opened again for its frames once it is
// found to be the same file. A pipe cannot be opened again: it stays open,
// its reader standing at its first frame. A store that stands in for its
// recording is an input as the recording would be: its kept header is the
// input's, and its frames are decoded from its chunks.
#ifndef RAWPEEL_SOURCE_JOINED_INPUT_H_
#define RAWPEEL_SOURCE_JOINED_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/written_file.h"
#include "copy/frame_copy.h"
#include "ddf/forward_reader.h"
#include "format/output.h"
#include "plan/plan.h"
#include "platform/platform.h"
#include "source/frame_source.h"
#include "source/segment_record.h"
#include "source/store_input.h"

// The bytes of the joined data parts, when the size of every input tells
// its whole frames.
std::optional<std::uint64_t> joined_data_bytes(
    const std::vector<SegmentRecord>& segments);

// Why input `next` cannot be joined to a recording whose first input is
// `first`: another channel count, or another sample interval, bit for bit.
// Both headers are accepted ones.
std::optional<std::string> shape_refusal(const SegmentRecord& first,
                                         const SegmentRecord& next);

// Why input `next` does not continue `previous`, whose whole frames are
// known: its time stamp, in whole seconds, is more than 1 s from that of
// `previous` plus the time of those frames.
std::optional<std::string> continuity_refusal(const SegmentRecord& previous,
                                              const SegmentRecord& next);

// Why input `index` of `segments` cannot follow those before it, as far as
// their headers and sizes tell: another shape, an interval that places no
// frame in time (not a number, or infinite), or, but with `allow_gaps`, a
// gap or an overlap. The continuity of an input after a pipe is checked
// once the pipe has ended.
std::optional<std::string> join_refusal(const std::vector<SegmentRecord>& segments,
                                        std::size_t index, bool allow_gaps);

// Sets each input's frames_written from the `frames` that the output holds,
// the first of the joined frames that the copy handed it: every input
// before `last`, where the copy ended, gave at most what it handed the
// sinks (its frames_written before), `last` what is left, which a write
// that failed half done may have counted apart, and those after it none.
void share_frames_written(std::vector<SegmentRecord>* segments, std::size_t last,
                          std::uint64_t frames);

// What a regular input was when its header was read: its version, and a
// digest of its header's bytes. Another (a write in place since) fails
// the join as a failed read.
struct InputVersion {
  FileVersion file;
  std::uint64_t header_digest = 0;
  bool operator==(const InputVersion& other) const {
    return file == other.file && header_digest == other.header_digest;
  }
};

// What marks where each input begins in an output that marks it (see
// ConversionPlan::segment_marks): its name, and with `allow_gaps`, where
// the inputs need not continue one another, the time it began.
std::vector<std::string> segment_marks(const std::vector<SegmentRecord>& segments,
                                       bool allow_gaps);

class JoinedInputs final : public FrameSource {
 public:
  // For the inputs of `segments`, which the copy fills in as it goes, and
  // the `warnings` of the run. `allow_gaps`: an input need not continue the
  // one before it; each gap or overlap is then a warning.
  JoinedInputs(std::vector<SegmentRecord>* segments, std::vector<std::string>* warnings,
               bool allow_gaps);

  // Reads the header of input `index` into its record, keeping
  // `kept_text_bytes` of its text: that of the recording, or of the
  // recording a store keeps. The line of a failure: "Cannot open NAME", or
  // why a store is refused (a store of a join among them).
  std::optional<std::string> read_header(std::size_t index, std::size_t kept_text_bytes);
  // Once its header is accepted: closes a regular file, keeping what finds
  // it again and tells whether it was written since, and keeps a pipe open
  // where its header ended. Sets what the input's size tells of its frames,
  // and where it begins when the inputs before it are all known to their
  // last whole frame.
  void header_read(std::size_t index);
  // Why input `index`, its header read, cannot be joined to those before
  // it: one of them again, or as join_refusal says.
  std::optional<std::string> refusal(std::size_t index) const;
  // Where gaps are allowed, adds the line of a gap or an overlap before
  // input `index` to the warnings, when the input before it is known to
  // its end; true when it did.
  bool note_gap(std::size_t index);

  // Makes, before the output is claimed, everything the copy needs: the
  // plan of the part of each input, the lines of its failures, and the
  // first input opened again for its frames, so that what reads the inputs
  // again is sure before the output is changed. False when that input
  // cannot be read again: read_failure() tells it.
  bool prepare(const ConversionPlan& plan) override;

  // True when writing `file` would destroy one of the inputs.
  bool is_written_by(const WrittenFile& file) const override;

  // Copies the frames that `plan` selects of the joined recording into
  // `sinks`, input after input, as copy_frames copies those of one: the
  // result's counts are the joined recording's. Each input's record tells
  // where it began, its whole frames and dropped bytes, and the frames of
  // it that were handed to the sinks. A sink is told where each input after
  // the first begins, when that is among the frames written.
  CopyResult copy(const ConversionPlan& plan, CopyBlocks* blocks,
                  const std::vector<FrameSink*>& sinks) override;

  // After a copy that failed for an input: its line ("Cannot read NAME", or
  // why it does not continue the one before).
  std::string read_failure() override { return std::move(failure_); }
  // The longer of a failed read of the longest name and a refusal of
  // continuity between inputs of the longest name, by the longest gap.
  std::string longest_read_failure() const override;

  // The bytes after the last whole frame of each input, in all, where each
  // is known.
  std::optional<std::uint64_t> dropped_bytes(const ConversionPlan& plan,
                                             const CopyResult& copy) const override;

  // As share_frames_written, `last` the input where the copy ended.
  void count_frames_written(std::uint64_t frames,
                            std::vector<SegmentRecord>* segments) const override;

  // The same inputs read once more, for --verify: each regular file must be
  // the one whose header was read, and each store is opened again. Null
  // when a store cannot be. Its copy keeps nothing and changes none of the
  // records of this one.
  std::unique_ptr<JoinedInputs> read_again() const;

  // Keeps each input's own bytes for an output that keeps the recordings
  // (a store of the whole join): asked before the headers are read.
  void keep_sources() { keeps_sources_ = true; }
  // The headers of all the inputs, one after the other, and room for their
  // tails; false where an input is a pipe, whose header was not kept.
  bool keep_header(KeptSource* kept) override;
  // Each input's size and SHA-256 are in its segment's source; `source`
  // is the join's, of the size of them all.
  bool keep_rest(const CopyResult& copy, KeptSource* kept, SourceRecord* source) override;

 private:
  struct Source {
    InputFile stream;  // while its header is read, and a pipe's until its end
    std::unique_ptr<ForwardReader> reader;  // a pipe's own
    std::optional<FileIdentity> identity;
    // A regular file's, from the reading of its header; none when it could
    // not be told, which fails its reading again.
    std::optional<InputVersion> version;
    // Its bytes before the first frame, where the join keeps them.
    std::vector<unsigned char> kept_header;
    // An input that is a store: the recording it keeps, from the reading of
    // its header, and the store, open while its header or its frames are
    // read.
    std::optional<KeptRecording> stored;
    std::unique_ptr<StoreInput> store;
  };
  // The records of a second reading (read_again), which it owns.
  struct OwnedRecords {
    std::vector<SegmentRecord> segments;
    std::vector<std::string> warnings;
  };
  JoinedInputs(std::unique_ptr<OwnedRecords> owned, bool allow_gaps);

  // Opens input `index`, a regular file or a pipe, for its header: the
  // reader stands at its first byte. Null when it cannot be opened.
  ForwardReader* open_for_header(std::size_t index);
  // Opens input `index`, a folder, as a store and reads its kept header.
  std::optional<std::string> open_store(std::size_t index, std::size_t kept_text_bytes);
  // The store of input `index`, opened again if it was closed; null when
  // that fails or it no longer keeps the recording whose header was read,
  // `failure_` then the store's line where it has one.
  StoreInput* reopen_store(std::size_t index);
  // Copies the part of input `index`, a store, that `part_plan_` selects.
  CopyResult copy_store(std::size_t index, CopyBlocks* blocks,
                        const std::vector<FrameSink*>& sinks);
  // Every input's bytes are kept: asked for, and no input is a pipe.
  bool keeps_every_byte() const;

  // The reader of input `index` standing at its first frame, opened again
  // if it was closed; null when that fails or it is not the file whose
  // header was read.
  ForwardReader* reopen(std::size_t index);
  bool copy_one(std::size_t index, const ConversionPlan& plan, CopyBlocks* blocks,
                const std::vector<FrameSink*>& sinks, CopyResult* total,
                std::uint64_t* position);
  // Places the inputs after `index` in the joined recording, as far as
  // those before each are known to their end.
  void place_after(std::size_t index);
  void fail_with(std::size_t index, CopyEnd end, CopyResult* total);

  std::unique_ptr<OwnedRecords> owned_;  // before the references to it
  std::vector<SegmentRecord>& segments_;
  std::vector<std::string>& warnings_;
  bool allow_gaps_;
  std::vector<Source> sources_;
  // The reader of the regular files, one at a time, and the input it reads
  // the frames of, if any.
  std::unique_ptr<ForwardReader> file_reader_;
  std::optional<std::size_t> file_reader_input_;
  ConversionPlan part_plan_;
  std::vector<std::string> read_failures_;
  std::string failure_;
  std::size_t last_copied_ = 0;  // the input where the copy ended
  bool keeps_sources_ = false;
  // What sees each input's bytes as they are read, and what the output
  // keeps of each input, its tail and its digest as soon as it has ended.
  std::unique_ptr<SourceTap> tap_;
  KeptSource* kept_ = nullptr;
};

#endif  // RAWPEEL_SOURCE_JOINED_INPUT_H_
