// Changes that write many rows inside one transaction, on a profile whose history is larger than
// any statement journal SQLite keeps in memory: each succeeds and leaves the profile whole.
// KIVO_LARGE_PROFILE_MESSAGES sets the number of stored messages (a few tens of thousands by
// default, already megabytes of pages; scripts/bench-check runs them again with a million).

#include "backups/copies.hpp"
#include "servers/store/database.hpp"
#include "servers/store/schema.hpp"
#include "store_fixture.hpp"
#include "testing/old_schema.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

namespace kivo_core::servers {
namespace {

using testing::exec;
using testing::query_int;

std::int64_t profile_messages() {
  const char* asked = std::getenv("KIVO_LARGE_PROFILE_MESSAGES");
  const long long count = asked != nullptr ? std::atoll(asked) : 0;
  return count > 0 ? count : 40'000;
}

constexpr std::int64_t day = 86400;

// `count` messages of `server_id` in 50 channels whose keys hold brackets (which RFC 1459 folds
// and ASCII does not), every other one from 100 days ago, every third with a message id (none in
// a profile from before message ids). One statement: a few seconds for a million rows.
std::string fill_sql(std::int64_t server_id, std::int64_t count, bool with_msgid = true) {
  const std::string server = std::to_string(server_id);
  return "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<" + std::to_string(count) +
         ") INSERT INTO messages (server_id, buffer, sender, text, created_at" + (with_msgid ? ", msgid" : "") +
         ") SELECT " + server + ", '#chan[' || (x % 50) || ']', 'nick' || (x % 97), 'line ' || x || ' of a long " +
         "afternoon of talk', " + std::to_string(testing::test_now) + " - (x % 2) * " + std::to_string(100 * day) +
         " - x % 1000" + (with_msgid ? ", CASE WHEN x % 3 = 0 THEN 'id-" + server + "-' || x END" : "") + " FROM n";
}

class LargeWritesTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    add_server(1, "ascii");
    add_server(2, "ascii");
    // A bouncer (3) with one network (4).
    add_server(3);
    add_server(4);
    exec(db(), "UPDATE servers SET parent_id=3, netid='n1' WHERE id=4");
    exec(db(), fill_sql(1, half()));
    exec(db(), fill_sql(4, half()));
    exec(db(), fill_sql(2, 100));
  }

  static std::int64_t half() { return profile_messages() / 2; }

  std::int64_t count(std::string_view where) {
    return query_int(db(), "SELECT count(*) FROM messages WHERE " + std::string(where)).value_or(-1);
  }

  // Deletions queued by a removal run to their end, in the program's steps.
  void finish_deletions() {
    for (;;) {
      auto more = store().continue_deletion(1000);
      ASSERT_TRUE(more) << more.error();
      if (!*more) return;
    }
  }
};

// What a change leaves of the messages it is about.
enum class Left { none, all };

struct LargeChange {
  const char* name;
  std::function<StoreResult<void>(ServerStore&)> change;
  const char* messages;  // the messages the change is about
  Left left;
  bool deletes_in_steps = false;  // the program's deletion task finishes it
  bool others_kept = true;        // server 2's messages stay as they are
  const char* moved_to = nullptr;  // where they all are afterwards, when the change moves them
};

void PrintTo(const LargeChange& c, std::ostream* out) { *out << c.name; }

template <class T>
StoreResult<void> done(StoreResult<T> result) {
  if (!result) return result.error();
  return {};
}

