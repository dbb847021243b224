#pragma once
// The few SQLite calls the backup functions make, over raw handles (internal to the module).

#include "backups/error.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

struct sqlite3;

namespace kivo_core::backups::sqlite {

// How long a statement waits for another connection's lock before it fails.
inline constexpr int busy_timeout_ms = 5000;

struct Closer {
  void operator()(sqlite3* db) const;
};
using Db = std::unique_ptr<sqlite3, Closer>;

// The connection's last failure, or the text of `rc` when there is no connection.
[[nodiscard]] StoreError error_of(sqlite3* db, int rc);

// Opens a connection with the given SQLite flags and the busy timeout above.
[[nodiscard]] StoreResult<Db> open(const std::filesystem::path& path, int flags);

// The first column of the first row, which must exist, as text.
[[nodiscard]] StoreResult<std::string> single_text(sqlite3* db, const char* sql);
// The first column of the first row, which must exist, as an integer.
[[nodiscard]] StoreResult<std::int64_t> single_integer(sqlite3* db, const char* sql);
// Whether the statement yields any row.
[[nodiscard]] StoreResult<bool> has_row(sqlite3* db, const char* sql);

}  // namespace kivo_core::backups::sqlite
