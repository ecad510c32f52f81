/*
 * Encodes interleaved frames as EDF data records, regrouping the words by signal and adding a
 * time-keeping annotation to each record. Frames that do not fill a record wait in pending_
 * between calls of encode(), while finished records gather in records_ until a flush writes them.
 * The newest record is held back until end(), which fills up a partial one and adds the closing
 * annotation to it. So end() must follow the last encode(), or the tail of the recording stays
 * unwritten.
 */
#include "format/edf_records.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "ddf/frame_copy.h"

namespace {

// The mask that flips the top bit of a little-endian word, as the host
// holds it in a std::uint16_t read from the word's two bytes.
std::uint16_t top_bit_mask() {
  // Built from bytes, the mask suits either byte order: 0x8000 on a little-endian host, 0x0080 on
  // a big-endian one.
  const unsigned char bytes[2] = {0x00, 0x80};
  std::uint16_t mask = 0;
  std::memcpy(&mask, bytes, sizeof mask);
  return mask;
}

// The annotation with `text` at `time`: "+12.5\x14text\x14\0", or, with no
// text, the one that tells when its record begins.
std::string annotation(const EdfTime& time, const std::string& text) {
  std::string tal = edf_onset_text(time);
  tal += '\x14';
  tal += text;
  tal += '\x14';
  // This NUL counts in the string's size, so it is copied into the record, where end() finds the
  // end of the first annotation by it.
  tal += '\0';
  return tal;
}

std::string json_number(double value) {
  char digits[32];
  const std::to_chars_result result =
      std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, result.ptr);
}

}  // namespace

// Channels are spaced by `samples`, not `count`, so a partial record has each signal at its final
// place and leaves the gap after it untouched. With 100 samples, frame 3 of channel 1 goes to byte
// (1 * 100 + 3) * 2 = 206.
void regroup_words(const unsigned char* frames, std::size_t count, std::size_t channels,
                   std::size_t samples, unsigned char* signals, bool flip) {
  const std::uint16_t mask = flip ? top_bit_mask() : 0;
  const std::size_t frame_bytes = kBytesPerSample * channels;
  for (std::size_t s = 0; s < count; ++s) {
    const unsigned char* frame = frames + s * frame_bytes;
    unsigned char* sample = signals + s * kBytesPerSample;
    for (std::size_t c = 0; c < channels; ++c) {
      std::uint16_t word = 0;
      std::memcpy(&word, frame + c * kBytesPerSample, sizeof word);
      word ^= mask;
      std::memcpy(sample + c * samples * kBytesPerSample, &word, sizeof word);
    }
  }
}

EdfRecords::EdfRecords(EdfFile file, const ConversionPlan& plan)
    : file_(std::move(file)),
      plan_(plan),
      channels_(plan.output_channels),
      samples_(file_.layout.samples_per_record),
      frame_bytes_(kBytesPerSample * channels_),
      signal_bytes_(samples_ * frame_bytes_),
      record_bytes_(signal_bytes_ + kEdfAnnotationBytes),
      pending_(signal_bytes_),
      most_held_(std::max<std::size_t>(2, kCopyBlockTargetBytes / record_bytes_)) {
  records_.resize(most_held_ * record_bytes_);
}

std::optional<std::uint64_t> EdfRecords::expected_units() const {
  if (!plan_.data_bytes) return std::nullopt;
  // Rounds up: 250 frames at 100 samples make 349 / 100 = 3 records. No frames still make one, as
  // in end().
  return std::max<std::uint64_t>(1, (plan_.expected_frames + samples_ - 1) / samples_);
}

std::vector<unsigned char> EdfRecords::preamble(
    std::optional<std::uint64_t> units) const {
  return edf_header(file_, units);
}

