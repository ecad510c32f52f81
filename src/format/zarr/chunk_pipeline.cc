#include "format/zarr/chunk_pipeline.h"

#include <blosc.h>

#include <cstring>
#include <new>

#include "platform.h"

namespace {

// Enough to compress any chunk: Blosc stores what does not shrink as it is,
// behind its header.
std::size_t packed_room(std::size_t chunk_bytes) {
  return chunk_bytes + BLOSC_MAX_OVERHEAD;
}

}  // namespace

ChunkPipeline::ChunkPipeline(const ZarrSettings& settings, std::uint32_t channels,
                             unsigned threads, ChunkWriter writer)
    : settings_(settings),
      columns_(chunk_columns(settings, channels)),
      chunk_bytes_(static_cast<std::size_t>(chunk_bytes(settings))),
      frame_bytes_(2 * std::size_t{channels}),
      writer_(std::move(writer)) {
  // A row being filled, a chunk in the hands of each compressing thread, one
  // compressed and waiting, one being written: the pool never waits for the
  // reading thread, nor that thread for long on the pool.
  chunks_.resize(columns_ + std::size_t{threads} + 2);
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    // Not filled here: a page costs memory only once a chunk reaches it.
    chunks_[i].words.reset(new unsigned char[chunk_bytes_]);
    chunks_[i].packed.reset(new unsigned char[packed_room(chunk_bytes_)]);
    free_chunks_.push_back(i);
  }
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
  chunks_freed_.notify_all();
  for (std::thread& compressor : compressors_)
    if (compressor.joinable()) compressor.join();
  if (writing_thread_.joinable()) writing_thread_.join();
}

void ChunkPipeline::compress_chunks() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return !to_compress_.empty() || closing_; });
    if (to_compress_.empty() || stopping_) return;
    Chunk& chunk = chunks_[to_compress_.front()];
    to_compress_.pop_front();
    lock.unlock();
    // The context form keeps no state between calls, so that the threads
    // compress side by side; each uses one thread of Blosc's own.
    const int size = blosc_compress_ctx(settings_.compression_level, settings_.shuffle,
                                        kBloscTypeSize, chunk_bytes_, chunk.words.get(),
                                        chunk.packed.get(), packed_room(chunk_bytes_),
                                        kBloscCompressor, kBloscBlockSize, 1);
    lock.lock();
    chunk.packed_size = size > 0 ? static_cast<std::size_t>(size) : 0;
    chunk.compressed = true;
    chunk_ready_.notify_all();
  }
}

void ChunkPipeline::write_chunks() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    chunk_ready_.wait(lock, [this] {
      return stopping_ ||
             (to_write_.empty() ? closing_ : chunks_[to_write_.front().chunk].compressed);
    });
    if (stopping_ || to_write_.empty()) return;
    const Sent sent = to_write_.front();
    to_write_.pop_front();
    Chunk& chunk = chunks_[sent.chunk];
    lock.unlock();
    // A chunk that Blosc could not compress is a failed write too, and so
    // is one whose file memory ran out for: this thread has no caller to
    // tell it otherwise.
    bool written = false;
    try {
      written = chunk.packed_size > 0 &&
                writer_(sent.row, sent.column, chunk.packed.get(), chunk.packed_size);
    } catch (const std::bad_alloc&) {
      written = false;
    }
    lock.lock();
    chunk.compressed = false;
    free_chunks_.push_back(sent.chunk);
    if (!written) {
      // What is still to come is dropped; the reading thread learns of the
      // failure at its next frames.
      failed_ = true;
      failed_row_ = sent.row;
      stopping_ = true;
      to_compress_.clear();
      work_ready_.notify_all();
      chunks_freed_.notify_all();
      return;
    }
    if (sent.column + 1 == columns_) frames_stored_ += sent.row_frames;
    chunks_freed_.notify_all();
  }
}

// Takes a chunk for each column of the next row, waiting for them to be
// written when they are all in use; false after a failed write.
bool ChunkPipeline::claim_row() {
  std::unique_lock<std::mutex> lock(mutex_);
  chunks_freed_.wait(lock, [this] { return failed_ || free_chunks_.size() >= columns_; });
  if (failed_) return false;
  row_chunks_.assign(free_chunks_.end() - columns_, free_chunks_.end());
  free_chunks_.resize(free_chunks_.size() - columns_);
  return true;
}

// Copies `count` frames into the row: each column's channels of a frame go
// to the row of the chunk that holds them, and the channels past the last
// one, in the last column, are 0.
void ChunkPipeline::fill(const unsigned char* frames, std::size_t count) {
  const std::size_t row_bytes = 2 * std::size_t{settings_.chunk_channels};
  const auto first = static_cast<std::size_t>(row_frames_);
  if (columns_ == 1 && row_bytes == frame_bytes_) {
    std::memcpy(chunks_[row_chunks_[0]].words.get() + first * row_bytes, frames,
                count * frame_bytes_);
    return;
  }
  for (std::uint32_t column = 0; column < columns_; ++column) {
    const std::size_t offset = column * row_bytes;
    const std::size_t width = std::min(row_bytes, frame_bytes_ - offset);
    unsigned char* to = chunks_[row_chunks_[column]].words.get() + first * row_bytes;
    const unsigned char* from = frames + offset;
    for (std::size_t frame = 0; frame < count; ++frame) {
      std::memcpy(to, from, width);
      if (width < row_bytes) std::memset(to + width, 0, row_bytes - width);
      to += row_bytes;
      from += frame_bytes_;
    }
  }
}

void ChunkPipeline::send_row() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::uint32_t column = 0; column < columns_; ++column) {
      to_compress_.push_back(row_chunks_[column]);
      to_write_.push_back({row_chunks_[column], row_, column, row_frames_});
    }
  }
  work_ready_.notify_all();
  row_chunks_.clear();
  ++row_;
  row_frames_ = 0;
}

bool ChunkPipeline::take(const unsigned char* frames, std::size_t count) {
  while (count > 0) {
    if (row_chunks_.empty() && !claim_row()) return false;
    const std::uint64_t room = settings_.chunk_frames - row_frames_;
    const std::size_t stretch = room < count ? static_cast<std::size_t>(room) : count;
    fill(frames, stretch);
    row_frames_ += stretch;
    frames += stretch * frame_bytes_;
    count -= stretch;
    if (row_frames_ == settings_.chunk_frames) send_row();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}

PipelineEnd ChunkPipeline::finish() {
  if (!row_chunks_.empty() && row_frames_ > 0) {
    // Zarr stores an edge chunk whole; what lies past the last frame, which
    // no reader shows, is 0, which compresses best.
    const std::size_t used =
        static_cast<std::size_t>(row_frames_) * 2 * std::size_t{settings_.chunk_channels};
    for (const std::size_t chunk : row_chunks_)
      std::memset(chunks_[chunk].words.get() + used, 0, chunk_bytes_ - used);
    send_row();
  }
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
