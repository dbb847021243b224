// A new profile starts with one network entry; the nickname proposed for it and for new servers.

#include "servers/store/database.hpp"
#include "servers/records/seeding.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kivo_core::servers {
namespace {

using testing::TempDir;

TEST(Seeding, AFreshProfileHoldsTheNetworkEntryWithItsDetails) {
  TempDir dir;
  const auto path = dir.path() / "profile.db";
  // The name passed here ends up as the nickname of the seeded row; the other details checked
  // below do not depend on it.
  auto store = ServerStore::open_seeded(path, "alice");
  ASSERT_TRUE(store) << store.error();
  auto rows = store->list();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  const Server& s = rows->front();
  EXPECT_EQ(s.id, 1);
  EXPECT_EQ(s.name, "Norvalen");
  EXPECT_EQ(s.host, seeded_host);
  EXPECT_EQ(s.port, 6697);
  EXPECT_EQ(s.nickname, "alice");
  EXPECT_TRUE(s.tls);
  EXPECT_FALSE(s.autoconnect);
  ServerDetails expected;
  expected.realname = "kivo";
  expected.autojoin = {"#kivo", "#Norvalen"};
  EXPECT_EQ(s.details, expected);

  // Opened again, seeded or not, nothing is added; neither after the entry was removed.
  ASSERT_TRUE(store->remove(1, false, true));
  // Another login name is used so that a second seeding would show up as a new row. The right side
  // is opened before the assignment replaces the earlier store.
  store = ServerStore::open_seeded(path, "bob");
  ASSERT_TRUE(store) << store.error();
  EXPECT_TRUE(store->list()->empty());
}

TEST(Seeding, AnEmptyFileIsSeededAnOlderProfileIsNot) {
  TempDir dir;
  const auto empty = dir.path() / "empty.db";
  { std::FILE* f = std::fopen(empty.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  // The file exists but has no bytes, so existence alone does not count as an older profile.
  // Without a login name the seeding still succeeds.
  auto seeded = ServerStore::open_seeded(empty, std::nullopt);
  ASSERT_TRUE(seeded) << seeded.error();
  EXPECT_EQ(seeded->list()->size(), 1u);

  const auto old = dir.path() / "old.db";
  {
    // The inner block closes this connection before the store opens the same file.
    auto db = Connection::open(old, Connection::Mode::create);
    ASSERT_TRUE(db);
    testing::exec(*db, "CREATE TABLE servers (id INTEGER PRIMARY KEY); PRAGMA user_version=7");
  }
  // The version number written above comes back in the error, and no store is handed out.
  auto refused = ServerStore::open_seeded(old, "alice");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StoreError::upgrade_required(7));
}

TEST(Seeding, NicknameProposals) {
  // Outer white space is trimmed, as in "  alice ", but an inner space or a leading # or : makes
  // the name unusable, and the fallback is stored in its place.
  const struct {
    std::optional<std::string_view> login;
    std::string_view seeded;
  } cases[] = {
      {"  alice ", "alice"},
      {"bob\t", "bob"},
      {"#alice", "kivo_user"},
      {"a,b", "kivo_user"},
      {":bob", "kivo_user"},
      {"", "kivo_user"},
      {" \u3000 ", "kivo_user"},
      {"an inner space", "kivo_user"},
      {std::nullopt, "kivo_user"},
  };
  for (const auto& c : cases) {
    const std::string label = c.login ? "'" + std::string(*c.login) + "'" : "none";
    // Each case needs its own directory, since a profile that was already seeded would keep the
    // first nickname.
    TempDir dir;
    auto store = ServerStore::open_seeded(dir.path() / "profile.db", c.login);
    ASSERT_TRUE(store) << label << ": " << store.error();
    EXPECT_EQ(store->list()->front().nickname, c.seeded) << label;
    if (c.login) {
      const auto proposed = default_nickname(*c.login);
      // default_nickname reports an unusable name as nullopt; putting the fallback in its place is
      // left to the seeding.
      if (c.seeded == fallback_nickname) EXPECT_EQ(proposed, std::nullopt) << label;
      else EXPECT_EQ(proposed, c.seeded) << label;
    }
  }
}

}  // namespace
}  // namespace kivo_core::servers
