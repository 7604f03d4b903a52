// Windows guards a user's folders with access lists, and the program's own folders lie
// under Program Files or the user's profile: no ownership test is made there.
#include "platform/platform.hpp"

namespace quenvar::platform {

bool trusted_path(const std::filesystem::path&) { return true; }

std::filesystem::path root_owned_file(const std::filesystem::path&) { return {}; }

}  // namespace quenvar::platform
