// Adding and removing servers through the dispatcher: new ids, refusals that store nothing, the
// secrets of a new id cleared, a removal that stops the connections of a bouncer and its networks
// and deletes only the bouncer's secrets, and the clean-up retried once the secret service is back.

#include "connect_fixture.hpp"

#include "servers/store/database.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kivo_desktop::testing {
namespace {

using kivo_core::servers::ServerStore;

// These tests follow a server from its creation to the deletion of its last row, through three
// places that must agree: the store, the secret service and the map of live sessions. Secrets are
// named after the server's id, as in server:8:pass, so an id must never bring along an older
// server's secrets. Removal ends the connections and hides the server before it answers; message
// rows may be deleted afterwards in the background. Secrets that could not be deleted stay
// recorded in the store until a later retry succeeds.
constexpr std::string_view new_server =
    R"({"server":{"name":"net","host":"irc.example.net","port":6697,"nickname":"me","tls":true,"autoconnect":false},)"
    R"("details":{"realname":"Me"}})";

// The booleans are spelled out because std::to_string would turn them into 1 and 0, which are
// numbers in JSON. By default the removal is confirmed and drops the history.
std::string remove_args(std::int64_t id, bool keep_history = false, bool confirmed = true) {
  return R"({"id":)" + std::to_string(id) + R"(,"keepHistory":)" + (keep_history ? "true" : "false") +
         R"(,"confirmed":)" + (confirmed ? "true" : "false") + "}";
}

class ServerAdditionTest : public ConnectAppTest {
 protected:
  std::vector<std::string> accounts() { return secrets_->accounts(service); }
  std::size_t pending() {
    auto ids = store_call([](ServerStore& s) { return s.pending_credential_cleanup(); });
    // A failed read gives 99, which matches neither of the counts the tests expect, so an error
    // cannot pass for an empty list.
    return ids ? ids->size() : 99;
  }
};

TEST_F(ServerAdditionTest, NewServersTakeIdsNeverUsedAndComeWithTheirDetails) {
  for (int i = 0; i < 7; ++i) add_row();
  // Even ids keep their history and odd ones do not, so both kinds of removal are shown to leave
  // the id used up.
  for (std::int64_t id = 1; id <= 7; ++id)
    ASSERT_TRUE(store_call([&](ServerStore& s) { return s.remove(id, id % 2 == 0, true); }));
  // A secret an earlier profile left under the next id does not come with it.
  secrets_->plant(service, "server:8:pass", "old");
  // Ids 1 to 7 are taken although no current row is left, so the new server gets 8, the very id
  // the old secret was planted under.
  EXPECT_EQ(value_of(call("add_server", new_server)), "8");
  const auto added = rows();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added.front().details.realname, "Me");
  EXPECT_EQ(accounts(), std::vector<std::string>{});
}

