/*
 * Creates the folder and its missing parents, turning an error code into an exception.
 */
#include <stdexcept>
#include <system_error>

#include "platform/platform.hpp"
#include "tunnel/private_dir.hpp"

namespace quenvar::tunnel {

void ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A folder that already exists sets no error, so repeated calls succeed.
  if (ec)
    throw std::runtime_error("Quenvar cannot use the folder " + platform::path_to_utf8(dir) + ": " + ec.message());
}

}  // namespace quenvar::tunnel
