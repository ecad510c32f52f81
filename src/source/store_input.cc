#include "source/store_input.h"

#include <algorithm>

#include "common/failure_lines.h"
#include "common/json_reader.h"
#include "ddf/forward_reader.h"
#include "format/zarr/byte_array.h"
#include "format/zarr/store_folder.h"
#include "platform/platform.h"

namespace {

// The most bytes of frames decoded at once: a row of chunks, unless a row
// is larger than this.
constexpr std::uint64_t kMostRowsBytes = std::uint64_t{64} << 20;

constexpr char kDigestMismatch[] = "its SHA-256 does not match the recording's";

// The whole number that the attributes hold as `name`, if they do.
std::optional<std::uint64_t> attribute_count(const JsonValue& attributes,
                                             const char* name) {
  const JsonValue* value = json_member(attributes, name);
  return value != nullptr ? json_uint64(*value) : std::nullopt;
}

// The recording's SHA-256 that the store's attributes keep: 64 lower-case
// hexadecimal digits, or nothing for a store of a part.
std::optional<std::string> kept_sha256(const JsonValue& attributes) {
  const JsonValue* source = json_member(attributes, "source");
  const JsonValue* sha256 = source != nullptr ? json_member(*source, "sha256") : nullptr;
  const std::string* text = sha256 != nullptr ? json_string(*sha256) : nullptr;
  if (text == nullptr || text->size() != 2 * kSha256Bytes ||
      text->find_first_not_of("0123456789abcdef") != std::string::npos)
    return std::nullopt;
  return *text;
}

// Reads the kept array `array`: its bytes, or the line that refuses the store.
std::optional<std::string> read_kept(StoreReader* store, const char* name,
                                     const char* array,
                                     std::vector<unsigned char>* bytes) {
  ByteArrayRead read = store->read_byte_array(array);
  if (!read.error.empty()) return read.error;
  if (!read.present)
    return store_damaged(name, std::string("its array ") + array + " is missing");
  *bytes = std::move(read.bytes);
  return std::nullopt;
}

DdfHeader header_of(const std::vector<unsigned char>& bytes,
                    std::size_t kept_text_bytes) {
  ForwardReader reader;
  start_reading_bytes(&reader, bytes.data(), bytes.size());
  return read_header(&reader, kept_text_bytes);
}

}  // namespace

