// read_regular_file where the Windows steps are tested: a link at the end of the path
// stands for a reparse point and is refused the same way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper/windows/config_file.hpp"

namespace quenvar::helper::on_windows {

FileRead read_regular_file(const std::filesystem::path& file, std::size_t limit, std::string& bytes) {
  bytes.clear();
  // O_NONBLOCK: opening a FIFO does not wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FileRead::NOT_REGULAR;
  struct stat st {};
  FileRead result = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? FileRead::READ : FileRead::NOT_REGULAR;
  if (result == FileRead::READ) {
    bytes.resize(limit + 1);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = FileRead::READ_FAILED;
        break;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(result == FileRead::READ ? done : 0);
  }
  ::close(fd);
  return result;
}

}  // namespace quenvar::helper::on_windows
