// The frames of one input, standing at its first frame.
#ifndef RAWPEEL_SOURCE_SINGLE_INPUT_H_
#define RAWPEEL_SOURCE_SINGLE_INPUT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ddf/forward_reader.h"
#include "source/frame_source.h"

// The bytes after the data part's last whole frame, by the size of a
// regular input; nothing for a pipe.
std::optional<std::uint64_t> dropped_bytes_by_size(const ConversionPlan& plan);

class SingleInput final : public FrameSource {
 public:
  SingleInput(ForwardReader* input, const char* input_name)
      : input_(input), input_name_(input_name) {}
  // The input `input_name` opened again and standing at its first frame,
  // as its header, of `data_offset` bytes, said the first time: a second
  // copy of its frames (--verify). Null when it cannot be opened, or its
  // header is no longer that long.
  static std::unique_ptr<SingleInput> reopen(const char* input_name,
                                             std::uint64_t data_offset);
  bool prepare(const ConversionPlan& plan) override;
  bool is_written_by(const WrittenFile& file) const override;
  CopyResult copy(const ConversionPlan& plan, CopyBlocks* blocks,
                  const std::vector<FrameSink*>& sinks) override;
  std::string read_failure() override { return std::move(read_failure_); }
  std::string longest_read_failure() const override;
  // As the copy found them when it read to the end, or from the size of a
  // regular input. With no channels nothing is read, and the whole data
  // part is dropped.
  std::optional<std::uint64_t> dropped_bytes(const ConversionPlan& plan,
                                             const CopyResult& copy) const override;
  // From `tap`, which saw every byte read of the input from its start.
  void set_tap(SourceTap* tap) { tap_ = tap; }
  bool keep_header(KeptSource* kept) override;
  bool keep_rest(const CopyResult& copy, KeptSource* kept, SourceRecord* source) override;

 private:
  ForwardReader* input_;
  const char* input_name_;
  std::string read_failure_;
  // What a reopened input reads through.
  InputFile owned_file_;
  std::unique_ptr<ForwardReader> owned_reader_;
  SourceTap* tap_ = nullptr;
  std::size_t frame_bytes_ = 0;
};

#endif  // RAWPEEL_SOURCE_SINGLE_INPUT_H_
