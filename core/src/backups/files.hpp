#pragma once
// File-name and directory helpers shared by the backup functions (internal to the module).

#include "servers/store/errors.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::backups::files {

using servers::StoreError;
using servers::StoreResult;

// The database path's file name as raw bytes; none for a path that names no file ("", "/",
// "dir/", ".", "..").
[[nodiscard]] std::optional<std::string> raw_file_name(const std::filesystem::path& database);

// The same converted to text, each invalid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::optional<std::string> file_name_text(const std::filesystem::path& database);

// The folder that holds the database ("." for a bare file name).
[[nodiscard]] std::filesystem::path directory_of(const std::filesystem::path& database);

// A copy's stamp in decimal, without sign, padding or separators.
[[nodiscard]] std::string decimal(unsigned __int128 value);

// The number of a rotation candidate's name tail: one or more ASCII digits, optionally after a
// single "+", below 2^128.
[[nodiscard]] std::optional<unsigned __int128> rotation_number(std::string_view tail);

// Every entry name of a folder ("." and ".." left out), as raw bytes.
[[nodiscard]] StoreResult<std::vector<std::string>> entry_names(const std::filesystem::path& dir);

struct EntryInfo {
  bool regular = false;  // a regular file; symbolic links are not followed
  std::uint64_t bytes = 0;
};

// The entry's type and size without following a symbolic link.
[[nodiscard]] StoreResult<EntryInfo> entry_info(const std::filesystem::path& dir, std::string_view name);

}  // namespace kivo_core::backups::files
