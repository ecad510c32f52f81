// The platform functions of platform.h on Linux. Beside POSIX, they use
// Linux's own calls: copy_file_range, fstatfs (and its f_type), ppoll,
// renameat2 and sched_getaffinity. The build takes this file for Linux only
// (CMakeLists.txt); another system would need its own file, or fallbacks here.
#include <dirent.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#include "platform/platform.h"

namespace {

volatile std::sig_atomic_t caught_signal = 0;

extern "C" void note_interruption(int signal_number) { caught_signal = signal_number; }

// The signals that ask a run to stop.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : kStopSignals) sigaddset(&signals, signal_number);
  return signals;
}

// What tells one file from every other on the machine while it exists.
FileIdentity identity_in(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

// The identity of the open file `descriptor`, or of the file that `name`
// leads to, past any link; nothing when the system does not tell it.
std::optional<FileIdentity> identity_of_descriptor(int descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return std::nullopt;
  return identity_in(status);
}

std::optional<FileIdentity> identity_of_name(const char* name) {
  struct stat status {};
  if (stat(name, &status) != 0) return std::nullopt;
  return identity_in(status);
}

// Both identities known, and the same.
bool same_identity(const std::optional<FileIdentity>& first,
                   const std::optional<FileIdentity>& second) {
  return first && second && *first == *second;
}

// A name cut at its last separator: the folder, with that separator
// (empty for a name without one), and the name in it.
struct FolderAndBase {
  std::string folder;
  std::string base;
};

FolderAndBase split_name(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {"", name};
  return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

// Waits until one of `descriptors` is ready or `timeout` has passed (null: no
// limit); false when a signal has asked the run to stop, before the wait or
// during it. The signals are blocked from the look at the flag to the wait,
// and ppoll unblocks them together with its wait, in one step: a signal
// that comes in between is delivered there and ends the wait at once,
// where a look at the flag followed by a blocking call would miss it and
// wait for ever. Another signal's handler ends the wait too; the caller
// then tries again.
bool wait_unless_interrupted(pollfd* descriptors, nfds_t count, const timespec* timeout) {
  const sigset_t blocked = stop_signals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  if (caught_signal == 0) ppoll(descriptors, count, timeout, &previous);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return caught_signal == 0;
}

bool wait_until_ready(int descriptor, short events) {
  pollfd polled{descriptor, events, 0};
  return wait_unless_interrupted(&polled, 1, nullptr);
}

// True for a pipe, a terminal or a socket whose reads and writes wait in
// the system call: one that the run did not open itself. A signal, whose
// handler restarts such a call, would not end that wait, so it waits in
// ppoll first. A regular file never makes a write wait for a reader.
bool waits_in_call(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  struct stat status {};
  return flags >= 0 && (flags & O_NONBLOCK) == 0 && fstat(descriptor, &status) == 0 &&
         (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) ||
          S_ISSOCK(status.st_mode));
}

bool is_fifo(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode);
}

// Opens `name`, which exists, for writing. Where it is a FIFO, the open
// waits for its reader, as the shell's > does, but without blocking: open
// then fails at once while no reader has it open, and is tried again after
// a short wait that a signal ends. The descriptor stays non-blocking, and
// write_all waits for room.
int open_existing_for_writing(const char* name) {
  constexpr long kFirstPauseNanoseconds = 1000000;
  constexpr long kLongestPauseNanoseconds = 50000000;
  long pause_nanoseconds = kFirstPauseNanoseconds;
  for (;;) {
    const int descriptor = open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0 || errno != ENXIO) return descriptor;
    struct stat status {};
    if (stat(name, &status) != 0 || !S_ISFIFO(status.st_mode)) return -1;
    const timespec pause = {0, pause_nanoseconds};
    if (!wait_unless_interrupted(nullptr, 0, &pause)) return -1;
    pause_nanoseconds = pause_nanoseconds * 2 < kLongestPauseNanoseconds
                            ? pause_nanoseconds * 2
                            : kLongestPauseNanoseconds;
  }
}

}  // namespace

