#include "format/zarr/chunk_pipeline.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "copy/regroup_words.h"
#include "format/zarr/blosc_chunk.h"
#include "format/zarr/chunk_filter.h"
#include "platform/platform.h"

namespace {

// The words between two channels' runs in a row of several columns whose
// runs would be whole pages long: a cache line.
constexpr std::uint64_t kRunGapWords = 32;

// A row whose pages cost more to touch first than the reading saves by
// filling the next one meanwhile.
constexpr std::uint64_t kLargeRowBytes = std::uint64_t{64} << 20;

}  // namespace

PipelineMemory pipeline_memory(const ZarrSettings& settings, std::uint32_t channels,
                               unsigned threads,
                               std::optional<std::uint64_t> most_frames) {
  PipelineMemory memory;
  const std::uint64_t frame_bytes = 2 * std::uint64_t{channels};
  const std::uint64_t chunk = chunk_bytes(settings);
  memory.row_frames =
      std::min(settings.chunk_frames,
               std::max<std::uint64_t>(1, most_frames.value_or(UINT64_MAX)));
  memory.row_bytes = memory.row_frames * frame_bytes;
  memory.row_buffer_bytes = memory.row_bytes;
  memory.chunks = std::size_t{threads} + 2;
  const bool cut = chunk_columns(settings, channels) > 1;
  std::uint64_t words = 0;  // gathered from a row, for each chunk
  if (settings.order == ChunkOrder::kFrameMajor) {
    // Whole frames in one column: the row is the chunk, and the threads
    // compress it from there, a few rows ahead of the writing. Cut over
    // channels: each chunk is gathered from the row, and the reading fills
    // the next row meanwhile.
    memory.rows = cut ? 2 : std::size_t{threads} + 3;
    if (cut) words = std::min(chunk, memory.row_frames * 2 * settings.chunk_channels);
  } else {
    // Each channel's run is padded to the chunk's frames; the padding of the
    // last run is the chunk's tail.
    const std::uint64_t padded =
        chunk == UINT64_MAX ? chunk
                            : chunk - 2 * (settings.chunk_frames - memory.row_frames);
    if (cut) {
      // The reading fills the next row while the last is gathered; a row
      // so large that its first writing costs more than the wait holds
      // alone.
      memory.rows = memory.row_bytes > kLargeRowBytes ? 1 : 2;
      words = padded;
      // Runs whole pages apart, as chunks of 65536 frames make them, would
      // all fall in the same few sets of the processor's caches while the
      // frames are moved into them: a cache line between two runs spreads
      // them.
      const bool page_apart = (memory.row_frames * 2) % 4096 == 0;
      memory.run_stride = memory.row_frames + (page_apart ? kRunGapWords : 0);
      memory.row_buffer_bytes = memory.run_stride * frame_bytes;
    } else {
      // The row is the chunk, its runs a chunk's frames apart. A row
      // shorter than a chunk is the recording's only one.
      memory.rows =
          memory.row_frames < settings.chunk_frames ? 1 : std::size_t{threads} + 3;
      memory.row_buffer_bytes = padded;
      memory.run_stride = settings.chunk_frames;
    }
  }
  memory.total_bytes = memory.rows * memory.row_buffer_bytes +
                       memory.chunks * (words + packed_room(chunk));
  return memory;
}

std::optional<std::string> row_refusal(const ZarrSettings& settings,
                                       std::uint32_t channels,
                                       std::optional<std::uint64_t> most_frames) {
  const PipelineMemory memory = pipeline_memory(settings, channels, 1, most_frames);
  if (memory.row_bytes <= kLargestRowBytes) return std::nullopt;
  return "Cannot write Zarr chunks of " + std::to_string(settings.chunk_frames) +
         " frames: a row of them holds " + std::to_string(memory.row_frames) +
         " frames of " + std::to_string(channels) + " channels, " +
         std::to_string(memory.row_bytes) + " bytes (at most " +
         std::to_string(kLargestRowBytes) + ")";
}

