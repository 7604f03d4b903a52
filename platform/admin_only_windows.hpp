#pragma once
// Windows only: the access-list test behind admin_only_file, the system's known folders,
// and the folder only administrators may use, where the elevated helper keeps its copy of
// the configuration.
#include <windows.h>
#include <shlobj.h>

#include <filesystem>

namespace quenvar::platform {

// What the test guards against: changing the object itself (its content, its children,
// its permissions, its owner) or, for a folder above it, deleting, renaming or
// re-permissioning that folder.
enum class Reach { Object, Ancestor };

// True when `sd` is owned by SYSTEM, Administrators or TrustedInstaller and its DACL
// exists and allows no one else a right of `reach` (ACEs that only pass to children are
// left out; an allow ACE of a form files do not use counts as allowing everything).
bool admin_only_descriptor(PSECURITY_DESCRIPTOR sd, Reach reach);

// The folder Windows records for `id` (FOLDERID_ProgramData, FOLDERID_ProgramFiles, …),
// from the system, never from an environment variable a caller could set. Raises
// std::runtime_error when there is none.
std::filesystem::path known_folder(const KNOWNFOLDERID& id);

// Full control for SYSTEM and Administrators, passed on to everything inside; nothing
// for anyone else and nothing inherited from above.
inline constexpr const wchar_t* ADMIN_ONLY_DACL = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Creates `dir` (in an existing folder) owned by Administrators with ADMIN_ONLY_DACL. A
// folder already there is taken only when it is a real folder (no link or junction) owned
// by SYSTEM or Administrators, which nobody else could have put there; it then gets
// ADMIN_ONLY_DACL again, whatever it had. Raises std::runtime_error with the reason.
void create_admin_only_dir(const std::filesystem::path& dir);

}  // namespace quenvar::platform
