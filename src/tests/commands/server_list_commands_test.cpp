// The server list through the dispatcher: listing current and archived rows, editing a server
// only while nothing of it is connected (and then all or nothing), deleting archived rows and a
// network's automatic-connection flag.

#include "server_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo_desktop::testing {
namespace {

using kivo_core::journal::ConnectionStatus;
using kivo_core::servers::Server;

// The tests call the list commands with JSON and compare the answers, and the rows left in the
// store, with what was there before. Edits depend on the session map as well: an entry in use, on
// the server or on one of its networks, blocks them. Several arguments carry the fixed id 1, so
// the server they mean has to be the first row a test adds. Where a refusal is expected, the whole
// list is compared as text to catch a partial write.
class ServerListTest : public ServerAppTest {};

// Expected answers are built from the store's rows with the library's own serializer, so
// comparisons with it check which rows are returned and in what order, not the JSON format itself.
std::string json_of(const std::vector<Server>& servers) { return kivo_core::servers::to_json(servers); }

// Each field differs from what the tests store first, and the spaces around New make the trimming
// of the details visible.
constexpr std::string_view edited =
    R"({"id":1,"server":{"name":"renamed","host":"irc.other.net","port":7000,"nickname":"you","tls":true,)"
    R"("autoconnect":true},"details":{"realname":" New "}})";

TEST_F(ServerListTest, ListsCurrentAndArchivedRowsInIdOrder) {
  EXPECT_EQ(value_of(call("list_servers")), "[]");
  const auto bouncer = add_row("bouncer");
  EXPECT_EQ(add_networks(bouncer, {"a", "b"}).size(), 2u);
  const auto other = add_row("other");
  // Removal with the history kept is what turns a row into an archived one.
  ASSERT_TRUE(store_call([&](auto& s) { return s.remove(other, true, true); }));

  EXPECT_EQ(value_of(call("list_servers")), json_of(rows()));
  // The bouncer and its two networks are left; this count keeps the comparison above from passing
  // on two equally wrong lists.
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_EQ(value_of(call("list_archived_servers")), json_of(rows(true)));
  EXPECT_EQ(rows(true).front().id, other);
}

TEST_F(ServerListTest, UpdateWritesTheFieldsAndCleanedDetails) {
  // The edit is written for id 1, so any other id here would make the rest of the test
  // meaningless.
  ASSERT_EQ(add_row(), 1);
  EXPECT_EQ(value_of(call("update_server", edited)), "null");
  const Server s = rows().front();
  EXPECT_EQ(s.name, "renamed");
  EXPECT_EQ(s.port, 7000);
  EXPECT_TRUE(s.autoconnect);
  EXPECT_EQ(s.details.realname, "New");
}

TEST_F(ServerListTest, UpdateRefusesWhileTheServerOrAnyNetworkIsInUse) {
  const auto bouncer = add_row();
  const auto networks = add_networks(bouncer, {"a", "b", "c"});
  const std::string before = json_of(rows());
  struct Case {
    std::int64_t id;
    ConnectionStatus status;
    bool refused;
  };
  // The edit names the bouncer each time, so the two network cases show that a child in use blocks
  // its parent. The disconnected case must stay last: it succeeds and changes the rows, after
  // which they no longer match the earlier copy.
  for (const Case c : {Case{bouncer, ConnectionStatus::connected, true}, Case{networks[1], ConnectionStatus::connecting, true},
                       Case{networks[2], ConnectionStatus::reconnecting, true},
                       Case{bouncer, ConnectionStatus::disconnected, false}}) {
    (*app().sessions.lock())->clear();
    // The map was just emptied, so this entry alone decides the answer and no earlier case can
    // cause the refusal.
    put_entry(c.id, c.status);
    const auto answer = call("update_server", edited);
    if (c.refused) {
      EXPECT_EQ(error_of(answer), "Disconnect this server and its networks before editing it.") << c.id;
      EXPECT_EQ(json_of(rows()), before);
    } else {
      EXPECT_EQ(value_of(answer), "null");
    }
  }
}

TEST_F(ServerListTest, UpdateRefusalsWriteNothing) {
  const auto bouncer = add_row();
  const auto network = add_networks(bouncer, {"a"}).front();
  const std::string before = json_of(rows());
  // A valid set of fields, so the cases using it can only fail on the id or the details.
  const std::string fields = R"("server":{"name":"n","host":"h","port":1,"nickname":"x","tls":true,"autoconnect":false})";
  struct Case {
    std::string arguments;
    std::string sentence;
  };
  const Case cases[] = {
      {R"({"id":)" + std::to_string(network) + "," + fields + R"(,"details":{}})", "Server not found."},
      {R"({"id":99,)" + fields + R"(,"details":{}})", "Server not found."},
      {R"({"id":1,)" + fields + R"(,"details":{"websocket":"no path"}})",
       "Enter a WebSocket path starting with /, without spaces."},
      {R"({"id":1,"server":{"name":"n","host":"h","port":0,"nickname":"x","tls":true,"autoconnect":false},"details":{}})",
       "Enter a port between 1 and 65535."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(call("update_server", c.arguments)), c.sentence) << c.arguments;
  EXPECT_EQ(json_of(rows()), before);

  // When the sessions cannot be read, nobody can tell whether the server is in use, so the edit is
  // refused.
  app().sessions.poison_for_test();
  EXPECT_EQ(error_of(call("update_server", edited)), "Connections are unavailable.");
}

TEST_F(ServerListTest, DeletingArchivedRowsAndTheNetworkFlag) {
  const auto bouncer = add_row();
  const auto network = add_networks(bouncer, {"a"}).front();
  EXPECT_EQ(value_of(call("set_network_connect", R"({"id":)" + std::to_string(network) + R"(,"connect":true})")), "null");
  // The network was added after the bouncer, so it is the last row.
  EXPECT_TRUE(rows().back().autoconnect);
  // Id 1 exists but is the bouncer itself, and the flag is accepted for network rows only.
  EXPECT_EQ(error_of(call("set_network_connect", R"({"id":1,"connect":true})")), "Network not found.");

  ASSERT_TRUE(store_call([&](auto& s) { return s.remove(bouncer, true, true); }));
  EXPECT_EQ(error_of(call("delete_archived_server", R"({"id":1,"confirmed":false})")),
            "Confirm before deleting this server's history.");
  // Archiving the bouncer took its network along, and the unconfirmed request deleted neither.
  EXPECT_EQ(rows(true).size(), 2u);
  // An id given as text is rejected while the arguments are read. Searching back from position 0
  // tests only the start of the message, leaving the rest of its wording free.
  EXPECT_EQ(error_of(call("delete_archived_server", R"({"id":"1","confirmed":true})")).rfind("invalid args `id`", 0), 0u);
  // Only the bouncer is named, yet its archived network goes with it, leaving the list empty.
  EXPECT_EQ(value_of(call("delete_archived_server", R"({"id":1,"confirmed":true})")), "null");
  EXPECT_TRUE(rows(true).empty());
}

}  // namespace
}  // namespace kivo_desktop::testing
