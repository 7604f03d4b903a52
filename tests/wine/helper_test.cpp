// quenvar-helper.exe itself under Wine, against a stand-in wireguard.exe at the one place
// the helper takes it from (Program Files\WireGuard in this throw-away prefix), and the
// access-list test behind platform::admin_only_file on descriptors written as Windows
// shows them. Wine keeps no owner but the user's and maps access lists onto Unix modes, so
// what needs a real owner (an existing folder of Administrators' taken again, the program
// finding its installed helper protected) is shown by the descriptor table, not here.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/admin_only_windows.hpp"
#include "platform/platform.hpp"
#include "platform/whole_file.hpp"
#include "platform/wide_text.hpp"
#include "platform/wireguard_form.hpp"
#include "tests/support/temp_dir.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"

namespace fs = std::filesystem;
using namespace quenvar;
using namespace quenvar::testing;

namespace {

std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

std::string valid_conf(const std::string& host = "192.0.2.7") {
  return platform::format_wireguard_form({"MBBMurKVstIjeTqx7FcHCLbn0YeWPyJFV2qQMzLDbHk=", "10.8.0.2/32", host});
}

class HelperUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_dir = platform::known_folder(FOLDERID_ProgramFiles) / "WireGuard";
    copy_dir = platform::known_folder(FOLDERID_ProgramData) / "Quenvar";
    if (fs::exists(engine_dir)) GTEST_SKIP() << "this prefix has a WireGuard of its own";
    fs::create_directories(engine_dir);
    fs::copy_file(QUENVAR_FAKE_TOOL_PATH, engine_dir / "wireguard.exe");
    fs::remove_all(copy_dir);
    fs::create_directories(conf_dir);
  }
  void TearDown() override {
    std::error_code ec;
    if (fs::exists(engine_dir / "wireguard.exe")) fs::remove_all(engine_dir, ec);
    fs::remove_all(copy_dir, ec);
  }

  tunnel::ProcessResult helper(const std::vector<std::string>& args) const {
    std::vector<std::string> cmd = {QUENVAR_HELPER_PATH};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return tunnel::_run(cmd, 60);
  }
  // wireguard.exe's calls, from the log it keeps beside itself.
  std::vector<std::vector<std::string>> engine_calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream log(engine_dir / "calls.log");
    for (std::string line; std::getline(log, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line)["argv"].get<std::vector<std::string>>());
    return out;
  }
  fs::path write_conf(const std::string& name, const std::string& text) const {
    platform::write_file_whole(conf_dir / name, text);
    return conf_dir / name;
  }

  TempDir tmp;
  // The user's folder, with blanks, a quote and characters outside every ANSI code page.
  fs::path conf_dir = tmp.path() / platform::path_from_utf8("Zo\xC3\xAB O'Brien \xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC");
  fs::path engine_dir, copy_dir;
};

TEST_F(HelperUnderWine, ConnectCopiesTheExactBytesIntoProgramDataThenReplacesTheService) {
  const std::string conf = valid_conf();
  const auto r = helper({"connect", utf8(write_conf("Quenvar.conf", conf))});
  EXPECT_EQ(r.returncode, 0) << r.stderr_text;
  const fs::path copy = copy_dir / "Quenvar.conf";
  EXPECT_EQ(engine_calls(), (std::vector<std::vector<std::string>>{{"/uninstalltunnelservice", "Quenvar"},
                                                                   {"/installtunnelservice", utf8(copy)}}));
  EXPECT_EQ(platform::read_file_whole(copy), conf);

  // The folder's access list as Wine reads it back: nothing for Everyone or Users.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(copy_dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  nullptr, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &text, nullptr));
  const std::string sddl = platform::narrow(text);
  LocalFree(text);
  LocalFree(sd);
  EXPECT_EQ(sddl.find(";;;WD)"), std::string::npos) << sddl;
  EXPECT_EQ(sddl.find(";;;BU)"), std::string::npos) << sddl;

  const auto d = helper({"disconnect"});
  EXPECT_EQ(d.returncode, 0) << d.stderr_text;
  EXPECT_EQ(engine_calls().back(), (std::vector<std::string>{"/uninstalltunnelservice", "Quenvar"}));
}

