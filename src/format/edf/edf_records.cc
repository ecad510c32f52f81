#include "format/edf/edf_records.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "copy/frame_copy.h"
#include "copy/regroup_words.h"

namespace {

// Appends to `tal`, which holds `*length` characters and has room for
// `room`, the annotation with `text` at `time`: "+12.5\x14text\x14\0", or,
// with no text, the one that tells when its record begins. False when it
// would pass the room.
bool append_annotation(const EdfTime& time, const char* text, char* tal,
                       std::size_t* length, std::size_t room) {
  char onset[kEdfLongestOnset + 1];
  const std::size_t onset_length = write_edf_onset(time, onset);
  const std::size_t text_length = std::strlen(text);
  const std::size_t added = onset_length + 1 + text_length + 2;
  if (*length + added > room) return false;
  char* at = tal + *length;
  std::memcpy(at, onset, onset_length);
  at += onset_length;
  *at++ = '\x14';
  std::memcpy(at, text, text_length);
  at += text_length;
  *at++ = '\x14';
  *at = '\0';
  *length += added;
  return true;
}

// `value` as the shortest JSON number that reads back as it.
void write_json_number(double value, char* text, std::size_t room) {
  const std::to_chars_result result = std::to_chars(text, text + room - 1, value);
  *result.ptr = '\0';
}

}  // namespace

EdfRecords::EdfRecords(EdfFile file, const ConversionPlan& plan,
                       std::uint64_t most_records)
    : file_(std::move(file)),
      plan_(plan),
      channels_(plan.output_channels),
      samples_(file_.layout.samples_per_record),
      frame_bytes_(kBytesPerSample * channels_),
      signal_bytes_(samples_ * frame_bytes_),
      record_bytes_(signal_bytes_ + file_.layout.annotation_bytes),
      pending_(signal_bytes_),
      // The records of the most frames the copy hands over at once, and
      // one they began: one write for each.
      most_held_(frames_per_block(plan.output_channels) / samples_ + 2),
      most_records_(most_records) {
  records_.resize(most_held_ * record_bytes_);
  header_ = edf_header(file_, std::nullopt);
  // Room for a mark of every input, so that taking one allocates nothing.
  marks_.reserve(file_.segment_marks.size());
  // Room for the longest failure line, so that telling it allocates nothing.
  failure_.reserve(96);
}

std::optional<std::uint64_t> EdfRecords::expected_units() const {
  if (!plan_.data_bytes) return std::nullopt;
  return std::max<std::uint64_t>(1, (plan_.expected_frames + samples_ - 1) / samples_);
}

void EdfRecords::preamble(std::optional<std::uint64_t> units,
                          std::vector<unsigned char>* bytes) const {
  bytes->assign(header_.begin(), header_.end());
  set_edf_record_count(units, bytes->data());
}

void EdfRecords::segment_starts(std::size_t segment) {
  if (segment < file_.segment_marks.size() && marks_.size() < marks_.capacity())
    marks_.push_back(Mark{frames_taken_, segment});
}

void EdfRecords::append_marks(char* tal, std::size_t* length, std::size_t room) {
  const std::uint64_t record_end = (records_made_ + 1) * samples_;
  while (next_mark_ < marks_.size() && marks_[next_mark_].frame < record_end) {
    const Mark& mark = marks_[next_mark_];
    if (!append_annotation(edf_frame_time(file_.layout, file_.first_onset, mark.frame),
                           file_.segment_marks[mark.segment].c_str(), tal, length, room))
      return;  // in the next record, with its own onset
    ++next_mark_;
  }
}

bool EdfRecords::add_record(const unsigned char* source, std::size_t frames,
                            const Write& write) {
  if (records_made_ == most_records_) {
    // Every record up to the limit is kept: those in hand are written
    // before the encoder takes no more.
    flush(write);
    // The same line as the refusal of a regular input that needs them, made
    // in the room set aside for it.
    char line[96];
    std::snprintf(line, sizeof line,
                  "Cannot write EDF of %llu data records (at most %llu)",
                  static_cast<unsigned long long>(most_records_) + 1,
                  static_cast<unsigned long long>(most_records_));
    failure_.assign(line);
    return false;
  }
  if (records_held_ == most_held_ && !flush(write)) return false;
  unsigned char* made = record(records_held_);
  regroup_words(source, frames, channels_, samples_, made, plan_.flips_top_bits);
  // The annotations are made in their own room, which holds the longest
  // onsets of a file of at most kEdfMostRecords records; a file has no more.
  const std::size_t annotation_bytes = file_.layout.annotation_bytes;
  unsigned char* annotation_signal = made + signal_bytes_;
  char* tal = reinterpret_cast<char*>(annotation_signal);
  std::memset(annotation_signal, 0, annotation_bytes);
  std::size_t length = 0;
  bool fits = append_annotation(
      edf_frame_time(file_.layout, file_.first_onset, records_made_ * samples_), "", tal,
      &length, annotation_bytes);
  // The marks of a join have the room past kEdfAnnotationBytes, which holds
  // the record's own annotation and the one of the filling.
  append_marks(tal, &length, annotation_bytes - (kEdfAnnotationBytes - length));
  // The samples that fill the last record up hold the digital value 0, and
  // the annotation after the record's own marks where they begin.
  if (frames < samples_) {
    for (std::size_t c = 0; c < channels_; ++c)
      std::memset(made + (c * samples_ + frames) * kBytesPerSample, 0,
                  (samples_ - frames) * kBytesPerSample);
    if (!end_marked_)
      fits = fits && append_annotation(
                         edf_frame_time(file_.layout, file_.first_onset, frames_taken_),
                         kEdfEndAnnotation, tal, &length, annotation_bytes);
    end_marked_ = true;
  }
  if (!fits) {
    failure_ = "Cannot write EDF: an annotation passes its room";
    return false;
  }
  ++records_held_;
  ++records_made_;
  return true;
}

bool EdfRecords::flush(const Write& write) {
  if (records_held_ == 0) return true;
  const bool written = write(records_.data(), records_held_ * record_bytes_);
  records_held_ = 0;
  return written;
}

bool EdfRecords::encode(const unsigned char* frames, std::size_t count,
                        const Write& write) {
  frames_taken_ += count;
  while (count > 0) {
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
  return flush(write);
}

bool EdfRecords::end(const Write& write) {
  // A file of no frames still has a record, all of it filling.
  if ((pending_frames_ > 0 || records_made_ == 0) &&
      !add_record(pending_.data(), pending_frames_, write))
    return false;
  pending_frames_ = 0;
  // Marks of inputs that began in the last records and found no room there
  // go to records of filling after them.
  while (next_mark_ < marks_.size())
    if (!add_record(pending_.data(), 0, write)) return false;
  return flush(write);
}

void EdfRecords::report_fields(std::uint64_t units_written, ReportFields* fields) const {
  // The filling of the last record in the file: after a failed write, the
  // records that stay hold frames only.
  const std::uint64_t room = units_written * samples_;
  char number[32];
  std::snprintf(number, sizeof number, "%llu",
                static_cast<unsigned long long>(room - std::min(frames_taken_, room)));
  fields->add("padded_frames", number);
  std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(samples_));
  fields->add("samples_per_record", number);
  fields->add("record_duration", file_.layout.duration_text.c_str());
  write_json_number(file_.layout.stated_frequency, number, sizeof number);
  fields->add("stated_sampling_frequency", number);
}

OpenedOutput open_edf_file(const char* name, const ConversionPlan& plan,
                           const EdfFile& file) {
  return open_output_file(name, plan, std::make_unique<EdfRecords>(file, plan));
}
