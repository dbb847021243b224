#pragma once
// The tables of a profile as an older release left them, for the tests of the upgrade.

#include "servers/store/schema.hpp"
#include "testing/sql.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo_testing {

// Creates the schema of `version` in an empty database and sets its version. With
// `legacy_messages` (versions 2 and 3 as they were before version 4) the messages table has keys
// that could be given again and no foreign key.
inline void create_old_schema(kivo_core::servers::Connection& db, std::int64_t version, bool legacy_messages) {
  for (const kivo_core::servers::schema::Batch& batch : kivo_core::servers::schema::batches()) {
    if (batch.from_version > version) break;
    if (legacy_messages && batch.label == std::string_view("S2")) {
      exec(db,
           "CREATE TABLE messages (id INTEGER PRIMARY KEY, server_id INTEGER NOT NULL, buffer TEXT NOT NULL, "
           "sender TEXT NOT NULL, text TEXT NOT NULL, created_at INTEGER NOT NULL);"
           "CREATE INDEX messages_buffer ON messages(server_id, buffer, id);"
           "CREATE TABLE drafts (server_id INTEGER NOT NULL REFERENCES servers(id), buffer TEXT NOT NULL, "
           "text TEXT NOT NULL, PRIMARY KEY (server_id, buffer));");
      continue;
    }
    exec(db, batch.sql);
  }
  exec(db, "PRAGMA user_version=" + std::to_string(version));
}

}  // namespace kivo_testing
