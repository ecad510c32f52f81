#include "source/joined_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "common/failure_lines.h"
#include "ddf/data_part.h"
#include "ddf/report_text.h"
#include "format/zarr/store_folder.h"

namespace {

// The shortest decimal that reads back as `value`, without an exponent:
// "0.0005", "30000".
std::string shortest_decimal(double value) {
  char text[400];  // the longest binary64 in fixed notation
  const std::to_chars_result result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

// The longest span that seconds_text gives: 15 digits before the point (a
// span below 10^15 s) and 6 after.
constexpr std::size_t kLongestSecondsText = 22;

// A span of seconds to the microsecond, without trailing zeros: "14",
// "0.25".
std::string seconds_text(double seconds) {
  char text[64];
  // Past the largest number, where frames times a wild interval overflow.
  if (std::isinf(seconds)) {
    std::snprintf(text, sizeof text, "over %.6g", std::numeric_limits<double>::max());
    return text;
  }
  // Past 10^15 s, which only a wild sample interval makes, in powers of ten.
  if (!(seconds < 1e15)) {
    std::snprintf(text, sizeof text, "%.6g", seconds);
    return text;
  }
  std::snprintf(text, sizeof text, "%.6f", seconds);
  std::string trimmed = text;
  while (trimmed.back() == '0') trimmed.pop_back();
  if (trimmed.back() == '.') trimmed.pop_back();
  return trimmed;
}

// The seconds from the end of `previous` to the start of `next`, as their
// headers tell them; negative where `next` starts before `previous` ends.
double seconds_between(const SegmentRecord& previous, const SegmentRecord& next) {
  const double previous_end =
      static_cast<double>(*previous.header.time_stamp) +
      static_cast<double>(*previous.frames) * *previous.header.sample_interval;
  return static_cast<double>(*next.header.time_stamp) - previous_end;
}

// The line that says input `next` does not continue `previous`: it starts
// `seconds` after (or before) that one's end.
std::string discontinuity_line(const std::string& previous, const std::string& next,
                               const std::string& seconds, bool after) {
  return next + " does not continue " + previous + ": it starts " + seconds +
         (after ? " s after " : " s before ") + previous + " ends";
}

// A digest of the first `bytes` bytes of the regular file `stream`,
// standing at its start, read through `reader`, which then stands after
// them, and the bytes themselves in `kept` where asked; nothing when they
// cannot all be read. 64-bit FNV-1a: what it tells apart is a header
// written over by another, not one made to look alike.
std::optional<std::uint64_t> header_digest(ForwardReader* reader, std::FILE* stream,
                                           std::uint64_t bytes,
                                           std::vector<unsigned char>* kept = nullptr) {
  constexpr std::uint64_t kOffsetBasis = 14695981039346656037ULL;
  constexpr std::uint64_t kPrime = 1099511628211ULL;
  start_reading(reader, stream);
  std::uint64_t digest = kOffsetBasis;
  unsigned char block[4096];
  while (bytes > 0) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes, sizeof block));
    if (read_up_to(reader, block, count) != count) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) digest = (digest ^ block[i]) * kPrime;
    if (kept != nullptr) kept->insert(kept->end(), block, block + count);
    bytes -= count;
  }
  return digest;
}

}  // namespace

std::optional<std::string> shape_refusal(const SegmentRecord& first,
                                         const SegmentRecord& next) {
  const DdfHeader& a = first.header;
  const DdfHeader& b = next.header;
  if (*b.channel_count != *a.channel_count)
    return next.input_name + " has " + std::to_string(*b.channel_count) + " channels, " +
           first.input_name + " has " + std::to_string(*a.channel_count);
  // Bit for bit: two intervals that print alike but differ would let the
  // joined recording drift from its time stamps.
  std::uint64_t a_bits = 0;
  std::uint64_t b_bits = 0;
  std::memcpy(&a_bits, &*a.sample_interval, sizeof a_bits);
  std::memcpy(&b_bits, &*b.sample_interval, sizeof b_bits);
  if (a_bits != b_bits)
    return next.input_name + " samples every " + shortest_decimal(*b.sample_interval) +
           " s, " + first.input_name + " every " + shortest_decimal(*a.sample_interval) +
           " s";
  return std::nullopt;
}