bool EdfRecords::add_record(const unsigned char* source, std::size_t frames,
                            const Write& write) {
  if (records_made_ == kEdfMostRecords) {
    failure_ = "Cannot write EDF of more than 99999999 data records";
    return false;
  }
  if (records_held_ == most_held_ && !flush(write, true)) return false;
  unsigned char* made = record(records_held_);
  regroup_words(source, frames, channels_, samples_, made, file_.flips_words);
  // The samples that fill the last record up hold the digital value 0.
  if (frames < samples_)
    for (std::size_t c = 0; c < channels_; ++c)
      std::memset(made + (c * samples_ + frames) * kBytesPerSample, 0,
                  (samples_ - frames) * kBytesPerSample);
  const std::string tal = annotation(
      edf_frame_time(file_.layout, file_.first_onset, records_made_ * samples_), "");
  unsigned char* annotations = made + signal_bytes_;
  std::memcpy(annotations, tal.data(), tal.size());
  // The buffer is reused after a flush, so the rest of the room is cleared of an older record's
  // bytes.
  std::memset(annotations + tal.size(), 0, kEdfAnnotationBytes - tal.size());
  ++records_held_;
  ++records_made_;
  return true;
}

// With `keep_last`, the newest record is moved to the front of the buffer, where the next one is
// made behind it. A failed write leaves the records held as they were.
bool EdfRecords::flush(const Write& write, bool keep_last) {
  const std::size_t written =
      keep_last && records_held_ > 0 ? records_held_ - 1 : records_held_;
  if (written == 0) return true;
  if (!write(records_.data(), written * record_bytes_)) return false;
  if (written < records_held_)
    std::memmove(records_.data(), record(written), record_bytes_);
  records_held_ -= written;
  return true;
}

bool EdfRecords::encode(const unsigned char* frames, std::size_t count,
                        const Write& write) {
  frames_taken_ += count;
  while (count > 0) {
    // At 100 samples per record, a first block of 250 frames gives two records directly and leaves
    // 50 pending; the next block's first 50 complete that record before the direct path resumes.
    if (pending_frames_ == 0 && count >= samples_) {
      // Whole records straight from the block.
      if (!add_record(frames, samples_, write)) return false;
      frames += signal_bytes_;
      count -= samples_;
      continue;
    }
    const std::size_t taken = std::min(samples_ - pending_frames_, count);
    std::memcpy(pending_.data() + pending_frames_ * frame_bytes_, frames,
                taken * frame_bytes_);
    pending_frames_ += taken;
    frames += taken * frame_bytes_;
    count -= taken;
    if (pending_frames_ == samples_) {
      pending_frames_ = 0;
      if (!add_record(pending_.data(), samples_, write)) return false;
    }
  }
  // The last record stays in hand, for the annotation that ends the file.
  return flush(write, true);
}

bool EdfRecords::end(const Write& write) {
  if ((pending_frames_ > 0 || records_made_ == 0) &&
      !add_record(pending_.data(), pending_frames_, write))
    return false;
  pending_frames_ = 0;
  // After the time-keeping annotation of the last record.
  unsigned char* annotations = record(records_held_ - 1) + signal_bytes_;
  // The first annotation has no NUL before its end, so strlen plus one gives the offset just after
  // it.
  const std::size_t used = std::strlen(reinterpret_cast<const char*>(annotations)) + 1;
  const std::string tal = annotation(
      edf_frame_time(file_.layout, file_.first_onset, frames_taken_), kEdfEndAnnotation);
  std::memcpy(annotations + used, tal.data(), tal.size());
  return flush(write, false);
}

std::vector<ReportField> EdfRecords::report_fields() const {
  // With 250 frames in 3 records of 100 samples, 300 - 250 = 50 frames are padding.
  return {{"padded_frames", std::to_string(records_made_ * samples_ - frames_taken_)},
          {"samples_per_record", std::to_string(samples_)},
          {"record_duration", file_.layout.duration_text},
          {"stated_sampling_frequency", json_number(file_.layout.stated_frequency)}};
}

OpenedOutput open_edf_file(const char* name, const ConversionPlan& plan,
                           CopyBlocks* blocks) {
  EdfPlanning planning = plan_edf_file(plan);
  // A refused plan returns here, before the output is opened.
  if (!planning.file) {
    OpenedOutput refused;
    refused.error = std::move(planning.refusal);
    return refused;
  }
  return open_output_file(name, plan, blocks,
                          std::make_unique<EdfRecords>(std::move(*planning.file), plan));
}
