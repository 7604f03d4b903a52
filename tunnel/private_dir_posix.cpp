#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tunnel/private_dir.hpp"

namespace quenvar::tunnel {
namespace {

[[noreturn]] void refuse(const std::filesystem::path& dir, const std::string& why) {
  throw std::runtime_error("Quenvar cannot use the folder " + dir.string() + ": " + why);
}

// Creates `dir` and its missing parents, each with mode 0700 (the umask may only take
// bits away). An existing folder is left as it is here.
void create_missing(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 || errno != ENOENT) return;
  if (dir.has_parent_path() && dir.parent_path() != dir) create_missing(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) refuse(dir, std::strerror(errno));
}

}  // namespace

void ensure_private_dir(const std::filesystem::path& dir) {
  create_missing(dir);
  // A link is followed: what counts is the folder it leads to.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) refuse(dir, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) refuse(dir, "it is not a folder.");
  if (st.st_uid != ::geteuid()) refuse(dir, "it belongs to another user.");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) refuse(dir, std::strerror(errno));
}

}  // namespace quenvar::tunnel
