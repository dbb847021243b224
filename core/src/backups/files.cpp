/*
 * Reads entry names and types through POSIX calls and converts stamps to and from file-name
 * digits. decimal writes the number that rotation_number parses, both digit by digit because
 * std::to_string has no 128-bit overload. Entry names stay raw bytes, so a path built from one
 * still finds its file.
 */
#include "backups/files.hpp"

#include "base/utf8.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace kivo_core::backups::files {

namespace {

std::error_code last_os_error() { return {errno, std::system_category()}; }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::optional<std::string> raw_file_name(const std::filesystem::path& database) {
  std::string name = database.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> file_name_text(const std::filesystem::path& database) {
  auto name = raw_file_name(database);
  if (!name) return std::nullopt;
  return utf8::lossy(*name);
}

std::filesystem::path directory_of(const std::filesystem::path& database) {
  std::filesystem::path dir = database.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

std::string decimal(unsigned __int128 value) {
  std::string digits;
  // Digits come out lowest first and are reversed below: 120 yields "021", then "120". Testing
  // after the first pass makes 0 give "0" instead of an empty string.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::optional<unsigned __int128> rotation_number(std::string_view tail) {
  if (!tail.empty() && tail.front() == '+') tail.remove_prefix(1);
  if (tail.empty()) return std::nullopt;
  constexpr unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  unsigned __int128 value = 0;
  for (char c : tail) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. Were the maximum
    // 255, value 25 with digit 6 would give (255 - 6) / 10 = 24 and be refused, while digit 5
    // would give 25 and pass.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

StoreResult<std::vector<std::string>> entry_names(const std::filesystem::path& dir) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return StoreError::io(last_os_error());
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and errno alone tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return StoreError::io(last_os_error());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

StoreResult<EntryInfo> entry_info(const std::filesystem::path& dir, std::string_view name) {
  const std::filesystem::path path = dir / std::filesystem::path(std::string(name));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return StoreError::io(last_os_error());
  EntryInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.bytes = static_cast<std::uint64_t>(st.st_size);
  return info;
}

}  // namespace kivo_core::backups::files
