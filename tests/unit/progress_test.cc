/*
 * Checks the progress line at two levels: first the text made from bytes, seconds and an optional
 * total, then when that text reaches a stream. The timing test passes its own clock readings and a
 * temporary file as the terminal, so it neither sleeps nor needs a real terminal.
 */
#include "progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = 1048576;

struct ProgressCase {
  std::uint64_t bytes_done;
  double elapsed_seconds;
  // Without a total the line has neither a share nor a time left.
  std::optional<std::uint64_t> total_bytes;
  const char* text;
};

TEST(ProgressText, ShowsShareAmountRateAndTimeLeft) {
  // In the first case 512 MiB in 2 s gives 256 MiB/s, so the other 512 MiB take 2 s.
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
  EXPECT_EQ(start_progress(100).terminal, nullptr);
}

TEST(Progress, StaysQuietForASecondThenRewritesAtMostFourTimesASecond) {
  using std::chrono::milliseconds;
  std::FILE* terminal = std::tmpfile();
  ASSERT_NE(terminal, nullptr);
  const auto start = std::chrono::steady_clock::now();
  Progress progress = start_progress_on(terminal, 100 * kMiB, start);
  std::vector<std::string> shown;
  // `bytes` is the running total, not an increment; what is recorded is how far the call moved the
  // stream's position.
  const auto advance = [&](std::uint64_t bytes, int after_ms) {
    const long before = std::ftell(terminal);
    advance_progress_at(&progress, bytes, start + milliseconds(after_ms));
    shown.push_back(std::to_string(std::ftell(terminal) - before));
  };
  advance(10 * kMiB, 500);  // within the first second: nothing
  advance(20 * kMiB, 999);
  advance(30 * kMiB, 1000);  // shown
  advance(40 * kMiB, 1200);  // too soon after
  advance(50 * kMiB, 1250);  // rewritten
  // 46 is the carriage return and 45 characters of text.
  EXPECT_EQ(shown, std::vector<std::string>({"0", "0", "46", "0", "46"}));
  end_progress(&progress);
  // C requires repositioning between writing to a stream and reading from it.
  std::rewind(terminal);
  char text[256] = {};
  const std::size_t length = std::fread(text, 1, sizeof text - 1, terminal);
  // At 1.25 s, 50 MiB make 40 MiB/s, and the remaining 50 MiB take 1.25 s, shown as 0:01. The
  // ending blanks all 45 characters.
  EXPECT_EQ(std::string(text, length),
            "\rRawpeel: 30%  30.0 MiB  30.0 MiB/s  0:02 left"
            "\rRawpeel: 50%  50.0 MiB  40.0 MiB/s  0:01 left"
            "\r" +
                std::string(45, ' ') + "\r");
  EXPECT_EQ(progress.shown_length, 0u);
  std::fclose(terminal);
}

}  // namespace
