// Bouncer network entries kept in step with the bouncer's reports, their cleaned texts, the cap
// on entries per bouncer, and connect plans.

#include "irc/protocol/records.hpp"
#include "servers/database.hpp"
#include "servers/networks.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_core::servers {
namespace {

using testing::query_int;
using testing::query_text;

// Builds one reported network. Leaving the attributes out stands for a report that carries nothing
// but the id, which is a case of its own: the entry is then named after its id.
irc::BouncerNetwork net(std::string netid, std::map<std::string, std::string> attributes = {}) {
  return {std::move(netid), std::move(attributes)};
}

// Repeats whole strings, so with a multi-byte character n counts characters and not bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

class NetworksTest : public testing::StoreTest {
 protected:
  // The bouncer is the first row of a new store, so its id is 1. The tests and the queries below
  // write that id out, and a fatal failure here keeps the test body from running.
  void SetUp() override {
    StoreTest::SetUp();
    auto id = store().add({"bouncer", "bnc.example.net", 6697, "me", true, false});
    ASSERT_TRUE(id && *id == 1);
  }

  // Hands over the complete list of networks, so whatever is left out of it gets archived. The
  // assertion ends only this helper; the calling test goes on.
  void report(std::vector<irc::BouncerNetwork> networks) {
    auto r = store().set_networks(1, networks);
    ASSERT_TRUE(r) << r.error();
  }

  // "id name host removed" of every entry under the bouncer, by id.
  std::string entries() {
    // The inner query fixes the order, as group_concat promises none of its own. An entry with an
    // empty host shows two spaces in a row, as in "5 n2 n2  0".
    return query_text(db(),
                      "SELECT group_concat(id || ' ' || netid || ' ' || name || ' ' || host || ' ' || removed, '; ') "
                      "FROM (SELECT * FROM servers WHERE parent_id=1 ORDER BY id)")
        .value_or("");
  }

