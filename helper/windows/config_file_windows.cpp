#include <windows.h>

#include "helper/windows/config_file.hpp"

namespace quenvar::helper::on_windows {

FileRead read_regular_file(const std::filesystem::path& file, std::size_t limit, std::string& bytes) {
  bytes.clear();
  // FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link, a junction or a mount point is opened
  // itself (and refused below), never followed to what it names.
  const HANDLE h =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FileRead::NOT_REGULAR;
  FILE_ATTRIBUTE_TAG_INFO info{};
  // A pipe or a device could keep an elevated process waiting for ever.
  const bool regular =
      GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) &&
      (info.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  FileRead result = regular ? FileRead::READ : FileRead::NOT_REGULAR;
  if (regular) {
    bytes.resize(limit + 1);
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD n = 0;
      if (!ReadFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) {
        result = FileRead::READ_FAILED;
        break;
      }
      if (n == 0) break;
      done += n;
    }
    bytes.resize(result == FileRead::READ ? done : 0);
  }
  CloseHandle(h);
  return result;
}

}  // namespace quenvar::helper::on_windows