const LargeChange large_changes[] = {
    {"CasemappingChange", [](ServerStore& s) { return s.set_casemapping(1, Casemapping(Casemapping::rfc1459)); },
     "server_id=1 AND buffer LIKE '#chan[%'", Left::none, false, true, "server_id=1 AND buffer LIKE '#chan{%}'"},
    {"RetentionCleanUp", [](ServerStore& s) { return done(s.set_retention(30, true)); },
     "created_at < 1764633600", Left::none, false, false},
    {"ClearingAConversation", [](ServerStore& s) { return done(s.clear_buffer(1, "#chan[7]", true)); },
     "server_id=1 AND buffer='#chan[7]'", Left::none},
    {"ClearingAllHistory", [](ServerStore& s) { return done(s.clear_history(true)); }, "1", Left::none, false, false},
    {"RemovingAServerKeepingHistory", [](ServerStore& s) { return s.remove(1, true, true); }, "server_id=1",
     Left::all},
    {"RemovingAServerWithHistory", [](ServerStore& s) { return s.remove(1, false, true); }, "server_id=1",
     Left::none, true},
    {"RemovingABouncerWithItsNetworksHistory", [](ServerStore& s) { return s.remove(3, false, true); },
     "server_id=4", Left::none, true},
    {"RemovingABouncerNetworkKeepingHistory", [](ServerStore& s) { return s.remove_network(3, "n1"); },
     "server_id=4", Left::all},
    {"DeletingAnArchivedServersHistory",
     [](ServerStore& s) -> StoreResult<void> {
       KIVO_TRY_VOID(s.remove(1, true, true));
       return s.delete_archived(1, true);
     },
     "server_id=1", Left::none, true},
    {"DeletingAnArchivedNetworksHistory",
     [](ServerStore& s) -> StoreResult<void> {
       KIVO_TRY_VOID(s.remove_network(3, "n1"));
       return s.delete_archived(4, true);
     },
     "server_id=4", Left::none, true},
};

class LargeChangeTest : public LargeWritesTest, public ::testing::WithParamInterface<LargeChange> {};

TEST_P(LargeChangeTest, SucceedsWhole) {
  const LargeChange& c = GetParam();
  const std::int64_t about = count(c.messages);
  const std::int64_t others = count("server_id=2");
  ASSERT_GE(about, half() / 50);
  auto changed = c.change(store());
  ASSERT_TRUE(changed) << changed.error();
  if (c.deletes_in_steps) finish_deletions();
  EXPECT_EQ(count(c.messages), c.left == Left::all ? about : 0);
  if (c.moved_to != nullptr) {
    EXPECT_EQ(count(c.moved_to), about);
  }
  if (c.others_kept) {
    EXPECT_EQ(count("server_id=2"), others);
  }
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

INSTANTIATE_TEST_SUITE_P(OnALargeProfile, LargeChangeTest, ::testing::ValuesIn(large_changes),
                         [](const auto& info) { return std::string(info.param.name); });

// A backup of the large profile, made while the store has it open, verifies as whole.
TEST_F(LargeWritesTest, BackupOfALargeProfileVerifies) {
  auto copy = backups::create_backup(db(), path(), backups::Kind::backup);
  ASSERT_TRUE(copy) << copy.error();
  auto opened = Connection::open(*copy, Connection::Mode::read_only);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(backups::verify(*opened, schema::current_version));
  EXPECT_EQ(query_int(*opened, "SELECT count(*) FROM messages"), count("1"));
}

// A version 2 profile, from before message keys were never given again, with a large history:
// the upgrade rebuilds the messages table and indexes it anew in one transaction.
TEST(LargeUpgradeTest, UpgradesAVersion2ProfileWithLargeHistory) {
  testing::TempDir dir;
  const auto path = dir.path() / "profile.db";
  {
    auto db = Connection::open(path, Connection::Mode::create);
    ASSERT_TRUE(db) << db.error();
    kivo_testing::create_old_schema(*db, 2, true);
    exec(*db, "INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect) VALUES "
              "(1, 'Home', 'irc.example.org', 6697, 'me', 1, 0)");
    exec(*db, fill_sql(1, profile_messages(), false));
  }
  auto upgraded = ServerStore::upgrade(path);
  ASSERT_TRUE(upgraded) << upgraded.error();
  auto store = ServerStore::open(path);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(query_int(store->connection(), "SELECT count(*) FROM messages"), profile_messages());
  EXPECT_EQ(query_int(store->connection(), "SELECT max(id) FROM messages"), profile_messages());
}

}  // namespace
}  // namespace kivo_core::servers
