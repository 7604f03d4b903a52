// The activity log's file on Linux and macOS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/activity_log_file.hpp"

namespace quenvar::platform::activity_log {

bool LogFile::open(const std::filesystem::path& path) {
  close();
  // O_NOFOLLOW: a link at the path is refused, never followed (nor a dangling one created
  // through). O_NONBLOCK: a FIFO put there cannot hold the program up; on a regular file
  // it changes nothing.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A hard link to a file of the user's, or a file another user placed, is refused too.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    ::close(fd);
    return false;
  }
  // The umask can only take bits away from 0600; an older file may have had more.
  (void)::fchmod(fd, 0600);
  native_ = fd;
  return true;
}

void LogFile::close() {
  if (native_ == CLOSED) return;
  ::close(static_cast<int>(native_));
  native_ = CLOSED;
}

std::optional<std::uintmax_t> LogFile::size() const {
  struct stat st {};
  if (native_ == CLOSED || ::fstat(static_cast<int>(native_), &st) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(st.st_size);
}

bool LogFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(native_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace quenvar::platform::activity_log
