#pragma once
// A real profile, seeded as on a first start, in a fresh temporary folder, with a second saved
// server and helpers that write message rows directly.

#include "servers/database.hpp"
#include "servers/new_server.hpp"
#include "testing/sql.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_desktop::testing {

using kivo_core::servers::ServerStore;

// 2026-01-01T00:00:00Z in Unix seconds.
inline constexpr std::int64_t test_now = 1767225600;

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = ServerStore::open_seeded(database(), "tester");
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(std::move(*opened));
    store_->set_clock([] { return std::optional<std::int64_t>(test_now); });

    auto servers = store_->list();
    ASSERT_TRUE(servers && servers->size() == 1);
    seeded_ = servers->front().id;
    kivo_core::servers::NewServer second{"Work", "irc.example.net", 6697, "me", true, false};
    auto added = store_->add(second);
    ASSERT_TRUE(added) << added.error();
    second_ = *added;
  }

  [[nodiscard]] std::filesystem::path database() const { return dir_.path() / "profile.db"; }
  ServerStore& store() { return *store_; }
  kivo_core::servers::Connection& db() { return store_->connection(); }

  // `count` rows of one conversation (`buffer` is the stored, folded key) in one transaction;
  // row i is created at `first + i / per_second`.
  void insert_messages(std::int64_t server, std::string_view buffer, int count, std::int64_t first,
                       int per_second = 1) {
    kivo_testing::exec(db(), "BEGIN");
    for (int i = 0; i < count; ++i) {
      auto stmt = db().prepare_cached(
          "INSERT INTO messages (server_id, buffer, sender, text, created_at) VALUES (?1, ?2, 'alice', ?3, ?4)", server,
          buffer, "line " + std::to_string(i), first + i / per_second);
      ASSERT_TRUE(stmt && stmt->run());
    }
    kivo_testing::exec(db(), "COMMIT");
  }

  // The id of the newest row written so far.
  std::int64_t last_id() { return kivo_testing::query_int(db(), "SELECT max(id) FROM messages").value_or(-1); }
  std::int64_t message_count() {
    return kivo_testing::query_int(db(), "SELECT count(*) FROM messages").value_or(-1);
  }

  kivo_testing::TempDir dir_{"kivo-desktop-"};
  std::optional<ServerStore> store_;
  std::int64_t seeded_ = 0;
  std::int64_t second_ = 0;
};

// The sentence a failed command answers.
template <class R>
std::string refusal(const R& result) {
  if (result) return "(no refusal)";
  return result.error().display();
}

}  // namespace kivo_desktop::testing
