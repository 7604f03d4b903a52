/*
 * Writes a finished outcome's two texts straight to their descriptors, standard output first, and
 * hands its exit code back.
 */
#include <unistd.h>

#include <cerrno>
#include <string>

#include "helper/skeleton.hpp"

namespace quenvar::helper {
namespace {

void write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Drops the rest of this text only: a failed write leaves the exit code unchanged.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int write_outcome(const Outcome& outcome) {
  write_all(STDOUT_FILENO, outcome.stdout_text);
  write_all(STDERR_FILENO, outcome.stderr_text);
  return outcome.exit_code;
}

}  // namespace quenvar::helper
