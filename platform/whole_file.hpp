#pragma once
// Reading and writing a file whole. A write goes to a fresh temporary file in the same
// folder, which then replaces the target in one rename, so a reader never sees half a file.
#include <filesystem>
#include <optional>
#include <string>

namespace quenvar::platform {

// The file's bytes; nullopt when it cannot be opened or read to the end.
std::optional<std::string> read_file_whole(const std::filesystem::path& path);

// Outside Windows the file is readable and writable by its owner only from the moment it
// exists (it holds a private key). Raises std::system_error when it cannot be written.
void write_file_whole(const std::filesystem::path& path, const std::string& bytes);

}  // namespace quenvar::platform
