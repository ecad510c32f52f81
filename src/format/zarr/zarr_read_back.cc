/*
 * Compares a store's frame and channel counts with what the conversion should have written, then
 * hands out its frames in order. One buffer of decoded frames serves the reads: read() copies from
 * it and has decode_next() refill it once it is used up, so the size of a request need not match
 * the chunks.
 */
#include "format/zarr/zarr_read_back.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/zarr/store_reader.h"

namespace {

class StoreFrames final : public ReadBack {
 public:
  explicit StoreFrames(std::unique_ptr<StoreReader> store) : store_(std::move(store)) {
    const StoredArray& samples = store_->samples();
    // Each sample takes two bytes, so 4 channels make a frame of 8.
    frame_bytes_ = std::size_t{2} * samples.channels;
    for (std::uint32_t column = 0; column < stored_chunk_columns(samples); ++column)
      columns_.push_back(column);
    rows_frames_ = frames_decoded_at_once(samples);
    rows_.resize(rows_frames_ * frame_bytes_);
  }

  std::size_t read(unsigned char* frames, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      // The store's end and an unreadable chunk both end the read with a short count.
      if (held_ == used_ && !decode_next()) return done;
      // With 100 frames held, 70 used and 50 wanted, this pass takes 30 and the next refills for
      // the other 20.
      const std::size_t taken = std::min(count - done, held_ - used_);
      std::memcpy(frames + done * frame_bytes_, rows_.data() + used_ * frame_bytes_,
                  taken * frame_bytes_);
      used_ += taken;
      done += taken;
    }
    return done;
  }

 private:
  // Decodes the next row of chunks, or as much of it as the room holds;
  // false at the store's end, or when a chunk cannot be read.
  bool decode_next() {
    const std::uint64_t frames = store_->samples().frames;
    if (next_ >= frames) return false;
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(rows_frames_, frames - next_));
    // A true result means failure; the counters below then stay put, so no frame of the failed row
    // is handed out.
    if (store_->read_rows(next_, count, columns_, rows_.data())) return false;
    next_ += count;
    held_ = count;
    used_ = 0;
    return true;
  }

  std::unique_ptr<StoreReader> store_;
  std::size_t frame_bytes_ = 0;
  std::vector<std::uint32_t> columns_;
  std::vector<unsigned char> rows_;
  std::size_t rows_frames_ = 0;
  std::uint64_t next_ = 0;  // the next frame to decode
  std::size_t held_ = 0;    // frames decoded into rows_
  std::size_t used_ = 0;    // of those, frames handed out
};

}  // namespace

OpenedReadBack read_back_zarr_store(const char* name, const ConversionPlan& plan,
                                    std::uint64_t frames) {
  OpenedReadBack opened;
  OpenedStore store = open_store(name);
  if (store.store == nullptr) {
    opened.error = std::move(store.error);
    return opened;
  }
  const StoredArray& samples = store.store->samples();
  if (samples.frames != frames || samples.channels != plan.output_channels) {
    opened.error = name + std::string(" does not hold what its format says");
    return opened;
  }
  opened.read_back = std::make_unique<StoreFrames>(std::move(store.store));
  return opened;
}
