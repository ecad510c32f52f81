// The chunks of a store on their way to the disk: the reading thread fills
// a row of chunks (chunk_frames frames, cut over channels into columns), a
// pool of threads compresses each chunk with Blosc, and one writing thread
// hands the compressed chunks to the store in order, row by row, column by
// column. Every buffer is allocated when the pipeline is made: a few chunks
// per thread, whatever the recording's length.
#ifndef RAWPEEL_FORMAT_ZARR_CHUNK_PIPELINE_H_
#define RAWPEEL_FORMAT_ZARR_CHUNK_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "format/zarr/zarr_layout.h"

// Writes the compressed chunk at `row` and `column`; false when that
// failed, which ends the writing. Called from the writing thread only.
using ChunkWriter = std::function<bool(std::uint64_t row, std::uint32_t column,
                                       const unsigned char* bytes, std::size_t size)>;

// How the pipeline ended: the frames in the rows written whole, and, after
// a failed write, the row it failed in, of which some columns may have been
// written.
struct PipelineEnd {
  std::uint64_t frames_stored = 0;
  bool failed = false;
  std::uint64_t failed_row = 0;
};

class ChunkPipeline {
 public:
  // Allocates the chunks for frames of `channels` words and starts
  // `threads` compressing threads and the writing thread, with the signals
  // that ask a run to stop blocked in them. Throws std::bad_alloc, or
  // std::system_error when a thread cannot be started.
  ChunkPipeline(const ZarrSettings& settings, std::uint32_t channels, unsigned threads,
                ChunkWriter writer);
  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;
  // Stops the threads; chunks not yet written are dropped.
  ~ChunkPipeline();

  // Takes `count` whole frames; false once a write has failed.
  bool take(const unsigned char* frames, std::size_t count);
  // Sends the last row, its frames after the last one taken set to 0,
  // waits until every chunk is written or a write failed, and stops the
  // threads.
  PipelineEnd finish();

  // The chunks in memory: those of the row being filled, and those in the
  // hands of the compressing and writing threads.
  std::size_t chunk_count() const { return chunks_.size(); }

 private:
  struct Chunk {
    std::unique_ptr<unsigned char[]> words;   // chunk_bytes, before compression
    std::unique_ptr<unsigned char[]> packed;  // the compressed chunk
    std::size_t packed_size = 0;
    bool compressed = false;
  };
  // A chunk sent to be compressed and written, in the order of writing.
  struct Sent {
    std::size_t chunk;
    std::uint64_t row;
    std::uint32_t column;
    std::uint64_t row_frames;  // the frames of the row that are samples
  };

  void start_threads(unsigned threads);
  void stop_threads();
  void compress_chunks();
  void write_chunks();
  bool claim_row();
  void fill(const unsigned char* frames, std::size_t count);
  void send_row();

  const ZarrSettings settings_;
  const std::uint32_t columns_;
  const std::size_t chunk_bytes_;
  const std::size_t frame_bytes_;
  ChunkWriter writer_;
  std::vector<Chunk> chunks_;

  std::mutex mutex_;
  std::condition_variable work_ready_;    // a chunk to compress, or the end
  std::condition_variable chunk_ready_;   // a chunk compressed, or the end
  std::condition_variable chunks_freed_;  // a row written, or a failure
  std::deque<std::size_t> to_compress_;
  std::deque<Sent> to_write_;
  std::vector<std::size_t> free_chunks_;
  bool closing_ = false;   // no more rows will be sent
  bool stopping_ = false;  // drop what is left
  bool failed_ = false;
  std::uint64_t failed_row_ = 0;
  std::uint64_t frames_stored_ = 0;

  // The reading thread's own: the row being filled.
  std::vector<std::size_t> row_chunks_;
  std::uint64_t row_ = 0;
  std::uint64_t row_frames_ = 0;

  std::vector<std::thread> compressors_;
  std::thread writing_thread_;
};

#endif  // RAWPEEL_FORMAT_ZARR_CHUNK_PIPELINE_H_
