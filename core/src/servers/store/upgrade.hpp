#pragma once
// What the upgrade of an older profile runs: the schema batches its version lacks, in order.
// `ServerStore::upgrade` (servers/store/database.hpp) runs them in one transaction between a verified
// backup copy and the rotation of older copies.

#include "servers/store/schema.hpp"

#include <cstdint>
#include <vector>

namespace kivo_core::servers::schema {

// The oldest schema version the upgrade takes.
inline constexpr std::int64_t oldest_upgradable_version = 1;

// The rebuild of the messages table with keys that are never given twice (version 4). A new
// profile gets that table from the start.
[[nodiscard]] const Batch& rebuild_messages();

// The batches that bring a profile of `from_version` (1 to 11) to the current version, in the
// order they run; ends with the batch that sets the version.
[[nodiscard]] std::vector<Batch> upgrade_batches(std::int64_t from_version);

}  // namespace kivo_core::servers::schema
