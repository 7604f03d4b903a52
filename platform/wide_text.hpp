#pragma once
// Conversions between the program's UTF-8 text and the UTF-16 of the Windows API.
// Windows only.
#include <string>

namespace quenvar::platform {

// `codepage` is CP_UTF8 (65001) for the program's own text, CP_ACP (0) for the output of
// console programs, which write in the ANSI code page.
std::wstring widen(const std::string& s, unsigned codepage = 65001);
std::string narrow(const std::wstring& s);

}  // namespace quenvar::platform
