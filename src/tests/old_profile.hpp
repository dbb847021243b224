#pragma once
// Profile databases as an older release, or another program, left them.

#include "servers/store/database.hpp"
#include "servers/store/schema.hpp"
#include "testing/sql.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo_desktop::testing {

// A complete profile of schema `version` with one saved server.
inline void make_old_profile(const std::filesystem::path& path, std::int64_t version) {
  using kivo_core::servers::Connection;
  auto db = Connection::open(path, Connection::Mode::create);
  ASSERT_TRUE(db) << db.error();
  for (const auto& batch : kivo_core::servers::schema::batches()) {
    if (batch.from_version > version) break;
    kivo_testing::exec(*db, batch.sql);
  }
  kivo_testing::exec(*db, "PRAGMA user_version=" + std::to_string(version));
  kivo_testing::exec(*db, "INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect) VALUES "
                          "(1, 'Home', 'irc.example.org', 6697, 'me', 1, 0)");
}

// A database holding whatever `sql` makes of it.
inline void make_database(const std::filesystem::path& path, std::string_view sql) {
  using kivo_core::servers::Connection;
  auto db = Connection::open(path, Connection::Mode::create);
  ASSERT_TRUE(db) << db.error();
  kivo_testing::exec(*db, sql);
}

}  // namespace kivo_desktop::testing
