#include "format/zarr/zarr_store.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <system_error>
#include <utility>

#include "json_report.h"
#include "platform.h"
#include "run_record.h"

namespace {

std::string refusal_of(StorePlace judged, const char* name) {
  const std::string refused =
      std::string("Cannot replace ") + name + " with a Zarr store: ";
  switch (judged) {
    case StorePlace::kFile:
      return refused + "it is a file";
    case StorePlace::kLink:
      return refused + "it is a link";
    case StorePlace::kOther:
      return refused + "it is not a folder";
    case StorePlace::kOtherFolder:
      return refused + "it is a folder that holds more than a Zarr store";
    default:
      return std::string("Cannot create ") + name;
  }
}

// True when the store that stands at `place` can be removed once the new
// one is in place, so that nothing of it is left behind.
bool can_be_replaced(StorePlace judged, const std::string& place) {
  if (judged == StorePlace::kNothing) return true;
  if (judged != StorePlace::kStore && judged != StorePlace::kEmptyFolder) return false;
  const std::string array = place + "/" + kArrayFolder;
  return is_writable_folder(place.c_str()) &&
         (path_kind(array.c_str()) != PathKind::kFolder ||
          is_writable_folder(array.c_str()));
}

bool put_text(std::FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Spaces, which JSON reads past: what is left of a file's room.
bool put_spaces(std::FILE* file, long count) {
  for (; count > 0; --count)
    if (std::fputc(' ', file) == EOF) return false;
  return true;
}

bool close_written(std::FILE* file) {
  const bool written = !std::ferror(file);
  return std::fclose(file) == 0 && written;
}

bool write_new_file(const std::string& path, const std::string& text) {
  std::FILE* file = open_for_writing(path.c_str());
  if (file == nullptr) return false;
  const bool written = put_text(file, text);
  return close_written(file) && written;
}

// The group's attributes: the run's report, as --json prints it, for the
// frames that the store holds.
bool write_group_attributes(const RunRecord& record, std::FILE* file) {
  write_kept_report(record, file);
  return !std::ferror(file);
}

// The failure that ended the copy, as the report tells it; nothing when the
// copy ended as planned, or when a sink failed, which tells its own.
std::optional<std::string> copy_failure(const RunRecord& record) {
  if (record.copy_end == CopyEnd::kInterrupted)
    return std::string("Interrupted by ") + signal_name(interruption_signal());
  if (record.copy_end == CopyEnd::kReadFailed) return "Cannot read " + record.input_name;
  return std::nullopt;
}

// More than the digits that any two durations differ by.
constexpr long kDurationSlack = 32;

}  // namespace

OpenedOutput open_zarr_store(const char* name, const ConversionPlan& plan,
                             CopyBlocks* /*blocks*/) {
  OpenedOutput opened;
  const std::string place = without_trailing_separators(name);
  const StorePlace judged =
      names_a_store_place(place) ? judge_store_place(place) : StorePlace::kUnreadable;
  if (!can_be_replaced(judged, place)) {
    opened.error = refusal_of(judged, name);
    return opened;
  }
  const unsigned threads = plan.zarr.threads > 0 ? plan.zarr.threads : usable_cores();
  try {
    opened.output = std::make_unique<ZarrStore>(name, place, judged, plan, threads);
  } catch (const std::system_error&) {
    opened.error = "Cannot start " + std::to_string(threads) + " threads";
  }
  return opened;
}

ZarrStore::ZarrStore(std::string name, std::string place, StorePlace judged,
                     const ConversionPlan& plan, unsigned threads)
    : name_(std::move(name)),
      place_(std::move(place)),
      plan_(plan),
      settings_(plan.zarr),
      unsigned_words_(plan.sample_type == SampleType::kUnsigned),
      old_paths_(judged == StorePlace::kNothing ? std::vector<std::string>()
                                                : store_paths(place_)),
      pipeline_(std::make_unique<ChunkPipeline>(
          plan.zarr, plan.output_channels, threads,
          [this](std::uint64_t row, std::uint32_t column, const unsigned char* bytes,
                 std::size_t size) { return write_chunk(row, column, bytes, size); })) {}

ZarrStore::~ZarrStore() {
  pipeline_.reset();  // its threads write into the hidden folder
  discard();
}

bool ZarrStore::is_file_of(std::FILE* stream) const {
  return std::any_of(old_paths_.begin(), old_paths_.end(), [stream](const auto& path) {
    return is_same_file(stream, path.c_str());
  });
}

bool ZarrStore::is_named_by(const char* name) const {
  const std::string named = without_trailing_separators(name);
  if (named == place_) return true;
  for (const std::string& path : old_paths_)
    if (same_file_names(named.c_str(), path.c_str())) return true;
  // A new file in the old store's folders would go with it.
  const std::string folder = parent_folder(named);
  const std::string array = place_ + "/" + kArrayFolder;
  return !old_paths_.empty() && (same_file_names(folder.c_str(), place_.c_str()) ||
                                 same_file_names(folder.c_str(), array.c_str()));
}

bool ZarrStore::claim() {
  const std::optional<std::string> built = create_folder_beside(place_.c_str());
  if (!built) return false;
  built_ = *built;
  return true;
}

std::string ZarrStore::group_path(const std::string& file) const {
  return built_ + "/" + file;
}

std::string ZarrStore::array_path(const std::string& file) const {
  return built_ + "/" + kArrayFolder + "/" + file;
}

bool ZarrStore::start(const RunRecord& record) {
  // Room for the longest texts that the end may bring: any frame count and
  // byte count, the longest duration, and an error longer than any.
  RunRecord longest = record;
  longest.frames = std::numeric_limits<std::uint64_t>::max();
  longest.dropped_bytes = std::numeric_limits<std::uint64_t>::max();
  longest.error = "Interrupted by SIGTERM; Cannot write " + name_ + "; Cannot read " +
                  record.input_name;
  started_ = write_new_file(group_path(kGroupFile), zarr_group_text()) &&
             create_folder(group_path(kArrayFolder).c_str()) &&
             write_new_file(array_path(kAttributesFile), zarr_array_attributes_text()) &&
             write_metadata(longest, false);
  return started_;
}

bool ZarrStore::write_chunk(std::uint64_t row, std::uint32_t column,
                            const unsigned char* bytes, std::size_t size) {
  const std::string path = array_path(chunk_key(row, column));
  std::FILE* file = open_for_writing(path.c_str());
  if (file == nullptr) return false;
  // One write of the whole chunk, without a copy into a buffer.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const bool written = std::fwrite(bytes, 1, size, file) == size;
  if (close_written(file) && written) return true;
  remove_file(path.c_str());
  return false;
}

// Writes the files that say what the store holds (the array's metadata, the
// group's attributes, and both consolidated) for `record`: new, measuring
// the room each takes, or over what is there, in that room, which needs no
// new space on the disk.
bool ZarrStore::write_metadata(const RunRecord& record, bool in_place) {
  const std::string array_text =
      zarr_array_text(settings_, *record.frames, plan_.output_channels, unsigned_words_);
  const std::function<bool(std::FILE*)> writers[kRewrittenFiles] = {
      [&](std::FILE* file) { return put_text(file, array_text); },
      [&](std::FILE* file) { return write_group_attributes(record, file); },
      [&](std::FILE* file) {
        return put_text(file, zarr_consolidated_head()) &&
               write_group_attributes(record, file) &&
               put_text(file, zarr_consolidated_tail(array_text));
      }};
  const std::string paths[kRewrittenFiles] = {
      array_path(kArrayFile), group_path(kAttributesFile), group_path(kConsolidatedFile)};
  for (std::size_t i = 0; i < kRewrittenFiles; ++i) {
    std::string created;
    std::FILE* file = in_place ? open_for_writing_in_place(paths[i].c_str(), &created)
                               : open_for_writing(paths[i].c_str());
    if (file == nullptr) return false;
    bool written = writers[i](file);
    const long length = std::ftell(file);
    if (!in_place) rooms_[i] = length + kDurationSlack;
    written = written && put_spaces(file, rooms_[i] - length);
    if (!close_written(file) || !written) return false;
  }
  return true;
}

bool ZarrStore::take(const unsigned char* frames, std::size_t count) {
  return pipeline_->take(frames, count);
}

std::optional<std::string> ZarrStore::finish(const RunRecord& record) {
  const PipelineEnd end = pipeline_->finish();
  const std::string failure = "Cannot write " + name_;
  if (!started_) {
    discard();
    return failure;
  }
  // A row that a failed write cut leaves no chunk of it behind.
  if (end.failed)
    for (std::uint32_t column = 0;
         column < chunk_columns(settings_, plan_.output_channels); ++column)
      remove_file(array_path(chunk_key(end.failed_row, column)).c_str());
  frames_stored_ = end.frames_stored;
  RunRecord stored = record;
  stored.frames = frames_stored_;
  stored.error = copy_failure(record);
  if (end.failed && !stored.error) stored.error = failure;
  if (!write_metadata(stored, true) || !put_store_in_place(built_, place_)) {
    discard();
    return failure;
  }
  built_.clear();
  made_true_ = true;
  if (end.failed) return failure;
  return std::nullopt;
}

void ZarrStore::discard() {
  if (built_.empty()) return;
  remove_store(built_);
  built_.clear();
}
