#include "format/zarr/zarr_store.h"

#include <blosc.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "common/failure_lines.h"
#include "format/zarr/byte_array.h"
#include "platform/platform.h"

namespace {

// A thread that cannot start may lack its stack or the system's leave (a
// limit of threads), which the error does not tell apart. The stacks are
// memory mapped as the threads start, 8 MiB each by default on Linux: where
// as much as the threads of the store need cannot be had now, memory ran
// out.
bool thread_stacks_cannot_be_had(unsigned compressing_threads) {
  constexpr std::size_t kThreadStackBytes = std::size_t{8} << 20;
  // The compressing threads and the writing one. Not written, so that
  // nothing of it is touched.
  void* stacks = std::malloc((std::size_t{compressing_threads} + 1) * kThreadStackBytes);
  std::free(stacks);
  return stacks == nullptr;
}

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
      return cannot_create(name);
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

// The report's fields of the filter and the level that the chunks are
// compressed by.
void put_settings_fields(const ZarrSettings& settings, ReportFields* fields) {
  char text[16];
  std::snprintf(text, sizeof text, "\"%s\"", filter_name(settings.filter));
  fields->add("filter", text);
  std::snprintf(text, sizeof text, "%d", settings.compression_level);
  fields->add("compression_level", text);
}

// More than the digits that any two durations differ by.
constexpr long kDurationSlack = 32;

}  // namespace

std::optional<std::uint64_t> most_frames(const ConversionPlan& plan) {
  if (plan.data_bytes) return plan.expected_frames;
  return plan.frame_limit;
}

ZarrPlanning plan_zarr_store(const ConversionPlan& plan, const ZarrOptions& options) {
  ZarrSettings settings = zarr_settings(plan.output_channels, options);
  // Unless given, a thread for each core that the process may use.
  if (settings.threads == 0) settings.threads = usable_cores();
  std::optional<std::string> refusal = zarr_refusal(settings, plan.output_channels);
  // A Blosc built without a codec (without lz4, say) says so before
  // anything is created.
  if (!refusal && blosc_compname_to_compcode(settings.compressor) < 0)
    refusal = std::string("Cannot write Zarr chunks with ") + settings.compressor +
              ": this build of Blosc lacks it";
  if (!refusal) refusal = row_refusal(settings, plan.output_channels, most_frames(plan));
  ZarrPlanning planning;
  if (refusal)
    planning.refusal = std::move(*refusal);
  else
    planning.settings = settings;
  return planning;
}

OpenedOutput open_zarr_store(const char* name, const ConversionPlan& plan,
                             const ZarrSettings& settings) {
  OpenedOutput opened;
  const std::string place = without_trailing_separators(name);
  const StorePlace judged =
      names_a_store_place(place) ? judge_store_place(place) : StorePlace::kUnreadable;
  if (!can_be_replaced(judged, place)) {
    opened.error = refusal_of(judged, name);
    return opened;
  }
  // The store is built beside its name, in the folder that holds it, and
  // moved over what stands there at the end: found out now rather than
  // after the whole copy.
  const std::string refused =
      std::string("Cannot replace ") + name + " with a Zarr store: ";
  if (judged != StorePlace::kNothing) {
    const std::string folder = parent_folder(place);
    if (!on_same_file_system(place.c_str(), folder.c_str())) {
      opened.error =
          refused + "it is a mount point, on another file system than its folder";
      return opened;
    }
    if (!may_move_out_of(place.c_str(), folder.c_str())) {
      opened.error = refused + "this user may not move it out of its folder";
      return opened;
    }
  }
  try {
    opened.output = std::make_unique<ZarrStore>(name, place, judged, plan, settings);
  } catch (const std::system_error&) {
    // Memory running out is told as everywhere else.
    if (thread_stacks_cannot_be_had(settings.threads)) throw std::bad_alloc();
    opened.error = "Cannot start " + std::to_string(settings.threads) + " threads";
  }
  return opened;
}

