#pragma once
// The folders that hold the user's settings and WireGuard configurations (one of them a
// private key) must be the user's alone.
#include <filesystem>

namespace quenvar::tunnel {

// Makes sure `dir` is a folder that only this user can use: a missing one is created
// (with missing parents) with mode 0700; an existing one of the user's that group or
// others may use is tightened to 0700; one that belongs to another user, or a link to
// one, is refused. Raises std::runtime_error with a message that names the folder.
// On Windows the folder is only created (it lies in the user's own profile).
void ensure_private_dir(const std::filesystem::path& dir);

}  // namespace quenvar::tunnel
