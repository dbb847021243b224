// Saved servers: ids, reading rows, adding, editing, details, removal in both modes, deleting
// archived rows, client certificates and the credential clean-up queue.

#include "irc/protocol/records.hpp"
#include "servers/database.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_core::servers {
namespace {

using testing::query_int;
using testing::query_text;

// Only the network id is given and the second member stays empty, so entries made from this are
// listed under their id as name.
irc::BouncerNetwork network(std::string netid) { return {std::move(netid), {}}; }

class ServersTest : public testing::StoreTest {
 protected:
  // Returns -1 after a failure, which no stored row uses. In a fresh store the ids run 1, 2, 3,
  // and many tests rely on that by writing the ids as plain numbers.
  std::int64_t add(std::string name = "net", bool tls = true) {
    auto id = store().add({std::move(name), "irc.example.net", 6697, "me", tls, false});
    EXPECT_TRUE(id) << id.error();
    return id ? *id : -1;
  }

  // Passes false for live rows and true for archived ones. The ids are not sorted here, so
  // comparing the result also checks the order in which the store returns them.
  std::vector<std::int64_t> ids(bool removed) {
    auto rows = store().servers(removed);
    EXPECT_TRUE(rows) << rows.error();
    std::vector<std::int64_t> out;
    if (rows)
      for (const Server& s : *rows) out.push_back(s.id);
    return out;
  }

  // A query that fails gives -1, which no count can equal, so the comparison in the test fails
  // too.
  std::int64_t count(std::string_view sql) { return query_int(db(), sql).value_or(-1); }

