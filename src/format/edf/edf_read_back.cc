/*
 * Turns the per-signal data records of an EDF+ file back into interleaved frames of 16-bit words.
 * open() works out the size of a record from the ASCII header and refuses one that does not match
 * the plan's channels. read() then takes frames from one buffered record at a time, and its place
 * in that record carries over between calls. The input is read in order, so open() must have
 * succeeded, leaving the reader at the first record, before read() is called.
 */
#include "format/edf/edf_read_back.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "common/failure_lines.h"
#include "ddf/forward_reader.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kHeaderBlockBytes = 256;
constexpr std::size_t kSignalCountAt = 252;
constexpr std::size_t kSignalCountWidth = 4;
// Each signal's fields before its samples per record: label, transducer,
// dimension, physical and digital minimum and maximum, prefiltering.
constexpr std::size_t kSignalBytesBeforeSamples = 16 + 80 + 8 + 8 + 8 + 8 + 8 + 80;
constexpr std::size_t kSampleCountWidth = 8;

// The whole number that an ASCII field of the header holds, or none.
std::optional<std::uint64_t> field_number(const std::vector<unsigned char>& header,
                                          std::size_t at, std::size_t width) {
  if (at + width > header.size()) return std::nullopt;
  std::string text(header.begin() + static_cast<std::ptrdiff_t>(at),
                   header.begin() + static_cast<std::ptrdiff_t>(at + width));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // An empty field, a sign, a point or a space before a digit gives none, not a partial number.
  // The fields read here are at most 8 digits wide, so the conversion cannot overflow.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::strtoull(text.c_str(), nullptr, 10);
}

class EdfFrames final : public ReadBack {
 public:
  EdfFrames(std::string name, const ConversionPlan& plan)
      : name_(std::move(name)),
        channels_(plan.output_channels),
        flips_(plan.flips_top_bits) {}

  // Opens the file and reads its header; false when it is not the EDF+
  // file of the plan's channels.
  bool open() {
    input_.reset(open_for_reading(name_.c_str()));
    if (input_ == nullptr) return false;
    start_reading(&reader_, input_.get());
    std::vector<unsigned char> header(kHeaderBlockBytes);
    if (read_up_to(&reader_, header.data(), header.size()) != header.size()) return false;
    const std::optional<std::uint64_t> signals =
        field_number(header, kSignalCountAt, kSignalCountWidth);
    if (!signals || *signals != std::uint64_t{channels_} + 1) return false;
    header.resize(kHeaderBlockBytes * (*signals + 1));
    const std::size_t rest = header.size() - kHeaderBlockBytes;
    if (read_up_to(&reader_, header.data() + kHeaderBlockBytes, rest) != rest)
      return false;
    // The header holds one field for all signals before the next field, so with 3 signals the
    // sample counts begin at 256 + 3 * 216 = 904.
    const std::size_t samples_at =
        kHeaderBlockBytes + *signals * kSignalBytesBeforeSamples;
    std::size_t record_bytes = 0;
    for (std::uint64_t signal = 0; signal < *signals; ++signal) {
      const std::optional<std::uint64_t> samples = field_number(
          header, samples_at + signal * kSampleCountWidth, kSampleCountWidth);
      if (!samples || *samples == 0) return false;
      if (signal == 0) samples_per_record_ = *samples;
      // Only the data signals must agree; the last signal, the annotations, may have its own
      // length, which still counts towards the record's bytes.
      if (signal < channels_ && *samples != samples_per_record_) return false;
      record_bytes += 2 * *samples;
    }
    record_.resize(record_bytes);
    next_frame_ = samples_per_record_;  // the first record is read first
    return true;
  }

  std::size_t read(unsigned char* frames, std::size_t count) override {
    const std::size_t frame_bytes = 2 * std::size_t{channels_};
    for (std::size_t done = 0; done < count; ++done, frames += frame_bytes) {
      if (next_frame_ == samples_per_record_) {
        // A record cut short ends the read with the frames already delivered; none of its samples
        // are handed out.
        if (read_up_to(&reader_, record_.data(), record_.size()) != record_.size())
          return done;
        next_frame_ = 0;
      }
      // A record holds each signal's samples in turn.
      for (std::size_t channel = 0; channel < channels_; ++channel) {
        // With 100 samples per record, frame 3 of channel 1 begins at byte 2 * (1 * 100 + 3) =
        // 206.
        const unsigned char* word =
            record_.data() + 2 * (channel * samples_per_record_ + next_frame_);
        frames[2 * channel] = word[0];
        frames[2 * channel + 1] = word[1];
      }
      if (flips_) flip_top_bits(frames, channels_);
      ++next_frame_;
    }
    return count;
  }

 private:
  std::string name_;
  std::size_t channels_;
  bool flips_;
  InputFile input_;
  ForwardReader reader_;
  std::uint64_t samples_per_record_ = 0;
  std::uint64_t next_frame_ = 0;
  std::vector<unsigned char> record_;
};

}  // namespace

OpenedReadBack read_back_edf_file(const char* name, const ConversionPlan& plan,
                                  std::uint64_t /*frames*/) {
  OpenedReadBack opened;
  auto file = std::make_unique<EdfFrames>(name, plan);
  // Tested before open(), whose failures are all reported as a header that does not fit.
  if (path_kind(name) != PathKind::kFile) {
    opened.error = cannot_open(name);
    return opened;
  }
  if (!file->open()) {
    opened.error = not_as_its_format_says(name);
    return opened;
  }
  opened.read_back = std::move(file);
  return opened;
}
