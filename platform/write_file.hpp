#pragma once
// Writing a file whole: the bytes go to a fresh temporary file in the same folder, which
// then replaces the target in one rename, so a reader never sees half a file.
#include <filesystem>
#include <string>

namespace quenvar::platform {

// Outside Windows the file is readable and writable by its owner only from the moment it
// exists (it holds a private key). Raises std::system_error when it cannot be written.
void write_file_whole(const std::filesystem::path& path, const std::string& bytes);

}  // namespace quenvar::platform
