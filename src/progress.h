// The progress line of a long copy, shown on standard error while it is a
// terminal, and only there: rewritten in place a few times a second, and
// erased when the copy ends, so that the terminal then shows what it would
// have shown without it.
#ifndef RAWPEEL_PROGRESS_H_
#define RAWPEEL_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "copy/frame_sink.h"

// "Rawpeel: 42%  1234.5 MiB  350.2 MiB/s  0:12 left"; the percentage and the
// time left only when `total_bytes` is known.
std::string progress_text(std::uint64_t bytes_done, double elapsed_seconds,
                          std::optional<std::uint64_t> total_bytes);

// Room for the longest progress line and the zero byte that ends it.
constexpr std::size_t kProgressTextSize = 128;

// The same into `text`, allocating nothing, as the line is rewritten during
// the copy; returns its length.
std::size_t put_progress_text(std::uint64_t bytes_done, double elapsed_seconds,
                              std::optional<std::uint64_t> total_bytes,
                              char (&text)[kProgressTextSize]);

struct Progress {
  std::FILE* terminal = nullptr;  // null: nothing is shown
  std::optional<std::uint64_t> total_bytes;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last_shown;
  std::size_t shown_length = 0;  // of the line on the terminal, 0 when none
};

// Starts the clock of a copy of `total_bytes`, when known. The line goes to
// standard error, and only when it is a terminal.
Progress start_progress(std::optional<std::uint64_t> total_bytes);

// The same, on `terminal` (null: nothing is shown), at `now`.
Progress start_progress_on(std::FILE* terminal, std::optional<std::uint64_t> total_bytes,
                           std::chrono::steady_clock::time_point now);

// Tells the copy's progress; shows or rewrites the line once the copy has run
// for a second, and then at most four times a second.
void advance_progress(Progress* progress, std::uint64_t bytes_done);

// The same, at `now`.
void advance_progress_at(Progress* progress, std::uint64_t bytes_done,
                         std::chrono::steady_clock::time_point now);

// Erases the line, if one is shown.
void end_progress(Progress* progress);

// The progress line as a sink of the copied frames, each of which stands
// for `bytes_per_frame` bytes of the input. The line is erased at the
// latest when the sink goes.
class ProgressLine final : public FrameSink {
 public:
  ProgressLine(std::optional<std::uint64_t> total_bytes, std::size_t bytes_per_frame)
      : progress_(start_progress(total_bytes)), bytes_per_frame_(bytes_per_frame) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() override { end_progress(&progress_); }

  bool take(const unsigned char* /*frames*/, std::size_t count) override {
    bytes_done_ += count * bytes_per_frame_;
    advance_progress(&progress_, bytes_done_);
    return true;
  }
  bool counts_only() const override { return true; }
  // Erases the line, so that the terminal shows what it would without it.
  void finish() { end_progress(&progress_); }

 private:
  Progress progress_;
  std::size_t bytes_per_frame_;
  std::uint64_t bytes_done_ = 0;
};

#endif  // RAWPEEL_PROGRESS_H_
