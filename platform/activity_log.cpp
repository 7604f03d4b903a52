#include "platform/activity_log.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/activity_log_file.hpp"
#include "platform/crash_report.hpp"
#include "platform/text.hpp"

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

// The secrets known by value, each also as the program sends it percent- and form-encoded.
struct Secrets {
  std::mutex mutex;
  std::vector<std::string> texts;
};

// Never destroyed, like the file's state.
Secrets& secrets() {
  static Secrets* s = new Secrets;
  return *s;
}

// The encoding of the service's forms and paths: all but ASCII letters, digits and "_.-~".
std::string percent_encoded(std::string_view bytes, bool space_as_plus) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-' || c == '~') {
      out += ch;
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

std::size_t chars_in(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Every place any known secret covers becomes one "[hidden]", overlapping ones together,
// so that no secret is left in part because another one was hidden first.
std::string hide_known_secrets(std::string_view text) {
  Secrets& s = secrets();
  std::lock_guard lock(s.mutex);
  std::vector<bool> covered;
  for (const auto& secret : s.texts) {
    for (auto at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
      covered.resize(text.size());
      std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at),
                covered.begin() + static_cast<std::ptrdiff_t>(at + secret.size()), true);
    }
  }
  if (covered.empty()) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (!covered[i]) {
      out += text[i++];
      continue;
    }
    out.append(HIDDEN);
    while (i < text.size() && covered[i]) ++i;
  }
  return out;
}

// The length of a name whose value is secret at `i` of lower-case text, else 0. "token"
// covers access_token, refresh_token and id_token too; the key names may have one " ",
// "_" or "-" between their words.
std::size_t secret_name_at(std::string_view low, std::size_t i) {
  for (std::string_view name : {"password", "token", "bearer", "authorization"})
    if (has_at(low, i, name)) return name.size();
  for (std::string_view first : {"private", "preshared"}) {
    if (!has_at(low, i, first)) continue;
    std::size_t j = i + first.size();
    if (j < low.size() && (low[j] == ' ' || low[j] == '_' || low[j] == '-')) ++j;
    if (has_at(low, j, "key")) return j + 3 - i;
  }
  return 0;
}

// What follows a name when a value follows it: a JSON name's closing quote, blanks, then
// "=" or ":", each also percent-encoded (a form inside a URL), then blanks.
struct Separator {
  std::size_t value;  // where the value starts
  bool form;          // "=": the value ends at the form's next "&"; ":": at the line's end
};
std::optional<Separator> separator_at(std::string_view low, std::size_t j) {
  if (j < low.size() && (low[j] == '"' || low[j] == '\'')) ++j;
  j = skip_blanks(low, j);
  for (const auto& [sep, form] : {std::pair{"=", true}, {"%3d", true}, {":", false}, {"%3a", false}}) {
    if (has_at(low, j, sep)) return Separator{skip_blanks(low, j + std::string_view(sep).size()), form};
  }
  return std::nullopt;
}

// Values of secret names and the word after a bare Bearer become "[hidden]".
std::string hide_named_secrets(std::string_view line) {
  const std::string low = text::ascii_lower(line);
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (const std::size_t name = secret_name_at(low, i); name > 0) {
      if (const auto sep = separator_at(low, i + name)) {
        out.append(line.substr(i, sep->value - i)).append(HIDDEN);
        if (!sep->form) return out;
        i = std::min(low.find('&', sep->value), low.find("%26", sep->value));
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
// Secrets go before any cut, so a cut never leaves part of one that no longer matches;
// the known ones before the lines are split, so a line end inside one splits nothing.
std::vector<std::string> clean_lines(std::string_view text) {
  const std::string utf8 = hide_known_secrets(text::decode_utf8(text));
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
  LogFile file;
};

// Never destroyed: a detached worker may still write while the program exits.
State& state() {
  static State* s = new State;
  return *s;
}

bool reopen(State& s) {
  if (!s.file.open(s.path)) return false;
  crash_report::log_file_opened(s.file.native());
  return true;
}

void rotate(State& s) {
  s.file.close();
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
  if (s.path.empty() || (!s.file.is_open() && !reopen(s))) return;
  const std::string line = local_timestamp() + " " + entry + "\n";
  const auto size = s.file.size();
  if (size && *size > 0 && *size + line.size() > ROTATE_BYTES) {
    rotate(s);
    if (!s.file.is_open()) return;
  }
  if (!s.file.append(line)) s.file.close();  // a full or failing disk: the next line opens it again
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
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.file.close();
    s.path.clear();
    crash_report::log_file_closed();
  }
  forget_secrets();
}

void add_secret(std::string_view secret) noexcept {
  quietly([&] {
    std::string text = text::decode_utf8(secret);
    if (chars_in(text) < MIN_SECRET_CHARS) return;
    Secrets& s = secrets();
    std::lock_guard lock(s.mutex);
    for (std::string form : {percent_encoded(secret, false), percent_encoded(secret, true), std::move(text)}) {
      if (std::find(s.texts.begin(), s.texts.end(), form) == s.texts.end()) s.texts.push_back(std::move(form));
    }
  });
}

void forget_secrets() noexcept {
  Secrets& s = secrets();
  std::lock_guard lock(s.mutex);
  std::vector<std::string>().swap(s.texts);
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
