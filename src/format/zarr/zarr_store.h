// The output of --format=zarr: a folder holding a Zarr store of format
// version 2 or 3 (see zarr_layout.h), written in one pass while a pool of
// threads compresses its chunks (chunk_pipeline.h); version 3 packs them
// into shards (shard_file.h).
//
// The store is built in a hidden folder beside its name and put in place
// when the run ends (see store_folder.h). A store that stood at the name is
// replaced only when the copy ended whole; after a signal, a failed read or
// a failed write it stays as it was. Where none stood, the new store is put
// in place whatever ended the run: it then holds the whole frames it was
// handed, or after a failed write the rows of chunks written before it, and
// its shape and attributes say so; each shard's index then holds the chunks
// it keeps. Where not even its metadata can be made true, the hidden folder
// is removed and whatever stood at the name stays as it was.
#ifndef RAWPEEL_FORMAT_ZARR_ZARR_STORE_H_
#define RAWPEEL_FORMAT_ZARR_ZARR_STORE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/output.h"
#include "format/zarr/chunk_pipeline.h"
#include "format/zarr/shard_file.h"
#include "format/zarr/store_folder.h"
#include "plan/plan.h"

// The most frames that the store of `plan` may be handed: those of a
// regular file's data part or of the range; none from a pipe without one.
std::optional<std::uint64_t> most_frames(const ConversionPlan& plan);

// The store that `plan` writes, planned once: its settings, every default
// resolved (the chunk, the codec and its level, the order, the threads), or
// the line that refuses it.
struct ZarrPlanning {
  std::optional<ZarrSettings> settings;
  std::string refusal;
};

// Plans the store of `plan` by the command line's `options`: refuses a
// chunk too large, a codec that this build of Blosc lacks, or a row of
// chunks past the budget.
ZarrPlanning plan_zarr_store(const ConversionPlan& plan, const ZarrOptions& options);

// Opens the store `name` for what `plan` writes by `settings`, as
// plan_zarr_store made them: judges what stands there, allocates the chunks
// and starts the threads, and changes nothing. Fails with its line when
// `name` is a file, a link, a device or a folder that holds anything but a
// store of this tool, when the threads cannot start (std::bad_alloc when
// for want of memory), or, "Cannot create NAME", when the store could not be
// put there.
OpenedOutput open_zarr_store(const char* name, const ConversionPlan& plan,
                             const ZarrSettings& settings);

class ZarrStore final : public Output {
 public:
  // The store `name`, whose place `place` (the name without a separator at
  // its end) holds what `judged` says, for frames of `plan`, chunked and
  // compressed by `settings`.
  ZarrStore(std::string name, std::string place, StorePlace judged,
            const ConversionPlan& plan, const ZarrSettings& settings);
  ZarrStore(const ZarrStore&) = delete;
  ZarrStore& operator=(const ZarrStore&) = delete;
  // Stops the threads and removes the hidden folder of a store that was not
  // put in place.
  ~ZarrStore() override;

  // True for the files of the store that stands at its name.
  bool is_file_of(std::FILE* stream) const override;
  // True for a name that leads to that store, to a file in it, or into it.
  bool is_named_by(const char* name) const override;
  // Creates the hidden folder that the store is built in.
  bool claim() override;
  // Writes the metadata, made to be rewritten in place at the end, with
  // `report` as the group's attributes.
  bool start(const KeptReport& report) override;
  bool take(const unsigned char* frames, std::size_t count) override;
  // Writes the chunks still in hand, makes the metadata true for the frames
  // stored, and puts the store in place, or, where it would replace a
  // store by one that the copy did not end whole, removes it. "Cannot
  // write NAME" when a write failed.
  std::optional<std::string> finish(const CopyOutcome& copy) override;
  // The frames in the store, once finished.
  std::uint64_t frames_written() const override { return frames_stored_; }
  // The store was put in place with metadata true for those frames.
  bool made_true() const override { return made_true_; }
  // The filter and compression level that the chunks were compressed by,
  // as the first row chose them or the options gave them.
  void report_fields(ReportFields* fields) const override;

 private:
  std::optional<std::string> finish_store(const CopyOutcome& copy);
  bool write_chunk(std::uint64_t row, std::uint32_t column, const unsigned char* bytes,
                   std::size_t size);
  std::string array_path(const std::string& file) const;
  std::string group_path(const std::string& file) const;
  bool write_metadata(std::optional<std::uint64_t> frames, const std::string& error,
                      bool in_place);
  bool is_version3() const { return settings_.zarr_format == 3; }
  // The store keeps the recording's bytes after its last whole frame: the
  // copy read them.
  bool keeps_tail() const;
  // The path of the chunk at `row` and `column` in the hidden folder, put
  // in `path` within its room.
  void put_chunk_path(std::string* path, std::uint64_t row, std::uint32_t column) const;
  void remove_row(std::uint64_t row);
  void discard();
  void remove_old_store();

  // Room for the hidden folder's name beyond the store's, and for a path
  // inside it: "/samples/" and a chunk's key of two numbers, or a file.
  static constexpr std::size_t kHiddenNameRoom = 64;
  static constexpr std::size_t kArrayPathRoom = 64;

  const std::string name_;
  const std::string place_;
  const ConversionPlan& plan_;
  const ZarrSettings settings_;
  const bool unsigned_words_;
  // A store of this tool stands at the name: one that the run replaces
  // only by a whole one.
  const bool replaces_a_store_;
  // The paths of the store at the name, if one stands there.
  const std::vector<std::string> old_paths_;
  std::string built_;  // the hidden folder, until the store is put in place
  // Paths made after the claim, in room kept from the start: the writing
  // thread's chunks, and the names removed; and where the old store was
  // moved aside.
  std::string chunk_path_;
  std::string scratch_path_;
  std::string old_place_;
  std::uint64_t rows_sent_ = 0;  // rows whose chunks may be in the hidden folder
  // The bytes that each file rewritten at the end takes: room enough for
  // any frame count and failure. Version 3 rewrites the first 2.
  static constexpr std::size_t kRewrittenFiles = 3;
  long rooms_[kRewrittenFiles] = {};
  const KeptReport* report_ = nullptr;  // from start() on
  bool started_ = false;
  std::uint64_t frames_stored_ = 0;
  bool made_true_ = false;
  // Version 3's shards, which the pipeline's writing thread writes.
  std::unique_ptr<ShardWriter> shards_;
  std::unique_ptr<ChunkPipeline> pipeline_;
};

#endif  // RAWPEEL_FORMAT_ZARR_ZARR_STORE_H_
