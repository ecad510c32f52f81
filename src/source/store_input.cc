/*
 * Plays back the recording, or the joined recordings, that a store holds. open_store_input() turns
 * the attributes into a list of recordings, loads the kept header and tail bytes, and builds a
 * StoreInput once counts, headers and sample array agree. prepare() then fixes the chunk columns,
 * the buffer and the range, after which copy() decodes one stretch after another and hands each to
 * the sinks. On a whole read a digest may run alongside, fed the header, frames and tail of one
 * recording after the next, its position held in members that copy(), copy_stretch(),
 * begin_digest() and end_digest() share.
 */
#include "source/store_input.h"

#include <algorithm>

#include "common/failure_lines.h"
#include "common/json_reader.h"
#include "ddf/forward_reader.h"
#include "format/format_row.h"
#include "format/zarr/byte_array.h"
#include "format/zarr/store_folder.h"
#include "platform/platform.h"

namespace {

constexpr char kDigestMismatch[] = "its SHA-256 does not match the recording's";

// The whole number that the attributes hold as `name`, if they do.
std::optional<std::uint64_t> attribute_count(const JsonValue& attributes,
                                             const char* name) {
  const JsonValue* value = json_member(attributes, name);
  return value != nullptr ? json_uint64(*value) : std::nullopt;
}

// The SHA-256 that `source`, a recording's source in the attributes, keeps:
// 64 lower-case hexadecimal digits, or nothing for a store of a part.
std::optional<std::string> kept_sha256(const JsonValue* source) {
  const JsonValue* sha256 = source != nullptr ? json_member(*source, "sha256") : nullptr;
  const std::string* text = sha256 != nullptr ? json_string(*sha256) : nullptr;
  // The exact form matters because end_digest() compares this text with that of sha256_hex() as it
  // stands: another length or an upper-case digit counts as no digest at all.
  if (text == nullptr || text->size() != 2 * kSha256Bytes ||
      text->find_first_not_of("0123456789abcdef") != std::string::npos)
    return std::nullopt;
  return *text;
}

// The recording that `record` (the attributes, or a join's segment) tells
// of, its source `source`, of `frame_bytes`; nothing when it keeps no
// SHA-256 or lacks a count.
std::optional<KeptRecording> kept_recording(const JsonValue& record,
                                            const JsonValue* source,
                                            std::uint64_t frame_bytes) {
  const std::optional<std::string> sha256 = kept_sha256(source);
  const JsonValue* name = json_member(*source, "name");
  const std::optional<std::uint64_t> header = attribute_count(record, "data_offset");
  const std::optional<std::uint64_t> frames = attribute_count(record, "frames");
  const std::optional<std::uint64_t> tail = attribute_count(record, "dropped_bytes");
  const std::optional<std::uint64_t> bytes = attribute_count(*source, "bytes");
  // The parts must add up to the source's size. For 3001 frames of 10 bytes and a tail of 3,
  // `bytes` must be data_offset + 30013; were `frames` changed to 3000, the sum would be 10 short
  // and the record refused.
  if (!sha256 || name == nullptr || json_string(*name) == nullptr || !header || !frames ||
      !tail || !bytes || *bytes != *header + *frames * frame_bytes + *tail)
    return std::nullopt;
  return KeptRecording{*json_string(*name), *header, *frames, *tail, *sha256};
}

// The recordings that the attributes keep: the one of a store of a
// recording, or each input of a join's; nothing for a store of a part, or
// attributes that do not tell each one whole.
std::optional<std::vector<KeptRecording>> kept_recordings(const JsonValue& attributes,
                                                          std::uint64_t frame_bytes) {
  const JsonValue* source = json_member(attributes, "source");
  if (source == nullptr) return std::nullopt;
  const JsonValue* joined = json_member(*source, "joined");
  std::vector<KeptRecording> recordings;
  // Without a true "joined" the counts lie in the attributes themselves; a join has them in each
  // segment.
  if (joined == nullptr || joined->kind != JsonKind::kTrue) {
    std::optional<KeptRecording> recording =
        kept_recording(attributes, source, frame_bytes);
    if (!recording) return std::nullopt;
    recordings.push_back(std::move(*recording));
    return recordings;
  }
  const JsonValue* segments = json_member(attributes, "segments");
  if (segments == nullptr || segments->kind != JsonKind::kArray ||
      segments->items.empty())
    return std::nullopt;
  for (const JsonValue& segment : segments->items) {
    std::optional<KeptRecording> recording =
        kept_recording(segment, json_member(segment, "source"), frame_bytes);
    // One segment that is not whole refuses the list, since the place of each later recording is a
    // sum over those before it.
    if (!recording) return std::nullopt;
    recordings.push_back(std::move(*recording));
  }
  return recordings;
}

// Reads the kept array `array`: its bytes, or the line that refuses the store.
std::optional<std::string> read_kept(StoreReader* store, const char* name,
                                     const char* array,
                                     std::vector<unsigned char>* bytes) {
  ByteArrayRead read = store->read_byte_array(array);
  // A failed read brings its own line, while an absent array is told as damage; in both cases
  // `bytes` is left as it was.
  if (!read.error.empty()) return read.error;
  if (!read.present)
    return store_damaged(name, std::string("its array ") + array + " is missing");
  *bytes = std::move(read.bytes);
  return std::nullopt;
}

DdfHeader header_of(const unsigned char* bytes, std::size_t size,
                    std::size_t kept_text_bytes) {
  ForwardReader reader;
  start_reading_bytes(&reader, bytes, size);
  return read_header(&reader, kept_text_bytes);
}

// True when the kept arrays, the samples and each recording's header agree
// with what the attributes tell of the `recordings`.
bool kept_bytes_match(const std::vector<KeptRecording>& recordings,
                      const std::vector<unsigned char>& header,
                      const std::vector<unsigned char>& tail,
                      const StoredArray& samples) {
  std::uint64_t header_bytes = 0;
  std::uint64_t tail_bytes = 0;
  std::uint64_t frames = 0;
  for (const KeptRecording& recording : recordings) {
    if (header_bytes + recording.header_bytes > header.size()) return false;
    // Parsed from its own span alone, so that a header cannot draw on the bytes of the next
    // recording, and then required to end exactly where the attributes say. No text is kept, as
    // only the verdict, the length and the channel count are compared.
    const DdfHeader kept = header_of(header.data() + header_bytes,
                                     static_cast<std::size_t>(recording.header_bytes), 0);
    if (kept.verdict != HeaderVerdict::kAccepted ||
        kept.data_offset != recording.header_bytes || !kept.channel_count ||
        *kept.channel_count != samples.channels)
      return false;
    header_bytes += recording.header_bytes;
    tail_bytes += recording.tail_bytes;
    frames += recording.frames;
  }
  // Equality also catches bytes or frames that no recording accounts for. For a join of 1000
  // frames with a tail of 1 byte and 777 frames with a tail of 3, the tail array must hold 4 bytes
  // and the samples 1777 frames.
  return header_bytes == header.size() && tail_bytes == tail.size() &&
         frames == samples.frames;
}

}  // namespace

