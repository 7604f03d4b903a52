// The safe file name write_config gives a configuration: whatever the name, only letters,
// digits, "-", "_" and "." remain, at most 80 characters, and the file stays directly in
// the configuration folder.
#include "tunnel/safe_name.hpp"

#include <filesystem>
#include <string>

#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::string safe = quenvar::tunnel::safe_name(name, 80);

  const auto cps = quenvar::fuzz::utf8_code_points(safe);
  FUZZ_CHECK(cps.has_value());
  FUZZ_CHECK(cps->size() <= 80);
  FUZZ_CHECK(safe.size() <= name.size());
  FUZZ_CHECK(quenvar::tunnel::safe_name(safe, 80) == safe);
  for (const char32_t cp : *cps) {
    FUZZ_CHECK(cp != '/' && cp != '\\' && cp != 0);
    FUZZ_CHECK(cp == '-' || cp == '_' || cp == '.' || quenvar::tunnel::is_letter_or_digit(cp));
  }
  if (!name.empty()) FUZZ_CHECK(!safe.empty());

  const std::filesystem::path dir = "/configs";
  const std::string file = safe + ".conf";
  const auto path = dir / std::filesystem::path(std::u8string(file.begin(), file.end()));
  FUZZ_CHECK(path.parent_path() == dir);
  return 0;
}
