#pragma once
// The application over a seeded profile with a second saved server, a fixed store clock, and
// helpers that write and read the profile's tables and folder directly.

#include "app_fixture.hpp"
#include "servers/store/database.hpp"
#include "servers/records/new_server.hpp"
#include "testing/sql.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace kivo_desktop::testing {

using kivo_core::servers::ServerStore;

// 2026-01-01T00:00:00Z in Unix seconds.
inline constexpr std::int64_t test_now = 1767225600;
inline constexpr std::int64_t day = 86400;

class ConversationTest : public AppTest {
 protected:
  // Runs `f` on the open store under its lock, as a command would.
  template <class F>
  auto with_db(F&& f) {
    auto handle = app().profile->store();
    if (!handle) std::abort();
    auto store = (*handle)->lock();
    if (!store) std::abort();
    return f(**store);
  }

  void SetUp() override {
    AppTest::SetUp();
    with_db([](ServerStore& store) { store.set_clock([] { return std::optional<std::int64_t>(test_now); }); });
    seeded_ = with_db([](ServerStore& store) { return store.list()->front().id; });
    second_ = with_db([](ServerStore& store) {
      return *store.add(kivo_core::servers::NewServer{"Work", "irc.example.net", 6697, "me", true, false});
    });
  }

  // `count` rows of one conversation (`buffer`: the stored, folded key) in one transaction; row i
  // is created at `first + i / per_second` and reads "line i".
  void insert_messages(std::int64_t server, std::string_view buffer, int count, std::int64_t first,
                       int per_second = 1) {
    with_db([&](ServerStore& store) {
      auto& db = store.connection();
      kivo_testing::exec(db, "BEGIN");
      for (int i = 0; i < count; ++i) {
        auto stmt = db.prepare_cached(
            "INSERT INTO messages (server_id, buffer, sender, text, created_at) VALUES (?1, ?2, 'alice', ?3, ?4)",
            server, buffer, "line " + std::to_string(i), first + i / per_second);
        EXPECT_TRUE(stmt && stmt->run());
      }
      kivo_testing::exec(db, "COMMIT");
    });
  }

  std::int64_t query(std::string_view sql) {
    return with_db([&](ServerStore& store) { return kivo_testing::query_int(store.connection(), sql).value_or(-1); });
  }
  std::int64_t last_id() { return query("SELECT max(id) FROM messages"); }
  std::int64_t message_count() { return query("SELECT count(*) FROM messages"); }

  // A file beside the database.
  [[nodiscard]] std::filesystem::path beside(std::string_view name) const { return dir_.path() / name; }
  void write_file(std::string_view name, std::size_t bytes) const {
    std::ofstream out(beside(name), std::ios::binary);
    out << std::string(bytes, 'x');
  }

  // Every regular file in the profile's folder with its bytes: equal snapshots mean that nothing
  // in the database or beside it changed.
  [[nodiscard]] std::map<std::string, std::string> folder_snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      files[entry.path().filename().string()] = bytes.str();
    }
    return files;
  }

  // "{"id":<seeded>,...}" with the seeded server's id in front of `rest`.
  [[nodiscard]] std::string on_seeded(std::string_view rest) const {
    return "{\"id\":" + std::to_string(seeded_) + (rest.empty() ? "" : ",") + std::string(rest) + "}";
  }

  std::int64_t seeded_ = 0;
  std::int64_t second_ = 0;
};

}  // namespace kivo_desktop::testing
