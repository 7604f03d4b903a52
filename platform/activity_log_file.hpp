#pragma once
// The activity log's file, opened so that nothing another user could have put at its path
// is written through (the rules are in activity_log.hpp). The system calls are in
// activity_log_posix.cpp and activity_log_windows.cpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quenvar::platform::activity_log {

class LogFile {
 public:
  LogFile() = default;
  ~LogFile() { close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens `path` for appending, creating it readable and writable by its owner only (an
  // existing file of the user's is tightened to that). False when it is refused or
  // cannot be opened.
  bool open(const std::filesystem::path& path);
  void close();
  bool is_open() const { return native_ != CLOSED; }
  // The open file's descriptor (a HANDLE on Windows), for the crash report to copy.
  std::intptr_t native() const { return native_; }
  // The file's size; nullopt when it cannot be read.
  std::optional<std::uintmax_t> size() const;
  // Writes all of `bytes` at the file's end; false when the disk refused any.
  bool append(std::string_view bytes);

 private:
  static constexpr std::intptr_t CLOSED = -1;  // also INVALID_HANDLE_VALUE's value
  std::intptr_t native_ = CLOSED;              // a descriptor, or a HANDLE on Windows
};

}  // namespace quenvar::platform::activity_log
