#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "platform.h"

std::FILE* open_for_reading(const char* name) { return std::fopen(name, "rb"); }

std::FILE* open_for_writing(const char* name) { return std::fopen(name, "wb"); }

std::FILE* open_for_writing_in_place(const char* name, bool* created) {
  constexpr mode_t kNewFileMode = 0666;  // less the umask, as fopen creates
  int descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
  *created = descriptor >= 0;
  if (descriptor < 0 && errno == EEXIST) descriptor = open(name, O_WRONLY | O_CLOEXEC);
  // A link to a file that does not exist yet: it is created where the link
  // leads, as the shell's > would. Not counted as created here, since
  // removing `name` would remove the link.
  if (descriptor < 0 && errno == ENOENT)
    descriptor = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, kNewFileMode);
  if (descriptor < 0) return nullptr;
  std::FILE* stream = fdopen(descriptor, "wb");
  if (stream == nullptr) close(descriptor);
  return stream;
}

bool truncate_file(std::FILE* open_file, std::uint64_t size) {
  return std::fflush(open_file) == 0 &&
         ftruncate(fileno(open_file), static_cast<off_t>(size)) == 0;
}

bool remove_file(const char* name) { return unlink(name) == 0; }

bool seek_to(std::FILE* open_file, std::uint64_t offset) {
  return offset <= static_cast<std::uint64_t>(LLONG_MAX) &&
         fseeko(open_file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool is_same_file(std::FILE* open_file, const char* name) {
  struct stat open_status {};
  struct stat named_status {};
  if (fstat(fileno(open_file), &open_status) != 0) return false;
  if (stat(name, &named_status) != 0) return false;
  return open_status.st_dev == named_status.st_dev &&
         open_status.st_ino == named_status.st_ino;
}

bool same_file(std::FILE* first, std::FILE* second) {
  struct stat first_status {};
  struct stat second_status {};
  return fstat(fileno(first), &first_status) == 0 &&
         fstat(fileno(second), &second_status) == 0 &&
         first_status.st_dev == second_status.st_dev &&
         first_status.st_ino == second_status.st_ino;
}

std::optional<std::uint64_t> regular_file_size(std::FILE* open_file) {
  struct stat status {};
  if (fstat(fileno(open_file), &status) != 0 || !S_ISREG(status.st_mode))
    return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

namespace {

// Where the link `name` leads, when it is one that leads nowhere yet: a
// replacement then creates the file there, and the link stays.
std::optional<std::string> dangling_link_target(const char* name) {
  struct stat status {};
  if (lstat(name, &status) != 0 || !S_ISLNK(status.st_mode)) return std::nullopt;
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlink(name, target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
    return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  if (target[0] == '/') return target;
  const std::string link(name);
  const std::size_t slash = link.rfind('/');
  return slash == std::string::npos ? target : link.substr(0, slash + 1) + target;
}

// Folder names are kept whole; a file name is cut so that the hidden
// temporary name beside it stays within the 255 bytes a name may have.
constexpr std::size_t kLongestKeptName = 200;

}  // namespace

Replacement create_replacement(const char* name) {
  Replacement replacement;
  struct stat status {};
  const bool exists = stat(name, &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) return replacement;
  if (exists && !S_ISREG(status.st_mode)) {
    replacement.stream = std::fopen(name, "wb");
    replacement.final_name = name;
    return replacement;
  }
  // A file that this user may not write is not replaced either: the output
  // of such a name is refused the same way.
  if (exists && access(name, W_OK) != 0) return replacement;
  // A link is followed, so that the file it leads to is replaced and the
  // link stays.
  char* target = exists ? realpath(name, nullptr) : nullptr;
  if (target != nullptr)
    replacement.final_name = target;
  else
    replacement.final_name = dangling_link_target(name).value_or(name);
  std::free(target);
  const std::size_t slash = replacement.final_name.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "" : replacement.final_name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos
                               ? replacement.final_name
                               : replacement.final_name.substr(slash + 1);
  std::string temporary = folder + "." + base.substr(0, kLongestKeptName) + ".XXXXXX";
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) return replacement;
  // mkstemp creates for the owner alone; the picture gets the mode of the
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
  replacement.temporary_name = temporary;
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

namespace {

volatile std::sig_atomic_t caught_signal = 0;

extern "C" void note_interruption(int signal_number) { caught_signal = signal_number; }

}  // namespace

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = note_interruption;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read or an open that waits on a pipe returns at once,
  // and the run, seeing the signal, stops there. A second signal finds the
  // default action and ends the process.
  // glibc spells SA_RESETHAND as an unsigned 0x80000000; sa_flags is an int.
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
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
  DIR* folder = opendir(name);
  if (folder == nullptr) return std::nullopt;
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
  }
  const bool whole = errno == 0;
  closedir(folder);
  if (!whole) return std::nullopt;
  return names;
}

bool same_file_names(const char* first, const char* second) {
  struct stat first_status {};
  struct stat second_status {};
  return stat(first, &first_status) == 0 && stat(second, &second_status) == 0 &&
         first_status.st_dev == second_status.st_dev &&
         first_status.st_ino == second_status.st_ino;
}

bool is_writable_folder(const char* name) { return access(name, W_OK | X_OK) == 0; }

std::optional<std::string> create_folder_beside(const char* name) {
  const std::string path(name);
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = folder + "." + base.substr(0, kLongestKeptName) + ".XXXXXX";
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
  return temporary;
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

void with_interruptions_blocked(const std::function<void()>& start) {
  sigset_t interruptions;
  sigset_t previous;
  sigemptyset(&interruptions);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&interruptions, signal_number);
  pthread_sigmask(SIG_BLOCK, &interruptions, &previous);
  // Restored whatever `start` does, a thrown failure included.
  struct Restore {
    const sigset_t* mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&previous};
  start();
}