OpenedStoreInput open_store_input(const char* name) {
  OpenedStoreInput opened;
  OpenedStore store = open_store(name);
  if (store.store == nullptr) {
    opened.error = std::move(store.error);
    return opened;
  }
  const JsonValue& attributes = store.store->attributes();
  const std::optional<std::string> sha256 = kept_sha256(attributes);
  if (!sha256) {
    opened.error = store_of_a_part(name);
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
  // The kept header is a recording's, of the store's channels, and the
  // attributes tell the same sizes as the arrays.
  const StoredArray& samples = store.store->samples();
  const DdfHeader kept = header_of(header, 0);
  const JsonValue* source = json_member(attributes, "source");
  const std::optional<std::uint64_t> bytes =
      source != nullptr ? attribute_count(*source, "bytes") : std::nullopt;
  const bool matches =
      kept.verdict == HeaderVerdict::kAccepted && kept.data_offset == header.size() &&
      kept.channel_count && *kept.channel_count == samples.channels &&
      attribute_count(attributes, "data_offset") == header.size() &&
      attribute_count(attributes, "dropped_bytes") == tail.size() &&
      attribute_count(attributes, "frames") == samples.frames &&
      bytes == header.size() + samples.frames * 2 * samples.channels + tail.size();
  if (!matches) {
    opened.error = store_damaged(name, "its metadata does not match its attributes");
    return opened;
  }
  opened.input = std::make_unique<StoreInput>(
      name, std::move(store.store), std::move(header), std::move(tail), *sha256);
  return opened;
}

StoreInput::StoreInput(const char* name, std::unique_ptr<StoreReader> store,
                       std::vector<unsigned char> header, std::vector<unsigned char> tail,
                       std::string sha256)
    : name_(name),
      store_(std::move(store)),
      header_(std::move(header)),
      tail_(std::move(tail)),
      sha256_(std::move(sha256)) {}

DdfHeader StoreInput::read_kept_header(std::size_t kept_text_bytes) const {
  return header_of(header_, kept_text_bytes);
}

std::uint64_t StoreInput::data_bytes() const {
  const StoredArray& samples = store_->samples();
  return samples.frames * 2 * samples.channels + tail_.size();
}

std::uint64_t StoreInput::recording_bytes() const {
  return header_.size() + data_bytes();
}

bool StoreInput::prepare(const ConversionPlan& plan) {
  const StoredArray& samples = store_->samples();
  read_failure_ = cannot_read(name_);
  // The columns of chunks that hold the channels written.
  columns_.clear();
  const std::uint32_t columns = stored_chunk_columns(samples);
  std::vector<bool> wanted(columns, plan.channels.empty());
  for (const ChannelCount channel : plan.channels)
    wanted[channel / samples.chunk_channels] = true;
  for (std::uint32_t column = 0; column < columns; ++column)
    if (wanted[column]) columns_.push_back(column);
  // A row of chunks at once, so that no chunk is decoded twice, unless a
  // row is too large.
  const std::uint64_t frame_bytes = std::max<std::uint64_t>(plan.frame_bytes, 1);
  std::uint64_t frames = samples.chunk_frames;
  if (frames * frame_bytes > kMostRowsBytes)
    frames = std::max<std::uint64_t>(1, kMostRowsBytes / frame_bytes);
  frames = std::min<std::uint64_t>(frames, std::max<std::uint64_t>(samples.frames, 1));
  rows_frames_ = static_cast<std::size_t>(frames);
  rows_.assign(rows_frames_ * plan.frame_bytes, 0);
  whole_read_ = plan.first_frame == 0 && !plan.frame_limit && plan.channels.empty();
  if (whole_read_ && digest_ == nullptr) digest_ = std::make_unique<Sha256>();
  return true;
}

bool StoreInput::is_written_by(const WrittenFile& file) const {
  const std::vector<std::string> paths = store_paths(without_trailing_separators(name_));
  return std::any_of(paths.begin(), paths.end(), [&file](const std::string& path) {
    return file.is_named_by(path.c_str());
  });
}

bool StoreInput::copy_stretch(const ConversionPlan& plan, CopyBlocks* blocks,
                              const std::vector<FrameSink*>& sinks, std::uint64_t first,
                              std::size_t count, bool* sink_failed) {
  if (std::optional<std::string> error =
          store_->read_rows(first, count, columns_, rows_.data())) {
    read_failure_ = std::move(*error);
    return false;
  }
  if (whole_read_) digest_->update(rows_.data(), count * plan.frame_bytes);
  if (!hand_over_frames(plan, blocks, rows_.data(), count, sinks)) {
    *sink_failed = true;
    return false;
  }
  return true;
}

CopyResult StoreInput::copy(const ConversionPlan& plan, CopyBlocks* blocks,
                            const std::vector<FrameSink*>& sinks) {
  CopyResult result;
  const std::uint64_t frames = store_->samples().frames;
  std::uint64_t end = frames;
  if (plan.frame_limit && plan.first_frame + *plan.frame_limit < end)
    end = plan.first_frame + *plan.frame_limit;
  if (whole_read_) digest_->update(header_.data(), header_.size());
  for (std::uint64_t next = std::min(plan.first_frame, frames); next < end;) {
    if (interruption_signal() != 0) {
      result.end = CopyEnd::kInterrupted;
      return result;
    }
    // Stretches of whole rows of chunks, where a row is read at once.
    const std::uint64_t row_end = (next / rows_frames_ + 1) * rows_frames_;
    const auto count = static_cast<std::size_t>(std::min(end, row_end) - next);
    bool sink_failed = false;
    if (!copy_stretch(plan, blocks, sinks, next, count, &sink_failed)) {
      result.end = sink_failed ? CopyEnd::kSinkFailed : CopyEnd::kReadFailed;
      return result;
    }
    result.frames += count;
    next += count;
  }
  if (plan.frame_limit && result.frames == *plan.frame_limit) {
    result.end = CopyEnd::kEndOfRange;
    return result;
  }
  result.end = CopyEnd::kEndOfInput;
  result.dropped_bytes = tail_.size();
  result.dropped_at = tail_.data();
  result.data_part_frames = frames;
  // The recording rebuilt whole must be the one whose digest the store keeps.
  if (whole_read_) {
    digest_->update(tail_.data(), tail_.size());
    if (sha256_hex(digest_->finish()) != sha256_) {
      result.end = CopyEnd::kReadFailed;
      read_failure_ = store_damaged(name_, kDigestMismatch);
    }
  }
  return result;
}

std::string StoreInput::longest_read_failure() const {
  const std::string longest_chunk = store_damaged(
      name_, "chunk samples/c/18446744073709551615/4294967295 cannot be decoded");
  const std::string longest_path =
      cannot_read(name_ + "/samples/c/18446744073709551615/4294967295");
  return longest_chunk.size() > longest_path.size() ? longest_chunk : longest_path;
}

std::optional<std::uint64_t> StoreInput::dropped_bytes(const ConversionPlan& /*plan*/,
                                                       const CopyResult& /*copy*/) const {
  return tail_.size();
}

bool StoreInput::keep_header(KeptSource* kept) {
  kept->header = header_;
  kept->tail.reserve(tail_.size());
  kept->sha256.reserve(2 * kSha256Bytes);
  kept->mismatch = store_damaged(name_, kDigestMismatch);
  return true;
}

bool StoreInput::keep_rest(const CopyResult& copy, KeptSource* kept,
                           SourceRecord* source) {
  if (copy.end != CopyEnd::kEndOfInput || !whole_read_) return false;
  kept->tail = tail_;
  kept->tail_known = true;
  source->bytes = recording_bytes();
  source->sha256 = sha256_;
  return true;
}
