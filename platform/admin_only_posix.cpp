/*
 * Turns root_owned_file's path into a yes, an empty one into no.
 */
#include "platform/admin_only.hpp"
#include "platform/platform.hpp"

namespace quenvar::platform::native {

bool admin_only_file(const std::filesystem::path& file) { return !root_owned_file(file).empty(); }

}  // namespace quenvar::platform::native
