#pragma once
// The file an unelevated user names to the elevated helper, read through the one handle
// that was checked (config_file_windows.cpp; config_file_posix.cpp does the same where
// the Windows steps are tested). Checking a path and then opening it again would let the
// user put a link, a junction or a pipe there in between.
#include <cstddef>
#include <filesystem>
#include <string>

namespace quenvar::helper::on_windows {

enum class FileRead {
  READ,         // `bytes` holds the file, or its first limit + 1 bytes
  NOT_REGULAR,  // missing, a folder, a device, a pipe, or a link or other reparse point
  READ_FAILED,  // opened and checked, but a read failed
};

// Opens `file` once without following a link or reparse point at its end, checks through
// that handle that it is a regular file, and reads at most `limit` + 1 bytes of it.
FileRead read_regular_file(const std::filesystem::path& file, std::size_t limit, std::string& bytes);

}  // namespace quenvar::helper::on_windows
