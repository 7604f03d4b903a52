#pragma once
// What the operating system itself answers; one implementation per platform
// (platform_posix.cpp, platform_windows.cpp).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quenvar::platform::native {
std::string system_name();
bool running_as_root();
bool running_as_admin();
std::filesystem::path executable_path();
std::filesystem::path home_dir();
// An environment variable's value in UTF-8; empty when unset.
std::optional<std::string> env_value(const char* name);
// Every variable of the environment as "NAME=value", in UTF-8.
std::vector<std::string> environment();
}  // namespace quenvar::platform::native
