/*
 * Answers from the function set through seams when there is one, otherwise from the platform's own
 * check; a mutex guards that function.
 */
#include "platform/admin_only.hpp"

#include <mutex>

namespace quenvar::platform {

namespace native {
bool admin_only_file(const std::filesystem::path& file);  // admin_only_posix.cpp, admin_only_windows.cpp
}

namespace {
std::mutex answer_mutex;
std::function<bool(const std::filesystem::path&)> answer;
}  // namespace

bool admin_only_file(const std::filesystem::path& file) {
  {
    std::lock_guard lock(answer_mutex);
    // Runs with the lock held, so the function must not call admin_only_file or its setter.
    if (answer) return answer(file);
  }
  return native::admin_only_file(file);
}

namespace seams {
void set_admin_only_file(std::function<bool(const std::filesystem::path&)> a) {
  std::lock_guard lock(answer_mutex);
  answer = std::move(a);
}
}  // namespace seams

}  // namespace quenvar::platform