std::FILE* open_for_reading(const char* name) {
  // Not blocking: opening a FIFO would otherwise wait for its writer inside
  // open, where a signal that came just before could not end the wait.
  const int descriptor = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  // Before its first writer has come, a FIFO reads as ended; poll tells
  // that writer's bytes, or its close, and waits for them.
  if (is_fifo(descriptor) && !wait_until_ready(descriptor, POLLIN)) {
    close(descriptor);
    return nullptr;
  }
  std::FILE* stream = fdopen(descriptor, "rb");
  if (stream == nullptr) close(descriptor);
  return stream;
}

std::size_t read_some(std::FILE* stream, unsigned char* bytes, std::size_t count,
                      bool* failed) {
  const int descriptor = fileno(stream);
  // A stream that the C library makes of functions has no descriptor.
  if (descriptor < 0) {
    if (caught_signal != 0) return 0;
    const std::size_t got = std::fread(bytes, 1, count, stream);
    if (got == 0 && std::ferror(stream)) *failed = true;
    return got;
  }
  const bool waits_in_read = waits_in_call(descriptor);
  for (;;) {
    // A signal that asked the run to stop ends the input here.
    if (caught_signal != 0) return 0;
    if (waits_in_read && !wait_until_ready(descriptor, POLLIN)) return 0;
    const ssize_t got = read(descriptor, bytes, count);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_until_ready(descriptor, POLLIN)) return 0;
    } else if (errno != EINTR) {
      *failed = true;
      return 0;
    }
  }
}

bool seek_input(std::FILE* stream, std::uint64_t offset) {
  const int descriptor = fileno(stream);
  if (descriptor < 0) return seek_to(stream, offset);
  // Not through the C library, which may read ahead from where it seeks.
  return offset <= static_cast<std::uint64_t>(LLONG_MAX) &&
         lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) ==
             static_cast<off_t>(offset);
}

std::size_t write_all(std::FILE* stream, const unsigned char* bytes, std::size_t count) {
  const int descriptor = fileno(stream);
  if (descriptor < 0) return std::fwrite(bytes, 1, count, stream);
  const bool waits_in_write = waits_in_call(descriptor);
  std::size_t done = 0;
  while (done < count) {
    if (waits_in_write && !wait_until_ready(descriptor, POLLOUT)) break;
    const ssize_t written = write(descriptor, bytes + done, count - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_until_ready(descriptor, POLLOUT)) break;
    } else if (written == 0 || errno != EINTR || caught_signal != 0) {
      break;
    }
  }
  return done;
}

FileFacts file_facts(std::FILE* stream) {
  FileFacts facts;
  const int descriptor = fileno(stream);
  struct stat status {};
  struct statfs file_system {};
  if (descriptor < 0 || fstat(descriptor, &status) != 0) return facts;
  facts.regular = S_ISREG(status.st_mode);
  facts.file_system = static_cast<std::uint64_t>(status.st_dev);
  if (fstatfs(descriptor, &file_system) == 0)
    facts.file_system_kind = static_cast<std::uint64_t>(file_system.f_type);
  return facts;
}

SystemCopyStep copy_in_system(CopyWay way, std::FILE* input, std::uint64_t offset,
                              std::FILE* output, std::size_t count) {
  SystemCopyStep step;
  if (offset > static_cast<std::uint64_t>(LLONG_MAX)) {
    step.outcome = SystemCopyStep::kReadFailed;
    return step;
  }
  const int from = fileno(input);
  const int to = fileno(output);
  ssize_t copied = -1;
  errno = EBADF;
  if (from >= 0 && to >= 0 && way == CopyWay::kCopyFileRange) {
    auto from_offset = static_cast<loff_t>(offset);
    copied = copy_file_range(from, &from_offset, to, nullptr, count, 0);
  }
  if (copied >= 0) {
    step.bytes = static_cast<std::size_t>(copied);
    return step;
  }
  switch (errno) {
    case EINTR:
      step.outcome = SystemCopyStep::kInterrupted;
      break;
    case EXDEV:
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
    case EBADF:
      step.outcome = SystemCopyStep::kUnsupported;
      break;
    // What only the file written can cause; an input error is any other.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EROFS:
      step.outcome = SystemCopyStep::kWriteFailed;
      break;
    default:
      step.outcome = SystemCopyStep::kReadFailed;
  }
  return step;
}

