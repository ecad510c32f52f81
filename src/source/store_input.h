// A store that this tool wrote of a whole recording, taken as an input in
// place of the recording: its header, the one it keeps, reports and plans
// the run as the recording's own would, and its frames are decoded from
// the chunks that the plan needs, a row of chunks at a time. A copy of the
// whole of it rebuilds the recording, every byte, and checks it against the
// SHA-256 that the store keeps: a mismatch fails the copy as a failed read.
#ifndef RAWPEEL_SOURCE_STORE_INPUT_H_
#define RAWPEEL_SOURCE_STORE_INPUT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "ddf/header.h"
#include "format/zarr/store_reader.h"
#include "platform/platform.h"
#include "source/frame_source.h"

class StoreInput;

// A store opened as an input, or the line that refuses it.
struct OpenedStoreInput {
  std::unique_ptr<StoreInput> input;
  std::string error;
};

// Opens the store `name` as an input: refused when it is not a store of
// this tool ("NAME is not a Rawpeel store of a recording"), holds a part of
// a recording, keeps no SHA-256 of it, or when its kept arrays or its
// metadata do not match its attributes ("NAME is damaged: ..."). Throws
// std::bad_alloc.
OpenedStoreInput open_store_input(const char* name);

// True when writing `file` would destroy the store `name`: it names one of
// the store's files or folders.
bool store_is_written_by(const std::string& name, const WrittenFile& file);
// The longest line of a failed read of the store `name`.
std::string longest_store_read_failure(const std::string& name);

class StoreInput final : public FrameSource {
 public:
  // The store `name` of the recordings `recordings` (one, or each input of
  // a join), whose bytes before and after their frames are `header` and
  // `tail`, one recording's after another's.
  StoreInput(const char* name, std::unique_ptr<StoreReader> store,
             std::vector<unsigned char> header, std::vector<unsigned char> tail,
             std::vector<KeptRecording> recordings);

  // The header of the recording, or of a join's first input, read from
  // the bytes that the store keeps, as the recording's own would be read;
  // and that of recording `index`.
  DdfHeader read_kept_header(std::size_t kept_text_bytes) const;
  DdfHeader read_kept_header(std::size_t index, std::size_t kept_text_bytes) const;
  // The recordings that the store keeps: one, or each input of a join;
  // and their bytes before the first frame, one after the other.
  const std::vector<KeptRecording>& recordings() const { return recordings_; }
  const std::vector<unsigned char>& kept_header() const { return header_; }
  // What tells this store apart from another, whatever name leads to it:
  // the identity of its group's metadata file; none when it cannot be told.
  std::optional<FileIdentity> identity() const;
  // The bytes of the data part as a plan takes them: the frames, and the
  // tail of a recording (a join's inputs' are told by its segments).
  std::uint64_t data_bytes() const;

  bool prepare(const ConversionPlan& plan) override;
  bool is_written_by(const WrittenFile& file) const override;
  CopyResult copy(const ConversionPlan& plan, CopyBlocks* blocks,
                  const std::vector<FrameSink*>& sinks) override;
  std::string read_failure() override { return std::move(read_failure_); }
  std::string longest_read_failure() const override;
  std::optional<std::uint64_t> dropped_bytes(const ConversionPlan& plan,
                                             const CopyResult& copy) const override;
  // Of a store of a join: the frames of each input that the output holds,
  // by where the copy began.
  void count_frames_written(std::uint64_t frames,
                            std::vector<SegmentRecord>* segments) const override;
  // Of a store of a join: a record of each input, as the join's own run
  // made it, so that an output that keeps the recordings keeps each one.
  std::vector<SegmentRecord> segment_records() const;
  bool keep_header(KeptSource* kept) override;
  bool keep_rest(const CopyResult& copy, KeptSource* kept, SourceRecord* source) override;

 private:
  // Decodes the frames [first, first + count) into `rows_`, and hands them
  // over; false with read_failure_ set, or a sink failed (`sink_failed`).
  bool copy_stretch(const ConversionPlan& plan, CopyBlocks* blocks,
                    const std::vector<FrameSink*>& sinks, std::uint64_t first,
                    std::size_t count, bool* sink_failed);

  const std::string name_;
  std::unique_ptr<StoreReader> store_;
  std::vector<unsigned char> header_;
  std::vector<unsigned char> tail_;
  const std::vector<KeptRecording> recordings_;
  std::string read_failure_;
  // The columns of chunks that the plan's channels lie in, and room for the
  // frames decoded at once.
  std::vector<std::uint32_t> columns_;
  std::uint64_t first_frame_ = 0;
  std::vector<unsigned char> rows_;
  std::size_t rows_frames_ = 0;
  // Each recording is rebuilt, and its digest checked, by a copy of all of
  // them: the one being read, where its frames end, and where its header
  // and its tail lie in the kept bytes.
  std::unique_ptr<Sha256> digest_;
  bool whole_read_ = false;
  // The output keeps the recordings (keep_header), and where it digests
  // what it writes, that digest is the check: the copy computes none.
  bool kept_by_output_ = false;
  bool checks_digest_ = false;
  std::size_t recording_ = 0;
  std::uint64_t recording_end_ = 0;
  std::uint64_t header_at_ = 0;
  std::uint64_t tail_at_ = 0;
  // Begins recording `index`, or ends the current one: false when its
  // digest does not match.
  void begin_digest(std::size_t index);
  bool end_digest();
};

#endif  // RAWPEEL_SOURCE_STORE_INPUT_H_