TEST_F(ServerAdditionTest, RefusedServersStoreNothing) {
  struct Case {
    std::string arguments;
    std::string sentence;
  };
  // In the first case the server part is acceptable and only the details are wrong, so a row
  // written before the details were checked would be noticed below.
  const Case cases[] = {
      {R"({"server":{"name":"n","host":"h","port":1,"nickname":"me","tls":true,"autoconnect":false},)"
       R"("details":{"websocket":"no path"}})",
       "Enter a WebSocket path starting with /, without spaces."},
      {R"({"server":{"name":"n","host":"h","port":0,"nickname":"me","tls":true,"autoconnect":false},"details":{}})",
       "Enter a port between 1 and 65535."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(call("add_server", c.arguments)), c.sentence);
  EXPECT_TRUE(rows().empty());
  // The first accepted server still gets id 1, so the refused attempts used up no id.
  EXPECT_EQ(value_of(call("add_server", new_server)), "1");

  // Without the secrets lock the old secrets of a new id could not be cleared, so the addition is
  // refused and the row count stays at one.
  app().profile->secrets_lock()->poison_for_test();
  EXPECT_EQ(error_of(call("add_server", new_server)), "The system credential store is unavailable.");
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(ServerAdditionTest, RemovalRefusalsTouchNothing) {
  const auto bouncer = add_row();
  const auto network = add_networks(bouncer, {"7"}).front();
  // The entry only pretends to be a live connection; it is there to show that a refusal does not
  // drop it.
  put_entry(bouncer, ConnectionStatus::connected);
  secrets_->plant(service, "server:1:pass", "x");
  EXPECT_EQ(error_of(call("remove_server", remove_args(bouncer, false, false))), "Confirm before removing this server.");
  // A bouncer's network has a row, but this command treats its id like the unknown 99. The
  // explicit std::int64_t gives both list elements one type, which the loop needs.
  for (const std::int64_t id : {network, std::int64_t{99}})
    EXPECT_EQ(error_of(call("remove_server", remove_args(id))), "Server not found.") << id;
  EXPECT_TRUE(has_entry(bouncer));
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(secrets_->calls().size(), 0u);
  // Poisoning comes last because it spoils the session map for the rest of the test. A removal
  // that cannot reach the connections is refused rather than carried out without stopping them.
  app().sessions.poison_for_test();
  EXPECT_EQ(error_of(call("remove_server", remove_args(bouncer))), "Connections are unavailable.");
}

TEST_F(ServerAdditionTest, RemovingABouncerStopsItsConnectionsAndDeletesOnlyItsSecrets) {
  const std::string cap = "soju.im/bouncer-networks";
  // Script for a connection to one network: BIND has to arrive after the capability is
  // acknowledged and before CAP END, so the session is tied to the network before registration
  // completes.
  auto bound = [&](const std::string& netid) {
    return with(opening(), {send(":irc.test CAP * LS :" + cap), expect("CAP REQ :" + cap), send(":irc.test CAP * ACK :" + cap),
                            expect("BOUNCER BIND " + netid), expect("CAP END"), send(":irc.test 001 kivo :Hi"),
                            expect("WHO kivo"), expect_closed()});
  };
  FakeIrcServer server;
  // The bouncer's own connection comes first and has no BIND. The scripts are added in the order
  // the test connects: bouncer, then a, then b.
  server.add_connection(with(opening(), {send(":irc.test CAP * LS :" + cap), expect("CAP REQ :" + cap),
                                         send(":irc.test CAP * ACK :" + cap), expect("CAP END"),
                                         send(":irc.test 001 kivo :Hi"), expect_closed()}));
  server.add_connection(bound("a"));
  server.add_connection(bound("b"));
  const auto bouncer = add_scripted(server.port());
  const auto networks = add_networks(bouncer, {"a", "b"});
  // Network b gets no secret. The one under network a is there to survive, the bouncer's to be
  // deleted.
  for (const auto id : {bouncer, networks[0]})
    secrets_->plant(service, "server:" + std::to_string(id) + ":proxy", "x");

  ASSERT_EQ(value_of(connect(bouncer)), "null");
  ASSERT_TRUE(wait_status(bouncer, ConnectionStatus::connected));
  // Each network is connected before the next one starts, so that every connection meets the
  // script with its own BIND line.
  for (const auto id : networks) {
    ASSERT_EQ(value_of(call("connect_network", R"({"id":)" + std::to_string(id) + "}")), "null");
    ASSERT_TRUE(wait_status(id, ConnectionStatus::connected));
  }
  // The journals are fetched while the sessions exist, since the removal empties the map they are
  // looked up through.
  const auto journals = std::vector{journal_of(bouncer), journal_of(networks[0]), journal_of(networks[1])};

  EXPECT_EQ(value_of(call("remove_server", remove_args(bouncer, true))), R"({"credentialsDeleted":true})");
  EXPECT_TRUE((*app().sessions.lock())->empty());
  EXPECT_EQ(server.finish(), kNoFailures);
  for (const auto& journal : journals) {
    auto subscribed = journal->subscribe(1024);
    // Reads on until the journal is closed, so the status checked next is the final one. A journal
    // left open would keep the test in this loop.
    while (!subscribed.subscription.wait_batch(256).is_closed()) {
    }
    EXPECT_EQ(status_of(*journal), ConnectionStatus::disconnected);
  }
  EXPECT_EQ(accounts(), std::vector<std::string>{"server:" + std::to_string(networks[0]) + ":proxy"});
  // The history was kept, so the bouncer and both its networks are now archived rows.
  EXPECT_EQ(rows(true).size(), 3u);
}

// A history of several deletion steps: the answer comes with the server gone from both lists,
// and the rows go behind it.
TEST_F(ServerAdditionTest, RemovingAServerWithoutItsHistoryDeletesTheRowsAfterTheAnswer) {
  const auto id = add_row("long history");
  const auto kept = add_row("kept");
  // Counts directly in the table, because a server being deleted no longer appears in the lists.
  // KIVO_TRY returns early with the store's error, hence the spelled-out return type.
  const auto messages = [&](std::int64_t server) {
    return store_call([&](ServerStore& s) -> kivo_core::servers::StoreResult<std::int64_t> {
      auto stmt = KIVO_TRY(s.connection().prepare("SELECT count(*) FROM messages WHERE server_id=?1", server));
      KIVO_TRY_VOID(stmt.single_row());
      return stmt.integer(0);
    });
  };
  // The recursion starts at 1 and stops adding once i reaches 5000, giving exactly 5000 messages
  // from one statement.
  ASSERT_TRUE(store_call([&](ServerStore& s) {
    return s.connection().execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) INSERT INTO messages "
        "(server_id, buffer, sender, text, created_at) SELECT " + std::to_string(id) + ", '#a', 'bob', 'line', i FROM n");
  }));
  // Guards the test's premise: if a step ever grew to 2500 rows or more, this would fail. A step
  // of 2000 would need three rounds.
  ASSERT_GT(5000u, deletion_step_rows * 2) << "the deletion takes several steps";

  EXPECT_EQ(value_of(call("remove_server", remove_args(id))), R"({"credentialsDeleted":true})");
  const auto listed = [&](bool archived) {
    std::vector<std::int64_t> ids;
    for (const auto& row : rows(archived)) ids.push_back(row.id);
    return ids;
  };
  // Checked right after the answer, when the background deletion may still be running: the server
  // must already be out of both lists.
  EXPECT_EQ(listed(false), std::vector<std::int64_t>{kept});
  EXPECT_EQ(listed(true), std::vector<std::int64_t>{});

  // Waits at least 10000 pauses of a millisecond before giving up, and the check after the loop
  // turns a timeout into a failure.
  for (int waited = 0; app().server_deletions.running() && waited < 10000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(app().server_deletions.running());
  EXPECT_EQ(*messages(id), 0);
  EXPECT_TRUE(store_call([](ServerStore& s) { return s.servers_being_deleted(); })->empty());
  EXPECT_EQ(listed(false), std::vector<std::int64_t>{kept});
}

// A deletion that an earlier run left unfinished goes on when the program starts again.
TEST_F(ServerAdditionTest, ADeletionLeftUnfinishedResumesWhenAsked) {
  const auto id = add_row("half deleted");
  // Calling the store directly only marks the server for deletion and starts no background work,
  // which is the state an interrupted run leaves behind.
  ASSERT_TRUE(store_call([&](ServerStore& s) { return s.remove(id, false, true); }));
  ASSERT_EQ(*store_call([](ServerStore& s) { return s.servers_being_deleted(); }), std::vector<std::int64_t>{id});

  app().server_deletions.resume(app());
  for (int waited = 0; app().server_deletions.running() && waited < 10000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(store_call([](ServerStore& s) { return s.servers_being_deleted(); })->empty());
  // The lists hide a marked server whether or not its row still exists, so only a direct count
  // shows that the row is gone.
  const auto gone = store_call([&](ServerStore& s) -> kivo_core::servers::StoreResult<bool> {
    auto stmt = KIVO_TRY(s.connection().prepare("SELECT count(*) FROM servers WHERE id=?1", id));
    KIVO_TRY_VOID(stmt.single_row());
    return KIVO_TRY(stmt.integer(0)) == 0;
  });
  EXPECT_TRUE(gone && *gone);
}

TEST_F(ServerAdditionTest, SecretsLeftByARemovalAreDeletedByALaterCleanUp) {
  EXPECT_EQ(value_of(call("retry_credential_cleanup")), "0");
  const auto id = add_row();
  secrets_->plant(service, "server:1:sasl", "x");
  secrets_->set_unavailable(true);
  // The server goes even though its secrets cannot be reached; the answer says so, and the id
  // stays recorded for a later attempt.
  EXPECT_EQ(value_of(call("remove_server", remove_args(id))), R"({"credentialsDeleted":false})");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(pending(), 1u);
  // The answer is the number of clean-ups still waiting, not the number done, so 1 here means that
  // the retry achieved nothing.
  EXPECT_EQ(value_of(call("retry_credential_cleanup")), "1");

  secrets_->set_unavailable(false);
  EXPECT_EQ(value_of(call("retry_credential_cleanup")), "0");
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(accounts(), std::vector<std::string>{});
  // A server that never had secrets is removed with nothing left to do.
  EXPECT_EQ(value_of(call("remove_server", remove_args(add_row()))), R"({"credentialsDeleted":true})");
}

}  // namespace
}  // namespace kivo_desktop::testing