namespace {

// What Blosc allocates on a thread to compress a chunk at `settings`, with
// room to spare: its two buffers of a block and zstd's context and tables
// for it, which grow with the level (Blosc's level 9 is zstd's highest).
std::size_t blosc_memory_bytes(const ZarrSettings& settings) {
  return settings.compression_level > 5 ? std::size_t{40} << 20 : std::size_t{6} << 20;
}
// And at most this much in all, which the heap keeps (keep_freed_memory).
constexpr std::size_t kMostBloscMemoryBytes = std::size_t{64} << 20;

}  // namespace

ChunkPipeline::ChunkPipeline(const ZarrSettings& settings, std::uint32_t channels,
                             unsigned threads, ChunkWriter writer,
                             std::optional<std::uint64_t> most_frames)
    : settings_(settings),
      columns_(chunk_columns(settings, channels)),
      channels_(channels),
      frame_bytes_(2 * std::size_t{channels}),
      frame_major_(settings.order == ChunkOrder::kFrameMajor),
      memory_(pipeline_memory(settings, channels, threads, most_frames)),
      // A row of one column is the chunk: its runs lie as the chunk's do;
      // in a row of several, a cache line apart.
      run_stride_(static_cast<std::size_t>(memory_.run_stride)),
      writer_(std::move(writer)),
      zero_(compress_zero_chunk(settings)) {
  if (settings.filter_from_first_row) {
    delta_settings_ = delta_default(settings);
    delta_zero_ = compress_zero_chunk(delta_settings_);
  }
  // Compressing many chunks allocates and frees Blosc's buffers each time:
  // kept by the process, they cost no pages anew.
  keep_freed_memory();
  const bool cut = columns_ > 1;
  // Room for the words, the word past them that a filter may fill, and
  // zeros up to the end of the last block that holds any (see
  // compress_chunk), with either settings of the first row's choice.
  const auto room = [this](std::size_t used) {
    const std::size_t head = head_bytes(zero_, used + 2);
    return delta_zero_.chunk_bytes > 0 ? std::max(head, head_bytes(delta_zero_, used + 2))
                                       : head;
  };
  const std::size_t row_room =
      cut ? static_cast<std::size_t>(memory_.row_buffer_bytes)
          : room(frame_major_ ? used_bytes(memory_.row_frames, settings.chunk_channels)
                              : static_cast<std::size_t>(memory_.row_buffer_bytes));
  const std::size_t words_room =
      room(used_bytes(memory_.row_frames, settings.chunk_channels));
  // Not filled here: a page costs memory only once it is written.
  rows_.resize(memory_.rows);
  for (Row& row : rows_) {
    row.frames.reset(new unsigned char[row_room]);
    prefer_large_pages(row.frames.get(), row_room);
  }
  chunks_.resize(memory_.chunks);
  for (Chunk& chunk : chunks_) {
    if (cut) chunk.words.reset(new unsigned char[words_room]);
    chunk.packed.reset(new unsigned char[packed_room(zero_.chunk_bytes)]);
  }
  chunk_count_ = cut ? rows_.size() * columns_ + chunks_.size() : rows_.size();
  with_interruptions_blocked([this, threads] { start_threads(threads); });
}

ChunkPipeline::~ChunkPipeline() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    closing_ = true;
  }
  stop_threads();
}

void ChunkPipeline::start_threads(unsigned threads) {
  try {
    for (unsigned i = 0; i < threads; ++i)
      compressors_.emplace_back([this] { compress_chunks(); });
    writing_thread_ = std::thread([this] { write_chunks(); });
    // A failed allocation inside Blosc is not told but crashes: what the
    // threads' calls take is set aside last, once their stacks are mapped,
    // so that memory runs out here, before any file is changed, rather
    // than inside Blosc.
    if (!set_memory_aside(
            std::min(threads * std::max(blosc_memory_bytes(settings_),
                                        blosc_memory_bytes(delta_settings_)),
                     kMostBloscMemoryBytes)))
      throw std::bad_alloc();
  } catch (...) {
    // The threads already started are ended before the failure goes on.
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      closing_ = true;
    }
    stop_threads();
    throw;
  }
}

