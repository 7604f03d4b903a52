// The activity log's file on Windows. The user's own folders are guarded by their access
// lists (see trust_windows.cpp), so no owner is checked; what is refused is what could
// lead the writes elsewhere.
#include <windows.h>

#include <algorithm>

#include "platform/activity_log_file.hpp"

namespace quenvar::platform::activity_log {
namespace {

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

bool LogFile::open(const std::filesystem::path& path) {
  close();
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, never what it names, so
  // that it can be refused below. Shared for deleting too: the crash report holds the file
  // open while the log's rotation renames it.
  const HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1) {
    CloseHandle(h);
    return false;
  }
  native_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

void LogFile::close() {
  if (native_ == CLOSED) return;
  CloseHandle(handle_of(native_));
  native_ = CLOSED;
}

std::optional<std::uintmax_t> LogFile::size() const {
  LARGE_INTEGER size{};
  if (native_ == CLOSED || !GetFileSizeEx(handle_of(native_), &size)) return std::nullopt;
  return static_cast<std::uintmax_t>(size.QuadPart);
}

bool LogFile::append(std::string_view bytes) {
  // Opened for appending only: every write lands at the end.
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(handle_of(native_), bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace quenvar::platform::activity_log
