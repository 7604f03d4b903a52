#include <windows.h>

#include <string>

#include "helper/skeleton.hpp"

namespace quenvar::helper {
namespace {

// WriteFile on the handle itself: the C runtime's streams would turn "\n" into "\r\n".
void write_all(DWORD which, const std::string& text) {
  const HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  for (std::size_t done = 0; done < text.size();) {
    DWORD n = 0;
    if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0) return;
    done += n;
  }
}

}  // namespace

int write_outcome(const Outcome& outcome) {
  write_all(STD_OUTPUT_HANDLE, outcome.stdout_text);
  write_all(STD_ERROR_HANDLE, outcome.stderr_text);
  return outcome.exit_code;
}

}  // namespace quenvar::helper