std::optional<std::string> continuity_refusal(const SegmentRecord& previous,
                                              const SegmentRecord& next) {
  // The time stamps count whole seconds: an input that continues the one
  // before starts less than a second from where that one ends.
  const double gap = seconds_between(previous, next);
  if (std::fabs(gap) <= 1.0) return std::nullopt;
  return discontinuity_line(previous.input_name, next.input_name,
                            seconds_text(std::fabs(gap)), gap > 0);
}

std::optional<std::uint64_t> joined_data_bytes(
    const std::vector<SegmentRecord>& segments) {
  std::uint64_t frames = 0;
  for (const SegmentRecord& segment : segments) {
    if (!segment.frames) return std::nullopt;
    frames += *segment.frames;
  }
  return frames * frame_size(*segments.front().header.channel_count);
}

std::optional<std::string> join_refusal(const std::vector<SegmentRecord>& segments,
                                        std::size_t index, bool allow_gaps) {
  if (index == 0) return std::nullopt;
  const SegmentRecord& first = segments.front();
  if (std::optional<std::string> refusal = shape_refusal(first, segments[index]))
    return refusal;
  // Every input has the first's interval by now. One that is not a number,
  // or infinite, places no frame after the first in time, so that no input
  // can be found to continue another; refused in the words of the formats
  // that need a frequency.
  const double interval = *first.header.sample_interval;
  if (!std::isfinite(interval))
    return "Cannot join " + first.input_name + " at sampling frequency " +
           sampling_frequency_digits(1.0 / interval) + " (no time at which it ends)";
  if (!allow_gaps && segments[index - 1].frames)
    return continuity_refusal(segments[index - 1], segments[index]);
  return std::nullopt;
}

void share_frames_written(std::vector<SegmentRecord>* segments, std::size_t last,
                          std::uint64_t frames) {
  std::uint64_t left = frames;
  for (std::size_t i = 0; i < segments->size(); ++i) {
    std::uint64_t& written = (*segments)[i].frames_written;
    if (i < last)
      written = std::min(written, left);
    else
      written = i == last ? left : 0;
    left -= written;
  }
}

std::vector<std::string> segment_marks(const std::vector<SegmentRecord>& segments,
                                       bool allow_gaps) {
  std::vector<std::string> marks;
  for (const SegmentRecord& segment : segments) {
    marks.push_back(segment.input_name);
    if (allow_gaps) marks.back() += " starts " + segment.start_utc;
  }
  return marks;
}

JoinedInputs::JoinedInputs(std::vector<SegmentRecord>* segments,
                           std::vector<std::string>* warnings, bool allow_gaps)
    : segments_(*segments),
      warnings_(*warnings),
      allow_gaps_(allow_gaps),
      sources_(segments->size()),
      file_reader_(std::make_unique<ForwardReader>()) {}

JoinedInputs::JoinedInputs(std::unique_ptr<OwnedRecords> owned, bool allow_gaps)
    : owned_(std::move(owned)),
      segments_(owned_->segments),
      warnings_(owned_->warnings),
      allow_gaps_(allow_gaps),
      sources_(segments_.size()),
      file_reader_(std::make_unique<ForwardReader>()) {}

std::unique_ptr<JoinedInputs> JoinedInputs::read_again() const {
  auto owned = std::make_unique<OwnedRecords>();
  owned->segments = segments_;
  std::unique_ptr<JoinedInputs> again(new JoinedInputs(std::move(owned), allow_gaps_));
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const Source& source = sources_[i];
    Source& copy = again->sources_[i];
    copy.identity = source.identity;
    copy.version = source.version;
    copy.stored = source.stored;
  }
  return again;
}

