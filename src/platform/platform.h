// The few things that differ between POSIX systems and Windows, each behind
// one plain function. File names are UTF-8 text on every platform.
#ifndef RAWPEEL_PLATFORM_PLATFORM_H_
#define RAWPEEL_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Opens an existing file for binary reading; null when it cannot be opened,
// or when a signal asks the run to stop while it waits for the writer of a
// FIFO. Read it with read_some.
std::FILE* open_for_reading(const char* name);

// Reads up to `count` bytes of `stream` into `bytes`: those it holds now,
// waiting for some on a pipe or a terminal. 0 at the end of the input, on a
// read error (then `*failed` is set), or once a signal has asked the run to
// stop, which also ends a wait.
std::size_t read_some(std::FILE* stream, unsigned char* bytes, std::size_t count,
                      bool* failed);

// Moves the reading of `stream`, read with read_some, to `offset` bytes from
// the start of its file; false when that fails.
bool seek_input(std::FILE* stream, std::uint64_t offset);

// Writes `count` bytes to `stream`, waiting for room on a pipe or a terminal;
// how many were written, fewer when a write failed or a signal asked the run
// to stop while it waited for room.
std::size_t write_all(std::FILE* stream, const unsigned char* bytes, std::size_t count);

// What the choice of a copy needs to know of an open file.
struct FileFacts {
  bool regular = false;
  // The kind of file system it is on, as the system numbers it (f_type of
  // statfs on Linux), and which one of them; 0 where unknown.
  std::uint64_t file_system_kind = 0;
  std::uint64_t file_system = 0;
};
FileFacts file_facts(std::FILE* stream);

// How bytes go from an input file to an output file: read into the tool's
// memory and written from it, or copied inside the system, within one file
// system, without a pass through the tool's memory (copy_file_range).
enum class CopyWay { kReadWrite, kCopyFileRange };

// One step of a copy inside the system.
struct SystemCopyStep {
  enum Outcome {
    kCopied,       // `bytes` were copied; 0 only at the end of the input
    kUnsupported,  // the system cannot copy between these two files so
    kInterrupted,  // a signal came first; nothing was copied
    kReadFailed,
    kWriteFailed
  };
  Outcome outcome = kCopied;
  std::size_t bytes = 0;
};

// Copies up to `count` bytes of the regular file that `input` reads, from
// `offset` bytes from its start, to where `output` stands, which moves on
// by what was copied; `way` is not kReadWrite.
SystemCopyStep copy_in_system(CopyWay way, std::FILE* input, std::uint64_t offset,
                              std::FILE* output, std::size_t count);

// Writes `count` bytes at `offset` from the start of the regular file that
// `stream` writes, leaving where the stream stands; false when that fails.
bool write_at(std::FILE* stream, std::uint64_t offset, const unsigned char* bytes,
              std::size_t count);

// Creates a file, or truncates an existing one, for binary writing; null when
// that fails.
std::FILE* open_for_writing(const char* name);

// Opens a file for binary writing without truncating it, creating it when
// it is missing; `*created_name` is then the name of the file created:
// `name`, or where the link `name` leads (past a chain of links), and it is
// empty when nothing was created. Null when that fails (a missing folder, no
// right to write, a directory, a chain of links that loops), or when a
// signal asks the run to stop while it waits for the reader of a FIFO.
// Write it with write_all.
std::FILE* open_for_writing_in_place(const char* name, std::string* created_name);

// Cuts the open file to `size` bytes; it needs no new space on the disk.
bool truncate_file(std::FILE* open_file, std::uint64_t size);

// Removes the file `name`.
bool remove_file(const char* name);

// Writes what the system holds of the file `name` through to storage and,
// where the system allows (Linux), drops its pages from the cache, so that
// the next read of it comes from the disk. Does nothing to a file that
// cannot be opened.
void settle_on_disk(const char* name);

// Moves the stream to `offset` bytes from the start of its file.
bool seek_to(std::FILE* open_file, std::uint64_t offset);

// True when `name` designates the very file that `open_file` reads, whatever
// path, spelling or link leads to it. False when `name` does not exist.
bool is_same_file(std::FILE* open_file, const char* name);

// True when the two streams are the same file.
bool same_file(std::FILE* first, std::FILE* second);

// What tells one file from every other on the machine while it exists: its
// device and its number there.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && number == other.number;
  }
};

// The identity of the file that `open_file` reads; nothing when the system
// does not tell it.
std::optional<FileIdentity> identity_of(std::FILE* open_file);

// What a write to a file changes: its size, and the times at which its
// bytes and its status last changed, in the system's own ticks (of a
// nanosecond on Linux, 100 ns on Windows). Two alike tell that the file was
// most likely not written between them.
struct FileVersion {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const FileVersion& other) const {
    return size == other.size && modified == other.modified && changed == other.changed;
  }
};

// The version of the regular file that `open_file` reads; nothing for
// another kind of file, or when the system does not tell it.
std::optional<FileVersion> version_of(std::FILE* open_file);

// A file written beside the file `name` and renamed over it once it is
// whole, so that an existing file of that name is replaced whole or not at
// all. A name that leads to something other than a regular file (a device
// such as /dev/null, a pipe) is written in place instead.
struct Replacement {
  std::FILE* stream = nullptr;  // null when it cannot be created
  std::string temporary_name;   // empty when written in place
  std::string final_name;       // what it replaces: the target of a link
};

// Creates the replacement of `name`; its stream is null when it cannot be
// created (a missing folder, no right to write there, a directory), or when
// it could not take the place of its final name: a name too long for its
// folder, or a file there that this user may not remove, as another user's
// file in a folder with the sticky bit.
Replacement create_replacement(const char* name);

