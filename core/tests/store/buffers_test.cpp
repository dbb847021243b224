/*
 * Exercises the conversations a server has in the store: their folded keys, display names, closed
 * marks and drafts. Messages and drafts are what make a conversation exist, while names and closed
 * marks live in two JSON documents keyed by server id. The tests act through the store, then
 * compare the listed names or the exact document text, and in some places count writes or reads to
 * show that needless work is skipped. Some write a document directly, to check how odd or broken
 * content is read.
 */
#include "servers/history/buffers.hpp"
#include "servers/store/database.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string_view>
#include <vector>

namespace kivo_core::servers {
namespace {

using Names = std::vector<std::string>;

class Buffers : public testing::StoreTest {
 protected:
  // Server 1 exists in each test of this fixture, and the helpers below use it by default; tests
  // that need other servers add them under other ids.
  void SetUp() override {
    StoreTest::SetUp();
    add_server(1);
  }

  // A failed ASSERT leaves this helper but not the calling test, which goes on and may report
  // further failures. The check of the kind makes sure that the message became a row and was not
  // merely accepted without an error.
  void store_message(std::int64_t server_id, std::string_view buffer) {
    auto r = store().append_received(server_id, buffer, "bob", "hi", std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->kind, Received::Kind::stored);
  }

  // ASSERT cannot be used in a function that returns a value, so a failure is recorded with EXPECT
  // and an empty list is returned, which avoids reading a result that is not there.
  Names list(std::int64_t server_id = 1) {
    auto r = store().buffers(server_id);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Names{};
  }

  void close(std::string_view buffer, bool closed = true) {
    auto r = store().set_buffer_closed(1, buffer, closed);
    ASSERT_TRUE(r) << r.error();
  }

