#pragma once
// The schema of the profile database as batches of SQL, each holding the objects of one schema
// version (the batch texts live in servers/store/schema/*.sql).

#include "servers/store/errors.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace kivo_core::servers {

class Connection;

namespace schema {

inline constexpr std::int64_t current_version = 12;

struct Batch {
  std::string_view label;     // "S1" ... "S12", "V"
  std::int64_t from_version;  // the first schema version that holds its objects
  std::string_view sql;       // one multi-statement batch
};

// Every batch that builds the current schema in an empty database, in the order they run; the
// upgrade of an older profile runs the ones its version lacks, in the same order.
[[nodiscard]] std::span<const Batch> batches();

// Creates the whole current schema inside the transaction the caller holds, so that a failure
// leaves none of it.
[[nodiscard]] StoreResult<void> create(Connection& db);

}  // namespace schema
}  // namespace kivo_core::servers