OpenedStoreInput open_store_input(const char* name) {
  OpenedStoreInput opened;
  OpenedStore store = open_store(name);
  if (store.store == nullptr) {
    opened.error = std::move(store.error);
    return opened;
  }
  const StoredArray& samples = store.store->samples();
  const JsonValue& attributes = store.store->attributes();
  // A frame takes two bytes for each channel, so 5 channels give 10.
  std::optional<std::vector<KeptRecording>> recordings =
      kept_recordings(attributes, std::uint64_t{2} * samples.channels);
  if (!recordings) {
    // A SHA-256 kept, but counts that do not add up, is damage; none, a part.
    const JsonValue* source = json_member(attributes, "source");
    opened.error = kept_sha256(source)
                       ? store_damaged(name, "its metadata does not match its attributes")
                       : store_of_a_part(name);
    return opened;
  }
  std::vector<unsigned char> header;
  std::vector<unsigned char> tail;
  if (std::optional<std::string> error =
          read_kept(store.store.get(), name, kHeaderArray, &header)) {
    opened.error = std::move(*error);
    return opened;
  }
  if (std::optional<std::string> error =
          read_kept(store.store.get(), name, kTailArray, &tail)) {
    opened.error = std::move(*error);
    return opened;
  }
  // Later code uses offsets summed from the recordings to reach into the header and tail bytes
  // without testing them again, so this check has to come before the input is built.
  if (!kept_bytes_match(*recordings, header, tail, samples)) {
    opened.error = store_damaged(name, "its metadata does not match its attributes");
    return opened;
  }
  opened.input =
      std::make_unique<StoreInput>(name, std::move(store.store), std::move(header),
                                   std::move(tail), std::move(*recordings));
  return opened;
}

StoreInput::StoreInput(const char* name, std::unique_ptr<StoreReader> store,
                       std::vector<unsigned char> header, std::vector<unsigned char> tail,
                       std::vector<KeptRecording> recordings)
    : name_(name),
      store_(std::move(store)),
      header_(std::move(header)),
      tail_(std::move(tail)),
      recordings_(std::move(recordings)) {}

