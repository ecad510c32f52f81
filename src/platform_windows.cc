// Windows: file names arrive as UTF-16 and are kept as UTF-8 inside the tool,
// so every file function here takes the wide form.
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform.h"
#include "posix_tz.h"

namespace {

std::wstring widen(const char* utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

bool file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* identity) {
  return handle != INVALID_HANDLE_VALUE &&
         GetFileInformationByHandle(handle, identity) != 0;
}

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

bool is_same_file(std::FILE* open_file, const char* name) {
  BY_HANDLE_FILE_INFORMATION open_identity;
  const auto open_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(open_file)));
  if (!file_identity(open_handle, &open_identity)) return false;

  // Opened for no access at all, so that neither sharing nor rights are in
  // the way; a directory needs the backup-semantics flag to open.
  HANDLE named = CreateFileW(widen(name).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION named_identity;
  const bool known = file_identity(named, &named_identity);
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  return known &&
         open_identity.dwVolumeSerialNumber == named_identity.dwVolumeSerialNumber &&
         open_identity.nFileIndexHigh == named_identity.nFileIndexHigh &&
         open_identity.nFileIndexLow == named_identity.nFileIndexLow;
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
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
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