ZarrStore::ZarrStore(std::string name, std::string place, StorePlace judged,
                     const ConversionPlan& plan, const ZarrSettings& settings)
    : name_(std::move(name)),
      place_(std::move(place)),
      plan_(plan),
      settings_(settings),
      unsigned_words_(plan.sample_type == SampleType::kUnsigned),
      replaces_a_store_(judged == StorePlace::kStore),
      old_paths_(judged == StorePlace::kNothing ? std::vector<std::string>()
                                                : store_paths(place_)),
      shards_(settings_.zarr_format == 3
                  ? std::make_unique<ShardWriter>(settings_, plan.output_channels)
                  : nullptr),
      pipeline_(std::make_unique<ChunkPipeline>(
          settings_, plan.output_channels, settings_.threads,
          [this](std::uint64_t row, std::uint32_t column, const unsigned char* bytes,
                 std::size_t size) { return write_chunk(row, column, bytes, size); },
          most_frames(plan))) {
  // Room for every path that the store writes or removes once it has
  // changed anything: memory may run out by then, and the hidden folder
  // must still go.
  std::size_t longest_old = 0;
  for (const std::string& path : old_paths_)
    longest_old =
        std::max(longest_old, path.size() - std::min(path.size(), place_.size()));
  const std::size_t room = place_.size() + kHiddenNameRoom + kArrayPathRoom;
  chunk_path_.reserve(room);
  scratch_path_.reserve(room + longest_old);
  old_place_.reserve(room);
}

ZarrStore::~ZarrStore() {
  // A second signal meanwhile ends the process once the hidden folder is
  // gone, not before.
  with_interruptions_blocked([this] {
    if (pipeline_) rows_sent_ = pipeline_->rows_sent();
    pipeline_.reset();  // its threads write into the hidden folder
    discard();
  });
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
  return std::any_of(old_paths_.begin(), old_paths_.end(), [&folder](const auto& path) {
    return same_file_names(folder.c_str(), path.c_str());
  });
}

bool ZarrStore::claim() {
  std::optional<std::string> built = create_folder_beside(place_.c_str());
  if (!built) return false;
  built_ = std::move(*built);  // no copy: the folder exists now
  if (shards_) shards_->set_array_folder(group_path(kArrayFolder));
  return true;
}

void ZarrStore::put_chunk_path(std::string* path, std::uint64_t row,
                               std::uint32_t column) const {
  char key[48];
  std::snprintf(key, sizeof key, "/%s/%llu.%lu", kArrayFolder,
                static_cast<unsigned long long>(row), static_cast<unsigned long>(column));
  path->assign(built_).append(key);
}

std::string ZarrStore::group_path(const std::string& file) const {
  return built_ + "/" + file;
}

std::string ZarrStore::array_path(const std::string& file) const {
  return built_ + "/" + kArrayFolder + "/" + file;
}

bool ZarrStore::start(const KeptReport& report) {
  report_ = &report;
  // The recording's bytes before its first frame, in a store of all of it.
  if (report.source != nullptr &&
      !write_byte_array(built_, kHeaderArray, report.source->header,
                        settings_.zarr_format))
    return false;
  if (is_version3()) {
    started_ = create_folder(group_path(kArrayFolder).c_str()) &&
               create_folder(array_path(kShardsFolder).c_str()) &&
               write_metadata(std::nullopt, {}, false);
    return started_;
  }
  started_ = write_new_file(group_path(kGroupFile), zarr_group_text()) &&
             create_folder(group_path(kArrayFolder).c_str()) &&
             write_new_file(array_path(kAttributesFile), zarr_array_attributes_text()) &&
             write_metadata(std::nullopt, {}, false);
  return started_;
}

bool ZarrStore::keeps_tail() const {
  return report_ != nullptr && report_->source != nullptr && report_->source->tail_known;
}

