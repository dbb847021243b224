/*
 * Works out the data folder from the environment and creates it on the way to answering a path.
 * `profile_path` builds on `data_directory`, which joins the identifier to the data home and
 * passes the result through `make_private`, so a path is answered only once its folder exists with
 * owner-only access.
 */
#include "profile/data_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace kivo_desktop {

namespace fs = std::filesystem;
using kivo_core::TextError;

namespace {

TextError io_failure(const std::error_code& error) { return TextError::of(error.message()); }

// The XDG data home: an absolute $XDG_DATA_HOME, else $HOME/.local/share.
kivo_core::Result<fs::path, TextError> data_home() {
  // An empty or relative value is passed over here, and HOME decides instead.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
    return fs::path(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || !fs::path(home).is_absolute()) {
    return TextError::of("The per-user data folder could not be determined: HOME is not set.");
  }
  return fs::path(home) / ".local" / "share";
}

// Makes `dir` exist as a folder that only its owner can read, write or enter.
kivo_core::Result<void, TextError> make_private(const fs::path& dir) {
  std::error_code error;
  // Only the parents are made here, with ordinary permissions. The last folder is left to `mkdir`,
  // which sets its mode at creation, so it is never open to others in between.
  fs::create_directories(dir.parent_path(), error);
  if (error) return io_failure(error);
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return io_failure(std::error_code(errno, std::generic_category()));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return io_failure(std::error_code(errno, std::generic_category()));
  if (!S_ISDIR(st.st_mode)) return io_failure(std::make_error_code(std::errc::not_a_directory));
  // Masks rather than setting 0700, so no owner bit is added: 0755 has 055 set for others and
  // becomes 0700, 0550 becomes 0500, and 0500 is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0) {
    return io_failure(std::error_code(errno, std::generic_category()));
  }
  return {};
}

}  // namespace

kivo_core::Result<fs::path, TextError> data_directory(std::string_view identifier) {
  auto home = data_home();
  if (!home) return home.error();
  fs::path dir = *home / identifier;
  auto made = make_private(dir);
  if (!made) return made.error();
  return dir;
}

kivo_core::Result<fs::path, TextError> profile_path(std::string_view identifier) {
  auto dir = data_directory(identifier);
  if (!dir) return dir.error();
  return *dir / profile_file_name;
}

}  // namespace kivo_desktop