bool write_at(std::FILE* stream, std::uint64_t offset, const unsigned char* bytes,
              std::size_t count) {
  const int descriptor = fileno(stream);
  std::size_t done = 0;
  while (done < count && descriptor >= 0 && offset + done <= LLONG_MAX) {
    const ssize_t written =
        pwrite(descriptor, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (written > 0)
      done += static_cast<std::size_t>(written);
    else if (written == 0 || errno != EINTR)
      break;
  }
  return done == count;
}

std::FILE* open_for_writing(const char* name) { return std::fopen(name, "wb"); }

namespace {

// Frees what the C library allocated (realpath).
struct FreeDeleter {
  void operator()(char* memory) const { std::free(memory); }
};

// The most links a chain may pass through, as the kernel counts them.
constexpr int kMostLinksInAChain = 40;

// Where the chain of links from `name` ends, when `name` is a link that
// leads nowhere yet: a replacement then creates the file there, and every
// link of the chain stays. Nothing when `name` is no link; empty when the
// chain cannot be followed to its end (a loop, an unreadable link).
std::optional<std::string> dangling_link_target(const char* name) {
  // A name that leads to something is no dangling link. The system's own
  // links (/dev/stdout, /dev/fd/3) lead to pipes and terminals by targets
  // that are no paths ("pipe:[977833]"): they are opened as they are.
  struct stat leads_to {};
  if (stat(name, &leads_to) == 0) return std::nullopt;
  std::string path = name;
  for (int links = 0; links <= kMostLinksInAChain; ++links) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      if (links == 0) return std::nullopt;
      return path;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
      return std::string();
    target.resize(static_cast<std::size_t>(length));
    // A relative target is read from the folder of the link that holds it.
    if (target[0] == '/') {
      path = target;
    } else {
      path = split_name(path).folder;
      path += target;
    }
  }
  return std::string();
}

}  // namespace