std::optional<std::string> JoinedInputs::read_header(std::size_t index,
                                                     std::size_t kept_text_bytes) {
  SegmentRecord& segment = segments_[index];
  if (path_kind(segment.input_name.c_str()) == PathKind::kFolder)
    return open_store(index, kept_text_bytes);
  ForwardReader* reader = open_for_header(index);
  if (reader == nullptr) return cannot_open(segment.input_name);
  segment.header = ::read_header(reader, kept_text_bytes);
  return std::nullopt;
}

std::optional<std::string> JoinedInputs::open_store(std::size_t index,
                                                    std::size_t kept_text_bytes) {
  Source& source = sources_[index];
  const std::string& name = segments_[index].input_name;
  OpenedStoreInput opened = open_store_input(name.c_str());
  if (opened.input == nullptr) return std::move(opened.error);
  if (opened.input->recordings().size() != 1) return cannot_join_a_join(name);
  source.stored = opened.input->recordings().front();
  source.identity = opened.input->identity();
  segments_[index].header = opened.input->read_kept_header(kept_text_bytes);
  if (keeps_sources_) source.kept_header = opened.input->kept_header();
  source.store = std::move(opened.input);
  return std::nullopt;
}

ForwardReader* JoinedInputs::open_for_header(std::size_t index) {
  Source& source = sources_[index];
  source.stream.reset(open_for_reading(segments_[index].input_name.c_str()));
  if (source.stream == nullptr) return nullptr;
  source.identity = identity_of(source.stream.get());
  ForwardReader* reader = file_reader_.get();
  file_reader_input_.reset();
  if (const std::optional<FileVersion> version = version_of(source.stream.get())) {
    // Taken before the header is read, so that a write while it is read
    // shows too.
    source.version = InputVersion{*version, 0};
  } else {
    source.reader = std::make_unique<ForwardReader>();
    reader = source.reader.get();
  }
  start_reading(reader, source.stream.get());
  return reader;
}

void JoinedInputs::header_read(std::size_t index) {
  Source& source = sources_[index];
  SegmentRecord& segment = segments_[index];
  const std::size_t frame_bytes = frame_size(*segment.header.channel_count);
  if (const std::optional<std::uint64_t> data_bytes =
          source.store != nullptr ? source.store->data_bytes()
                                  : data_part_size(source.stream.get(), segment.header)) {
    const FrameCount whole = whole_frames_in(*data_bytes, frame_bytes);
    segment.frames = whole.frames;
    segment.dropped_bytes = whole.dropped_bytes;
  }
  if (index == 0) {
    segment.first_frame = 0;
  } else {
    const SegmentRecord& previous = segments_[index - 1];
    if (previous.first_frame && previous.frames)
      segment.first_frame = *previous.first_frame + *previous.frames;
  }
  // A store is opened again for its frames, as a regular file is.
  source.store.reset();
  if (source.reader == nullptr && !source.stored) {
    // The header's bytes are read again for their digest, which its reading
    // for the frames must find again.
    const std::optional<std::uint64_t> digest =
        seek_input(source.stream.get(), 0)
            ? header_digest(file_reader_.get(), source.stream.get(),
                            segment.header.data_offset,
                            keeps_sources_ ? &source.kept_header : nullptr)
            : std::nullopt;
    if (digest)
      source.version->header_digest = *digest;
    else
      source.version.reset();
    source.stream.reset();
  }
}

std::optional<std::string> JoinedInputs::refusal(std::size_t index) const {
  const std::optional<FileIdentity>& identity = sources_[index].identity;
  std::size_t earlier = 0;
  while (earlier < index && !(identity && sources_[earlier].identity &&
                              *sources_[earlier].identity == *identity))
    ++earlier;
  if (earlier < index) {
    const std::string& name = segments_[index].input_name;
    if (segments_[earlier].input_name == name) return name + " is named twice";
    return name + " is the same file as " + segments_[earlier].input_name;
  }
  return join_refusal(segments_, index, allow_gaps_);
}

bool JoinedInputs::note_gap(std::size_t index) {
  if (!allow_gaps_ || index == 0 || !segments_[index - 1].frames) return false;
  std::optional<std::string> gap =
      continuity_refusal(segments_[index - 1], segments_[index]);
  if (!gap) return false;
  warnings_.push_back(std::move(*gap));
  return true;
}

