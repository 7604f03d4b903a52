/*
 * Turns a program path into the two texts that start it at sign-in, an XDG desktop entry and a
 * Windows Run command line, and judges from an entry's text whether it is switched off. Nothing is
 * stored here: the per-system enable() writes what desktop_entry or run_command returns.
 * entry_path reads the environment at each call, so writing, checking and removing meet at one
 * file only while that stays the same.
 */
#include "platform/autostart.hpp"

#include <sstream>
#include <stdexcept>

#include "platform/platform.hpp"
#include "platform/platform_native.hpp"
#include "platform/text.hpp"

namespace quenvar::platform::autostart {

namespace {

// An Exec argument in double quotes: inside them `"`, `` ` ``, `$` and `\` take a
// backslash; then the value's own escape doubles every backslash, and `%` (a field code)
// is doubled.
std::string exec_quoted(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    // A second pass, as it must also double the backslashes the first one added: a$b becomes
    // "a\$b", then "a\\$b".
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::filesystem::path program_path() { return native::executable_path(); }

std::filesystem::path entry_path() {
  const auto config = env_value("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // An empty or relative value counts as unset, or the entry's place would hang on the working
  // directory.
  if (config && !config->empty() && path_from_utf8(*config).is_absolute())
    base = path_from_utf8(*config);
  else
    base = native::home_dir() / ".config";
  return base / "autostart" / "quenvar.desktop";
}

std::string desktop_entry(const std::filesystem::path& program) {
  const std::string path = path_to_utf8(program);
  // Unsigned, or the bytes of a non-ASCII letter could be negative and pass for control
  // characters.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) throw std::invalid_argument("the program's path holds a control character");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quenvar\n"
         "Comment=Quenvar VPN in the tray, from sign-in on\n"
         "Exec=" +
         exec_quoted(path) + " " + AUTOSTART_ARGUMENT +
         "\n"
         "Icon=quenvar\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool entry_runs(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    line = text::trim(line);
    if (!line.empty() && line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = text::trim(line.substr(0, eq)), value = text::trim(line.substr(eq + 1));
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) return false;
  }
  // No switch was found off; a text with neither key, even an empty one, counts as running.
  return true;
}

std::string run_command(const std::string& program_utf8) {
  // Windows paths hold no `"`: the quotes keep a folder with blanks in one piece.
  return "\"" + program_utf8 + "\" " + AUTOSTART_ARGUMENT;
}

}  // namespace quenvar::platform::autostart
