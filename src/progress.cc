#include "progress.h"

#include <cmath>

#include "platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRewriteInterval = std::chrono::milliseconds(250);
constexpr double kMebibyte = 1048576.0;

std::string duration_text(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::llround(seconds));
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned>(whole / 60 % 60),
                  static_cast<unsigned>(whole % 60));
  else
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(whole / 60),
                  static_cast<unsigned>(whole % 60));
  return text;
}

}  // namespace

std::string progress_text(std::uint64_t bytes_done, double elapsed_seconds,
                          std::optional<std::uint64_t> total_bytes) {
  const double rate =
      elapsed_seconds > 0 ? static_cast<double>(bytes_done) / elapsed_seconds : 0;
  std::string text = "Rawpeel: ";
  char part[64];
  if (total_bytes && *total_bytes > 0) {
    const std::uint64_t done = bytes_done < *total_bytes ? bytes_done : *total_bytes;
    std::snprintf(part, sizeof part, "%u%%  ",
                  static_cast<unsigned>(done * 100 / *total_bytes));
    text += part;
  }
  std::snprintf(part, sizeof part, "%.1f MiB  %.1f MiB/s",
                static_cast<double>(bytes_done) / kMebibyte, rate / kMebibyte);
  text += part;
  if (total_bytes && rate > 0 && *total_bytes >= bytes_done)
    text += "  " + duration_text(static_cast<double>(*total_bytes - bytes_done) / rate) +
            " left";
  return text;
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
  if (progress->terminal == nullptr) return;
  advance_progress_at(progress, bytes_done, Clock::now());
}

void advance_progress_at(Progress* progress, std::uint64_t bytes_done,
                         Clock::time_point now) {
  if (progress->terminal == nullptr) return;
  if (now - progress->start < kQuietStart ||
      now - progress->last_shown < kRewriteInterval)
    return;
  const std::chrono::duration<double> elapsed = now - progress->start;
  const std::string text =
      progress_text(bytes_done, elapsed.count(), progress->total_bytes);
  // Blanks cover what is left of a longer line before.
  const std::size_t padding =
      progress->shown_length > text.size() ? progress->shown_length - text.size() : 0;
  std::fprintf(progress->terminal, "\r%s%*s", text.c_str(), static_cast<int>(padding),
               "");
  std::fflush(progress->terminal);
  progress->shown_length = text.size() + padding;
  progress->last_shown = now;
}

void end_progress(Progress* progress) {
  if (progress->terminal == nullptr || progress->shown_length == 0) return;
  std::fprintf(progress->terminal, "\r%*s\r", static_cast<int>(progress->shown_length),
               "");
  std::fflush(progress->terminal);
  progress->shown_length = 0;
}
