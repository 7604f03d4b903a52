/*
 * Reads a file into memory in binary mode, so line ends stay as stored; an empty file gives an
 * empty string, not nullopt.
 */
#include <fstream>
#include <iterator>

#include "platform/whole_file.hpp"

namespace quenvar::platform {

std::optional<std::string> read_file_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace quenvar::platform
