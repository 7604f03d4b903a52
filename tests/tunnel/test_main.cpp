// Tunnel control fixes its app data directory on first use, so the tests choose it before
// anything asks: a fresh folder whose name a shell would misread if any path reached one
// unquoted.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* base_dir = std::getenv("QVT_SANDBOX_DIR");  // inside the real-tunnel sandbox
  std::string tmpl = std::string(base_dir ? base_dir : "/tmp") + "/quenvar-tunnel-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return 2;
  const std::filesystem::path base = tmpl;
  const auto xdg = base / "it's a \"dir\" $(false) `false` \\ ü";
  std::filesystem::create_directories(xdg);
  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  return rc;
}