  void run(std::string_view sql) { testing::exec(db(), sql); }
};

TEST_F(ServersTest, IdsAreNeverGivenTwice) {
  EXPECT_EQ(add(), 1);
  EXPECT_EQ(add(), 2);
  EXPECT_EQ(add(), 3);
  // The arguments are the id, whether to keep the history, and the confirmation. Without history
  // the row is deleted, not archived.
  ASSERT_TRUE(store().remove(3, false, true));
  EXPECT_EQ(add(), 4);  // 3 was deleted but stays taken

  const std::vector<irc::BouncerNetwork> networks = {network("a"), network("b")};
  // The two network entries are rows of the same table and draw from the same ids: "a" becomes 5
  // and "b" becomes 6.
  ASSERT_TRUE(store().set_networks(4, networks));
  EXPECT_EQ(ids(false), (std::vector<std::int64_t>{1, 2, 4, 5, 6}));
  ASSERT_TRUE(store().remove_network(4, "b"));
  // Entry 6 has to be archived by remove_network first, because delete_archived refuses a live
  // row.
  ASSERT_TRUE(store().delete_archived(6, true));
  EXPECT_EQ(add(), 7);  // the deleted network entry's id stays taken too
  ASSERT_TRUE(store().remove(4, false, true));
  EXPECT_EQ(add(), 8);
  // Removing 4 also records its remaining entry 5. The inner query sorts the rows, since
  // group_concat joins them in the order they arrive.
  EXPECT_EQ(query_text(db(), "SELECT group_concat(id) FROM (SELECT id FROM removed_servers ORDER BY id)"), "3,4,5,6");
}

TEST_F(ServersTest, ListsLiveAndArchivedRowsOfBothKindsByIdAndWritesJson) {
  const std::int64_t bouncer = add("bouncer");
  const std::int64_t other = add("other");
  const std::vector<irc::BouncerNetwork> networks = {network("n1"), network("n2")};
  ASSERT_TRUE(store().set_networks(bouncer, networks));  // ids 3 and 4
  ASSERT_TRUE(store().remove_network(bouncer, "n1"));
  // Keeping the history archives the server, so id 2 moves to the removed list instead of
  // disappearing.
  ASSERT_TRUE(store().remove(other, true, true));

  EXPECT_EQ(ids(false), (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(ids(true), (std::vector<std::int64_t>{2, 3}));

  auto live = store().list();
  ASSERT_TRUE(live) << live.error();
  ASSERT_EQ(live->size(), 2u);
  // Index 1 is the second live row, id 4, because the list is ordered by id and holds only 1 and
  // 4.
  const Server& entry = (*live)[1];
  EXPECT_EQ(entry.parent_id, bouncer);
  EXPECT_EQ(entry.netid, "n2");
  EXPECT_EQ(entry.name, "n2");
  // A network entry has an empty host and takes its netid as name. It reads autoconnect as true
  // although its bouncer was added with false, so that flag is not a copy of the parent's.
  EXPECT_EQ(to_json(entry),
            R"({"id":4,"name":"n2","host":"","port":6697,"nickname":"me","tls":true,"autoconnect":true,)"
            R"("clientCertPath":null,"clientKeyPath":null,"casemapping":"rfc1459","details":{"altNicknames":[],)"
            R"("username":"","realname":"","autojoin":[],"onConnect":[],"regain":false,"trustedRoots":[],)"
            R"("trustedCertificates":[],"proxy":null,"websocket":null},"parentId":1,"netid":"n2"})");
  // The overload for a span writes a JSON array, even though the elements have the same form as a
  // single server.
  EXPECT_EQ(to_json(std::span<const Server>(*live)).front(), '[');
}

TEST_F(ServersTest, UnreadableCaseMappingAndDetailsReadAsDefaults) {
  add();
  add();
  add();
  // The case mapping is matched exactly: "ASCII" in capitals is unknown and falls back to rfc1459,
  // while the lower-case name in row 3 is accepted.
  run("UPDATE servers SET casemapping='ASCII', details='not json' WHERE id=1");
  run("UPDATE servers SET casemapping='', details='' WHERE id=2");
  run("UPDATE servers SET casemapping='ascii', details='{\"realname\":\"r\",\"regain\":\"yes\"}' WHERE id=3");
  auto rows = store().list();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].casemapping, Casemapping::rfc1459);
  EXPECT_EQ((*rows)[0].details, ServerDetails{});
  EXPECT_EQ((*rows)[1].casemapping, Casemapping::rfc1459);
  EXPECT_EQ((*rows)[2].casemapping, Casemapping::ascii);
  EXPECT_EQ((*rows)[2].details, ServerDetails{});  // one wrong type spoils the whole document
}

TEST_F(ServersTest, AValueThatDoesNotFitFailsTheWholeList) {
  add();
  add();
  // 70000 is more than a 16-bit port can hold; cut down to 16 bits it would read as 4464. The read
  // fails instead, and row 1 is not returned either.
  run("UPDATE servers SET port=70000 WHERE id=2");
  auto rows = store().list();
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind(), StoreError::Kind::database);
  run("UPDATE servers SET port=-1 WHERE id=2");
  EXPECT_FALSE(store().list());
}