bool ZarrStore::write_chunk(std::uint64_t row, std::uint32_t column,
                            const unsigned char* bytes, std::size_t size) {
  if (shards_) return shards_->write_chunk(row, column, bytes, size);
  // In room kept for it: the writing thread allocates nothing.
  std::string& path = chunk_path_;
  put_chunk_path(&path, row, column);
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
// group's attributes, and both consolidated) for `frames` stored and the
// failure `error`: new, measuring the room each takes, or over what is
// there, in that room, which needs no new space on the disk. Without
// `frames`, for the longest that the end may bring, to measure the rooms.
bool ZarrStore::write_metadata(std::optional<std::uint64_t> frames,
                               const std::string& error, bool in_place) {
  // The settings that the chunks were compressed by; before the first row
  // chose them, the longest text they may give.
  ZarrSettings settings = pipeline_->settings();
  if (!frames && settings.filter_from_first_row) settings.filter = ChunkFilter::kDelta;
  const std::uint64_t shape_frames =
      frames.value_or(std::numeric_limits<std::uint64_t>::max());
  const std::string array_text =
      is_version3() ? zarr3_array_text(settings, shape_frames, plan_.output_channels,
                                       unsigned_words_)
                    : zarr_array_text(settings, shape_frames, plan_.output_channels,
                                      unsigned_words_);
  // The group's attributes: the run's report, as --json prints it, with
  // the settings' fields.
  ReportFields fields;
  put_settings_fields(settings, &fields);
  // The arrays of the recording's bytes, in a store of all of it: the tail
  // at its longest while the room is measured, and none where the copy did
  // not read it.
  std::string kept_arrays;
  if (!is_version3() && report_->source != nullptr) {
    std::optional<std::uint64_t> tail;
    if (!frames)
      tail = std::numeric_limits<std::uint64_t>::max();
    else if (keeps_tail())
      tail = report_->source->tail.size();
    kept_arrays = byte_arrays_consolidated(report_->source->header.size(), tail);
  }
  const auto write_attributes = [&](std::FILE* file) {
    return frames ? report_->write(file, *frames, error, fields)
                  : report_->write_longest(file, cannot_write(name_), fields);
  };
  // Version 3 holds the attributes in the group's own metadata.
  const auto write_group = [&](std::FILE* file) {
    return put_text(file, zarr3_group_head()) && write_attributes(file) &&
           put_text(file, zarr3_group_tail());
  };
  const std::function<bool(std::FILE*)> writers[kRewrittenFiles] = {
      [&](std::FILE* file) { return put_text(file, array_text); },
      is_version3() ? std::function<bool(std::FILE*)>(write_group) : write_attributes,
      [&](std::FILE* file) {
        return put_text(file, zarr_consolidated_head()) && write_attributes(file) &&
               put_text(file, zarr_consolidated_tail(array_text, kept_arrays));
      }};
  const std::string paths[kRewrittenFiles] = {
      array_path(is_version3() ? kNodeFile : kArrayFile),
      group_path(is_version3() ? kNodeFile : kAttributesFile),
      group_path(kConsolidatedFile)};
  const std::size_t count = is_version3() ? 2 : kRewrittenFiles;
  for (std::size_t i = 0; i < count; ++i) {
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

std::optional<std::string> ZarrStore::finish(const CopyOutcome& copy) {
  // A second signal while the store is put in place or removed ends the
  // process once that is done, so that no hidden folder is left behind.
  std::optional<std::string> failure;
  with_interruptions_blocked([&] { failure = finish_store(copy); });
  return failure;
}

std::optional<std::string> ZarrStore::finish_store(const CopyOutcome& copy) {
  const PipelineEnd end = pipeline_->finish();
  rows_sent_ = pipeline_->rows_sent();
  const std::string failure = cannot_write(name_);
  if (!started_) {
    discard();
    return failure;
  }
  // A store that stood at the name is replaced by a whole one only: after
  // a signal, a failed read or a failed write it stays as it was, and what
  // was built is removed. Where none stood, the frames stored are put
  // there.
  const bool whole = !end.failed && (copy.end == CopyEnd::kEndOfInput ||
                                     copy.end == CopyEnd::kEndOfRange);
  if (replaces_a_store_ && !whole) {
    discard();
    if (end.failed) return failure;
    return std::nullopt;
  }
  frames_stored_ = end.frames_stored;
  if (shards_) {
    // Each shard's index is written for the rows of chunks kept: where one
    // found no room, its last rows are given up, and the store with them.
    const std::uint64_t kept = shards_->end(end.failed ? end.failed_row : UINT64_MAX);
    if (kept < UINT64_MAX / settings_.chunk_frames)
      frames_stored_ = std::min(frames_stored_, kept * settings_.chunk_frames);
  } else if (end.failed) {
    // A row that a failed write cut leaves no chunk of it behind.
    remove_row(end.failed_row);
  }
  std::string error(copy.failure);
  if (end.failed && error.empty()) error = failure;
  // The bytes after the last whole frame, once the copy has read them.
  if (keeps_tail() && !write_byte_array(built_, kTailArray, report_->source->tail,
                                        settings_.zarr_format)) {
    discard();
    return failure;
  }
  if (!write_metadata(frames_stored_, error, true) ||
      !put_store_in_place(built_, place_, &old_place_)) {
    discard();
    return failure;
  }
  built_.clear();
  remove_old_store();
  made_true_ = true;
  if (end.failed) return failure;
  return std::nullopt;
}

void ZarrStore::report_fields(ReportFields* fields) const {
  put_settings_fields(pipeline_->settings(), fields);
}

void ZarrStore::remove_row(std::uint64_t row) {
  const std::uint32_t columns = chunk_columns(settings_, plan_.output_channels);
  for (std::uint32_t column = 0; column < columns; ++column) {
    put_chunk_path(&scratch_path_, row, column);
    remove_file(scratch_path_.c_str());
  }
}

// Removes what this store wrote in the hidden folder, by the names it
// gave, in the room kept for them: it allocates nothing, since it may run
// when memory has run out, and from the destructor.
void ZarrStore::discard() {
  if (built_.empty()) return;
  if (report_ != nullptr && report_->source != nullptr) {
    remove_byte_array(built_, kHeaderArray, report_->source->header.size(),
                      settings_.zarr_format, &scratch_path_);
    remove_byte_array(built_, kTailArray, keeps_tail() ? report_->source->tail.size() : 0,
                      settings_.zarr_format, &scratch_path_);
  }
  if (shards_)
    shards_->remove_all();
  else
    for (std::uint64_t row = 0; row < rows_sent_; ++row) remove_row(row);
  for (const char* file : {kArrayFile, kAttributesFile, kNodeFile}) {
    scratch_path_.assign(built_)
        .append("/")
        .append(kArrayFolder)
        .append("/")
        .append(file);
    remove_file(scratch_path_.c_str());
  }
  scratch_path_.assign(built_).append("/").append(kArrayFolder);
  remove_empty_folder(scratch_path_.c_str());
  for (const char* file : {kGroupFile, kAttributesFile, kConsolidatedFile, kNodeFile}) {
    scratch_path_.assign(built_).append("/").append(file);
    remove_file(scratch_path_.c_str());
  }
  remove_empty_folder(built_.c_str());
  built_.clear();
}

// Removes the old store, moved aside, by the paths it had at its name:
// its files, then its folders, allocating nothing.
void ZarrStore::remove_old_store() {
  if (old_place_.empty()) return;
  for (auto path = old_paths_.rbegin(); path != old_paths_.rend(); ++path) {
    scratch_path_.assign(old_place_)
        .append(*path, std::min(path->size(), place_.size()), std::string::npos);
    if (path_kind(scratch_path_.c_str()) == PathKind::kFolder)
      remove_empty_folder(scratch_path_.c_str());
    else
      remove_file(scratch_path_.c_str());
  }
  remove_empty_folder(old_place_.c_str());
  old_place_.clear();
}
