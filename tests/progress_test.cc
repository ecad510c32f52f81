/*
 * Checks the progress line as a pure function of bytes, seconds and an optional total, and then
 * that the live display stays silent without a terminal.
 */
#include "progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kMiB = 1048576;

struct ProgressCase {
  std::uint64_t bytes_done;
  double elapsed_seconds;
  // Empty where the input's size is unknown; share and time left are then omitted.
  std::optional<std::uint64_t> total_bytes;
  const char* text;
};

TEST(ProgressText, ShowsShareAmountRateAndTimeLeft) {
  // Time left is the remaining bytes over the average rate: 3999 MiB at 1 MiB/s is 3999 s, or
  // 1:06:39. With nothing copied there is no rate to divide by, so it is omitted.
  const ProgressCase cases[] = {
      {512 * kMiB, 2.0, 1024 * kMiB, "Rawpeel: 50%  512.0 MiB  256.0 MiB/s  0:02 left"},
      {100 * kMiB, 4.0, std::nullopt, "Rawpeel: 100.0 MiB  25.0 MiB/s"},
      {1 * kMiB, 1.0, 4000 * kMiB, "Rawpeel: 0%  1.0 MiB  1.0 MiB/s  1:06:39 left"},
      {10 * kMiB, 1.0, 10 * kMiB, "Rawpeel: 100%  10.0 MiB  10.0 MiB/s  0:00 left"},
      // A file that grew while it was copied passes its size.
      {12 * kMiB, 1.0, 10 * kMiB, "Rawpeel: 100%  12.0 MiB  12.0 MiB/s"},
      {0, 0.0, 10 * kMiB, "Rawpeel: 0%  0.0 MiB  0.0 MiB/s"},
  };
  for (const ProgressCase& c : cases)
    EXPECT_EQ(progress_text(c.bytes_done, c.elapsed_seconds, c.total_bytes), c.text);
}

TEST(Progress, ShowsNothingWhereStandardErrorIsNoTerminal) {
  // Under ctest standard error is a pipe or a file.
  if (isatty(2)) GTEST_SKIP() << "standard error is a terminal here";
  Progress progress = start_progress(100);
  // A null terminal must turn the later calls into no-ops.
  EXPECT_EQ(progress.terminal, nullptr);
  advance_progress(&progress, 50);
  end_progress(&progress);
  EXPECT_EQ(progress.shown_length, 0u);
}

}  // namespace