bool JoinedInputs::keeps_every_byte() const {
  return keeps_sources_ &&
         std::all_of(sources_.begin(), sources_.end(),
                     [](const Source& source) { return source.reader == nullptr; });
}

bool JoinedInputs::keep_header(KeptSource* kept) {
  if (!keeps_every_byte()) return false;
  std::size_t tails = 0;
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const std::vector<unsigned char>& header = sources_[i].kept_header;
    kept->header.insert(kept->header.end(), header.begin(), header.end());
    tails += frame_size(*segments_[i].header.channel_count);
    // Room for what the copy finds, once the output has been claimed.
    SourceRecord source;
    source.name = base_name(segments_[i].input_name);
    source.sha256.reserve(2 * kSha256Bytes);
    KeptRecording recording;
    recording.name = source.name;
    recording.header_bytes = header.size();
    recording.frames = *segments_[i].frames;  // from its size
    recording.sha256.reserve(2 * kSha256Bytes);
    // A store gives back the recording it keeps, under its own name.
    if (sources_[i].stored) {
      recording = *sources_[i].stored;
      source.name = recording.name;
    }
    kept->recordings.push_back(std::move(recording));
    segments_[i].source = std::move(source);
  }
  kept->tail.reserve(tails);
  tap_ = std::make_unique<SourceTap>();
  tap_->keeps_head = false;
  kept_ = kept;
  return true;
}

bool JoinedInputs::keep_rest(const CopyResult& copy, KeptSource* /*kept*/,
                             SourceRecord* source) {
  if (tap_ == nullptr || copy.end != CopyEnd::kEndOfInput || part_plan_.frame_bytes == 0)
    return false;
  kept_->tail_known = true;
  source->name.clear();
  source->joined = true;
  std::uint64_t bytes = 0;
  for (const SegmentRecord& segment : segments_) bytes += *segment.source->bytes;
  source->bytes = bytes;
  return true;
}

bool JoinedInputs::prepare(const ConversionPlan& plan) {
  part_plan_ = plan;
  read_failures_.reserve(segments_.size());
  std::size_t longest_name = 0;
  std::size_t after_pipes = 0;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    read_failures_.push_back(cannot_read(segments_[i].input_name));
    longest_name = std::max(longest_name, segments_[i].input_name.size());
    if (i > 0 && sources_[i - 1].reader != nullptr) ++after_pipes;
  }
  // Room for any line of failure, so that telling one allocates nothing,
  // and for a warning after each pipe.
  failure_.reserve(3 * longest_name + 128);
  warnings_.reserve(warnings_.size() + after_pipes);
  // The first input is opened again now, and stays open: a join then needs
  // no more files open than the output leaves it, as a single run.
  if (sources_[0].stored ? reopen_store(0) == nullptr : reopen(0) == nullptr) {
    if (failure_.empty()) failure_.assign(read_failures_[0]);
    return false;
  }
  return true;
}

ForwardReader* JoinedInputs::reopen(std::size_t index) {
  Source& source = sources_[index];
  if (source.reader != nullptr) return source.reader.get();
  ForwardReader* reader = file_reader_.get();
  if (file_reader_input_ == index) return reader;
  file_reader_input_.reset();
  source.stream.reset(open_for_reading(segments_[index].input_name.c_str()));
  if (source.stream == nullptr) return nullptr;
  // Another file of the same name since its header was read, or this one
  // written in place since (`cp other.ddf NAME`), would join frames that
  // nothing checked.
  const std::optional<FileIdentity> identity = identity_of(source.stream.get());
  const std::optional<FileVersion> version = version_of(source.stream.get());
  if (!identity || !source.identity || !(*identity == *source.identity) || !version ||
      !source.version || !(*version == source.version->file))
    return nullptr;
  const std::uint64_t offset = segments_[index].header.data_offset;
  if (header_digest(reader, source.stream.get(), offset) != source.version->header_digest)
    return nullptr;
  file_reader_input_ = index;
  return reader;
}