void ChunkPipeline::stop_threads() {
  work_ready_.notify_all();
  chunk_ready_.notify_all();
  room_freed_.notify_all();
  for (std::thread& compressor : compressors_)
    if (compressor.joinable()) compressor.join();
  if (writing_thread_.joinable()) writing_thread_.join();
}

// Frame by frame, every word of the chunk's frames up to its last channel;
// channel by channel, every run but the last padded to the chunk's frames,
// then the last: what lies past is the chunk's tail of zeros.
std::size_t ChunkPipeline::used_bytes(std::uint64_t frame_count,
                                      std::size_t channels) const {
  const std::uint64_t words =
      frame_major_ ? frame_count * settings_.chunk_channels
                   : (std::max<std::uint64_t>(channels, 1) - 1) * settings_.chunk_frames +
                         frame_count;
  return static_cast<std::size_t>(2 * words);
}

std::size_t ChunkPipeline::column_channels(std::uint32_t column) const {
  const std::size_t first = std::size_t{column} * settings_.chunk_channels;
  return std::min<std::size_t>(settings_.chunk_channels, channels_ - first);
}

// Copies the channels of `column` of each frame of the row into the chunk's
// words; the channels past the last one, in the last column, are 0.
void ChunkPipeline::gather(const Row& row, std::uint32_t column,
                           unsigned char* words) const {
  if (!frame_major_) {
    gather_runs(row, column, words);
    return;
  }
  const std::size_t chunk_row = 2 * std::size_t{settings_.chunk_channels};
  const std::size_t offset = column * chunk_row;
  const std::size_t width = std::min(chunk_row, frame_bytes_ - offset);
  const unsigned char* from = row.frames.get() + offset;
  for (std::uint64_t frame = 0; frame < row.frame_count; ++frame) {
    std::memcpy(words, from, width);
    if (width < chunk_row) std::memset(words + width, 0, chunk_row - width);
    words += chunk_row;
    from += frame_bytes_;
  }
}

// Channel by channel: the runs of the column's channels, each a slice of the
// row, every one but the last padded with 0 to the chunk's frames. A row of
// whole runs gives them as one slice.
void ChunkPipeline::gather_runs(const Row& row, std::uint32_t column,
                                unsigned char* words) const {
  const std::size_t count = column_channels(column);
  const auto frames = static_cast<std::size_t>(row.frame_count);
  const std::size_t run_bytes = 2 * frames;
  const std::size_t padded_run = 2 * static_cast<std::size_t>(settings_.chunk_frames);
  const unsigned char* from =
      row.frames.get() + std::size_t{column} * settings_.chunk_channels * 2 * run_stride_;
  if (frames == run_stride_ && frames == settings_.chunk_frames) {
    std::memcpy(words, from, count * run_bytes);
    return;
  }
  for (std::size_t c = 0; c < count; ++c) {
    std::memcpy(words + c * padded_run, from + c * 2 * run_stride_, run_bytes);
    if (c + 1 < count)
      std::memset(words + c * padded_run + run_bytes, 0, padded_run - run_bytes);
  }
}

// A short row of one column, channel by channel: each run but the last is
// padded with 0 to the chunk's frames, in place.
void ChunkPipeline::pad_runs(Row& row) const {
  const auto frames = static_cast<std::size_t>(row.frame_count);
  if (frames == run_stride_) return;
  for (std::size_t c = 0; c + 1 < channels_; ++c)
    std::memset(row.frames.get() + 2 * (c * run_stride_ + frames), 0,
                2 * (run_stride_ - frames));
}

void ChunkPipeline::release_row(std::size_t row) {
  if (--rows_[row].pending_columns == 0) room_freed_.notify_all();
}

