#pragma once
// Listing and deleting the backup copies that lie beside a profile database. Both work on the
// path alone and need no open store.

#include "backups/kind.hpp"
#include "servers/store/errors.hpp"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::backups {

using servers::StoreError;
using servers::StoreResult;

// The most names one deletion takes.
inline constexpr std::size_t max_delete_names = 100;

// One copy in the list.
struct BackupFile {
  std::string name;  // file name, no folder
  Kind kind = Kind::backup;
  std::uint64_t bytes = 0;

  friend bool operator==(const BackupFile&, const BackupFile&) = default;
};

struct DeleteResult {
  std::vector<std::string> deleted;  // removed, in the order asked
  std::vector<std::string> failed;   // not removed, in the order asked

  friend bool operator==(const DeleteResult&, const DeleteResult&) = default;
};

// The kind of a copy name of `database`: "{file name}.{kind}." followed by one or more ASCII
// digits. None for any other name, and for every name when the database's file name is not
// valid UTF-8.
[[nodiscard]] std::optional<Kind> kind_for(const std::filesystem::path& database, std::string_view name);

// Every copy of `database` that is a regular file, sorted by name bytes.
[[nodiscard]] StoreResult<std::vector<BackupFile>> list_backups(const std::filesystem::path& database);

// Removes the named copies. Refuses without confirmation ("Confirm before deleting backups."),
// and refuses the whole selection ("Invalid backup selection.") when it holds more than 100 names
// or any name that is not a copy name of `database`. A name given twice is handled once; a name
// without a regular file behind it is reported as failed.
[[nodiscard]] StoreResult<DeleteResult> delete_backups(const std::filesystem::path& database,
                                                       std::span<const std::string> names, bool confirmed);

// JSON: {"name","kind","bytes"}, a list of them, and {"deleted","failed"}.
void write_json(std::string& out, const BackupFile& file);
[[nodiscard]] std::string to_json(std::span<const BackupFile> files);
[[nodiscard]] std::string to_json(const DeleteResult& result);

// Test output.
void PrintTo(const BackupFile& file, std::ostream* out);
void PrintTo(const DeleteResult& result, std::ostream* out);

}  // namespace kivo_core::backups
