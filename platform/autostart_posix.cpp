/*
 * Keeps the autostart switch as a file whose text is built, and judged, by the shared code.
 */
#include <system_error>

#include "platform/autostart.hpp"
#include "platform/whole_file.hpp"

namespace quenvar::platform::autostart {

bool enabled() {
  const auto text = read_file_whole(entry_path());
  return text && entry_runs(*text);
}

void enable(const std::filesystem::path& program) {
  const auto path = entry_path();
  // Built before anything touches the disk: a path it refuses leaves no folder behind.
  const std::string text = desktop_entry(program);
  std::filesystem::create_directories(path.parent_path());
  write_file_whole(path, text);
}

void disable() {
  std::error_code ec;
  // A file already gone sets no error.
  std::filesystem::remove(entry_path(), ec);
  if (ec) throw std::system_error(ec, "could not remove " + entry_path().string());
}

}  // namespace quenvar::platform::autostart