DdfHeader StoreInput::read_kept_header(std::size_t kept_text_bytes) const {
  return read_kept_header(0, kept_text_bytes);
}

// The headers lie end to end, so one starts at the sum of the lengths before it: after a header of
// 100 bytes, that of index 1 starts at 100. `index` must be below recordings_.size().
DdfHeader StoreInput::read_kept_header(std::size_t index,
                                       std::size_t kept_text_bytes) const {
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < index; ++i) at += recordings_[i].header_bytes;
  return header_of(header_.data() + at,
                   static_cast<std::size_t>(recordings_[index].header_bytes),
                   kept_text_bytes);
}

// Taken from the open file and not from the path, so that "a.zarr" and "a.zarr/" tell the same
// store. Which metadata file stands for the group depends on the Zarr format.
std::optional<FileIdentity> StoreInput::identity() const {
  const std::string group = without_trailing_separators(name_) + "/" +
                            (store_->zarr_format() == 3 ? kNodeFile : kGroupFile);
  const InputFile file(open_for_reading(group.c_str()));
  if (file == nullptr) return std::nullopt;
  return identity_of(file.get());
}

// For 3001 frames of 5 channels and a tail of 3 bytes this is 30010 + 3 = 30013; a join of 1777
// frames of 2 channels gives 7108, whatever its tails hold.
std::uint64_t StoreInput::data_bytes() const {
  const StoredArray& samples = store_->samples();
  const std::uint64_t frames = samples.frames * 2 * samples.channels;
  return recordings_.size() == 1 ? frames + tail_.size() : frames;
}

bool StoreInput::prepare(const ConversionPlan& plan) {
  const StoredArray& samples = store_->samples();
  // A general line to start with; copy() and copy_stretch() put a more exact one in its place when
  // a read or a digest fails.
  read_failure_ = cannot_read(name_);
  // The columns of chunks that hold the channels written.
  columns_.clear();
  const std::uint32_t columns = stored_chunk_columns(samples);
  std::vector<bool> wanted(columns, plan.channels.empty());
  for (const ChannelCount channel : plan.channels)
    wanted[channel / samples.chunk_channels] = true;
  // The columns come out in rising order and once each, however the plan lists its channels: with
  // 2 channels to a chunk, channels 3, 0 and 1 mark columns 1, 0 and 0, which gives 0, 1.
  for (std::uint32_t column = 0; column < columns; ++column)
    if (wanted[column]) columns_.push_back(column);
  rows_frames_ = frames_decoded_at_once(samples);
  // Room for the longest stretch, since copy() asks for at most rows_frames_ frames at once.
  rows_.assign(rows_frames_ * plan.frame_bytes, 0);
  first_frame_ = plan.first_frame;
  // A plan that lists every channel, or whose limit equals the frame count, is still taken as a
  // part, and its copy checks no digest.
  whole_read_ = plan.first_frame == 0 && !plan.frame_limit && plan.channels.empty();
  if (whole_read_ && digest_ == nullptr) digest_ = std::make_unique<Sha256>();
  return true;
}

// Recordings must be begun in order from 0, because the end and the header's place are running
// totals: with 1000 and 777 frames, recording_end_ becomes 1000 and then 1777.
void StoreInput::begin_digest(std::size_t index) {
  recording_ = index;
  const KeptRecording& recording = recordings_[index];
  recording_end_ += recording.frames;
  digest_->update(header_.data() + header_at_,
                  static_cast<std::size_t>(recording.header_bytes));
  header_at_ += recording.header_bytes;
}

// The same digest object takes the next recording's header after this, so the code relies on
// finish() leaving it ready to start afresh.
bool StoreInput::end_digest() {
  const KeptRecording& recording = recordings_[recording_];
  digest_->update(tail_.data() + tail_at_,
                  static_cast<std::size_t>(recording.tail_bytes));
  tail_at_ += recording.tail_bytes;
  return sha256_hex(digest_->finish()) == recording.sha256;
}

// Compares the file with each path that store_paths() lists, after dropping trailing separators
// from the name so that they do not end up inside those paths.
bool store_is_written_by(const std::string& name, const WrittenFile& file) {
  const std::vector<std::string> paths = store_paths(without_trailing_separators(name));
  return std::any_of(paths.begin(), paths.end(), [&file](const std::string& path) {
    return file.is_named_by(path.c_str());
  });
}

