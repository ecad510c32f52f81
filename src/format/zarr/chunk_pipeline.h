// The chunks of a store on their way to the disk: the reading thread copies
// the frames of a row of chunks (chunk_frames frames) into a row buffer, a
// pool of threads takes each chunk of the row from it (the channels of its
// column), compresses it with Blosc, and one writing thread hands the
// compressed chunks to the store in order, row by row, column by column.
// Channel by channel (F order), the reading thread moves the frames into
// each channel's run of the row as they come, in blocks of 8 by 8 words, so
// that a chunk is a slice of runs, whatever its shape.
//
// Its memory is bounded whatever the chunk's shape and the recording's
// length, and all of it is allocated when the pipeline is made: a few rows
// of frames (each the frames of a row of chunks, no more than the recording
// holds where its length is known) and a few chunks per thread. Each chunk
// is compressed as blosc_chunk.h says, an edge chunk from its head alone.
#ifndef RAWPEEL_FORMAT_ZARR_CHUNK_PIPELINE_H_
#define RAWPEEL_FORMAT_ZARR_CHUNK_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "format/zarr/blosc_chunk.h"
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

// The largest row of frames that a pipeline holds: chunk_frames frames (or
// fewer, where the recording holds fewer) of every channel. A chunk shape
// whose row is larger is refused, since a row's chunks are only whole once
// its last frame is read.
constexpr std::uint64_t kLargestRowBytes = std::uint64_t{256} << 20;

// The memory of a pipeline for frames of `channels` words by `settings`,
// `threads` compressing threads, and at most `most_frames` frames (none:
// unknown, from a pipe).
struct PipelineMemory {
  std::uint64_t row_frames = 0;  // the frames a row buffer holds
  std::uint64_t row_bytes = 0;   // the bytes of those frames
  // The bytes of a row buffer: those frames, or, channel by channel in one
  // column, the chunk whose runs they begin.
  std::uint64_t row_buffer_bytes = 0;
  // Channel by channel, the words from the start of a channel's run in a
  // row buffer to the next one's.
  std::uint64_t run_stride = 0;
  std::size_t rows = 0;    // row buffers
  std::size_t chunks = 0;  // chunks being compressed or written
  std::uint64_t total_bytes = 0;
};
PipelineMemory pipeline_memory(const ZarrSettings& settings, std::uint32_t channels,
                               unsigned threads,
                               std::optional<std::uint64_t> most_frames);

// The line that refuses a chunk shape whose row of frames passes
// kLargestRowBytes, or nothing.
std::optional<std::string> row_refusal(const ZarrSettings& settings,
                                       std::uint32_t channels,
                                       std::optional<std::uint64_t> most_frames);

class ChunkPipeline {
 public:
  // Allocates the buffers for frames of `channels` words, at most
  // `most_frames` of them (none: no limit), and starts `threads`
  // compressing threads and the writing thread, with the signals that ask a
  // run to stop blocked in them. Throws std::bad_alloc, or
  // std::system_error when a thread cannot be started. From then on it
  // allocates nothing.
  ChunkPipeline(const ZarrSettings& settings, std::uint32_t channels, unsigned threads,
                ChunkWriter writer,
                std::optional<std::uint64_t> most_frames = std::nullopt);
  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;
  // Stops the threads; chunks not yet written are dropped.
  ~ChunkPipeline();

  // Takes `count` whole frames; false once a write has failed, or when
  // more frames come than `most_frames`.
  bool take(const unsigned char* frames, std::size_t count);
  // Sends the last row, waits until every chunk is written or a write
  // failed, and stops the threads.
  PipelineEnd finish();

  // The chunks' worth of words in memory: the rows of frames, and the chunks
  // gathered from them for compression.
  std::size_t chunk_count() const { return chunk_count_; }
  // The rows of chunks sent to be written so far.
  std::uint64_t rows_sent() const { return row_; }

 private:
  struct Row {
    std::unique_ptr<unsigned char[]> frames;
    std::uint64_t frame_count = 0;
    std::uint32_t pending_columns = 0;  // not yet taken from the buffer
  };
  struct Chunk {
    std::unique_ptr<unsigned char[]> words;   // gathered from a row, if cut
    std::unique_ptr<unsigned char[]> packed;  // the compressed chunk
    std::size_t packed_size = 0;
    bool compressed = false;
    std::uint64_t row_frames = 0;
  };

  void start_threads(unsigned threads);
  void stop_threads();
  void compress_chunks();
  void write_chunks();
  bool claim_row();
  void send_row();
  void release_row(std::size_t row);
  std::size_t used_bytes(std::uint64_t frame_count, std::size_t channels) const;
  std::size_t column_channels(std::uint32_t column) const;
  void gather(const Row& row, std::uint32_t column, unsigned char* words) const;
  void gather_runs(const Row& row, std::uint32_t column, unsigned char* words) const;
  void pad_runs(Row& row) const;

  const ZarrSettings settings_;
  const std::uint32_t columns_;
  const std::size_t channels_;
  const std::size_t frame_bytes_;
  const bool frame_major_;  // C order; otherwise F, channel by channel
  const PipelineMemory memory_;
  // Channel by channel, the words from one channel's run to the next's in
  // a row buffer.
  const std::size_t run_stride_;
  std::size_t chunk_count_ = 0;
  ChunkWriter writer_;
  ZeroChunk zero_;
  std::vector<Row> rows_;
  std::vector<Chunk> chunks_;

  // The chunks are numbered in the order of writing, row by row; chunk n
  // uses chunks_[n % chunks_.size()], and row r uses rows_[r % rows_.size()].
  std::mutex mutex_;
  std::condition_variable work_ready_;   // a chunk to compress, or the end
  std::condition_variable chunk_ready_;  // a chunk compressed, or the end
  std::condition_variable room_freed_;   // a row taken or a chunk written, or a failure
  std::uint64_t sent_ = 0;               // chunks sent to be compressed
  std::uint64_t taken_ = 0;              // chunks taken by a compressing thread
  std::uint64_t written_ = 0;            // chunks written
  bool closing_ = false;                 // no more rows will be sent
  bool stopping_ = false;                // drop what is left
  bool failed_ = false;
  std::uint64_t failed_row_ = 0;
  std::uint64_t frames_stored_ = 0;

  // The reading thread's own: the row being filled.
  bool filling_ = false;
  std::uint64_t row_ = 0;
  std::uint64_t row_frames_ = 0;

  std::vector<std::thread> compressors_;
  std::thread writing_thread_;
};

#endif  // RAWPEEL_FORMAT_ZARR_CHUNK_PIPELINE_H_
