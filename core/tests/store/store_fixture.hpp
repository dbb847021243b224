/*
 * Opens a real ServerStore on its own database file for each test, with the clock held at
 * test_now. The helpers run plain SQL over the store's own connection, so a test can plant rows
 * for the store to find, or look at the rows the store left behind. SetUp has to succeed before
 * the database helpers run, because they reach the connection through store_.
 */
#pragma once
// A profile in a fresh temporary folder, with helpers that read and write its tables directly.

#include "servers/store/database.hpp"
#include "testing/sql.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_core::servers::testing {

using kivo_testing::exec;
using kivo_testing::query_int;
using kivo_testing::query_text;
using kivo_testing::TempDir;

// A fixed clock for the store: whole seconds since the epoch.
inline Clock fixed_clock(std::int64_t now) {
  return [now] { return std::optional<std::int64_t>(now); };
}

// A typical "now": 2026-01-01T00:00:00Z.
inline constexpr std::int64_t test_now = 1767225600;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = ServerStore::open(path());
    // A failed open leaves SetUp here with store_ still empty. GoogleTest then skips the test
    // body, so store() and db() are not called on an empty optional.
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(std::move(*opened));
    store_->set_clock(fixed_clock(test_now));
  }

  [[nodiscard]] std::filesystem::path path() const { return dir_.path() / "profile.db"; }
  ServerStore& store() { return *store_; }
  Connection& db() { return store_->connection(); }

  // A server row with the given case mapping text; archived when `removed`.
  void add_server(std::int64_t id, std::string_view casemapping = "rfc1459", bool removed = false) {
    auto stmt = db().prepare(
        "INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect, casemapping, removed) "
        "VALUES (?1, 'net', 'irc.example.net', 6697, 'me', 1, 0, ?2, ?3)",
        id, casemapping, std::int64_t{removed ? 1 : 0});
    ASSERT_TRUE(stmt && stmt->run());
  }

  // A message row written directly, bypassing every rule of appending.
  void insert_message(std::int64_t server_id, std::string_view buffer, std::string_view sender,
                      std::int64_t created_at, std::optional<std::string_view> msgid = std::nullopt) {
    auto stmt = db().prepare(
        "INSERT INTO messages (server_id, buffer, sender, text, created_at, msgid) VALUES (?1, ?2, ?3, 'hi', ?4, ?5)",
        server_id, buffer, sender, created_at, msgid);
    ASSERT_TRUE(stmt && stmt->run());
  }

  void insert_draft(std::int64_t server_id, std::string_view buffer, std::string_view text) {
    auto stmt = db().prepare("INSERT INTO drafts (server_id, buffer, text) VALUES (?1, ?2, ?3)", server_id, buffer, text);
    ASSERT_TRUE(stmt && stmt->run());
  }

  void set_document(std::string_view name, std::string_view value) {
    auto stmt = db().prepare(
        "INSERT INTO settings (name, value) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET value=excluded.value",
        name, value);
    ASSERT_TRUE(stmt && stmt->run());
  }

  // A missing row and a failed query both come back as nullopt, so a test cannot tell them apart
  // here.
  std::optional<std::string> document(std::string_view name) {
    auto stmt = db().prepare("SELECT value FROM settings WHERE name=?1", name);
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return *stmt->text(0);
  }

  // A failed query gives -1, which no real count can equal, so a check against an expected count
  // of zero still fails.
  std::int64_t message_count() { return query_int(db(), "SELECT count(*) FROM messages").value_or(-1); }

  // Declared before store_ and therefore destroyed after it: the store is gone before its folder
  // is.
  TempDir dir_;
  std::optional<ServerStore> store_;
};

}  // namespace kivo_core::servers::testing
