/*
 * Turns start at log-in on and off by writing or deleting one desktop entry file. The methods
 * share entry_path, so they agree on which file that is, and they keep no state of their own: the
 * file's presence is the setting. The environment is read again on each call, so a changed
 * configuration folder takes effect at once.
 */
#include "window/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace kivo_desktop::window {

namespace fs = std::filesystem;
using kivo_core::TextError;

Autostart::Autostart(std::string name, fs::path executable)
    : name_(std::move(name)), executable_(std::move(executable)) {}

// For example, /opt/a$b 5% becomes "/opt/a\\$b 5%%" with the surrounding quotes included; the
// quotes keep the space from splitting the path into two arguments. One backslash in the path
// becomes four.
std::string exec_quoted(std::string_view path) {
  // Inside a quoted argument, `"`, `` ` ``, `$` and `\` take a backslash; the Exec value is then
  // a string value, whose own escaping doubles every backslash. A `%` is a field code unless doubled.
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      quoted.append("\\\\").push_back(c);
    } else if (c == '\\') {
      quoted.append("\\\\\\\\");
    } else if (c == '%') {
      quoted.append("%%");
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('"');
  return quoted;
}

kivo_core::Result<fs::path, TextError> Autostart::entry_path() const {
  fs::path config;
  // An empty or relative XDG_CONFIG_HOME fails the absolute-path test and falls through to HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    config = fs::path(home) / ".config";
  } else {
    return TextError::of("The configuration folder could not be found.");
  }
  return config / "autostart" / (name_ + ".desktop");
}

std::string Autostart::entry_text() const {
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name_ + "\nComment=" + name_ +
         " start-up\nExec=" + exec_quoted(executable_.string()) + "\nStartupNotify=false\nTerminal=false\n";
}

kivo_core::Result<void, TextError> Autostart::enable() const {
  const std::string path_text = executable_.string();
  // A line break would end the Exec line early and make the rest of the path a line of its own;
  // exec_quoted does not escape it.
  if (path_text.find_first_of("\r\n") != std::string::npos) {
    return TextError::of("The program's path cannot be written to a start-up entry.");
  }
  auto path = entry_path();
  if (!path) return path.error();
  std::error_code error;
  fs::create_directories(path->parent_path(), error);
  if (error) return TextError::of("Could not create the start-up folder: " + error.message() + ".");
  // Written beside the entry and renamed over it, so a half-written entry never starts anything.
  const fs::path temporary = path->string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << entry_text();
    // Closing flushes the buffer, so a full disk shows up in the stream state tested next. Testing
    // before the close could miss it.
    out.close();
    if (!out) {
      fs::remove(temporary, error);
      return TextError::of("Could not write the start-up entry.");
    }
  }
  // Both names are in one folder, so the rename replaces an existing entry in a single step, and
  // enabling twice just rewrites it.
  fs::rename(temporary, *path, error);
  if (error) {
    fs::remove(temporary, error);
    return TextError::of("Could not write the start-up entry.");
  }
  return {};
}

kivo_core::Result<void, TextError> Autostart::disable() const {
  auto path = entry_path();
  if (!path) return path.error();
  std::error_code error;
  // Removing a file that does not exist is not an error, so disabling twice succeeds.
  fs::remove(*path, error);
  if (error) return TextError::of("Could not remove the start-up entry: " + error.message() + ".");
  return {};
}

// Looks only for a regular file and does not read which program it starts. Any failure, including
// an unknown configuration folder, counts as not enabled.
bool Autostart::is_enabled() const {
  auto path = entry_path();
  std::error_code error;
  return path && fs::is_regular_file(*path, error);
}

}  // namespace kivo_desktop::window