  // Rows written by the connection so far: tells whether an operation wrote a document.
  std::int64_t writes() { return sqlite3_total_changes64(db().handle()); }
};

// --- Stored case mapping and buffer keys ---------------------------------------------------

TEST_F(Buffers, TheStoredMappingIsReadExactly) {
  struct Case {
    const char* stored;
    Casemapping expected;
  };
  // Only the exact spellings "ascii" and "rfc1459-strict" select those mappings. Anything else,
  // even "ASCII" or an empty text, is read as rfc1459.
  const Case cases[] = {
      {"ascii", Casemapping::ascii},     {"rfc1459-strict", Casemapping::rfc1459_strict},
      {"rfc1459", Casemapping::rfc1459}, {"ASCII", Casemapping::rfc1459},
      {"Rfc1459-Strict", Casemapping::rfc1459}, {"unicode", Casemapping::rfc1459},
      {"", Casemapping::rfc1459},
  };
  // The ids run from 10 to 16, clear of server 1 from SetUp and of server 50 below.
  std::int64_t id = 10;
  for (const Case& c : cases) {
    add_server(id, c.stored);
    auto mapping = store().casemapping(id);
    ASSERT_TRUE(mapping) << mapping.error();
    EXPECT_EQ(*mapping, c.expected) << c.stored;
    ++id;
  }
  EXPECT_EQ(*store().casemapping(999), Casemapping::rfc1459) << "no such server";
  add_server(50, "ascii", /*removed=*/true);
  EXPECT_EQ(*store().casemapping(50), Casemapping::ascii) << "archived servers are read too";
}

TEST_F(Buffers, BufferKeysFoldUnderTheServersMapping) {
  add_server(2, "rfc1459-strict");
  add_server(3, "ascii");
  // The three mappings show in one name: rfc1459 turns [ ] ^ into { } ~, the strict form leaves ^
  // alone, and ascii changes only the letter. Server 99 does not exist and folds like rfc1459.
  EXPECT_EQ(*store().fold(1, "#A[b]^"), "#a{b}~");
  EXPECT_EQ(*store().fold(2, "#A[b]^"), "#a{b}^");
  EXPECT_EQ(*store().fold(3, "#A[b]^"), "#a[b]^");
  EXPECT_EQ(*store().fold(99, "#A[b]^"), "#a{b}~");
  EXPECT_EQ(*store().fold(1, "#Ärger"), "#Ärger") << "only ASCII folds";
  for (std::int64_t id : {1, 2, 3}) EXPECT_EQ(*store().fold(id, "*"), "*");
}

// --- Listing, closing, names -----------------------------------------------------------------

TEST_F(Buffers, TheListHoldsOpenConversationsInKeyOrderUnderTheirDisplayNames) {
  store_message(1, "#Zed");
  store_message(1, "#alpha");
  store_message(1, "*");
  // A draft alone puts a conversation in the list but gives it no display name, so "Bob" appears
  // below under its key, "bob".
  ASSERT_TRUE(store().save_draft(1, "Bob", "see you"));
  store_message(1, "#closed");
  close("#CLOSED");
  EXPECT_EQ(list(), (Names{"#alpha", "#Zed", "*", "bob"})) << "ordered by key: #alpha #zed * bob";
  EXPECT_EQ(list(2), Names{});
}

TEST_F(Buffers, ClosingNeedsAStoredConversationAndWritesOnlyOnChange) {
  // Closing a conversation that has neither messages nor drafts succeeds, but leaves no mark and
  // does not create the document.
  close("#nothing");
  EXPECT_EQ(document("closed_buffers"), std::nullopt);

  store_message(1, "#Lobby");
  close("#Lobby");
  // The connection's running total of changed rows is taken here, so an equal total after the
  // second close proves that no row was written, even with the same content.
  const auto after_first = writes();
  close("#lobby");
  EXPECT_EQ(writes(), after_first) << "closing twice writes once";
  EXPECT_EQ(document("closed_buffers"), R"({"1":["#lobby"]})");
  EXPECT_EQ(list(), Names{});

  close("#LOBBY", false);
  EXPECT_EQ(document("closed_buffers"), "{}") << "the last reopened buffer removes the server's member";
  EXPECT_EQ(list(), Names{"#Lobby"});
  const auto after_reopen = writes();
  close("#lobby", false);
  EXPECT_EQ(writes(), after_reopen) << "reopening an open buffer writes nothing";
}

TEST_F(Buffers, ANewMessageReopensButADraftDoesNot) {
  store_message(1, "#a");
  close("#a");
  // The draft is saved for a conversation that is already closed and must leave it closed; the
  // message after it reopens it and, being spelled "#A", also sets the display name.
  ASSERT_TRUE(store().save_draft(1, "#a", "later"));
  EXPECT_EQ(list(), Names{});
  store_message(1, "#A");
  EXPECT_EQ(list(), Names{"#A"});
}

TEST_F(Buffers, TheDisplayNameIsTheLatestUnfoldedName) {
  store_message(1, "#Lobby");
  // "#lobby" is the same as its key, so it says nothing about how the name is usually written and
  // "#Lobby" stays. "#LOBBY" differs from the key and takes over.
  store_message(1, "#lobby");
  EXPECT_EQ(list(), Names{"#Lobby"}) << "a folded name never replaces a display name";
  store_message(1, "#LOBBY");
  EXPECT_EQ(list(), Names{"#LOBBY"});
  EXPECT_EQ(document("buffer_names"), R"({"1":{"#lobby":"#LOBBY"}})");
}

// Counts the statements of a connection that read the "buffer_names" document, while it lives.
class NameReads {
 public:
  explicit NameReads(Connection& db) : db_(db.handle()) {
    // SQLite calls this function for each statement that starts on the connection and hands it the
    // address of count_. The object must therefore stay where it is while tracing is on, which is
    // why copying is deleted below.
    sqlite3_trace_v2(
        db_, SQLITE_TRACE_STMT,
        [](unsigned, void* count, void* stmt, void*) {
          // The expanded text has the bound values filled in, so the document's name can be found
          // even where the statement passes it as a parameter. SQLite returns null when it runs
          // out of memory, and that counts as an empty text.
          char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
          const std::string_view text = sql != nullptr ? sql : "";
          if (text.starts_with("SELECT value FROM settings") && text.find("'buffer_names'") != text.npos)
            ++*static_cast<int*>(count);
          // The expanded text belongs to the caller and must be released with SQLite's own
          // function.
          sqlite3_free(sql);
          return 0;
        },
        &count_);
  }
  // An empty event mask turns tracing off before count_ goes away; otherwise a later statement on
  // the connection would write to a dead object.
  ~NameReads() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  NameReads(const NameReads&) = delete;
  NameReads& operator=(const NameReads&) = delete;
  [[nodiscard]] int count() const { return count_; }

 private:
  sqlite3* db_;
  int count_ = 0;
};

TEST_F(Buffers, MessagesUnderAKnownDisplayNameDoNotReadTheNamesDocumentAgain) {
  store_message(1, "#Lobby");
  // Counting starts after the first message, which may read the document to learn the name. The
  // six messages after it must manage without reading it, including the one that changes the name.
  NameReads reads(db());
  for (int i = 0; i < 5; ++i) store_message(1, "#Lobby");
  store_message(1, "#LOBBY");  // a new display name is written, and known from then on
  store_message(1, "#LOBBY");
  EXPECT_EQ(reads.count(), 0);
  EXPECT_EQ(document("buffer_names"), R"({"1":{"#lobby":"#LOBBY"}})");
}

// A name the store remembers may be trusted only while the document still says the same. Each case
// changes the document, or undoes a change, behind that memory and then checks that the next
// message leaves the right name.
TEST_F(Buffers, TheKnownNamesFollowEveryChangeOfTheStoredDocument) {
  const std::string upper = R"({"1":{"#lobby":"#LOBBY"}})";
  const std::string mixed = R"({"1":{"#lobby":"#Lobby"}})";
  struct Case {
    const char* name;
    std::function<void()> change;  // after "#Lobby" was stored and is known
    const char* next;              // the name of the next message
    const std::string& expected;   // the document after it
  };
  const std::vector<Case> cases = {
      {"rewritten through the store's connection", [&] { set_document("buffer_names", upper); }, "#Lobby", mixed},
      {"rewritten by another connection",
       [&] {
         auto other = Connection::open(path(), Connection::Mode::read_write);
         ASSERT_TRUE(other);
         // The second connection waits up to five seconds for a lock on the database instead of
         // failing at once.
         ASSERT_TRUE(other->set_busy_timeout(5000));
         testing::exec(*other, "UPDATE settings SET value='" + upper + "' WHERE name='buffer_names'");
       },
       "#Lobby", mixed},
      {"a name written in a transaction that was rolled back",
       [&] {
         // The transaction is not committed, so it is undone when the lambda ends. If "#LOBBY"
         // stayed remembered as written, the next message would skip the write and the document
         // would still say "#Lobby".
         auto tx = Transaction::begin(db(), Transaction::Begin::immediate);
         ASSERT_TRUE(tx);
         store_message(1, "#LOBBY");
       },
       "#LOBBY", upper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same document, and the message after it makes "#Lobby" the known
    // name before the change.
    set_document("buffer_names", mixed);
    store_message(1, "#Lobby");
    c.change();
    store_message(1, c.next);
    EXPECT_EQ(document("buffer_names"), c.expected);
  }
}

// A draft is enough for a conversation to exist, the name is folded before the lookup, and
// archived server 2 is answered like a live one.
TEST_F(Buffers, HasBufferCountsMessagesAndDrafts) {
  add_server(2, "rfc1459", /*removed=*/true);
  store_message(1, "#msg");
  insert_draft(1, "#draft", "x");
  insert_draft(2, "#old", "x");
  EXPECT_TRUE(*store().has_buffer(1, "#MSG"));
  EXPECT_TRUE(*store().has_buffer(1, "#Draft"));
  EXPECT_FALSE(*store().has_buffer(1, "#none"));
  EXPECT_TRUE(*store().has_buffer(2, "#old"));
}

// Servers sort as numbers, so 9 comes before 10, although "10" would be first as text. Keys sort
// by bytes, so the key with the accented letter, whose second byte is C3, follows those that start
// with "#b".
TEST_F(Buffers, DocumentsListServersByNumberAndKeysByBytes) {
  add_server(9);
  add_server(10);
  store_message(10, "#B");
  store_message(9, "#b");
  store_message(9, "#A");
  store_message(10, "#\xC3\x89T\xC3\xA9");  // #ÉTé: only the T folds
  store_message(10, "#B\"q");
  ASSERT_TRUE(store().set_buffer_closed(10, "#b", true));
  ASSERT_TRUE(store().set_buffer_closed(9, "#b", true));
  ASSERT_TRUE(store().set_buffer_closed(9, "#a", true));
  EXPECT_EQ(document("buffer_names"),
            "{\"9\":{\"#a\":\"#A\"},\"10\":{\"#b\":\"#B\",\"#b\\\"q\":\"#B\\\"q\",\"#\xC3\x89t\xC3\xA9\":\"#\xC3\x89T\xC3\xA9\"}}");
  EXPECT_EQ(document("closed_buffers"), R"({"9":["#a","#b"],"10":["#b"]})");
}

TEST_F(Buffers, DocumentsAreReadStrictlyAndAnUnreadableOneCountsAsEmpty) {
  store_message(1, "#a");
  store_message(1, "#b");
  struct Case {
    const char* names;
    Names listed;
  };
  // Where a name is missing or the whole document is unreadable, the list falls back to the key.
  // In the "+1" case the later member replaces the earlier one as a whole: "#b" gets its name, and
  // "#a" loses the one it had.
  const Case cases[] = {
      {R"({"1":{"#a":"#A","#a":"#Aa"}})", {"#Aa", "#b"}},  // a repeated key keeps its later name
      {R"({"1":{"#a":"#A"},"+1":{"#b":"#B"}})", {"#a", "#B"}},  // "+1" is server 1 again: later wins
      {R"({"1":{"#a":"#A"},"x":{}})", {"#a", "#b"}},            // not a server id: unreadable
      {R"({"1":{"#a":"#A"},"99999999999999999999":{}})", {"#a", "#b"}},
      {R"({"1":{"#a":7}})", {"#a", "#b"}},
      {R"({"1":{"#a":"#A"}} x)", {"#a", "#b"}},
      {"not json", {"#a", "#b"}},
  };
  for (const Case& c : cases) {
    set_document("buffer_names", c.names);
    EXPECT_EQ(list(), c.listed) << c.names;
  }

  set_document("closed_buffers", R"({"1":["#a","#a"]})");
  EXPECT_EQ(*store().closed_buffers(1), Names{"#a"}) << "duplicates collapse";
  set_document("closed_buffers", R"({"1":"#a"})");
  EXPECT_EQ(*store().closed_buffers(1), Names{});
}

TEST_F(Buffers, TheNextNameReplacesAnUnreadableDocument) {
  add_server(2);
  store_message(2, "#x");
  // Server 2 already has a conversation, but the broken document cannot be carried over, so the
  // new one holds just the name stored next.
  set_document("buffer_names", "{broken");
  store_message(1, "#Lobby");
  EXPECT_EQ(document("buffer_names"), R"({"1":{"#lobby":"#Lobby"}})");
}

TEST_F(Buffers, ANameThatIsNotUtf8CannotBeSavedInADocument) {
  // The byte FF does not occur in UTF-8, so this name cannot go into a JSON document. Storing the
  // message still succeeds without a display name, while closing the conversation, which consists
  // of writing the document, is refused.
  const std::string bad = "#A\xFF";
  store_message(1, bad);  // stored, though its display name cannot be kept
  EXPECT_EQ(document("buffer_names"), std::nullopt);
  auto r = store().set_buffer_closed(1, bad, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::invalid("Could not save the closed conversations."));

  // The same refusal is checked on write_names itself, with the bad byte in both the key and the
  // name.
  BufferNames names;
  names[1]["#a\xFF"] = "#A\xFF";
  auto w = write_names(db(), names);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), StoreError::invalid("Could not save the conversation names."));
}

// --- Drafts ----------------------------------------------------------------------------------

TEST_F(Buffers, DraftsAreKeptPerBufferKeyExactlyAsTyped) {
  ASSERT_TRUE(store().save_draft(1, "#Lobby", "  hello /there  "));
  EXPECT_EQ(*store().load_draft(1, "#LOBBY"), "  hello /there  ");
  EXPECT_EQ(list(), Names{"#lobby"}) << "a draft alone lists its key";

  // The text starts with a byte order mark and a space, yet the slash after them still makes it a
  // command, and the draft saved before is removed.
  ASSERT_TRUE(store().save_draft(1, "#lobby", "\xEF\xBB\xBF /join #x"));
  EXPECT_EQ(*store().load_draft(1, "#lobby"), std::nullopt) << "a command deletes the draft";

  ASSERT_TRUE(store().save_draft(1, "#lobby", "again"));
  ASSERT_TRUE(store().save_draft(1, "#lobby", ""));
  EXPECT_EQ(*store().load_draft(1, "#lobby"), std::nullopt) << "an empty text deletes the draft";
  // Loading with an empty buffer name finds nothing and is no error, whereas saving with one is
  // refused, as the next test shows.
  EXPECT_EQ(*store().load_draft(1, ""), std::nullopt);
}

TEST_F(Buffers, SavingADraftNeedsABufferAndALiveServer) {
  add_server(2);
  // The draft must be saved while server 2 is still live, because saving is refused once it is
  // archived; the last check then loads this same text.
  ASSERT_TRUE(store().save_draft(2, "#a", "kept"));
  auto stmt = db().prepare("UPDATE servers SET removed=1 WHERE id=2");
  ASSERT_TRUE(stmt && stmt->run());

  struct Case {
    std::int64_t server_id;
    const char* buffer;
    const char* refusal;
  };
  // Server 99 with an empty buffer fails both rules and reports the buffer, so the buffer is
  // checked before the server.
  const Case cases[] = {
      {99, "", "Buffer must not be empty."},
      {1, "", "Buffer must not be empty."},
      {99, "#a", "Server not found."},
      {2, "#a", "Server not found."},
  };
  for (const Case& c : cases) {
    auto r = store().save_draft(c.server_id, c.buffer, "text");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError::invalid(c.refusal));
  }
  EXPECT_EQ(*store().load_draft(2, "#A"), "kept") << "an archived server's draft still loads";
}

}  // namespace
}  // namespace kivo_core::servers
