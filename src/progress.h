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

// "Rawpeel: 42%  1234.5 MiB  350.2 MiB/s  0:12 left"; the percentage and the
// time left only when `total_bytes` is known.
std::string progress_text(std::uint64_t bytes_done, double elapsed_seconds,
                          std::optional<std::uint64_t> total_bytes);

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

// Tells the copy's progress; shows or rewrites the line once the copy has run
// for a second, and then at most four times a second.
void advance_progress(Progress* progress, std::uint64_t bytes_done);

// Erases the line, if one is shown.
void end_progress(Progress* progress);

#endif  // RAWPEEL_PROGRESS_H_