StoreInput* JoinedInputs::reopen_store(std::size_t index) {
  Source& source = sources_[index];
  if (source.store != nullptr) return source.store.get();
  OpenedStoreInput opened = open_store_input(segments_[index].input_name.c_str());
  if (opened.input == nullptr) {
    failure_ = std::move(opened.error);
    return nullptr;
  }
  // Another store at the name, or this one holding another recording since
  // its header was read, would join frames that nothing checked.
  const std::vector<KeptRecording>& recordings = opened.input->recordings();
  if (!source.identity || !(opened.input->identity() == source.identity) ||
      recordings.size() != 1 || !(recordings.front() == *source.stored))
    return nullptr;
  source.store = std::move(opened.input);
  return source.store.get();
}

bool JoinedInputs::is_written_by(const WrittenFile& file) const {
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (sources_[i].stored) {
      if (store_is_written_by(segments_[i].input_name, file)) return true;
      continue;
    }
    if (sources_[i].stream != nullptr) {
      if (file.is_file_of(sources_[i].stream.get())) return true;
      continue;
    }
    // A closed input is opened again to be asked.
    const InputFile stream(open_for_reading(segments_[i].input_name.c_str()));
    if (stream != nullptr && file.is_file_of(stream.get())) return true;
  }
  return false;
}

void JoinedInputs::fail_with(std::size_t index, CopyEnd end, CopyResult* total) {
  total->end = end;
  if (end == CopyEnd::kReadFailed && failure_.empty())
    failure_.assign(read_failures_[index]);
  sources_[index].stream.reset();
  sources_[index].store.reset();
  if (file_reader_input_ == index) file_reader_input_.reset();
}

void JoinedInputs::place_after(std::size_t index) {
  for (std::size_t i = index + 1; i < segments_.size(); ++i) {
    const SegmentRecord& previous = segments_[i - 1];
    if (!previous.first_frame || !previous.frames) return;
    segments_[i].first_frame = *previous.first_frame + *previous.frames;
  }
}

bool JoinedInputs::copy_one(std::size_t index, const ConversionPlan& plan,
                            CopyBlocks* blocks, const std::vector<FrameSink*>& sinks,
                            CopyResult* total, std::uint64_t* position) {
  SegmentRecord& segment = segments_[index];
  segment.first_frame = *position;
  last_copied_ = index;
  const bool is_store = sources_[index].stored.has_value();
  StoreInput* store = is_store ? reopen_store(index) : nullptr;
  ForwardReader* reader = is_store ? nullptr : reopen(index);
  if (store == nullptr && reader == nullptr) {
    fail_with(index, CopyEnd::kReadFailed, total);
    return false;
  }
  // The part of the range that falls in this input, in its own frames.
  part_plan_.first_frame =
      plan.first_frame > *position ? plan.first_frame - *position : 0;
  if (plan.frame_limit) part_plan_.frame_limit = *plan.frame_limit - total->frames;
  const bool begins_in_range = index > 0 && *position >= plan.first_frame;
  if (begins_in_range)
    for (FrameSink* sink : sinks) sink->segment_starts(index);
  // Every byte of the input is seen, its header's first, kept from its
  // reading. A store checks the recording it rebuilds itself.
  if (tap_ != nullptr && store == nullptr) {
    const std::vector<unsigned char>& header = sources_[index].kept_header;
    tap_->digest.update(header.data(), header.size());
    tap_->bytes = header.size();
    attach_tap(reader, tap_.get());
  }
  const CopyResult part = store != nullptr
                              ? copy_store(index, blocks, sinks)
                              : copy_frames(reader, part_plan_, blocks, sinks);
  if (reader != nullptr) reader->tap = nullptr;
  // Known before the next input's frames come: an output that gives back
  // each recording ends this one then.
  if (tap_ != nullptr && part.end == CopyEnd::kEndOfInput) {
    kept_->tail.insert(kept_->tail.end(), part.dropped_at,
                       part.dropped_at + part.dropped_bytes);
    if (store != nullptr) {
      const KeptRecording& kept = store->recordings().front();
      segment.source->bytes = kept.bytes(part_plan_.frame_bytes);
      segment.source->sha256 = kept.sha256;
    } else {
      segment.source->bytes = tap_->bytes;
      put_sha256_hex(tap_->digest.finish(), &segment.source->sha256);
    }
    KeptRecording& recording = kept_->recordings[index];
    recording.frames = part.data_part_frames;
    recording.tail_bytes = part.dropped_bytes;
    recording.sha256 = segment.source->sha256;
  }
  total->frames += part.frames;
  segment.frames_written = part.frames;
  if (part.end != CopyEnd::kEndOfInput) {
    fail_with(index, part.end, total);
    return false;
  }
  segment.frames = part.data_part_frames;
  // With no channels nothing is read: the bytes dropped are those that the
  // size tells, as for one input.
  if (plan.frame_bytes > 0) segment.dropped_bytes = part.dropped_bytes;
  *position += part.data_part_frames;
  place_after(index);
  sources_[index].stream.reset();
  sources_[index].store.reset();
  file_reader_input_.reset();
  return true;
}

