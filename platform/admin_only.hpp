#pragma once
// Is a program file out of every ordinary user's reach? The program elevates its helper
// only when it is, or a user (or anything running as them) could swap the helper and
// have the next approval run their code as administrator.
#include <filesystem>
#include <functional>

namespace quenvar::platform {

// True when `file` is a regular file that only the system and its administrators can
// change or replace.
// - Windows: the file and its folder are no reparse points, are owned by SYSTEM,
//   Administrators or TrustedInstaller, and their access lists allow no one else to
//   write, append, delete, create or delete children, change permissions or take
//   ownership (an ACE that only passes to children does not count); every folder above
//   is owned by one of the three and lets no one else delete, rename or re-permission
//   it. The current user, Users, Authenticated Users and Everyone are among "anyone else".
// - Elsewhere: root_owned_file(file) finds it.
bool admin_only_file(const std::filesystem::path& file);

namespace seams {
// Test-only: answers admin_only_file instead of the system; an empty function asks the
// system again.
void set_admin_only_file(std::function<bool(const std::filesystem::path&)> answer);
}  // namespace seams

}  // namespace quenvar::platform
