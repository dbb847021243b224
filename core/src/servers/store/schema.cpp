/*
 * Holds the ordered list of SQL batches that make up the schema and runs them all to build a new
 * database.
 */
#include "servers/store/schema.hpp"

#include "servers/store/database.hpp"
#include "servers/store/schema_sql.hpp"

#include <array>

namespace kivo_core::servers::schema {

namespace {

// Order matters, as both creation and upgrade follow it. A profile at version 9 lacks S10, S11,
// S12 and V. No batch starts at version 4. The array size counts entries, so it equals the current
// version only by coincidence.
constexpr std::array<Batch, 12> all_batches = {{
    {"S1", 1, sql::s01_servers},
    {"S2", 2, sql::s02_messages_and_drafts},
    {"S3", 3, sql::s03_history_settings},
    {"S5", 5, sql::s05_client_certificates},
    {"S6", 6, sql::s06_casemapping},
    {"S7", 7, sql::s07_removed_servers},
    {"S8", 8, sql::s08_ignores},
    {"S9", 9, sql::s09_settings},
    {"S10", 10, sql::s10_details},
    {"S11", 11, sql::s11_msgid},
    {"S12", 12, sql::s12_networks},
    {"V", 12, sql::v12_version},
}};

}  // namespace

std::span<const Batch> batches() { return all_batches; }

// Stops at the first failing batch and returns its error; undoing the batches already run is left
// to the caller's transaction.
StoreResult<void> create(Connection& db) {
  for (const Batch& batch : all_batches) KIVO_TRY_VOID(db.execute(batch.sql));
  return {};
}

}  // namespace kivo_core::servers::schema
