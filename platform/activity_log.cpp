#include "platform/activity_log.hpp"

#include <cstdint>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/crash_report.hpp"
#include "platform/text.hpp"
#include "platform/whole_file.hpp"

namespace quenvar::platform::activity_log {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t ERROR_LINES = 3;
constexpr std::size_t LINE_CHARS = 200;
// Keeps one runaway message from filling the file.
constexpr std::size_t ENTRY_CHARS = 2000;
constexpr std::string_view HIDDEN = "[hidden]";

bool has_at(std::string_view s, std::size_t i, std::string_view word) { return s.substr(i, word.size()) == word; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}
bool is_base64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The length of "privatekey" or "presharedkey" at `i` of lower-case text, the words
// optionally apart by one " ", "_" or "-"; 0 when neither is there.
std::size_t key_name_at(std::string_view low, std::size_t i) {
  for (std::string_view first : {"private", "preshared"}) {
    if (!has_at(low, i, first)) continue;
    std::size_t j = i + first.size();
    if (j < low.size() && (low[j] == ' ' || low[j] == '_' || low[j] == '-')) ++j;
    if (has_at(low, j, "key")) return j + 3 - i;
  }
  return 0;
}

// WireGuard key lines and Authorization headers lose the rest of the line, a password
// field its value (up to the next '&' of a form), a Bearer token its next word.
std::string hide_named_secrets(std::string_view line) {
  const std::string low = text::ascii_lower(line);
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t name = key_name_at(low, i);
    char sep = '=';
    if (name == 0 && has_at(low, i, "authorization")) {
      name = 13;
      sep = ':';
    }
    if (name > 0) {
      std::size_t j = skip_blanks(line, i + name);
      if (j < line.size() && line[j] == sep) {
        out.append(line.substr(i, skip_blanks(line, j + 1) - i)).append(HIDDEN);
        return out;
      }
    }
    if (has_at(low, i, "password")) {
      std::size_t j = i + 8;
      const bool json = j < line.size() && line[j] == '"';
      j = skip_blanks(line, j + (json ? 1 : 0));
      if (j < line.size() && line[j] == (json ? ':' : '=')) {
        out.append(line.substr(i, skip_blanks(line, j + 1) - i)).append(HIDDEN);
        i = line.find('&', j);
        if (i == std::string_view::npos) return out;
        continue;
      }
    }
    if (has_at(low, i, "bearer")) {
      const std::size_t j = skip_blanks(line, i + 6);
      if (j > i + 6 && j < line.size()) {
        out.append(line.substr(i, j - i)).append(HIDDEN);
        for (i = j; i < line.size() && !is_blank(line[i]);) ++i;
        continue;
      }
    }
    out += line[i++];
  }
  return out;
}

// A run of Base64 characters of at least 43 followed by '=' holds a WireGuard key: the
// whole run goes. JSON may write '/' as "\/", which must not split a key.
std::string hide_keys(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i, count = 0;
    for (;; ++count) {
      if (j < s.size() && is_base64(s[j]))
        ++j;
      else if (has_at(s, j, "\\/"))
        j += 2;
      else
        break;
    }
    if (count == 0) {
      out += s[i++];
    } else if (count >= 43 && j < s.size() && s[j] == '=') {
      out.append(HIDDEN);
      i = j + 1;
    } else {
      out.append(s.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

// The text's non-blank lines, secrets hidden, as valid UTF-8 without control characters.
// Secrets go before any cut, so a cut never leaves part of one that no longer matches.
std::vector<std::string> clean_lines(std::string_view text) {
  const std::string utf8 = text::decode_utf8(text);
  const std::string_view all = utf8;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = all.size();
    std::string line = hide_keys(hide_named_secrets(all.substr(start, end - start)));
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    if (!text::is_blank(line)) lines.push_back(text::trim_end(line));
    start = end + 1;
  }
  return lines;
}

std::string one_line(std::string_view text, std::size_t max_lines, std::size_t line_chars) {
  std::string out;
  const auto lines = clean_lines(text);
  for (std::size_t n = 0; n < lines.size() && n < max_lines; ++n) {
    if (n > 0) out += " / ";
    out += text::first_chars(lines[n], line_chars);
  }
  return out;
}

std::string local_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm));
}

struct State {
  std::mutex mutex;
  fs::path path;  // empty until open()
  std::ofstream out;
};

// Never destroyed: a detached worker may still write while the program exits.
State& state() {
  static State* s = new State;
  return *s;
}

// Opens the file for appending without ever creating it loosely: a missing one is
// created owner-only first (which never replaces one that is there).
bool reopen(State& s) {
  s.out.close();
  s.out.clear();
  std::error_code ec;
  try {
    if (!fs::exists(fs::symlink_status(s.path, ec))) write_file_whole(s.path, "");
  } catch (const std::exception&) {
    return false;
  }
  fs::permissions(s.path, fs::perms::owner_read | fs::perms::owner_write, ec);
  s.out.open(s.path, std::ios::in | std::ios::binary);  // ofstream adds out: "r+b", never creates
  if (s.out.is_open()) crash_report::log_file_opened(s.path);
  return s.out.is_open();
}

void rotate(State& s) {
  s.out.close();
  fs::path old = s.path;
  old += ".1";
  std::error_code ec;
  fs::remove(old, ec);  // renaming onto an existing file fails on Windows
  fs::rename(s.path, old, ec);
  reopen(s);
}

void write_entry(const std::string& entry) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.path.empty() || (!s.out.is_open() && !reopen(s))) return;
  const std::string line = local_timestamp() + " " + entry + "\n";
  s.out.seekp(0, std::ios::end);
  const auto size = static_cast<std::uintmax_t>(s.out.tellp());
  if (size > 0 && size + line.size() > ROTATE_BYTES) {
    rotate(s);
    if (!s.out.is_open()) return;
  }
  s.out.write(line.data(), static_cast<std::streamsize>(line.size()));
  s.out.flush();
  if (!s.out) s.out.close();  // a full or failing disk: the next line opens it again
}

// A log line is never worth a failure of the caller's.
template <typename F>
void quietly(F f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

void open(const fs::path& folder) noexcept {
  quietly([&] {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.path = folder / FILE_NAME;
    reopen(s);
  });
}

void close() noexcept {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.out.close();
  s.path.clear();
  crash_report::log_file_closed();
}

fs::path file_path() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.path;
}

void operation(std::string_view text) noexcept {
  quietly([&] {
    const std::string entry = text::first_chars(one_line(text, SIZE_MAX, SIZE_MAX), ENTRY_CHARS);
    crash_report::note_operation(entry);
    write_entry(entry);
  });
}

void step(std::string_view tool, int exit_code, std::string_view error_output) noexcept {
  quietly([&] {
    std::string entry = "step " + one_line(tool, SIZE_MAX, LINE_CHARS) + ": exit code " + std::to_string(exit_code);
    if (const auto errors = one_line(error_output, ERROR_LINES, LINE_CHARS); !errors.empty()) entry += ": " + errors;
    write_entry(entry);
  });
}

void answer(std::string_view method, std::string_view path, int status, std::int64_t milliseconds) noexcept {
  quietly([&] {
    path = path.substr(0, path.find_first_of("?#"));
    std::string entry = "answer " + one_line(method, SIZE_MAX, LINE_CHARS) + " ";
    entry += one_line(path, SIZE_MAX, LINE_CHARS) + ": ";
    entry += status == 0 ? "no answer" : "status " + std::to_string(status);
    write_entry(entry + " after " + std::to_string(milliseconds) + " ms");
  });
}

}  // namespace quenvar::platform::activity_log