void ChunkPipeline::compress_chunks() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Chunks are taken in order, each with its buffer, so that the chunk
    // that the writing waits for always has one.
    const auto can_take = [this] {
      return taken_ < sent_ && taken_ < written_ + chunks_.size();
    };
    work_ready_.wait(lock, [this, &can_take] {
      return stopping_ || can_take() || (closing_ && taken_ == sent_);
    });
    if (stopping_ || !can_take()) return;
    const std::uint64_t number = taken_++;
    const auto row_index = static_cast<std::size_t>((number / columns_) % rows_.size());
    const auto column = static_cast<std::uint32_t>(number % columns_);
    Row& row = rows_[row_index];
    Chunk& chunk = chunks_[static_cast<std::size_t>(number % chunks_.size())];
    chunk.row_frames = row.frame_count;
    lock.unlock();
    const std::size_t used = used_bytes(row.frame_count, column_channels(column));
    std::size_t size = 0;
    if (columns_ > 1) {
      gather(row, column, chunk.words.get());
      lock.lock();
      release_row(row_index);
      lock.unlock();
      size =
          compress_chunk(settings_, zero_, chunk.words.get(), used, chunk.packed.get());
    } else {
      if (!frame_major_) pad_runs(row);
      size = compress_chunk(settings_, zero_, row.frames.get(), used, chunk.packed.get());
      lock.lock();
      release_row(row_index);
      lock.unlock();
    }
    lock.lock();
    chunk.packed_size = size;
    chunk.compressed = true;
    chunk_ready_.notify_all();
  }
}

void ChunkPipeline::write_chunks() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    chunk_ready_.wait(lock, [this] {
      return stopping_ ||
             (written_ == sent_ ? closing_
                                : chunks_[written_ % chunks_.size()].compressed);
    });
    if (stopping_ || written_ == sent_) return;
    const std::uint64_t number = written_;
    Chunk& chunk = chunks_[static_cast<std::size_t>(number % chunks_.size())];
    const std::uint64_t row = number / columns_;
    const auto column = static_cast<std::uint32_t>(number % columns_);
    lock.unlock();
    // A chunk that Blosc could not compress is a failed write too, and so
    // is one whose file memory ran out for: this thread has no caller to
    // tell it otherwise.
    bool written = false;
    try {
      written = chunk.packed_size > 0 &&
                writer_(row, column, chunk.packed.get(), chunk.packed_size);
    } catch (const std::bad_alloc&) {
      written = false;
    }
    lock.lock();
    chunk.compressed = false;
    if (!written) {
      // What is still to come is dropped; the reading thread learns of the
      // failure at its next frames.
      failed_ = true;
      failed_row_ = row;
      stopping_ = true;
      work_ready_.notify_all();
      room_freed_.notify_all();
      return;
    }
    ++written_;
    if (column + 1 == columns_) frames_stored_ += chunk.row_frames;
    work_ready_.notify_all();
    room_freed_.notify_all();
  }
}

// Waits for the buffer of the next row to be taken by the compressing
// threads; false after a failed write.
bool ChunkPipeline::claim_row() {
  std::unique_lock<std::mutex> lock(mutex_);
  Row& row = rows_[static_cast<std::size_t>(row_ % rows_.size())];
  room_freed_.wait(lock, [this, &row] { return failed_ || row.pending_columns == 0; });
  if (failed_) return false;
  filling_ = true;
  return true;
}

namespace {

// The chunks of the first row that choose the default store's filter, by
// their size before compression: enough for the choice to be that of the
// recording, few enough for a wide row to take no longer than a default
// chunk or two.
constexpr std::size_t kChoosingBytes = std::size_t{4} << 20;

}  // namespace

