/*
 * Judges by owner and access list whether a file is beyond ordinary users' reach, and makes
 * folders that are. admin_only_file tests the file and its folder against the full set of rights,
 * then climbs to the root with the smaller ancestor set, and each descriptor read goes through
 * admin_only_descriptor. In these checks a path that cannot be read counts as a no; known_folder
 * and create_admin_only_dir throw instead.
 */
#include "platform/admin_only_windows.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/admin_only.hpp"
#include "platform/platform.hpp"

namespace quenvar::platform {
namespace fs = std::filesystem;

namespace {

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalSd = std::unique_ptr<void, LocalFreer>;

// NT SERVICE\TrustedInstaller, owner of the system's own folders (Program Files among them).
PSID trusted_installer() {
  // Converted once and kept for the life of the process. If the conversion fails the SID stays
  // null, and trusted() then goes by the other two owners alone.
  static const LocalSd sid = [] {
    PSID s = nullptr;
    ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &s);
    return LocalSd(s);
  }();
  return sid.get();
}

bool system_or_admins(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

bool trusted(PSID sid) {
  return system_or_admins(sid) || (trusted_installer() != nullptr && EqualSid(sid, trusted_installer()));
}

// The rights that let their holder change what the program would run.
constexpr ACCESS_MASK OBJECT_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                      WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
// The rights on a folder above that let their holder move the folders below away
// (creating a new folder beside them, which C:\ allows every user, is not among them).
constexpr ACCESS_MASK ANCESTOR_RIGHTS =
    FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;

// Owner and DACL pointers taken from the result point into its memory, so it must outlive them.
// Null means the descriptor could not be read.
LocalSd descriptor_of(const fs::path& path, SECURITY_INFORMATION what) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS)
    return nullptr;
  return LocalSd(sd);
}

bool admin_only_path(const fs::path& path, Reach reach) {
  const LocalSd sd = descriptor_of(path, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
  return sd && admin_only_descriptor(sd.get(), reach);
}

// A real file (or folder): no link, junction or other reparse point in its place.
bool plain(const fs::path& path, bool folder) {
  // Reports the attributes of a link itself, not of its target, so a junction shows up here as a
  // reparse point.
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  return ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) == folder;
}

std::string error_text(DWORD code) { return "Windows error " + std::to_string(code); }

LocalSd descriptor_from_sddl(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    throw std::runtime_error("Cannot build an access list: " + error_text(GetLastError()));
  return LocalSd(sd);
}

}  // namespace

bool admin_only_descriptor(PSECURITY_DESCRIPTOR sd, Reach reach) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  // The owner comes first because an owner can normally rewrite the access list even when no entry
  // grants that right.
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || owner == nullptr || !trusted(owner)) return false;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  // No DACL, or a null one, lets everyone do everything.
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || dacl == nullptr) return false;
  ACL_SIZE_INFORMATION size{};
  if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) return false;
  // For example, Users holding only FILE_APPEND_DATA on a folder, the right to create subfolders,
  // fail it as Object but pass it as Ancestor.
  const ACCESS_MASK rights = reach == Reach::Object ? OBJECT_RIGHTS : ANCESTOR_RIGHTS;
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE: {
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // One shared bit is enough to refuse. Read and execute rights for Users share none with
        // either set and pass; adding DELETE fails both.
        if ((allowed->Mask & rights) != 0 && !trusted(reinterpret_cast<PSID>(&allowed->SidStart))) return false;
        break;
      }
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
      case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        // These grants hang on conditions or object types that the loop does not evaluate, so one
        // of them means no, whatever its mask or holder.
        return false;
      default:  // denials only take rights away; audit and label entries grant none
        break;
    }
  }
  return true;
}

fs::path known_folder(const KNOWNFOLDERID& id) {
  PWSTR text = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &text);
  fs::path folder;
  if (SUCCEEDED(hr) && text != nullptr) folder = text;
  // Freed on failure too; a null pointer is allowed here.
  CoTaskMemFree(text);
  if (folder.empty()) throw std::runtime_error("Windows names no such folder (" + std::to_string(hr) + ")");
  return folder;
}

void create_admin_only_dir(const fs::path& dir) {
  const std::string name = path_to_utf8(dir);
  // The access list is part of the creation call, so the folder never exists with permissions
  // inherited from its parent. The error code is read before `sd` is freed, which could otherwise
  // overwrite it.
  auto create = [&](const std::wstring& sddl) {
    const LocalSd sd = descriptor_from_sddl(sddl);
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    return CreateDirectoryW(dir.c_str(), &sa) ? ERROR_SUCCESS : GetLastError();
  };
  DWORD err = create(std::wstring(L"O:BA") + ADMIN_ONLY_DACL);
  // A process whose token cannot name Administrators as owner (SYSTEM without that group
  // as owner) leaves the owner to its default.
  if (err == ERROR_INVALID_OWNER) err = create(ADMIN_ONLY_DACL);
  if (err == ERROR_SUCCESS) return;
  if (err != ERROR_ALREADY_EXISTS) throw std::runtime_error("Cannot create " + name + ": " + error_text(err));

  // From here the folder already existed. Its owner is checked before the list is replaced, since
  // another owner could simply change the list back. TrustedInstaller does not count as an owner
  // here.
  if (!plain(dir, true)) throw std::runtime_error(name + " is not a real folder");
  const LocalSd sd = descriptor_of(dir, OWNER_SECURITY_INFORMATION);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!sd || !GetSecurityDescriptorOwner(sd.get(), &owner, &defaulted) || owner == nullptr || !system_or_admins(owner))
    throw std::runtime_error(name + " is not owned by Administrators or SYSTEM");
  const LocalSd wanted = descriptor_from_sddl(ADMIN_ONLY_DACL);
  BOOL present = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(wanted.get(), &present, &dacl, &defaulted);
  // `dacl` carries only the entries, not the P flag of the SDDL text, so
  // PROTECTED_DACL_SECURITY_INFORMATION is what shuts out inherited entries. It points into
  // `wanted`, which must live until this call returns.
  err = SetNamedSecurityInfoW(const_cast<wchar_t*>(dir.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                              nullptr);
  if (err != ERROR_SUCCESS) throw std::runtime_error("Cannot set the permissions of " + name + ": " + error_text(err));
}

namespace native {

bool admin_only_file(const fs::path& file) {
  std::error_code ec;
  // Made absolute and cleared of ".." so that each parent_path() below is a real step up.
  const fs::path path = fs::absolute(file, ec).lexically_normal();
  if (ec || !path.has_parent_path()) return false;
  const fs::path folder = path.parent_path();
  if (!plain(path, false) || !plain(folder, true)) return false;
  if (!admin_only_path(path, Reach::Object) || !admin_only_path(folder, Reach::Object)) return false;
  fs::path above = folder;
  // For C:\Program Files\Quenvar\a.exe the folder is already checked, so this tests C:\Program
  // Files, then C:\, where no relative part is left and the loop ends. A path still not at its
  // root after 64 steps is refused.
  for (int depth = 0; depth < 64 && above.has_relative_path(); ++depth) {
    above = above.parent_path();
    if (!admin_only_path(above, Reach::Ancestor)) return false;
  }
  return !above.has_relative_path();
}

}  // namespace native

}  // namespace quenvar::platform
