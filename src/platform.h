// The few things that differ between POSIX systems and Windows, each behind
// one plain function. File names are UTF-8 text on every platform.
#ifndef RAWPEEL_PLATFORM_H_
#define RAWPEEL_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

// Opens an existing file for binary reading; null when it cannot be opened.
std::FILE* open_for_reading(const char* name);

// Creates a file, or truncates an existing one, for binary writing; null when
// that fails.
std::FILE* open_for_writing(const char* name);

// True when `name` designates the very file that `open_file` reads, whatever
// path, spelling or link leads to it. False when `name` does not exist.
bool is_same_file(std::FILE* open_file, const char* name);

// The size of the file that `open_file` reads, when it is a regular file;
// nothing for a pipe, a terminal or a device.
std::optional<std::uint64_t> regular_file_size(std::FILE* open_file);

// True when `stream` is a terminal (a console on Windows) that a person
// watches; false for files, pipes and devices such as /dev/null or NUL.
bool is_terminal(std::FILE* stream);

// Converts seconds since 1970-01-01 00:00:00 UTC to local calendar time, by
// the machine's time-zone settings or TZ when it is set. False when the
// platform cannot convert it.
bool to_local_time(std::int64_t seconds_since_epoch, std::tm* local);

#endif  // RAWPEEL_PLATFORM_H_
