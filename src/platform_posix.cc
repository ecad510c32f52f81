#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "platform.h"

std::FILE* open_for_reading(const char* name) { return std::fopen(name, "rb"); }

std::FILE* open_for_writing(const char* name) { return std::fopen(name, "wb"); }

bool is_same_file(std::FILE* open_file, const char* name) {
  struct stat open_status {};
  struct stat named_status {};
  if (fstat(fileno(open_file), &open_status) != 0) return false;
  if (stat(name, &named_status) != 0) return false;
  return open_status.st_dev == named_status.st_dev &&
         open_status.st_ino == named_status.st_ino;
}

std::optional<std::uint64_t> regular_file_size(std::FILE* open_file) {
  struct stat status {};
  if (fstat(fileno(open_file), &status) != 0 || !S_ISREG(status.st_mode))
    return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool to_local_time(std::int64_t seconds_since_epoch, std::tm* local) {
  // localtime_r need not apply a TZ changed since the last tzset.
  tzset();
  const auto seconds = static_cast<std::time_t>(seconds_since_epoch);
  return localtime_r(&seconds, local) != nullptr;
}