  // The fallback of -1 keeps a query without a result from passing as a count of 0.
  std::int64_t live_entries() {
    return query_int(db(), "SELECT count(*) FROM servers WHERE parent_id=1 AND removed=0").value_or(-1);
  }
};

TEST_F(NetworksTest, ReportsAddRenameArchiveAndAddAgain) {
  // Ids 2 and 3 were used by a server that is gone.
  ASSERT_TRUE(store().add({"gone", "h", 1, "x", false, false}));
  ASSERT_TRUE(store().add({"gone", "h", 1, "x", false, false}));
  ASSERT_TRUE(store().remove(3, false, true));
  ASSERT_TRUE(store().remove(2, false, true));

  report({net("n1", {{"name", " Libera "}, {"host", "irc.libera.chat"}, {"port", "6697"}}), net("n2")});
  // New entries take 4 and 5: the ids of deleted servers are not handed out again. The reported
  // name is trimmed, and n2 came without one.
  EXPECT_EQ(entries(), "4 n1 Libera irc.libera.chat 0; 5 n2 n2  0");
  auto rows = store().list();
  ASSERT_TRUE(rows) << rows.error();
  // Row 0 is the bouncer itself. n2 was reported without any attributes, so its port, nickname and
  // TLS setting can only come from the bouncer.
  for (std::size_t i = 1; i < rows->size(); ++i) {
    const Server& entry = (*rows)[i];
    EXPECT_EQ(entry.port, 6697);
    EXPECT_EQ(entry.nickname, "me");
    EXPECT_TRUE(entry.tls);
    EXPECT_TRUE(entry.autoconnect);
    EXPECT_EQ(entry.parent_id, 1);
  }

  // Editing the bouncer leaves its entries as they were created.
  ASSERT_TRUE(store().update(1, {"bouncer", "bnc.example.net", 7000, "other", false, false}));
  // A host without a name keeps the name; a name of nothing visible falls back to the id.
  report({net("n1", {{"host", "new.libera.chat"}}), net("n2", {{"name", "\u200B \u3000\u200B"}, {"host", ""}})});
  // For n2 the zero-width spaces are dropped and the blank left between them is trimmed. That
  // leaves nothing, so the id serves as the name.
  EXPECT_EQ(entries(), "4 n1 Libera new.libera.chat 0; 5 n2 n2  0");
  EXPECT_EQ(query_text(db(), "SELECT group_concat(port || nickname || tls) FROM servers WHERE parent_id=1"),
            "6697me1,6697me1");

  report({net("n2")});
  EXPECT_EQ(entries(), "4 n1 Libera new.libera.chat 1; 5 n2 n2  0");
  // An entry archived by a report has no credentials waiting to be cleaned up. This is why the
  // last check of this test finds only the two servers removed by hand.
  EXPECT_EQ(query_int(db(), "SELECT credentials_pending FROM removed_servers WHERE id=4"), 0);

  report({net("n2"), net("n1", {{"name", "Libera"}})});
  // A network that returns gets a new row, 6. The archived row 4 stays archived, and its host is
  // not carried over to the new one.
  EXPECT_EQ(entries(), "4 n1 Libera new.libera.chat 1; 5 n2 n2  0; 6 n1 Libera  0");

  // An empty report archives every live entry.
  report({});
  EXPECT_EQ(live_entries(), 0);
  EXPECT_EQ(*store().pending_credential_cleanup(), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(NetworksTest, StoredTextsAreCleanedAndCut) {
  // This character takes two bytes in UTF-8, so the text is 600 bytes long. Keeping 200
  // characters, or 400 bytes, shows that the limit does not count bytes.
  const std::string visible_300 = repeat("\u00e9", 300);
  report({
      net("long", {{"name", visible_300}, {"host", repeat("h", 300)}}),
      net("hidden", {{"name", "\u202Eevil\u202C\u0007"}, {"host", "irc.\u200Bexample.net"}}),
      net(" spaced id "),
      net("dup", {{"name", "first"}}),
      net("dup", {{"name", "second"}}),
  });
  auto rows = store().list();
  ASSERT_TRUE(rows) << rows.error();
  // The bouncer and four entries: the two reports of "dup" share one row.
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[1].name, repeat("\u00e9", 200));
  EXPECT_EQ((*rows)[1].host, repeat("h", 255));
  EXPECT_EQ((*rows)[2].name, "evil");
  EXPECT_EQ((*rows)[2].host, "irc.example.net");
  EXPECT_EQ((*rows)[3].name, " spaced id ");  // a network id used as the name is not trimmed
  EXPECT_EQ((*rows)[4].name, "second");       // inserted by the first, renamed by the second
}

// The limit counts only characters that are kept: two zero-width spaces before "abcdef" with a
// limit of 3 still give "abc". Unusual but visible or spacing characters stay, and a byte that is
// no valid UTF-8 becomes U+FFFD.
TEST(PlainText, DropsInvisibleCharactersAndCountsWhatIsKept) {
  const struct {
    std::string_view in;
    std::size_t limit;
    std::string_view out;
  } cases[] = {
      {"a\x01\x1F\x7F\u0080\u009Fb", 10, "ab"},
      {"a\u061Cb\uFEFFc", 10, "abc"},
      {"\u200B\u200C\u200D\u200E\u200Fx", 10, "x"},
      {"\u202A\u202B\u202C\u202D\u202Ex", 10, "x"},
      {"\u2060\u2064\u2066\u2069x", 10, "x"},
      {"\u200A\u2010\u2028\u2029\u00A0 \u202F", 10, "\u200A\u2010\u2028\u2029\u00A0 \u202F"},
      {"\u200B\u200Babcdef", 3, "abc"},
      {"a\xFF" "b", 10, "a\uFFFDb"},
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_text(c.in, c.limit), c.out) << c.in;
  EXPECT_EQ(network_name(" id ", std::nullopt), " id ");
  // plain_text keeps the space and U+2028, as the cases above show, so network_name has to trim
  // them itself.
  EXPECT_EQ(network_name("id", std::string_view(" \u2028Name\t")), "Name");
  EXPECT_EQ(network_name("id", std::string_view("\u200B")), "id");
}

TEST_F(NetworksTest, AtMostOneThousandLiveEntries) {
  std::vector<irc::BouncerNetwork> full;
  for (int i = 0; i < 1000; ++i) full.push_back(net("n" + std::to_string(i)));
  report(full);
  ASSERT_EQ(live_entries(), 1000);

  // The newcomer is counted against the full list before n999 is archived.
  std::vector<irc::BouncerNetwork> replaced(full.begin(), full.end() - 1);
  // Renaming an entry that exists must work even while the list is full.
  replaced.front().attributes["name"] = "renamed";
  replaced.push_back(net("new"));
  report(replaced);
  EXPECT_EQ(live_entries(), 999);
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM servers WHERE netid='new'"), 0);
  EXPECT_EQ(query_text(db(), "SELECT name FROM servers WHERE netid='n0'"), "renamed");
  EXPECT_EQ(query_int(db(), "SELECT removed FROM servers WHERE netid='n999'"), 1);

  // The same report again: 999 entries are live now, so "new" fits and brings the count back to
  // 1000.
  report(replaced);
  EXPECT_EQ(live_entries(), 1000);
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM servers WHERE netid='new' AND removed=0"), 1);

  // At the cap a single new network is passed over without an error, so the caller sees success
  // and only the count tells.
  auto more = store().update_network(1, net("one more"));
  ASSERT_TRUE(more) << more.error();
  EXPECT_EQ(live_entries(), 1000);
}

TEST_F(NetworksTest, SingleChangesAndIdsThatAreNoBouncer) {
  ASSERT_TRUE(store().update_network(1, net("a", {{"name", "A"}})));
  ASSERT_TRUE(store().update_network(1, net("a", {{"name", "A2"}})));
  EXPECT_EQ(entries(), "2 a A2  0");
  ASSERT_TRUE(store().remove_network(1, "unknown"));
  ASSERT_TRUE(store().remove_network(1, "A"));  // network ids compare exactly
  EXPECT_EQ(entries(), "2 a A2  0");

  // A network entry and an archived server are no bouncers: nothing happens.
  ASSERT_TRUE(store().set_networks(2, std::vector<irc::BouncerNetwork>{net("x")}));
  ASSERT_TRUE(store().update_network(2, net("x")));
  ASSERT_TRUE(store().add({"old", "h", 1, "x", false, false}));
  ASSERT_TRUE(store().remove(3, true, true));
  ASSERT_TRUE(store().set_networks(3, std::vector<irc::BouncerNetwork>{net("x")}));
  ASSERT_TRUE(store().update_network(99, net("x")));
  // The bouncer, entry "a" and the archived "old", which keeps its row. None of the calls above
  // added "x".
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM servers"), 3);
  EXPECT_FALSE(db().in_transaction());

  // Called directly, the function reports the wrong parent as an error, while the store's methods
  // above answer the same case with success.
  auto direct = upsert_network(db(), 2, net("x"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), StoreError::invalid("Server not found."));

  ASSERT_TRUE(store().remove_network(1, "a"));
  EXPECT_EQ(entries(), "2 a A2  1");
}

TEST_F(NetworksTest, ConnectTogetherWithTheBouncer) {
  report({net("a"), net("b")});
  ASSERT_TRUE(store().set_network_connect(2, false));
  EXPECT_EQ(query_text(db(), "SELECT group_concat(autoconnect) FROM servers WHERE parent_id=1"), "0,1");
  ASSERT_TRUE(store().set_network_connect(2, false));  // unchanged is still found
  // Id 1 is the bouncer, not an entry under it. Further down, entry 3 gets the same answer once it
  // is archived.
  EXPECT_EQ(store().set_network_connect(1, true).error(), StoreError::invalid("Network not found."));
  ASSERT_TRUE(store().remove_network(1, "b"));
  EXPECT_EQ(store().set_network_connect(3, true).error(), StoreError::invalid("Network not found."));
}

TEST_F(NetworksTest, ConnectPlans) {
  ServerDetails details;
  details.autojoin = {"#a"};
  details.on_connect = {"/msg x"};
  ASSERT_TRUE(store().set_details(1, details));
  report({net("n1")});
  const std::vector<Server> servers = *store().list();

  auto direct = connect_plan(servers, 1);
  ASSERT_TRUE(direct) << direct.error().text;
  // The plan points into the list it was given, so that list must outlive the plan.
  EXPECT_EQ(direct->server, &servers[0]);
  EXPECT_EQ(direct->target_id, 1);
  EXPECT_TRUE(direct->direct);
  EXPECT_EQ(direct->netid, std::nullopt);
  EXPECT_EQ(std::vector<std::string>(direct->autojoin.begin(), direct->autojoin.end()), details.autojoin);
  EXPECT_EQ(std::vector<std::string>(direct->on_connect.begin(), direct->on_connect.end()), details.on_connect);

  auto entry = connect_plan(servers, 2);
  ASSERT_TRUE(entry) << entry.error().text;
  // An entry is reached through its bouncer: server and target are the bouncer's, and netid tells
  // which network is meant. The bouncer's own autojoin and on_connect lists stay out of such a
  // plan.
  EXPECT_EQ(entry->server, &servers[0]);
  EXPECT_EQ(entry->target_id, 1);
  EXPECT_FALSE(entry->direct);
  EXPECT_EQ(entry->netid, "n1");
  EXPECT_TRUE(entry->autojoin.empty());
  EXPECT_TRUE(entry->on_connect.empty());

  EXPECT_EQ(connect_plan(servers, 9).error().text, "Server not found.");

  // An entry whose bouncer has been archived on its own.
  testing::exec(db(), "UPDATE servers SET removed=1 WHERE id=1");
  // Entry 2 is still live here and only its parent is archived, which no call of the store in
  // these tests brings about. Hence the direct SQL.
  const std::vector<Server> orphaned = *store().list();
  EXPECT_EQ(connect_plan(orphaned, 2).error().text, "This network's bouncer no longer exists.");
  EXPECT_EQ(connect_plan(orphaned, 1).error().text, "Server not found.");
}

}  // namespace
}  // namespace kivo_core::servers
