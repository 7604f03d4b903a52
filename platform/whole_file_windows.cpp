/*
 * Writes the bytes to a randomly named temporary file beside the target, closes it and renames it
 * over the target. Failures in writing, closing or renaming meet in one place, which removes the
 * temporary file before raising.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "platform/platform.hpp"
#include "platform/whole_file.hpp"

namespace quenvar::platform {

void write_file_whole(const std::filesystem::path& path, const std::string& bytes) {
  std::random_device rd;
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    wchar_t suffix[32];
    std::swprintf(suffix, 32, L".%08x.tmp", static_cast<unsigned>(rd()));
    tmp = path.parent_path() / (L"." + path.filename().wstring() + suffix);
    // _O_BINARY: line feeds are written as they are.
    fd = ::_wopen(tmp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), "Cannot create " + platform::path_to_utf8(tmp));
  }
  if (fd < 0) throw std::system_error(EEXIST, std::generic_category(), "Cannot create " + platform::path_to_utf8(path));
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    // _write returns an int, so a chunk is capped at 1 GiB to keep the count in range: 2.5 GiB
    // takes at least three calls.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    const int n = ::_write(fd, bytes.data() + done, chunk);
    if (n < 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  // Read before _close can change errno.
  const int err = errno;
  if (::_close(fd) != 0) ok = false;
  std::error_code ec;
  // Must follow _close: Windows refuses to rename a file that is still held open this way.
  if (ok) std::filesystem::rename(tmp, path, ec);
  if (!ok || ec) {
    // This overwrites `ec`, so `ok` picks the code below: a failed rename is reported as EIO.
    std::filesystem::remove(tmp, ec);
    throw std::system_error(ok ? EIO : err, std::generic_category(), "Cannot write " + platform::path_to_utf8(path));
  }
}

}  // namespace quenvar::platform