bool StoreInput::is_written_by(const WrittenFile& file) const {
  return store_is_written_by(name_, file);
}

// The digest comes before the hand-over: when a recording ends inside this stretch and does not
// match, none of the stretch reaches the sinks, though earlier stretches already have.
bool StoreInput::copy_stretch(const ConversionPlan& plan, CopyBlocks* blocks,
                              const std::vector<FrameSink*>& sinks, std::uint64_t first,
                              std::size_t count, bool* sink_failed) {
  if (std::optional<std::string> error =
          store_->read_rows(first, count, columns_, rows_.data())) {
    read_failure_ = std::move(*error);
    return false;
  }
  if (checks_digest_) {
    // Each recording's frames, then its tail and the next one's header.
    std::size_t hashed = 0;
    while (hashed < count) {
      // Cut where the current recording ends. With recordings of 1000 and 777 frames and a stretch
      // of frames 900 to 1199, the first pass takes 100 frames and closes the first recording, and
      // the second takes the other 200.
      const auto part = static_cast<std::size_t>(
          std::min<std::uint64_t>(count - hashed, recording_end_ - (first + hashed)));
      digest_->update(rows_.data() + hashed * plan.frame_bytes, part * plan.frame_bytes);
      hashed += part;
      // The last recording is left open here, for copy() to close after its loop. One of no frames
      // between others gives a part of 0 and is closed in the same pass.
      if (first + hashed == recording_end_ && recording_ + 1 < recordings_.size()) {
        if (!end_digest()) {
          read_failure_ = store_damaged(name_, kDigestMismatch);
          return false;
        }
        begin_digest(recording_ + 1);
      }
    }
  }
  // The flag lets copy() tell a sink's failure from a failed read, as both return false.
  if (!hand_over_frames(plan, blocks, rows_.data(), count, sinks)) {
    *sink_failed = true;
    return false;
  }
  return true;
}

// Needs prepare() first. `frames` in the result counts just the stretches that the sinks took,
// also when the copy stops early.
CopyResult StoreInput::copy(const ConversionPlan& plan, CopyBlocks* blocks,
                            const std::vector<FrameSink*>& sinks) {
  CopyResult result;
  const std::uint64_t frames = store_->samples().frames;
  std::uint64_t end = frames;
  if (plan.frame_limit && plan.first_frame + *plan.frame_limit < end)
    end = plan.first_frame + *plan.frame_limit;
  // The recordings given back as DDF are digested as they are written,
  // their mismatch told in this store's name.
  checks_digest_ = whole_read_ && !(kept_by_output_ && plan.format != nullptr &&
                                    plan.format->digests_what_it_writes);
  if (checks_digest_) {
    // Back to zero because begin_digest() and end_digest() only add to these.
    recording_end_ = header_at_ = tail_at_ = 0;
    begin_digest(0);
    // Recordings of no frames end where they begin.
    while (recording_end_ == 0 && recording_ + 1 < recordings_.size()) {
      if (!end_digest()) {
        result.end = CopyEnd::kReadFailed;
        read_failure_ = store_damaged(name_, kDigestMismatch);
        return result;
      }
      begin_digest(recording_ + 1);
    }
  }
  // A start past the last frame is brought back to `frames`, so that nothing is read and the
  // result holds 0 frames.
  for (std::uint64_t next = std::min(plan.first_frame, frames); next < end;) {
    if (interruption_signal() != 0) {
      result.end = CopyEnd::kInterrupted;
      return result;
    }
    // Stretches of whole rows of chunks, where a row is read at once.
    const std::uint64_t row_end = (next / rows_frames_ + 1) * rows_frames_;
    // The first stretch may be short, and the next ones then start on a row's edge: with 700
    // frames at once, frames 1000 to 2499 go as 400, 700 and 400.
    const auto count = static_cast<std::size_t>(std::min(end, row_end) - next);
    bool sink_failed = false;
    if (!copy_stretch(plan, blocks, sinks, next, count, &sink_failed)) {
      result.end = sink_failed ? CopyEnd::kSinkFailed : CopyEnd::kReadFailed;
      return result;
    }
    result.frames += count;
    next += count;
  }
  // The range is met only when all the frames asked for were there. A limit of 200 from frame 2900
  // of 3001 yields 101 frames and so ends as the end of the input.
  if (plan.frame_limit && result.frames == *plan.frame_limit) {
    result.end = CopyEnd::kEndOfRange;
    return result;
  }
  result.end = CopyEnd::kEndOfInput;
  result.dropped_bytes = tail_.size();
  // Points into tail_, so it holds only as long as this input does.
  result.dropped_at = tail_.data();
  result.data_part_frames = frames;
  // The recording rebuilt whole must be the one whose digest the store keeps.
  if (checks_digest_ && !end_digest()) {
    // The sinks have taken every frame by now, so this result alone tells them apart from the
    // recording's own.
    result.end = CopyEnd::kReadFailed;
    read_failure_ = store_damaged(name_, kDigestMismatch);
  }
  return result;
}

