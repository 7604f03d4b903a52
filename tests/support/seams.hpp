#pragma once
// Replaces the machine facts that production code asks the system for (system name,
// root, administrator, program directory) for one scope.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace quenvar::testing {

class ScopedSeams {
 public:
  ScopedSeams() = default;
  ~ScopedSeams() {
    platform::seams::set_system_name(std::nullopt);
    platform::seams::set_running_as_root(std::nullopt);
    platform::seams::set_running_as_admin(std::nullopt);
    platform::seams::set_program_dir(std::nullopt);
  }
  ScopedSeams(const ScopedSeams&) = delete;
  ScopedSeams& operator=(const ScopedSeams&) = delete;

  ScopedSeams& system(std::string name) {
    platform::seams::set_system_name(std::move(name));
    return *this;
  }
  ScopedSeams& root(bool is_root) {
    platform::seams::set_running_as_root(is_root);
    return *this;
  }
  ScopedSeams& admin(bool is_admin) {
    platform::seams::set_running_as_admin(is_admin);
    return *this;
  }
  ScopedSeams& program_dir(std::filesystem::path dir) {
    platform::seams::set_program_dir(std::move(dir));
    return *this;
  }
};

}  // namespace quenvar::testing
