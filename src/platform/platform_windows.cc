// Windows: file names arrive as UTF-16 and are kept as UTF-8 inside the tool,
// so every file function here takes the wide form.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "platform/platform.h"
#include "platform/posix_tz.h"

namespace {

std::wstring widen(const char* utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

// The C runtime gives a descriptor's handle as an integer, which is cast to
// the handle it is: the one cast of an integer to a pointer here.
HANDLE handle_of_descriptor(int descriptor) {
  return reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(descriptor));
}

HANDLE handle_of(std::FILE* stream) { return handle_of_descriptor(_fileno(stream)); }

bool file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* identity) {
  return handle != INVALID_HANDLE_VALUE &&
         GetFileInformationByHandle(handle, identity) != 0;
}

// The volume and the index within it name a file whatever path leads to it.
bool same_identity(const BY_HANDLE_FILE_INFORMATION& first,
                   const BY_HANDLE_FILE_INFORMATION& second) {
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a name that a replacement is made for leads to.
enum class Target { kFileOrNothing, kDirectory, kDevice };

// The full path of the file that `handle` has open, past any link; empty
// when it cannot be told.
std::wstring final_path_of(HANDLE handle) {
  constexpr DWORD kDrivePath = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  const DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, kDrivePath);
  if (length == 0) return std::wstring();
  std::wstring path(length, L'\0');
  const DWORD written =
      GetFinalPathNameByHandleW(handle, path.data(), length, kDrivePath);
  if (written == 0 || written >= length) return std::wstring();
  path.resize(written);
  return path;
}

// What `name` leads to; `*linked_file` gets the path of the file that a
// symbolic link leads to. The name is opened for its attributes alone, so
// that neither sharing nor rights are in the way. A name that cannot be
// opened at all is taken for a file yet to be made: creating one beside
// it tells whether its folder can be written.
Target target_of(const std::wstring& name, std::wstring* linked_file) {
  HANDLE handle = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // The console (CON) opens only for reading or writing.
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
    handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Target::kFileOrNothing;
  Target target = Target::kFileOrNothing;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    target = Target::kDevice;
  } else if (GetFileInformationByHandle(handle, &information) != 0 &&
             (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    target = Target::kDirectory;
  } else {
    // The handle was opened through the link, so it names the file at its
    // end.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      *linked_file = final_path_of(handle);
  }
  CloseHandle(handle);
  return target;
}

// A stream that writes through `handle`, and owns it; null, with the handle
// closed, when the runtime cannot take it.
std::FILE* stream_of_handle(HANDLE handle) {
  const int descriptor =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY | _O_WRONLY);
  if (descriptor < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, "wb");
  if (stream == nullptr) _close(descriptor);
  return stream;
}

// Numbers the temporary names of this process, so that none is tried twice.
unsigned replacements_made = 0;

// A name is cut so that the hidden temporary name beside it stays within
// the 255 characters a name may have.
constexpr std::size_t kLongestKeptName = 200;

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochAsFileTime = 116444736000000000;
constexpr std::int64_t kFileTimePerSecond = 10000000;

// Local time by the zone that Windows is set to.
bool local_time_by_system_zone(std::int64_t seconds, std::tm* local) {
  const std::int64_t ticks = seconds * kFileTimePerSecond + kEpochAsFileTime;
  FILETIME utc_file_time;
  utc_file_time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  utc_file_time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utc;
  SYSTEMTIME wall;
  if (!FileTimeToSystemTime(&utc_file_time, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &wall))
    return false;
  // Only the difference matters: it is the zone's offset at that moment.
  FILETIME wall_file_time;
  if (!SystemTimeToFileTime(&wall, &wall_file_time)) return false;
  const std::int64_t wall_ticks = static_cast<std::int64_t>(wall_file_time.dwHighDateTime)
                                      << 32 |
                                  wall_file_time.dwLowDateTime;
  civil_time(seconds + (wall_ticks - ticks) / kFileTimePerSecond, local);
  return true;
}

}  // namespace

std::FILE* open_for_reading(const char* name) {
  return _wfopen(widen(name).c_str(), L"rb");
}

std::FILE* open_for_writing(const char* name) {
  return _wfopen(widen(name).c_str(), L"wb");
}

// Windows has no FIFO that an open waits on, and a console's or a pipe's
// read returns when Ctrl+C comes: the C library's reads and writes will do.
std::size_t read_some(std::FILE* stream, unsigned char* bytes, std::size_t count,
                      bool* failed) {
  if (interruption_signal() != 0) return 0;
  const std::size_t got = std::fread(bytes, 1, count, stream);
  if (got == 0 && std::ferror(stream)) *failed = true;
  return got;
}

