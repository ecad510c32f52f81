/*
 * Builds a one-line progress display and rewrites it in place on a terminal. Starting records the
 * terminal, the optional total and the time; each advance may then redraw the line, and ending
 * erases it. A null terminal turns advancing and ending into no-ops, so callers need no check of
 * their own. The functions that take a time point leave the clock to the caller, while the others
 * read the steady clock.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRewriteInterval = std::chrono::milliseconds(250);
constexpr double kMebibyte = 1048576.0;

// Moves `*used` past the `written` bytes that snprintf wrote, or would have
// written, after it in a text of kProgressTextSize bytes: never past the
// zero byte that ends the text.
void advance(int written, std::size_t* used) {
  // A negative result, snprintf's failure, adds nothing; cast to size_t it would count as a huge
  // length. The cap leaves room for at least the zero byte, so the size handed to the next
  // snprintf cannot wrap.
  if (written > 0)
    *used = std::min(*used + static_cast<std::size_t>(written), kProgressTextSize - 1);
}

void append_duration(char (&text)[kProgressTextSize], std::size_t* used, double seconds) {
  // Rounded before it is split, so that the seconds never read 60: 59.6 gives "1:00", and 3725
  // gives "1:02:05".
  const auto whole = static_cast<std::uint64_t>(std::llround(seconds));
  const std::size_t room = kProgressTextSize - *used;
  if (whole >= 3600)
    advance(std::snprintf(text + *used, room, "%llu:%02u:%02u",
                          static_cast<unsigned long long>(whole / 3600),
                          static_cast<unsigned>(whole / 60 % 60),
                          static_cast<unsigned>(whole % 60)),
            used);
  else
    advance(
        std::snprintf(text + *used, room, "%u:%02u", static_cast<unsigned>(whole / 60),
                      static_cast<unsigned>(whole % 60)),
        used);
}

}  // namespace

std::size_t put_progress_text(std::uint64_t bytes_done, double elapsed_seconds,
                              std::optional<std::uint64_t> total_bytes,
                              char (&text)[kProgressTextSize]) {
  // With 25 of 100 MiB done in 5 s, the rate is 5 MiB/s and the text shows 25% and "0:15 left". A
  // rate of 0 leaves the time out, which also avoids dividing by it.
  const double rate =
      elapsed_seconds > 0 ? static_cast<double>(bytes_done) / elapsed_seconds : 0;
  std::size_t used = 0;
  advance(std::snprintf(text, kProgressTextSize, "Rawpeel: "), &used);
  if (total_bytes && *total_bytes > 0) {
    const std::uint64_t done = bytes_done < *total_bytes ? bytes_done : *total_bytes;
    advance(std::snprintf(text + used, kProgressTextSize - used, "%u%%  ",
                          static_cast<unsigned>(done * 100 / *total_bytes)),
            &used);
  }
  advance(std::snprintf(text + used, kProgressTextSize - used, "%.1f MiB  %.1f MiB/s",
                        static_cast<double>(bytes_done) / kMebibyte, rate / kMebibyte),
          &used);
  // Past the total there is no time left to show, and the unsigned difference below would wrap.
  if (total_bytes && rate > 0 && *total_bytes >= bytes_done) {
    advance(std::snprintf(text + used, kProgressTextSize - used, "  "), &used);
    append_duration(text, &used, static_cast<double>(*total_bytes - bytes_done) / rate);
    advance(std::snprintf(text + used, kProgressTextSize - used, " left"), &used);
  }
  return used;
}

std::string progress_text(std::uint64_t bytes_done, double elapsed_seconds,
                          std::optional<std::uint64_t> total_bytes) {
  char text[kProgressTextSize];
  const std::size_t length =
      put_progress_text(bytes_done, elapsed_seconds, total_bytes, text);
  return std::string(text, length);
}

Progress start_progress(std::optional<std::uint64_t> total_bytes) {
  return start_progress_on(is_terminal(stderr) ? stderr : nullptr, total_bytes,
                           Clock::now());
}

Progress start_progress_on(std::FILE* terminal, std::optional<std::uint64_t> total_bytes,
                           Clock::time_point now) {
  Progress progress;
  progress.terminal = terminal;
  progress.total_bytes = total_bytes;
  progress.start = now;
  progress.last_shown = now;
  return progress;
}

void advance_progress(Progress* progress, std::uint64_t bytes_done) {
  // Checked here as well so that the clock is not read when nothing is shown.
  if (progress->terminal == nullptr) return;
  advance_progress_at(progress, bytes_done, Clock::now());
}

void advance_progress_at(Progress* progress, std::uint64_t bytes_done,
                         Clock::time_point now) {
  if (progress->terminal == nullptr) return;
  // A run that ends within the first second shows nothing.
  if (now - progress->start < kQuietStart ||
      now - progress->last_shown < kRewriteInterval)
    return;
  const std::chrono::duration<double> elapsed = now - progress->start;
  char text[kProgressTextSize];
  const std::size_t length =
      put_progress_text(bytes_done, elapsed.count(), progress->total_bytes, text);
  // Blanks cover what is left of a longer line before.
  const std::size_t padding =
      progress->shown_length > length ? progress->shown_length - length : 0;
  std::fprintf(progress->terminal, "\r%s%*s", text, static_cast<int>(padding), "");
  // The line ends without a newline, so it may stay in a buffer unless flushed.
  std::fflush(progress->terminal);
  // Counts the blanks too: after 50 characters, a text of 47 gets 3 blanks and the length stays
  // 50, the width that end_progress must clear.
  progress->shown_length = length + padding;
  progress->last_shown = now;
}

void end_progress(Progress* progress) {
  // Zero means that nothing is on the line, so a quick run or a second call writes nothing.
  if (progress->terminal == nullptr || progress->shown_length == 0) return;
  std::fprintf(progress->terminal, "\r%*s\r", static_cast<int>(progress->shown_length),
               "");
  std::fflush(progress->terminal);
  progress->shown_length = 0;
}