// Built with the largest 64-bit row and 32-bit column number. Both lines are made because which is
// longer depends on the wording that store_damaged() and cannot_read() add.
std::string longest_store_read_failure(const std::string& name) {
  const std::string longest_chunk = store_damaged(
      name, "chunk samples/c/18446744073709551615/4294967295 cannot be decoded");
  const std::string longest_path =
      cannot_read(name + "/samples/c/18446744073709551615/4294967295");
  return longest_chunk.size() > longest_path.size() ? longest_chunk : longest_path;
}

std::string StoreInput::longest_read_failure() const {
  return longest_store_read_failure(name_);
}

// Known since the store was opened, so neither the plan nor the copy matters; for a join it is the
// sum of the tails.
std::optional<std::uint64_t> StoreInput::dropped_bytes(const ConversionPlan& /*plan*/,
                                                       const CopyResult& /*copy*/) const {
  return tail_.size();
}

// Each count is the overlap of the segment with the copied range. For 200 frames from frame 900,
// segments of 1000 and 777 frames get 100 each. prepare() must have set first_frame_, and each
// segment must hold its first frame and count, as segment_records() fills them.
void StoreInput::count_frames_written(std::uint64_t frames,
                                      std::vector<SegmentRecord>* segments) const {
  const std::uint64_t end = first_frame_ + frames;
  for (SegmentRecord& segment : *segments) {
    const std::uint64_t first = *segment.first_frame;
    const std::uint64_t last = first + *segment.frames;
    const std::uint64_t from = std::max(first, first_frame_);
    const std::uint64_t to = std::min(last, end);
    // Compared before subtracting, since these are unsigned and a segment outside the range would
    // wrap to a huge count.
    segment.frames_written = to > from ? to - from : 0;
  }
}

std::vector<SegmentRecord> StoreInput::segment_records() const {
  std::vector<SegmentRecord> segments;
  if (recordings_.size() < 2) return segments;
  std::uint64_t first_frame = 0;
  for (std::size_t i = 0; i < recordings_.size(); ++i) {
    const KeptRecording& recording = recordings_[i];
    SegmentRecord segment;
    segment.input_name = recording.name;
    segment.header = read_kept_header(i, kSegmentHeaderTextBytes);
    // A position among the store's frames, the sum of the counts before it: 0 and 1000 for inputs
    // of 1000 and 777 frames.
    segment.first_frame = first_frame;
    segment.frames = recording.frames;
    segment.dropped_bytes = recording.tail_bytes;
    SourceRecord source;
    source.name = recording.name;
    source.bytes = recording.bytes(std::uint64_t{2} * store_->samples().channels);
    source.sha256 = recording.sha256;
    segment.source = std::move(source);
    first_frame += recording.frames;
    segments.push_back(std::move(segment));
  }
  return segments;
}

// Has to come before copy(), which looks at kept_by_output_ to decide whether it computes the
// digest itself. The mismatch line goes along so that an output that does the check can name this
// store.
bool StoreInput::keep_header(KeptSource* kept) {
  kept->header = header_;
  // Known from the start: each recording's tail is there when it ends.
  kept->tail = tail_;
  kept->recordings = recordings_;
  kept->mismatch = store_damaged(name_, kDigestMismatch);
  kept_by_output_ = true;
  return true;
}

bool StoreInput::keep_rest(const CopyResult& copy, KeptSource* kept,
                           SourceRecord* source) {
  // After a part or a copy that stopped early the output lacks bytes of the recording, so nothing
  // is recorded as its source.
  if (copy.end != CopyEnd::kEndOfInput || !whole_read_) return false;
  kept->tail_known = true;
  std::uint64_t bytes = 0;
  for (const KeptRecording& recording : recordings_)
    bytes += recording.bytes(std::uint64_t{2} * store_->samples().channels);
  source->bytes = bytes;
  if (recordings_.size() == 1) {
    // The recording's own name, not the store's.
    source->name = recordings_.front().name;
    source->sha256 = recordings_.front().sha256;
  } else {
    // A join has no single name or digest; `bytes` is the sum over its recordings.
    source->name.clear();
    source->joined = true;
  }
  return true;
}