TEST_F(HelperUnderWine, RefusedConfigurationsAndAForeignFolderCallNothing) {
  struct Case {
    const char* name;
    std::string conf;
    bool folder_there;  // made beforehand by the user, who owns it
    int exit_code;
    std::string stderr_start;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"PostUp", valid_conf() + "PostUp = calc.exe\n", false, 65, "The configuration was refused: "},
      {"a host name as endpoint", valid_conf("vpn.example.com"), false, 65, "The configuration was refused: "},
      {"a folder the user made", valid_conf(), true, 73,
       "Could not write the protected copy of the configuration: " + utf8(copy_dir) +
           " is not owned by Administrators or SYSTEM."},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(copy_dir);
    fs::remove(engine_dir / "calls.log");
    if (c.folder_there) {
      fs::create_directories(copy_dir);
      std::ofstream(copy_dir / "Quenvar.conf") << "the user's";
    }
    const auto r = helper({"connect", utf8(write_conf("q.conf", c.conf))});
    EXPECT_EQ(r.returncode, c.exit_code);
    EXPECT_EQ(r.stderr_text.rfind(c.stderr_start, 0), 0u) << r.stderr_text;
    EXPECT_TRUE(engine_calls().empty());
    EXPECT_EQ(fs::exists(copy_dir), c.folder_there);
    if (c.folder_there) {
      EXPECT_EQ(platform::read_file_whole(copy_dir / "Quenvar.conf"), "the user's");
    }
  }
}

// Descriptors as Windows shows them (SDDL), judged for the object itself and for a folder
// above it.
TEST(AdminOnlyDescriptor, OnlySystemAdministratorsAndTrustedInstallerMayChangeIt) {
  const std::string TI = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  const std::string USER = "S-1-5-21-1004336348-1177238915-682003330-1001";
  // Program Files\Quenvar as the installer leaves it: inherited from Program Files.
  const std::string INSTALLED = "D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)(A;OICIIOID;GA;;;CO)";
  struct Case {
    const char* name;
    std::string sddl;
    bool object;
    bool ancestor;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"installed folder", "O:BA" + INSTALLED, true, true},
      {"owned by SYSTEM", "O:SY" + INSTALLED, true, true},
      {"owned by TrustedInstaller", "O:" + TI + INSTALLED, true, true},
      {"the helper's own folder", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true, true},
      {"owned by the user", "O:" + USER + INSTALLED, false, false},
      {"Users may modify", "O:BA" + INSTALLED + "(A;OICI;0x1301bf;;;BU)", false, false},
      {"Everyone may write data", "O:BAD:(A;;0x2;;;WD)", false, true},
      {"Authenticated Users may create folders (C:\\)",
       "O:" + TI + "D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)(A;OICI;0x1200a9;;;BU)", false,
       true},
      {"Users may delete children", "O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)", false, false},
      {"the user may change the permissions", "O:BAD:(A;;FA;;;BA)(A;;WD;;;" + USER + ")", false, false},
      {"Interactive users hold everything", "O:BAD:(A;;GA;;;IU)", false, false},
      {"only passed on to children", "O:BAD:(A;;FA;;;BA)(A;OICIIO;FA;;;" + USER + ")", true, true},
      {"a denial changes nothing", "O:BAD:(D;;FA;;;BU)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", true, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(platform::widen(c.sddl).c_str(), SDDL_REVISION_1,
                                                                     &sd, nullptr))
        << c.sddl;
    EXPECT_EQ(platform::admin_only_descriptor(sd, platform::Reach::Object), c.object);
    EXPECT_EQ(platform::admin_only_descriptor(sd, platform::Reach::Ancestor), c.ancestor);
    LocalFree(sd);
  }

  // A null DACL lets everyone do everything (built by hand: Wine reads "D:NO_ACCESS_CONTROL"
  // as an empty list, which lets no one in).
  SECURITY_DESCRIPTOR null_dacl;
  ASSERT_TRUE(InitializeSecurityDescriptor(&null_dacl, SECURITY_DESCRIPTOR_REVISION));
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&null_dacl, admins, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&null_dacl, TRUE, nullptr, FALSE));
  EXPECT_FALSE(platform::admin_only_descriptor(&null_dacl, platform::Reach::Object));
  EXPECT_FALSE(platform::admin_only_descriptor(&null_dacl, platform::Reach::Ancestor));
}

}  // namespace
