#pragma once
// A short record of what the program did, for the user to send to support: operations,
// the programs run as steps and the account service's answers, one timestamped line each.
//
// Every text is scrubbed before it is written, whatever the caller passes. By value: the
// texts the program knows to be secret (add_secret) are hidden wherever they appear. By
// name: the value of a field named password, token (access_token, refresh_token, …),
// bearer, authorization, PrivateKey or PresharedKey, written "name=value" (a form, a URL,
// a configuration line, also percent-encoded as "name%3Dvalue"), "name: value" or
// "\"name\": value" (JSON); the word after a bare "Bearer"; and any 44-character Base64
// WireGuard key. Each becomes "[hidden]".
//
// The file is created readable and writable by its owner only. Whatever another user could
// have put at its path while the folder was open to them is refused, and its lines are
// lost: a symbolic link, a hard link, something that is no regular file, a file of another
// owner (on Windows: a link, a junction or any other reparse point, or a hard link).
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
// Shorter secrets are left to the scrubbing by name: hidden wherever they appear, a few
// letters would take most of the log with them, and the gaps would show what they were.
inline constexpr std::size_t MIN_SECRET_CHARS = 4;

// Writes from now on go to `folder`/quenvar.log. The folder is not created here: until it
// exists the lines are lost.
void open(const std::filesystem::path& folder) noexcept;

// Stops writing and forgets the secrets; later writes are no-ops again.
void close() noexcept;

// Where the log is written (folder/quenvar.log); empty before open().
std::filesystem::path file_path();

// A text the program knows to be secret (the password, its Basic token, the bearer, the
// WireGuard private key): from now on it is hidden in every line, as it is and percent-
// or form-encoded. Held in memory only, until forget_secrets().
void add_secret(std::string_view secret) noexcept;

// Forgets every secret added: at sign-out, and when the next sign-in starts.
void forget_secrets() noexcept;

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