TEST_F(ServersTest, AddStoresTrimmedTextsAndDefaults) {
  // The values stand in the order name, host, port, nickname, TLS, autoconnect. The last two are
  // true so that a swapped or dropped flag is noticed in one of the tests that use false.
  auto id = store().add({"  My net ", " irc.example.net\t", 6697, " me ", true, true});
  ASSERT_TRUE(id) << id.error();
  auto rows = store().list();
  ASSERT_TRUE(rows && rows->size() == 1);
  const Server& s = rows->front();
  EXPECT_EQ(s.name, "My net");
  EXPECT_EQ(s.host, "irc.example.net");
  EXPECT_EQ(s.nickname, "me");
  EXPECT_TRUE(s.tls);
  EXPECT_TRUE(s.autoconnect);
  EXPECT_EQ(s.client_cert_path, std::nullopt);
  EXPECT_EQ(s.casemapping, Casemapping::rfc1459);
  EXPECT_EQ(s.details, ServerDetails{});
  EXPECT_EQ(s.parent_id, std::nullopt);

  auto refused = store().add({"n", "h", 0, "me", false, false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StoreError::invalid("Enter a port between 1 and 65535."));
  // The refused call left no second row behind.
  EXPECT_EQ(count("SELECT count(*) FROM servers"), 1);
}

TEST_F(ServersTest, UpdateChangesOnlyTheSixColumnsOfALiveTopLevelServer) {
  const std::int64_t id = add();
  ServerDetails details;
  details.realname = "kept";
  ASSERT_TRUE(store().set_details(id, details));
  // The case mapping is set directly in the table, so the update below has a value other than the
  // default to preserve.
  run("UPDATE servers SET casemapping='ascii' WHERE id=1");
  ASSERT_TRUE(store().update(id, {" renamed ", "irc.other.net", 7000, "you", true, true}));
  auto rows = store().list();
  ASSERT_TRUE(rows && rows->size() == 1);
  const Server& s = rows->front();
  EXPECT_EQ(s.name, "renamed");
  EXPECT_EQ(s.host, "irc.other.net");
  EXPECT_EQ(s.port, 7000);
  EXPECT_EQ(s.nickname, "you");
  EXPECT_TRUE(s.autoconnect);
  EXPECT_EQ(s.details.realname, "kept");
  EXPECT_EQ(s.casemapping, Casemapping::ascii);

  // Validation comes before the database: an unknown id still hears about the nickname.
  EXPECT_EQ(store().update(99, {"n", "h", 1, "#x", false, false}).error(),
            StoreError::invalid("Enter a valid nickname."));
  // With a valid nickname the same call gets past validation, and only then does the missing id
  // matter.
  EXPECT_EQ(store().update(99, {"n", "h", 1, "x", false, false}).error(), StoreError::invalid("Server not found."));
  const std::vector<irc::BouncerNetwork> networks = {network("n")};
  ASSERT_TRUE(store().set_networks(id, networks));
  // Id 2 is the network entry just created. It is live, but it has a parent, so this operation
  // does not find it.
  EXPECT_EQ(store().update(2, {"n", "h", 1, "x", false, false}).error(), StoreError::invalid("Server not found."));
  // A refusal must also end its transaction. One left open would make the next BEGIN on this
  // connection fail.
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(ServersTest, TlsStaysOnWhileACertificateIsSet) {
  const std::int64_t id = add();
  ASSERT_TRUE(store().set_client_certificate(id, "/home/me/cert.pem", std::nullopt));
  // The certificate blocks only turning TLS off; name, host and port may still change.
  ASSERT_TRUE(store().update(id, {"same tls", "h2", 1, "me", true, false}));
  // This edit also carries a new name, host and port, so the query below can tell whether part of
  // it was written before the refusal.
  auto refused = store().update(id, {"no tls", "h3", 2, "me", false, false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StoreError::invalid("Remove the client certificate before turning off TLS."));
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(query_text(db(), "SELECT name || ' ' || host || ' ' || port || ' ' || tls FROM servers"), "same tls h2 1 1");
}

TEST_F(ServersTest, SetDetailsStoresTheCleanedCompactDocument) {
  const std::int64_t id = add();
  ServerDetails details;
  details.realname = "  Real  ";
  // The channel is trimmed to "#a" and the empty line is dropped, so a single entry is stored.
  details.autojoin = {" #a ", ""};
  ASSERT_TRUE(store().set_details(id, details));
  // Every key is written out, including those at their default, so the column holds the full
  // document and not just the changed members.
  EXPECT_EQ(query_text(db(), "SELECT details FROM servers WHERE id=1"),
            R"({"altNicknames":[],"username":"","realname":"Real","autojoin":["#a"],"onConnect":[],"regain":false,)"
            R"("trustedRoots":[],"trustedCertificates":[],"proxy":null,"websocket":null})");

  // A name without a channel prefix is refused, whereas the empty one above was silently removed.
  details.autojoin = {"a"};
  EXPECT_EQ(store().set_details(id, details).error(),
            StoreError::invalid("Enter channels such as #channel, one per line."));
  const std::vector<irc::BouncerNetwork> networks = {network("n")};
  ASSERT_TRUE(store().set_networks(id, networks));
  const std::int64_t other = add();
  ASSERT_TRUE(store().remove(other, true, true));
  // Three kinds of id are refused alike: 2 is a network entry, other is archived, and 99 was never
  // given. The braces with a type are needed because the list can only be deduced from elements of
  // one type.
  for (const std::int64_t missing : {std::int64_t{2}, other, std::int64_t{99}})
    EXPECT_EQ(store().set_details(missing, ServerDetails{}).error(), StoreError::invalid("This server no longer exists."))
        << missing;
  // The network entry still has the details it was created with, so the refused call did not write
  // to it.
  EXPECT_EQ(query_text(db(), "SELECT details FROM servers WHERE id=2"), "{}");
}

TEST_F(ServersTest, AddingWithDetailsWritesTheRowAndItsDetailsTogether) {
  ServerDetails details;
  details.realname = " Real ";
  auto id = store().add({"net", "irc.example.net", 6697, "me", true, false}, details);
  ASSERT_TRUE(id) << id.error();
  auto rows = store().list();
  ASSERT_TRUE(rows && rows->size() == 1);
  EXPECT_EQ(rows->front().details.realname, "Real");

  // A refused document or a failed write stores no row at all.
  details.websocket = "no slash";
  // The details are cleaned before a row is stored, so a bad WebSocket path refuses the whole
  // server although its six columns are valid.
  EXPECT_EQ(store().add({"other", "h", 1, "me", true, false}, details).error(),
            StoreError::invalid("Enter a WebSocket path starting with /, without spaces."));
  details.websocket.reset();
  // The trigger makes SQLite abort the insert, which stands in for a write failing inside the
  // database. The path was reset first so that cleaning is not what refuses.
  run("CREATE TRIGGER refuse BEFORE INSERT ON servers BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(store().add({"other", "h", 1, "me", true, false}, details));
  run("DROP TRIGGER refuse");
  EXPECT_EQ(ids(false), std::vector<std::int64_t>{*id});
  // The failed attempts used up no id: the next server directly follows the first one.
  EXPECT_EQ(add(), *id + 1);
}

TEST_F(ServersTest, UpdatingWithDetailsChangesNothingUnlessBothAreWritten) {
  const std::int64_t id = add();
  ServerDetails details;
  details.realname = "old";
  ASSERT_TRUE(store().set_details(id, details));
  // Name, port and details are joined into one text, so a single comparison shows whether either
  // half of the update was left behind.
  const std::string before = query_text(db(), "SELECT name || ' ' || port || ' ' || details FROM servers").value_or("");
  const NewServer edited{"renamed", "irc.other.net", 7000, "you", true, true};

  details.realname = "new";
  details.websocket = "no slash";  // refused by cleaning
  EXPECT_EQ(store().update(id, edited, details).error(),
            StoreError::invalid("Enter a WebSocket path starting with /, without spaces."));
  details.websocket.reset();
  // The trigger fires only for an update that names the details column, so the write of the other
  // columns gets through and must be rolled back afterwards.
  run("CREATE TRIGGER refuse BEFORE UPDATE OF details ON servers BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(store().update(id, edited, details));  // the columns were written, then the details failed
  run("DROP TRIGGER refuse");
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(query_text(db(), "SELECT name || ' ' || port || ' ' || details FROM servers"), before);

  ASSERT_TRUE(store().update(id, edited, details));
  auto rows = store().list();
  ASSERT_TRUE(rows && rows->size() == 1);
  EXPECT_EQ(rows->front().name, "renamed");
  EXPECT_EQ(rows->front().details.realname, "new");
  // The details are valid here, so the unknown id is the remaining reason to refuse.
  EXPECT_EQ(store().update(99, edited, details).error(), StoreError::invalid("Server not found."));
}

// A bouncer (1) with two live network entries (2, 3), one archived entry (4), a neighbour
// server (5), and something stored for each of them.
class RemoveBouncerFixture : public ServersTest {
 protected:
  // The base fixture is set up first because the calls below need its open store. The ids are
  // asserted since the SQL and JSON in the derived tests name them as literal numbers.
  void SetUp() override {
    ServersTest::SetUp();
    ASSERT_EQ(add("bouncer"), 1);
    const std::vector<irc::BouncerNetwork> networks = {network("a"), network("b"), network("c")};
    ASSERT_TRUE(store().set_networks(1, networks));
    ASSERT_EQ(add("neighbour"), 5);
    // Each of the five servers gets exactly one message, one draft and one ignore, so a count in a
    // test equals the number of servers whose data remains.
    for (std::int64_t id = 1; id <= 5; ++id) {
      insert_message(id, "#a", "x", testing::test_now);
      insert_draft(id, "#a", "draft");
      auto stmt = db().prepare("INSERT INTO ignores(server_id, nick, channel) VALUES (?1, 'bob', '')", id);
      ASSERT_TRUE(stmt && stmt->run());
    }
    ASSERT_TRUE(store().remove_network(1, "c"));  // entry 4 archived
    // The ids are the keys, as text. Each of the two documents leaves some servers out, 3 here and
    // 2 and 4 below, so deletion also has to cope with ids that have no key.
    set_document("closed_buffers", R"({"1":["#a"],"2":["#a"],"4":["#a"],"5":["#a"]})");
    set_document("buffer_names", R"({"1":{"#a":"#A"},"3":{"#a":"#A"},"5":{"#a":"#A"}})");
  }

  // Runs the steps of the queued deletions, one message id a step, until none remains.
  void finish_deletions() {
    // The limit turns a deletion that never reports its end into a test failure instead of a hang.
    // The few messages stored here need far fewer steps.
    for (int step = 0; step < 100; ++step) {
      auto more = store().continue_deletion(1);
      ASSERT_TRUE(more) << more.error();
      // The result says whether work remains; false means that nothing is queued any more.
      if (!*more) return;
    }
    FAIL() << "the deletions never finished";
  }
};

class RemoveBouncerTest : public RemoveBouncerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(RemoveBouncerTest, RemovesTheBouncerWithItsNetworkEntries) {
  const bool keep_history = GetParam();
  ASSERT_TRUE(store().remove(1, keep_history, true));

  // Only the bouncer is marked for credential clean-up. Its entries are recorded with 0, including
  // entry 4, which was archived before the bouncer was removed.
  EXPECT_EQ(query_text(db(), "SELECT group_concat(id || ':' || credentials_pending, ' ') FROM "
                             "(SELECT * FROM removed_servers ORDER BY id)"),
            "1:1 2:0 3:0 4:0");
  auto pending = store().pending_credential_cleanup();
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(*pending, std::vector<std::int64_t>{1});
  EXPECT_EQ(ids(false), std::vector<std::int64_t>{5});

  if (keep_history) {
    EXPECT_EQ(ids(true), (std::vector<std::int64_t>{1, 2, 3, 4}));
    // All five messages remain, one for each archived row and one for the neighbour.
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 5);
    EXPECT_EQ(count("SELECT count(*) FROM drafts"), 5);
    EXPECT_EQ(count("SELECT count(*) FROM ignores"), 5);
    EXPECT_EQ(document("closed_buffers"), R"({"1":["#a"],"2":["#a"],"4":["#a"],"5":["#a"]})");
    EXPECT_EQ(document("buffer_names"), R"({"1":{"#a":"#A"},"3":{"#a":"#A"},"5":{"#a":"#A"}})");
  } else {
    // Gone from every list at once; the rows go in the steps after.
    EXPECT_EQ(ids(true), std::vector<std::int64_t>{});
    // Only the bouncer is named as being deleted; entries 2 to 4 go along with it without being
    // listed.
    EXPECT_EQ(*store().servers_being_deleted(), std::vector<std::int64_t>{1});
    // Entry 2 may still have its row at this point, but as part of a queued deletion it can no
    // longer be picked separately.
    EXPECT_EQ(store().delete_archived(2, true).error(), StoreError::invalid("Server not found."));
    finish_deletions();
    EXPECT_EQ(*store().servers_being_deleted(), std::vector<std::int64_t>{});
    EXPECT_EQ(count("SELECT count(*) FROM servers"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE server_id<>5"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM drafts WHERE server_id<>5"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM ignores WHERE server_id<>5"), 0);
    // The one message left belongs to the neighbour, which shows that the deletion did not reach
    // past the bouncer's own ids.
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
    // The keys of deleted servers are taken out of the shared document, while the neighbour's key
    // stays with its value.
    EXPECT_EQ(document("closed_buffers"), R"({"5":["#a"]})");
    EXPECT_EQ(document("buffer_names"), R"({"5":{"#a":"#A"}})");
  }
  EXPECT_EQ(add(), 6);

  // The page deletes the secrets and reports back; the queue empties, the ids stay taken.
  ASSERT_TRUE(store().credential_cleanup_done(1));
  ASSERT_TRUE(store().credential_cleanup_done(42));  // not queued: nothing happens
  EXPECT_EQ(*store().pending_credential_cleanup(), std::vector<std::int64_t>{});
  // Finishing the clean-up clears the mark but keeps the four rows, which are what prevents their
  // ids from being given again.
  EXPECT_EQ(count("SELECT count(*) FROM removed_servers"), 4);
}

// Bool() supplies false and true, so the suite runs once as Delete and once as Archive.
INSTANTIATE_TEST_SUITE_P(KeepHistory, RemoveBouncerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Archive" : "Delete"; });

TEST_F(RemoveBouncerFixture, RefusalsChangeNothing) {
  // The id does not exist either, yet the answer is about the confirmation, so that is checked
  // first.
  EXPECT_EQ(store().remove(99, true, false).error(), StoreError::invalid("Confirm before removing this server."));
  EXPECT_EQ(store().remove(2, true, true).error(), StoreError::invalid("Server not found."));  // a network entry
  EXPECT_EQ(store().remove(99, false, true).error(), StoreError::invalid("Server not found."));
  EXPECT_EQ(store().delete_archived(4, false).error(),
            StoreError::invalid("Confirm before deleting this server's history."));
  // Server 5 exists but is live, and only archived rows can be deleted this way.
  EXPECT_EQ(store().delete_archived(5, true).error(), StoreError::invalid("Server not found."));
  EXPECT_FALSE(db().in_transaction());
  // The single row is entry 4, recorded when the fixture archived it; none of the refused calls
  // added another.
  EXPECT_EQ(count("SELECT count(*) FROM removed_servers"), 1);
  EXPECT_EQ(ids(false), (std::vector<std::int64_t>{1, 2, 3, 5}));
}

TEST_F(RemoveBouncerFixture, DeletingAnArchivedNetworkEntryTouchesOnlyThatEntry) {
  ASSERT_TRUE(store().delete_archived(4, true));
  finish_deletions();
  EXPECT_EQ(count("SELECT count(*) FROM servers"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE server_id=4"), 0);
  // One message is gone and four remain, so the bouncer and its two live entries keep theirs.
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 4);
  EXPECT_EQ(document("closed_buffers"), R"({"1":["#a"],"2":["#a"],"5":["#a"]})");
  EXPECT_EQ(document("buffer_names"), R"({"1":{"#a":"#A"},"3":{"#a":"#A"},"5":{"#a":"#A"}})");  // nothing for 4
  // A network entry is recorded without pending credentials, so deleting it queues no clean-up.
  EXPECT_EQ(query_text(db(), "SELECT group_concat(id || ':' || credentials_pending) FROM removed_servers"), "4:0");
}

TEST_F(RemoveBouncerFixture, DeletingAnArchivedBouncerTakesItsEntries) {
  ASSERT_TRUE(store().remove(1, true, true));
  ASSERT_TRUE(store().delete_archived(1, true));
  EXPECT_EQ(ids(true), std::vector<std::int64_t>{});
  // The first call has already taken the bouncer out of the archived list, so a repeat is refused
  // even before the steps have run.
  EXPECT_EQ(store().delete_archived(1, true).error(), StoreError::invalid("Server not found."));
  finish_deletions();
  EXPECT_EQ(count("SELECT count(*) FROM servers"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(*store().pending_credential_cleanup(), std::vector<std::int64_t>{1});  // still queued
}

TEST_F(ServersTest, ClientCertificatePaths) {
  const std::int64_t id = add();
  // With the slash this path has 4096 bytes, the longest accepted; too_long has 4097.
  const std::string long_path = "/" + std::string(4095, 'p');
  const std::string too_long = "/" + std::string(4096, 'p');
  const std::string_view refusal = "Choose the full path of the client certificate and key files.";
  // Spaces and letters outside ASCII are allowed, but line breaks and U+0085 are not. The latter
  // takes two bytes in UTF-8, so a check for bytes below 0x20 would miss it. A key that is given
  // but empty is refused, unlike a missing one.
  const struct {
    std::string cert;
    std::optional<std::string> key;
    bool accepted;
  } cases[] = {
      {"/c.pem", std::nullopt, true},
      {long_path, "/k.pem", true},
      {"/with space/c é.pem", std::nullopt, true},
      {"c.pem", std::nullopt, false},
      {"", std::nullopt, false},
      {too_long, std::nullopt, false},
      {"/a\nb", std::nullopt, false},
      {"/a\u0085b", std::nullopt, false},
      {"/c.pem", "k.pem", false},
      {"/c.pem", "", false},
  };
  for (const auto& c : cases) {
    // The conversion is spelled out because both branches of the conditional must give the same
    // type, here an optional view of the case's own string.
    auto r = store().set_client_certificate(
        id, c.cert, c.key ? std::optional<std::string_view>(*c.key) : std::nullopt);
    if (c.accepted) {
      EXPECT_TRUE(r) << c.cert << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.cert;
      EXPECT_EQ(r.error(), StoreError::invalid(std::string(refusal))) << c.cert;
    }
  }
  // Unlike the name and host of a server, a path is not trimmed: the leading space means it does
  // not start with a slash.
  ASSERT_TRUE(store().set_client_certificate(id, " /c.pem", std::nullopt).error() ==
              StoreError::invalid(std::string(refusal)));
  ASSERT_TRUE(store().set_client_certificate(id, "/c.pem", std::nullopt));
  auto rows = store().list();
  EXPECT_EQ(rows->front().client_cert_path, "/c.pem");
  EXPECT_EQ(rows->front().client_key_path, std::nullopt);
  // A second call replaces the first, so a key can be added later without clearing the
  // certificate.
  ASSERT_TRUE(store().set_client_certificate(id, "/c.pem", "/k.pem"));
  EXPECT_EQ(store().list()->front().client_key_path, "/k.pem");

  const std::int64_t plain = add("plain", false);
  EXPECT_EQ(store().set_client_certificate(plain, "/c.pem", std::nullopt).error(),
            StoreError::invalid("A client certificate requires a secure TLS connection."));
  const std::vector<irc::BouncerNetwork> networks = {network("n")};
  ASSERT_TRUE(store().set_networks(id, networks));
  // The plain server took id 2, so 3 is the network entry. It is refused as not found, not for
  // lacking TLS.
  EXPECT_EQ(store().set_client_certificate(3, "/c.pem", std::nullopt).error(), StoreError::invalid("Server not found."));

  ASSERT_TRUE(store().clear_client_certificate(id));
  ASSERT_TRUE(store().clear_client_certificate(id));  // already clear
  EXPECT_EQ(store().list()->front().client_cert_path, std::nullopt);
  ASSERT_TRUE(store().remove(plain, true, true));
  // An archived server is not found, whereas clearing a live server that has no certificate
  // succeeds.
  EXPECT_EQ(store().clear_client_certificate(plain).error(), StoreError::invalid("Server not found."));
}

}  // namespace
}  // namespace kivo_core::servers
