#include <stdexcept>
#include <system_error>

#include "tunnel/private_dir.hpp"

namespace quenvar::tunnel {

void ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    const auto utf8 = dir.u8string();  // string() would convert to the ANSI code page
    throw std::runtime_error("Quenvar cannot use the folder " + std::string(utf8.begin(), utf8.end()) + ": " +
                             ec.message());
  }
}

}  // namespace quenvar::tunnel