// The bytes of the first chunks of `row`, up to kChoosingBytes of chunks,
// compressed by `settings`; none when Blosc fails. Uses the first chunk's
// buffers, which no thread holds before the first row is sent, and leaves
// the row's words as they were.
std::optional<std::size_t> ChunkPipeline::first_row_bytes(Row& row,
                                                          const ZarrSettings& settings,
                                                          const ZeroChunk& zero) {
  std::size_t total = 0;
  std::size_t seen = 0;
  Chunk& chunk = chunks_[0];
  for (std::uint32_t column = 0; column < columns_ && seen < kChoosingBytes; ++column) {
    unsigned char* words = row.frames.get();
    if (columns_ > 1) {
      gather(row, column, chunk.words.get());
      words = chunk.words.get();
    } else if (!frame_major_) {
      pad_runs(row);
    }
    const std::size_t used = used_bytes(row.frame_count, column_channels(column));
    const std::size_t size =
        compress_chunk(settings, zero, words, used, chunk.packed.get());
    undo_filter(settings.filter, words,
                filtered_used_bytes(settings.filter, used, zero.chunk_bytes));
    if (size == 0) return std::nullopt;
    total += size;
    seen += zero.chunk_bytes;
  }
  return total;
}

// The default store takes the delta filter when it makes the first row's
// chunks smaller; the same words give the same choice on every machine.
void ChunkPipeline::choose_settings(Row& row) {
  row.frame_count = row_frames_;
  const std::optional<std::size_t> plain = first_row_bytes(row, settings_, zero_);
  const std::optional<std::size_t> delta =
      first_row_bytes(row, delta_settings_, delta_zero_);
  if (plain && delta && *delta < *plain) {
    std::swap(settings_, delta_settings_);
    std::swap(zero_, delta_zero_);
  }
  // Blosc's buffers of the trial stay in the one heap of every thread (see
  // keep_freed_memory), for the compressing threads' calls.
}

void ChunkPipeline::send_row() {
  if (row_ == 0 && settings_.filter_from_first_row) choose_settings(rows_[0]);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Row& row = rows_[static_cast<std::size_t>(row_ % rows_.size())];
    row.frame_count = row_frames_;
    row.pending_columns = columns_;
    sent_ += columns_;
  }
  work_ready_.notify_all();
  filling_ = false;
  ++row_;
  row_frames_ = 0;
}

bool ChunkPipeline::take(const unsigned char* frames, std::size_t count) {
  while (count > 0) {
    if (!filling_ && !claim_row()) return false;
    const std::uint64_t room = memory_.row_frames - row_frames_;
    if (room == 0) {
      // More frames than the recording was planned to hold: the row
      // buffer has no room for them.
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        failed_row_ = row_;
        stopping_ = true;
      }
      work_ready_.notify_all();
      chunk_ready_.notify_all();
      return false;
    }
    const std::size_t stretch = room < count ? static_cast<std::size_t>(room) : count;
    Row& row = rows_[static_cast<std::size_t>(row_ % rows_.size())];
    if (frame_major_) {
      std::memcpy(row.frames.get() + static_cast<std::size_t>(row_frames_) * frame_bytes_,
                  frames, stretch * frame_bytes_);
    } else {
      // Channel by channel as the frames come, in blocks of words moved in
      // registers: each channel's run of the row is then contiguous.
      regroup_words(frames, stretch, channels_, run_stride_,
                    row.frames.get() + 2 * static_cast<std::size_t>(row_frames_), false);
    }
    row_frames_ += stretch;
    frames += stretch * frame_bytes_;
    count -= stretch;
    if (row_frames_ == settings_.chunk_frames) send_row();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}

PipelineEnd ChunkPipeline::finish() {
  bool failed = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    failed = failed_;
  }
  // Zarr stores an edge chunk whole; what lies past the last frame, which
  // no reader shows, is 0, which compresses best.
  if (filling_ && row_frames_ > 0 && !failed) send_row();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  stop_threads();
  const std::lock_guard<std::mutex> lock(mutex_);
  PipelineEnd end;
  end.frames_stored = frames_stored_;
  end.failed = failed_;
  end.failed_row = failed_row_;
  return end;
}