std::FILE* open_for_writing_in_place(const char* name, std::string* created_name) {
  constexpr mode_t kNewFileMode = 0666;  // less the umask, as fopen creates
  created_name->clear();
  // A link to a file that does not exist yet: the file is created where the
  // chain of links ends, as the shell's > would, and that is the name of
  // what was created. Known before anything is created, so that the file
  // can always be removed again. A chain that loops leads nowhere.
  const std::optional<std::string> link_end = dangling_link_target(name);
  if (link_end && link_end->empty()) return nullptr;
  std::string new_file = link_end.value_or(name);
  int descriptor =
      open(new_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
  if (descriptor >= 0)
    *created_name = std::move(new_file);
  else if (errno == EEXIST)
    descriptor = open_existing_for_writing(name);
  if (descriptor < 0) return nullptr;
  std::FILE* stream = fdopen(descriptor, "wb");
  if (stream == nullptr) {
    close(descriptor);
    if (!created_name->empty()) unlink(created_name->c_str());
    created_name->clear();
  }
  return stream;
}

bool truncate_file(std::FILE* open_file, std::uint64_t size) {
  return std::fflush(open_file) == 0 &&
         ftruncate(fileno(open_file), static_cast<off_t>(size)) == 0;
}

bool remove_file(const char* name) { return unlink(name) == 0; }

void settle_on_disk(const char* name) {
  const int descriptor = open(name, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return;
  // Dirty pages stay in the cache: they are written first.
  fsync(descriptor);
  posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
  close(descriptor);
}

bool seek_to(std::FILE* open_file, std::uint64_t offset) {
  return offset <= static_cast<std::uint64_t>(LLONG_MAX) &&
         fseeko(open_file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool is_same_file(std::FILE* open_file, const char* name) {
  return same_identity(identity_of(open_file), identity_of_name(name));
}

bool same_file(std::FILE* first, std::FILE* second) {
  return same_identity(identity_of(first), identity_of(second));
}

std::optional<FileIdentity> identity_of(std::FILE* open_file) {
  return identity_of_descriptor(fileno(open_file));
}

std::optional<FileVersion> version_of(std::FILE* open_file) {
  struct stat status {};
  if (fstat(fileno(open_file), &status) != 0 || !S_ISREG(status.st_mode))
    return std::nullopt;
  constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
  return FileVersion{static_cast<std::uint64_t>(status.st_size),
                     std::int64_t{status.st_mtim.tv_sec} * kNanosecondsPerSecond +
                         status.st_mtim.tv_nsec,
                     std::int64_t{status.st_ctim.tv_sec} * kNanosecondsPerSecond +
                         status.st_ctim.tv_nsec};
}

std::optional<std::uint64_t> regular_file_size(std::FILE* open_file) {
  struct stat status {};
  if (fstat(fileno(open_file), &status) != 0 || !S_ISREG(status.st_mode))
    return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

namespace {

// Folder names are kept whole; a file name is cut so that the hidden
// temporary name beside it stays within the 255 bytes a name may have.
constexpr std::size_t kLongestKeptName = 200;

// The pattern of a hidden name beside `base` in `folder`, for mkstemp and
// mkdtemp: ".BASE.XXXXXX".
std::string hidden_name_pattern(const FolderAndBase& name) {
  return name.folder + "." + name.base.substr(0, kLongestKeptName) + ".XXXXXX";
}

// True when a file renamed to `final_name`, in `folder` (empty: the current
// one) under the name `base`, can take that place, so that a replacement is
// refused before the run changes anything rather than after: the name fits
// the folder's file system, and an existing file of that name, whose status
// `existing` holds, may be removed from the folder by this user. In a
// folder with the sticky bit (/tmp) only the file's owner, the folder's
// owner and root may do that.
bool rename_can_take_the_place(const std::string& final_name, const std::string& folder,
                               const std::string& base, const struct stat* existing) {
  struct stat status {};
  if (stat(final_name.c_str(), &status) != 0 && errno != ENOENT) return false;
  const char* folder_name = folder.empty() ? "." : folder.c_str();
  const long longest_name = pathconf(folder_name, _PC_NAME_MAX);
  if (longest_name > 0 && base.size() > static_cast<std::size_t>(longest_name))
    return false;
  if (existing == nullptr) return true;
  struct stat folder_status {};
  if (stat(folder_name, &folder_status) != 0) return false;
  const uid_t user = geteuid();
  return (folder_status.st_mode & S_ISVTX) == 0 || user == 0 ||
         existing->st_uid == user || folder_status.st_uid == user;
}

}  // namespace

Replacement create_replacement(const char* name) {
  Replacement replacement;
  struct stat status {};
  const bool exists = stat(name, &status) == 0;
  // A name that cannot be looked up (too long, a file where a folder
  // should be) can take no replacement either.
  if (!exists && errno != ENOENT) return replacement;
  if (exists && S_ISDIR(status.st_mode)) return replacement;
  if (exists && !S_ISREG(status.st_mode)) {
    const int descriptor = open_existing_for_writing(name);
    if (descriptor >= 0) replacement.stream = fdopen(descriptor, "wb");
    if (descriptor >= 0 && replacement.stream == nullptr) close(descriptor);
    replacement.final_name = name;
    return replacement;
  }
  // A file that this user may not write is not replaced either: the output
  // of such a name is refused the same way.
  if (exists && access(name, W_OK) != 0) return replacement;
  // A link is followed, so that the file it leads to is replaced and the
  // link stays.
  // Freed however the copy of it ends, memory running out included.
  const std::unique_ptr<char, FreeDeleter> target(exists ? realpath(name, nullptr)
                                                         : nullptr);
  if (target != nullptr) {
    replacement.final_name = target.get();
  } else {
    const std::optional<std::string> link_end = dangling_link_target(name);
    if (link_end && link_end->empty()) return replacement;
    replacement.final_name = link_end.value_or(name);
  }
  const FolderAndBase split = split_name(replacement.final_name);
  if (!rename_can_take_the_place(replacement.final_name, split.folder, split.base,
                                 exists ? &status : nullptr))
    return replacement;
  std::string temporary = hidden_name_pattern(split);
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) return replacement;
  // mkstemp creates for the owner alone; the new file gets the mode of the
  // file it replaces, or what a new file would get.
  mode_t mode = status.st_mode & 07777;
  if (!exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(descriptor, mode);
  replacement.stream = fdopen(descriptor, "wb");
  if (replacement.stream == nullptr) {
    close(descriptor);
    unlink(temporary.c_str());
    return replacement;
  }
  // Moved, not copied: nothing is allocated once the file exists.
  replacement.temporary_name = std::move(temporary);
  return replacement;
}

bool commit_replacement(const Replacement& replacement) {
  return replacement.temporary_name.empty() ||
         std::rename(replacement.temporary_name.c_str(),
                     replacement.final_name.c_str()) == 0;
}

void discard_replacement(const Replacement& replacement) {
  if (!replacement.temporary_name.empty()) unlink(replacement.temporary_name.c_str());
}

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = note_interruption;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a call that the signal cuts short goes on, so that a write
  // of the report to a full pipe ends whole; stdio would fail it and drop
  // what it held. Every wait of the run (wait_unless_interrupted) is a
  // ppoll, which a signal ends whatever the flag, and the run, seeing the
  // signal, stops there. A second signal finds the default action and ends
  // the process. glibc spells SA_RESETHAND as an unsigned 0x80000000;
  // sa_flags is an int.
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
  for (const int signal_number : kStopSignals) {
    struct sigaction previous {};
    // A signal that the caller ignores (nohup, a background job) stays
    // ignored.
    if (sigaction(signal_number, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
  // An output pipe whose reader has gone fails a write, reported as such;
  // the console's own pipe is told apart at the end (end_if_console_pipe_closed).
  std::signal(SIGPIPE, SIG_IGN);
}

void end_if_console_pipe_closed(std::FILE* console) {
  struct stat status {};
  if (!std::ferror(console) || fstat(fileno(console), &status) != 0 ||
      !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
    return;
  // As other tools end when the reader of their output has gone.
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
}

int interruption_signal() { return caught_signal; }

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool is_pipe(std::FILE* stream) {
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 &&
         (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

bool to_local_time(std::int64_t seconds_since_epoch, std::tm* local) {
  // localtime_r need not apply a TZ changed since the last tzset.
  tzset();
  const auto seconds = static_cast<std::time_t>(seconds_since_epoch);
  return localtime_r(&seconds, local) != nullptr;
}

PathKind path_kind(const char* name) {
  struct stat status {};
  if (lstat(name, &status) != 0) return PathKind::kNothing;
  if (S_ISLNK(status.st_mode)) return PathKind::kLink;
  if (S_ISDIR(status.st_mode)) return PathKind::kFolder;
  if (S_ISREG(status.st_mode)) return PathKind::kFile;
  return PathKind::kOther;
}

std::optional<std::vector<std::string>> folder_names(const char* name) {
  // Closed however the reading ends, memory running out while the names
  // are kept included.
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(name), closedir);
  if (folder == nullptr) return std::nullopt;
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(folder.get())) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
  }
  if (errno != 0) return std::nullopt;
  return names;
}

bool same_file_names(const char* first, const char* second) {
  return same_identity(identity_of_name(first), identity_of_name(second));
}

bool is_writable_folder(const char* name) { return access(name, W_OK | X_OK) == 0; }

bool on_same_file_system(const char* first, const char* second) {
  struct stat first_status {};
  struct stat second_status {};
  return lstat(first, &first_status) == 0 && stat(second, &second_status) == 0 &&
         first_status.st_dev == second_status.st_dev;
}

bool may_move_out_of(const char* name, const char* folder) {
  struct stat status {};
  struct stat folder_status {};
  if (lstat(name, &status) != 0 || stat(folder, &folder_status) != 0) return false;
  if (access(folder, W_OK | X_OK) != 0) return false;
  const uid_t user = geteuid();
  return (folder_status.st_mode & S_ISVTX) == 0 || user == 0 || status.st_uid == user ||
         folder_status.st_uid == user;
}

std::optional<std::string> create_folder_beside(const char* name) {
  std::string temporary = hidden_name_pattern(split_name(name));
  if (mkdtemp(temporary.data()) == nullptr) return std::nullopt;
  // mkdtemp creates for the owner alone; the store gets the rights of the
  // folder it replaces, or what mkdir would give.
  struct stat status {};
  mode_t mode = 0;
  if (stat(name, &status) == 0 && S_ISDIR(status.st_mode)) {
    mode = status.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0777 & ~mask;
  }
  chmod(temporary.c_str(), mode);
  // Moved, not copied: nothing is allocated once the folder exists.
  return std::optional<std::string>(std::move(temporary));
}

bool create_folder(const char* name) { return mkdir(name, 0777) == 0; }

bool remove_empty_folder(const char* name) { return rmdir(name) == 0; }

bool move_path(const char* from, const char* to) {
  // rename would replace an empty folder or a file of that name.
  return path_kind(to) == PathKind::kNothing && std::rename(from, to) == 0;
}

bool exchange_paths(const char* first, const char* second) {
#ifdef RENAME_EXCHANGE
  return renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) == 0;
#else
  (void)first;
  (void)second;
  return false;
#endif
}

const char* path_separators() { return "/"; }

unsigned usable_cores() {
#ifdef CPU_COUNT
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
    return static_cast<unsigned>(CPU_COUNT(&cores));
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

void keep_freed_memory() {
#ifdef __GLIBC__
  // The largest that glibc takes: its buffers come from the heap, and
  // freed memory stays there up to twice that.
  constexpr int kLargestMapped = 32 << 20;
  mallopt(M_MMAP_THRESHOLD, kLargestMapped);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargestMapped);
  // One heap for every thread, so that memory freed by one is there for
  // the others: glibc would give each thread a heap of its own, for which
  // it reserves 64 MiB of address space, and take a fresh mapping for each
  // allocation where a limit refuses it one.
  mallopt(M_ARENA_MAX, 1);
#endif
}

bool set_memory_aside(std::size_t bytes) {
  void* memory = std::malloc(bytes);
  if (memory == nullptr) return false;
#ifdef __GLIBC__
  // Asked of glibc, so that the allocation is made, not left out as unused.
  const bool made = malloc_usable_size(memory) >= bytes;
#else
  static_cast<volatile unsigned char*>(memory)[0] = 0;
  const bool made = true;
#endif
  std::free(memory);
  return made;
}

void prefer_large_pages(void* memory, std::size_t bytes) {
  // Only whole large pages inside the buffer can be given: its ends keep
  // pages of the common size.
  constexpr std::size_t kLargePage = std::size_t{2} << 20;
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(memory) % kLargePage;
  const std::size_t skipped = misalignment == 0 ? 0 : kLargePage - misalignment;
  if (bytes <= skipped) return;
  const std::size_t large = (bytes - skipped) - (bytes - skipped) % kLargePage;
  // Advice, which a system without transparent large pages refuses: the
  // buffer then works as it is.
  if (large > 0)
    madvise(static_cast<unsigned char*>(memory) + skipped, large, MADV_HUGEPAGE);
}

void with_interruptions_blocked(const std::function<void()>& start) {
  const sigset_t interruptions = stop_signals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &interruptions, &previous);
  // Restored whatever `start` does, a thrown failure included.
  struct Restore {
    const sigset_t* mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&previous};
  start();
}