// Puts the closed replacement in the place of its final name.
bool commit_replacement(const Replacement& replacement);

// Removes the temporary file of a replacement that was not committed.
void discard_replacement(const Replacement& replacement);

// Catches the signals that ask a run to stop (SIGINT, SIGTERM and SIGHUP;
// Ctrl+C, Ctrl+Break and the like on Windows), so that the run can stop
// where it stands, after the block in hand, and leave its output true; a
// second one ends the process at once. Also ignores SIGXFSZ and SIGPIPE
// where they exist, so that a file-size limit or an output pipe that was
// closed fails a write instead of killing the process. Wherever the run
// waits (for the writer or the reader of a FIFO, for the bytes of a pipe, for
// room in one), a signal ends the wait, even one that came just before it;
// a write that waits otherwise (the console's, to a full pipe) goes on to
// its end, so that no byte of the report is lost.
// Threads other than the one that reads the input must block these signals,
// so that it is the one that receives them.
void catch_interruptions();

// The signal that asked the run to stop, or 0.
int interruption_signal();

// Ends the process by SIGPIPE, as other tools end, when a write to
// `console` failed because it is a pipe whose reader has gone; returns
// otherwise. catch_interruptions ignores SIGPIPE, so that a failed write
// to an output pipe is a failure the run reports.
void end_if_console_pipe_closed(std::FILE* console);

// "SIGINT", "SIGTERM", ...
const char* signal_name(int signal_number);

// The size of the file that `open_file` reads, when it is a regular file;
// nothing for a pipe, a terminal or a device.
std::optional<std::uint64_t> regular_file_size(std::FILE* open_file);

// True when `stream` is a terminal (a console on Windows) that a person
// watches; false for files, pipes and devices such as /dev/null or NUL.
bool is_terminal(std::FILE* stream);

// True when `stream` is a pipe (a FIFO, or a socket where a program's
// output is one), which another program reads as it is written.
bool is_pipe(std::FILE* stream);

// Converts seconds since 1970-01-01 00:00:00 UTC to local calendar time, by
// the machine's time-zone settings or TZ when it is set. False when the
// platform cannot convert it.
bool to_local_time(std::int64_t seconds_since_epoch, std::tm* local);

// What a name leads to, without following a link.
enum class PathKind { kNothing, kFile, kFolder, kLink, kOther };
PathKind path_kind(const char* name);

// The names in the folder `name`, but "." and ".."; nothing when it cannot
// be read.
std::optional<std::vector<std::string>> folder_names(const char* name);

// True when the two names lead to the same file or folder, whatever path
// or link leads to each. False when either does not exist.
bool same_file_names(const char* first, const char* second);

// True when this user may create and remove names in the folder `name`.
bool is_writable_folder(const char* name);

// True when `first` and `second` are on one file system, so that a name can
// be moved from one to the other: false for a mount point and the folder
// that holds it, or when either is missing.
bool on_same_file_system(const char* first, const char* second);

// True when this user may move `name` out of the folder `folder` that holds
// it, or remove it there: `folder` may be written, and, in a folder with the
// sticky bit (/tmp), `name` or `folder` is this user's, or the user is root.
bool may_move_out_of(const char* name, const char* folder);

// Creates a new, empty, hidden folder beside `name` (".NAME.XXXXXX" in the
// folder that holds `name`), with the rights of the folder `name` when it
// is one and those a new folder gets otherwise; returns its name, or
// nothing when it cannot be created.
std::optional<std::string> create_folder_beside(const char* name);

// Creates the folder `name`.
bool create_folder(const char* name);

// Removes the empty folder `name`.
bool remove_empty_folder(const char* name);

// Gives the file or folder `from` the name `to`, which must not exist.
bool move_path(const char* from, const char* to);

// Swaps the names of two folders at once, so that no reader ever finds
// neither; false where the system cannot, which changes nothing.
bool exchange_paths(const char* first, const char* second);

// The characters that end a folder's name in a path.
const char* path_separators();

// The cores that this process may run on, at least 1.
unsigned usable_cores();

// Calls `start` with the signals that ask a run to stop blocked in the
// calling thread, and restores them after it: threads that `start`
// creates inherit the mask, so the signals always reach the thread that
// reads, which waits for them. Also holds back a second signal, which
// ends the process, while `start` removes what must not be left behind.
void with_interruptions_blocked(const std::function<void()>& start);

// Keeps the memory that is freed in the process for its next allocations,
// rather than giving it back to the system at once: a library that
// allocates and frees large buffers on each call (Blosc) then costs no new
// pages each time. Every thread allocates from one heap, so that what one
// frees is there for the others. Nothing where the system's allocator needs
// no telling.
void keep_freed_memory();

// Once keep_freed_memory() has been called: allocates `bytes` and frees
// them, for the allocations to come of a library that cannot tell that
// memory ran out (Blosc crashes), so that memory runs out now, if at all.
// False when it did.
bool set_memory_aside(std::size_t bytes);

// Asks the system to back the `bytes` at `memory` with large pages where it
// can, before they are first written: a buffer of hundreds of megabytes
// written across, channel by channel, then costs few page faults and few
// misses of the address cache. Nothing where the system has no such advice.
void prefer_large_pages(void* memory, std::size_t bytes);

#ifdef _WIN32
// Windows' UTF-16 text (a file name, an argument) as UTF-8; empty when it
// cannot be converted.
std::string narrow(const wchar_t* wide);
#endif

#endif  // RAWPEEL_PLATFORM_PLATFORM_H_
