#pragma once
// A short record of what the program did, for the user to send to support: operations,
// the programs run as steps and the account service's answers, one timestamped line each.
//
// Every text is scrubbed before it is written, whatever the caller passes: WireGuard
// PrivateKey/PresharedKey lines, password form fields, Authorization header values, bare
// Bearer tokens and any 44-character Base64 WireGuard key become "[hidden]".
//
// Safe to call from any thread; never throws. Until open() every write is a no-op, and a
// line the disk refuses is lost (the file is opened again at the next line).
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quenvar::platform::activity_log {

inline constexpr const char* FILE_NAME = "quenvar.log";
// Past this size quenvar.log becomes quenvar.log.1 (one old file) and a fresh one starts.
inline constexpr std::uintmax_t ROTATE_BYTES = 256 * 1024;

// Writes from now on go to `folder`/quenvar.log, created readable and writable by its
// owner only. The folder is not created here: until it exists the lines are lost.
void open(const std::filesystem::path& folder) noexcept;

// Stops writing; later writes are no-ops again.
void close() noexcept;

// Where the log is written (folder/quenvar.log); empty before open().
std::filesystem::path file_path();

// An operation begins or ends: "sign-in started", "connect to DE · Berlin failed: …".
void operation(std::string_view text) noexcept;

// A program run as a step: `tool` names it with its verb ("pkexec quenvar-helper
// connect"); the first three non-blank lines of its error output are kept, each cut to
// 200 characters.
void step(std::string_view tool, int exit_code, std::string_view error_output) noexcept;

// An answer of the account service; `path` loses any query string, status 0 means none
// came.
void answer(std::string_view method, std::string_view path, int status, std::int64_t milliseconds) noexcept;

}  // namespace quenvar::platform::activity_log
