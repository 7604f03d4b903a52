#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "platform/whole_file.hpp"

namespace quenvar::platform {
namespace {

[[noreturn]] void raise(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

}  // namespace

void write_file_whole(const std::filesystem::path& path, const std::string& bytes) {
  std::random_device rd;
  std::filesystem::path tmp;
  int fd = -1;
  // O_EXCL | O_NOFOLLOW: never write through a file or link someone else put there.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(rd()));
    std::string name = ".";
    name += path.filename().string();
    name += suffix;
    tmp = path.parent_path() / name;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) raise(errno, "Cannot create " + tmp.string());
  }
  if (fd < 0) raise(EEXIST, "Cannot create a temporary file beside " + path.string());
  // The umask can only take bits away from 0600; a failure here leaves the file stricter.
  (void)::fchmod(fd, 0600);

  auto fail = [&](int err, const std::string& what) {
    ::close(fd);
    ::unlink(tmp.c_str());
    raise(err, what + " " + path.string());
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "Cannot write");
    }
    if (n == 0) fail(ENOSPC, "Cannot write");  // a write that takes nothing would repeat for ever
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 && errno != EINVAL) fail(errno, "Cannot write");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    raise(err, "Cannot write " + path.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    raise(err, "Cannot replace " + path.string());
  }
}

}  // namespace quenvar::platform