bool seek_input(std::FILE* stream, std::uint64_t offset) {
  return seek_to(stream, offset);
}

std::size_t write_all(std::FILE* stream, const unsigned char* bytes, std::size_t count) {
  return std::fwrite(bytes, 1, count, stream);
}

// The regular files of Windows are copied by the tool's own reads and writes.
FileFacts file_facts(std::FILE* stream) {
  FileFacts facts;
  facts.regular = regular_file_size(stream).has_value();
  return facts;
}

SystemCopyStep copy_in_system(CopyWay /*way*/, std::FILE* /*input*/,
                              std::uint64_t /*offset*/, std::FILE* /*output*/,
                              std::size_t /*count*/) {
  SystemCopyStep step;
  step.outcome = SystemCopyStep::kUnsupported;
  return step;
}

bool write_at(std::FILE* stream, std::uint64_t offset, const unsigned char* bytes,
              std::size_t count) {
  const __int64 position = _ftelli64(stream);
  return position >= 0 && seek_to(stream, offset) &&
         std::fwrite(bytes, 1, count, stream) == count && std::fflush(stream) == 0 &&
         _fseeki64(stream, position, SEEK_SET) == 0;
}

std::FILE* open_for_writing_in_place(const char* name, std::string* created_name) {
  const std::wstring wide_name = widen(name);
  constexpr int kInPlace = _O_BINARY | _O_WRONLY | _O_NOINHERIT;
  created_name->clear();
  // Made before anything is created, so that the file can always be removed
  // again.
  std::string new_file = name;
  int descriptor = -1;
  // Others may read the file while it is written (_SH_DENYWR), but not
  // write it too.
  const errno_t creating =
      _wsopen_s(&descriptor, wide_name.c_str(), kInPlace | _O_CREAT | _O_EXCL, _SH_DENYWR,
                _S_IREAD | _S_IWRITE);
  // A device such as NUL opens as if it were new, but nothing was created
  // that a failed run should remove.
  if (creating == 0 && GetFileType(handle_of_descriptor(descriptor)) == FILE_TYPE_DISK)
    *created_name = std::move(new_file);
  if (creating == EEXIST)
    _wsopen_s(&descriptor, wide_name.c_str(), kInPlace, _SH_DENYWR, 0);
  if (descriptor < 0) return nullptr;
  std::FILE* stream = _fdopen(descriptor, "wb");
  if (stream == nullptr) {
    _close(descriptor);
    if (!created_name->empty()) _wremove(wide_name.c_str());
    created_name->clear();
  }
  return stream;
}

bool truncate_file(std::FILE* open_file, std::uint64_t size) {
  return size <= static_cast<std::uint64_t>(LLONG_MAX) && std::fflush(open_file) == 0 &&
         _chsize_s(_fileno(open_file), static_cast<__int64>(size)) == 0;
}

bool remove_file(const char* name) { return _wremove(widen(name).c_str()) == 0; }