CopyResult JoinedInputs::copy_store(std::size_t index, CopyBlocks* blocks,
                                    const std::vector<FrameSink*>& sinks) {
  StoreInput& store = *sources_[index].store;
  CopyResult part;
  try {
    store.prepare(part_plan_);
    part = store.copy(part_plan_, blocks, sinks);
  } catch (const std::bad_alloc&) {
    // Its chunks are decoded in memory taken as they come.
    failure_.assign(kOutOfMemory);
    part.end = CopyEnd::kReadFailed;
    return part;
  }
  if (part.end == CopyEnd::kReadFailed) failure_ = store.read_failure();
  return part;
}

CopyResult JoinedInputs::copy(const ConversionPlan& plan, CopyBlocks* blocks,
                              const std::vector<FrameSink*>& sinks) {
  CopyResult total;
  std::uint64_t position = 0;  // the joined recording's frames so far
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (plan.frame_limit && total.frames == *plan.frame_limit) {
      total.end = CopyEnd::kEndOfRange;
      return total;
    }
    // An input after a pipe is checked only now that the pipe has ended.
    if (i > 0 && sources_[i - 1].reader != nullptr) {
      try {
        if (allow_gaps_) {
          note_gap(i);
        } else if (std::optional<std::string> refusal =
                       continuity_refusal(segments_[i - 1], segments_[i])) {
          failure_.assign(*refusal);
          total.end = CopyEnd::kReadFailed;
          return total;
        }
      } catch (const std::bad_alloc&) {
        fail_with(i, CopyEnd::kReadFailed, &total);
        return total;
      }
    }
    if (!copy_one(i, plan, blocks, sinks, &total, &position)) return total;
  }
  total.end = CopyEnd::kEndOfInput;
  total.data_part_frames = position;
  return total;
}

std::string JoinedInputs::longest_read_failure() const {
  std::string longest_name;
  for (const SegmentRecord& segment : segments_)
    if (segment.input_name.size() > longest_name.size())
      longest_name = segment.input_name;
  std::string longest = cannot_read(longest_name);
  std::string gap = discontinuity_line(longest_name, longest_name,
                                       std::string(kLongestSecondsText, '9'), false);
  if (gap.size() > longest.size()) longest = std::move(gap);
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (!sources_[i].stored) continue;
    std::string line = longest_store_read_failure(segments_[i].input_name);
    if (line.size() > longest.size()) longest = std::move(line);
  }
  return longest;
}

std::optional<std::uint64_t> JoinedInputs::dropped_bytes(
    const ConversionPlan& /*plan*/, const CopyResult& /*copy*/) const {
  std::uint64_t sum = 0;
  for (const SegmentRecord& segment : segments_) {
    if (!segment.dropped_bytes) return std::nullopt;
    sum += *segment.dropped_bytes;
  }
  return sum;
}

void JoinedInputs::count_frames_written(std::uint64_t frames,
                                        std::vector<SegmentRecord>* segments) const {
  share_frames_written(segments, last_copied_, frames);
}
