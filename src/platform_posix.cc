#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#include "platform.h"

std::FILE* open_for_reading(const char* name) { return std::fopen(name, "rb"); }

std::FILE* open_for_writing(const char* name) { return std::fopen(name, "wb"); }

namespace {

// Frees what the C library allocated (realpath).
struct FreeDeleter {
  void operator()(char* memory) const { std::free(memory); }
};

// Links followed at most in a chain, as the kernel follows them.
constexpr int kMostLinksInAChain = 40;

// Where the link `name` leads, past every link of a chain, when it leads
// nowhere yet: a file written through it is created there, and the links
// stay. Nothing when `name` is no link or leads to something.
std::optional<std::string> dangling_link_target(const char* name) {
  struct stat status {};
  if (stat(name, &status) == 0 || errno != ENOENT) return std::nullopt;
  std::string link(name);
  for (int hop = 0; hop < kMostLinksInAChain; ++hop) {
    if (lstat(link.c_str(), &status) != 0)
      return hop > 0 && errno == ENOENT ? std::optional<std::string>(link) : std::nullopt;
    if (!S_ISLNK(status.st_mode)) return std::nullopt;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
      return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    // A relative target is read from the link's own folder.
    const std::size_t slash = link.rfind('/');
    if (target[0] != '/' && slash != std::string::npos)
      target.insert(0, link, 0, slash + 1);
    link = std::move(target);
  }
  return std::nullopt;
}

}  // namespace

std::FILE* open_for_writing_in_place(const char* name, std::string* created_name) {
  constexpr mode_t kNewFileMode = 0666;  // less the umask, as fopen creates
  created_name->clear();
  // A link to a file that does not exist yet: the file is created where the
  // link leads, as the shell's > would, and that is the name of what was
  // created. Known before anything is created, so that the file can always
  // be removed again.
  std::string new_file = dangling_link_target(name).value_or(name);
  int descriptor =
      open(new_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
  if (descriptor >= 0)
    *created_name = std::move(new_file);
  else if (errno == EEXIST)
    descriptor = open(name, O_WRONLY | O_CLOEXEC);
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

// Folder names are kept whole; a file name is cut so that the hidden
// temporary name beside it stays within the 255 bytes a name may have.
constexpr std::size_t kLongestKeptName = 200;

}  // namespace

namespace {

// True when a file renamed to `final_name`, in `folder` (empty: the current
// one) under the name `base`, can take that place, so that a picture is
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
  // should be) can take no picture either.
  if (!exists && errno != ENOENT) return replacement;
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
  // Freed however the copy of it ends, memory running out included.
  const std::unique_ptr<char, FreeDeleter> target(exists ? realpath(name, nullptr)
                                                         : nullptr);
  if (target != nullptr)
    replacement.final_name = target.get();
  else
    replacement.final_name = dangling_link_target(name).value_or(name);
  const std::size_t slash = replacement.final_name.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "" : replacement.final_name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos
                               ? replacement.final_name
                               : replacement.final_name.substr(slash + 1);
  if (!rename_can_take_the_place(replacement.final_name, folder, base,
                                 exists ? &status : nullptr))
    return replacement;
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