void settle_on_disk(const char* name) {
  // Windows keeps no way for a program to drop a file from its cache: the
  // file is written through, and read back from the cache.
  HANDLE file = CreateFileW(widen(name).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  FlushFileBuffers(file);
  CloseHandle(file);
}

bool seek_to(std::FILE* open_file, std::uint64_t offset) {
  return offset <= static_cast<std::uint64_t>(LLONG_MAX) &&
         _fseeki64(open_file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool is_same_file(std::FILE* open_file, const char* name) {
  BY_HANDLE_FILE_INFORMATION open_identity;
  if (!file_identity(handle_of(open_file), &open_identity)) return false;

  // Opened for no access at all, so that neither sharing nor rights are in
  // the way; a directory needs the backup-semantics flag to open.
  HANDLE named = CreateFileW(widen(name).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION named_identity;
  const bool known = file_identity(named, &named_identity);
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  return known && same_identity(open_identity, named_identity);
}

bool same_file(std::FILE* first, std::FILE* second) {
  BY_HANDLE_FILE_INFORMATION first_identity;
  BY_HANDLE_FILE_INFORMATION second_identity;
  return file_identity(handle_of(first), &first_identity) &&
         file_identity(handle_of(second), &second_identity) &&
         same_identity(first_identity, second_identity);
}

std::optional<FileIdentity> identity_of(std::FILE* open_file) {
  BY_HANDLE_FILE_INFORMATION identity;
  if (!file_identity(handle_of(open_file), &identity)) return std::nullopt;
  return FileIdentity{
      identity.dwVolumeSerialNumber,
      (std::uint64_t{identity.nFileIndexHigh} << 32) | identity.nFileIndexLow};
}

std::optional<FileVersion> version_of(std::FILE* open_file) {
  HANDLE handle = handle_of(open_file);
  FILE_BASIC_INFO times;
  LARGE_INTEGER size;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times) == 0 ||
      GetFileSizeEx(handle, &size) == 0)
    return std::nullopt;
  return FileVersion{static_cast<std::uint64_t>(size.QuadPart),
                     times.LastWriteTime.QuadPart, times.ChangeTime.QuadPart};
}

Replacement create_replacement(const char* name) {
  Replacement replacement;
  std::wstring linked_file;
  switch (target_of(widen(name), &linked_file)) {
    case Target::kDirectory:
      return replacement;
    case Target::kDevice:
      replacement.stream = open_for_writing(name);
      replacement.final_name = name;
      return replacement;
    case Target::kFileOrNothing:
      break;
  }
  // A link is followed, so that the file it leads to is replaced and the
  // link stays.
  replacement.final_name = linked_file.empty() ? name : narrow(linked_file.c_str());
  // A read-only file cannot be replaced by the rename: it is refused now,
  // before the run changes anything, as the output of such a name is.
  const DWORD attributes =
      GetFileAttributesW(widen(replacement.final_name.c_str()).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return replacement;
  // Beside the final name, so that the rename stays within one volume; a
  // name left behind by another run is passed over.
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temporary = replacement.final_name + ".rawpeel-" +
                            std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(replacements_made++) + ".tmp";
    const std::wstring wide_temporary = widen(temporary.c_str());
    // Shared for deletion, so that a replacement can be discarded even
    // while its stream is open.
    HANDLE handle = CreateFileW(wide_temporary.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return replacement;
    }
    replacement.stream = stream_of_handle(handle);
    if (replacement.stream == nullptr) {
      DeleteFileW(wide_temporary.c_str());
      return replacement;
    }
    // Moved, not copied: nothing is allocated once the file exists.
    replacement.temporary_name = std::move(temporary);
    return replacement;
  }
  return replacement;
}

bool commit_replacement(const Replacement& replacement) {
  return replacement.temporary_name.empty() ||
         MoveFileExW(widen(replacement.temporary_name.c_str()).c_str(),
                     widen(replacement.final_name.c_str()).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void discard_replacement(const Replacement& replacement) {
  if (!replacement.temporary_name.empty())
    DeleteFileW(widen(replacement.temporary_name.c_str()).c_str());
}

namespace {

// The runtime calls the handler of Ctrl+C and Ctrl+Break on a thread of its
// own, not on the one that copies, so the flag is an atomic: lock-free, it
// is as safe in a signal handler as a volatile sig_atomic_t, and the copy's
// thread is sure to see it.
std::atomic<int> caught_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_interruption(int signal_number) {
  caught_signal = signal_number;
  // Windows' runtime puts back the default action before it calls the
  // handler, so that a second Ctrl+C or Ctrl+Break ends the process at
  // once; not every runtime does (Wine's keeps the handler), so it is put
  // back here too.
  std::signal(signal_number, SIG_DFL);
}

}  // namespace

void catch_interruptions() {
  // The runtime turns Ctrl+C into SIGINT and Ctrl+Break into SIGBREAK;
  // SIGTERM comes only from raise(). Closing the console window, logging
  // off and TerminateProcess end the process without a signal.
  for (const int signal_number : {SIGINT, SIGBREAK, SIGTERM})
    std::signal(signal_number, note_interruption);
}

// Windows has no SIGPIPE: a console pipe that was closed fails a write.
void end_if_console_pipe_closed(std::FILE* /*console*/) {}

int interruption_signal() { return caught_signal; }

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGBREAK:
      return "SIGBREAK";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

std::optional<std::uint64_t> regular_file_size(std::FILE* open_file) {
  struct _stat64 status {};
  if (_fstat64(_fileno(open_file), &status) != 0 || (status.st_mode & _S_IFREG) == 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

bool is_terminal(std::FILE* stream) {
  // _isatty is true for every character device, NUL included; only a console
  // has a console mode.
  HANDLE handle = handle_of(stream);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool is_pipe(std::FILE* stream) {
  HANDLE handle = handle_of(stream);
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE;
}

bool to_local_time(std::int64_t seconds_since_epoch, std::tm* local) {
  // The C runtime knows neither POSIX TZ rules nor times before 1970, so a
  // TZ rule is read here and the system zone asked otherwise.
  const char* rule = std::getenv("TZ");
  if (rule != nullptr && *rule != '\0' &&
      local_time_by_posix_rule(rule, seconds_since_epoch, local))
    return true;
  return local_time_by_system_zone(seconds_since_epoch, local);
}

PathKind path_kind(const char* name) {
  const std::wstring wide_name = widen(name);
  const DWORD attributes = GetFileAttributesW(wide_name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? PathKind::kNothing
               : PathKind::kOther;
  }
  // Symbolic links and junctions alike.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return PathKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::kFolder;
  // A device such as NUL has attributes too; only a file is on a disk.
  HANDLE handle = CreateFileW(wide_name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return PathKind::kOther;
  const bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return on_disk ? PathKind::kFile : PathKind::kOther;
}

std::optional<std::vector<std::string>> folder_names(const char* name) {
  const std::wstring pattern = widen(name) + L"\\*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    const std::wstring entry = found.cFileName;
    if (entry != L"." && entry != L"..") names.push_back(narrow(found.cFileName));
  } while (FindNextFileW(search, &found) != 0);
  const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  if (!whole) return std::nullopt;
  return names;
}

bool same_file_names(const char* first, const char* second) {
  BY_HANDLE_FILE_INFORMATION identities[2];
  const char* names[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    HANDLE handle = CreateFileW(widen(names[i]).c_str(), 0, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = file_identity(handle, &identities[i]);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (!known) return false;
  }
  return same_identity(identities[0], identities[1]);
}

// Windows grants the right to change a folder by its access lists, which
// only trying tells: creating the store's hidden folder tries it.
bool is_writable_folder(const char* name) { return path_kind(name) == PathKind::kFolder; }

// A folder mounted in another is a junction, which path_kind tells as a
// link, refused before; rights are left to the move itself.
bool on_same_file_system(const char* first, const char* second) {
  return path_kind(first) != PathKind::kNothing &&
         path_kind(second) != PathKind::kNothing;
}

bool may_move_out_of(const char* name, const char* folder) {
  return path_kind(name) != PathKind::kNothing && path_kind(folder) == PathKind::kFolder;
}

std::optional<std::string> create_folder_beside(const char* name) {
  const std::string path(name);
  const std::size_t separator = path.find_last_of("/\\");
  const std::string folder =
      separator == std::string::npos ? "" : path.substr(0, separator + 1);
  const std::string base =
      separator == std::string::npos ? path : path.substr(separator + 1);
  // A name left behind by another run is passed over.
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temporary = folder + "." + base.substr(0, kLongestKeptName) +
                            ".rawpeel-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(replacements_made++);
    if (CreateDirectoryW(widen(temporary.c_str()).c_str(), nullptr) != 0)
      return std::optional<std::string>(std::move(temporary));
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

bool create_folder(const char* name) {
  return CreateDirectoryW(widen(name).c_str(), nullptr) != 0;
}

bool remove_empty_folder(const char* name) {
  return RemoveDirectoryW(widen(name).c_str()) != 0;
}

bool move_path(const char* from, const char* to) {
  // Without MOVEFILE_REPLACE_EXISTING, a name that exists is not replaced.
  return MoveFileExW(widen(from).c_str(), widen(to).c_str(), 0) != 0;
}

// Windows cannot swap two folders' names at once.
bool exchange_paths(const char* /*first*/, const char* /*second*/) { return false; }

const char* path_separators() { return "/\\"; }

unsigned usable_cores() {
  DWORD_PTR process_cores = 0;
  DWORD_PTR system_cores = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_cores, &system_cores) != 0) {
    unsigned count = 0;
    for (; process_cores != 0; process_cores &= process_cores - 1) ++count;
    if (count > 0) return count;
  }
  const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? static_cast<unsigned>(active) : 1;
}

// The runtime calls the handlers of Ctrl+C and Ctrl+Break on a thread of
// its own, and sets a flag that every thread sees: no thread needs a mask.
void with_interruptions_blocked(const std::function<void()>& start) { start(); }

void keep_freed_memory() {}

bool set_memory_aside(std::size_t bytes) {
  void* memory = std::malloc(bytes);
  if (memory == nullptr) return false;
  static_cast<volatile unsigned char*>(memory)[0] = 0;
  std::free(memory);
  return true;
}

// Windows gives large pages only to a user holding a privilege for them.
void prefer_large_pages(void* /*memory*/, std::size_t /*bytes*/) {}

std::string narrow(const wchar_t* wide) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(length - 1));
  return utf8;
}
