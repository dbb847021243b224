// A server's case mapping changes: every stored buffer key of the server is folded anew in the
// same transaction, and conversations that meet become one.

#include "servers/store/database.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo_core::servers {
namespace {

using testing::query_text;

// The helpers print a server's rows as one line of text, so that a single comparison shows each
// key after the change, and also a row that is missing or left over.
class CasemappingChangeTest : public testing::StoreTest {
 protected:
  // Messages come out in id order, as in "1=#a{b} 2=#a{b}". The inner query sorts before the rows
  // are joined. For a server without messages group_concat gives one row holding null, which
  // becomes an empty text.
  std::string messages(std::int64_t server_id) {
    auto stmt = db().prepare("SELECT group_concat(id || '=' || buffer, ' ') FROM (SELECT id, buffer FROM messages "
                             "WHERE server_id=?1 ORDER BY id)",
                             server_id);
    if (!stmt || !stmt->single_row() || stmt->is_null(0)) return "";
    return *stmt->text(0);
  }
  // Drafts are sorted by key and separated by a bar, because two drafts that were merged are
  // joined by a space and would otherwise be hard to tell apart.
  std::string drafts(std::int64_t server_id) {
    auto stmt = db().prepare(
        "SELECT group_concat(buffer || '=' || text, ' | ') FROM (SELECT * FROM drafts WHERE server_id=?1 ORDER BY buffer)",
        server_id);
    if (!stmt || !stmt->single_row() || stmt->is_null(0)) return "";
    return *stmt->text(0);
  }
  std::string mapping(std::int64_t server_id) {
    auto stmt = db().prepare("SELECT casemapping FROM servers WHERE id=?1", server_id);
    if (!stmt || !stmt->single_row()) return "";
    return *stmt->text(0);
  }
};

TEST_F(CasemappingChangeTest, AsciiToRfc1459MergesConversationsInOneGo) {
  add_server(1, "ascii");
  add_server(2, "ascii");
  // Under ascii "#a[b]" and "#a{b}" are two conversations; under rfc1459 both fold to "#a{b}". Ids
  // follow the order of insertion over both servers, so server 1 gets 1 to 4 and server 2 gets 5.
  insert_message(1, "#a[b]", "x", testing::test_now);
  insert_message(1, "#a{b}", "y", testing::test_now);
  insert_message(1, "#a[b]", "z", testing::test_now);
  insert_message(1, "#plain", "z", testing::test_now);
  insert_message(2, "#a[b]", "other server", testing::test_now);
  insert_draft(1, "#a{b}", "two");
  insert_draft(1, "#a[b]", "one");
  // "#c[d]" has no partner to merge with, so it shows that a key standing alone is folded anew as
  // well.
  insert_draft(1, "#c[d]", "alone");
  insert_draft(2, "#a[b]", "untouched");
  set_document("closed_buffers", R"({"1":["#a[b]","#a{b}","#c[d]"],"2":["#a[b]"]})");
  set_document("buffer_names", R"({"1":{"#a[b]":"#A[b]","#a{b}":"#A{b}","#plain":"#Plain"},"2":{"#a[b]":"#A[b]"}})");
  // Ignore entries keep the spelling they were added with, as the check below shows, since
  // matching folds names when it compares them.
  ASSERT_TRUE(store().add_ignore(1, "Nick[1]", "#A[b]"));

  auto r = store().set_casemapping(1, Casemapping::rfc1459);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(mapping(1), "rfc1459");
  // Messages keep their ids and their order and only the key changes, so the two conversations end
  // up interleaved as they arrived.
  EXPECT_EQ(messages(1), "1=#a{b} 2=#a{b} 3=#a{b} 4=#plain");
  EXPECT_EQ(messages(2), "5=#a[b]");
  // Neither draft is lost when two keys meet: both texts are kept in one draft, with a space
  // between them.
  EXPECT_EQ(drafts(1), "#a{b}=two one | #c{d}=alone");
  EXPECT_EQ(drafts(2), "#a[b]=untouched");
  EXPECT_EQ(document("closed_buffers"), R"({"1":["#a{b}","#c{d}"],"2":["#a[b]"]})");
  // Of the two names that meet, the one kept under the greater old key stays.
  EXPECT_EQ(document("buffer_names"), R"({"1":{"#a{b}":"#A{b}","#plain":"#Plain"},"2":{"#a[b]":"#A[b]"}})");
  auto ignores = store().ignores(1);
  ASSERT_TRUE(ignores);
  EXPECT_EQ(*ignores, (std::vector<Ignore>{{"Nick[1]", "#A[b]"}}));
  // The name is folded under the new mapping, so "#A[B]" becomes "#a{b}" and finds messages 1, 2
  // and 3 of the merged conversation.
  auto history = store().history(1, "#A[B]", 10);
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ(history->size(), 3u);
}

TEST_F(CasemappingChangeTest, Rfc1459ToAsciiMovesOnlyDisplayNames) {
  add_server(1, "rfc1459");
  // This key is already folded under ascii too, so the message, the draft and the closed mark stay
  // as they are. A folded key does not tell whether its { was once a [.
  insert_message(1, "#a{b}", "x", testing::test_now);
  insert_draft(1, "#a{b}", "draft");
  set_document("closed_buffers", R"({"1":["#a{b}"]})");
  set_document("buffer_names", R"({"1":{"#a{b}":"#A[b]"}})");

  ASSERT_TRUE(store().set_casemapping(1, Casemapping::ascii));
  EXPECT_EQ(mapping(1), "ascii");
  EXPECT_EQ(messages(1), "1=#a{b}");
  EXPECT_EQ(drafts(1), "#a{b}=draft");
  EXPECT_EQ(document("closed_buffers"), R"({"1":["#a{b}"]})");
  // The display name still has its original brackets, so its key is made from the name itself:
  // "#A[b]" folds to "#a[b]" under ascii.
  EXPECT_EQ(document("buffer_names"), R"({"1":{"#a[b]":"#A[b]"}})");
}

TEST_F(CasemappingChangeTest, SameMappingOrUnknownServerChangesNothing) {
  add_server(1, "rfc1459");
  add_server(2, "ascii", /*removed=*/true);
  insert_message(1, "#A", "x", testing::test_now);  // not a key under any mapping: left alone
  ASSERT_TRUE(store().set_casemapping(1, Casemapping::rfc1459));
  // Folding again would have turned "#A" into "#a", so the unchanged key proves that setting the
  // mapping a server already has does not touch its rows.
  EXPECT_EQ(messages(1), "1=#A");
  auto missing = store().set_casemapping(9, Casemapping::ascii);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), StoreError::invalid("Server not found."));
  EXPECT_FALSE(db().in_transaction());
  // An archived server's mapping changes like any other; no documents means none are written.
  ASSERT_TRUE(store().set_casemapping(2, Casemapping::rfc1459_strict));
  EXPECT_EQ(mapping(2), "rfc1459-strict");
  EXPECT_EQ(document("closed_buffers"), std::nullopt);
  EXPECT_EQ(document("buffer_names"), std::nullopt);
}

TEST_F(CasemappingChangeTest, ClashingMessageIdsLeaveTheOldMapping) {
  add_server(1, "ascii");
  // Two messages of a server may share a message id while they are in different conversations.
  // Folding would put both under "#a{b}" with the id "same", which the database refuses.
  insert_message(1, "#a[b]", "x", testing::test_now, "same");
  insert_message(1, "#a{b}", "y", testing::test_now, "same");
  // The draft and the closed mark could be folded without any clash. They are here to show that
  // one refused row holds back the whole change and not just the messages.
  insert_draft(1, "#c[d]", "kept");
  set_document("closed_buffers", R"({"1":["#c[d]"]})");
  auto r = store().set_casemapping(1, Casemapping::rfc1459);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::database);
  // The failed change must also end its transaction, or the next operation on this connection
  // would run inside it.
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(mapping(1), "ascii");
  EXPECT_EQ(messages(1), "1=#a[b] 2=#a{b}");
  EXPECT_EQ(drafts(1), "#c[d]=kept");
  EXPECT_EQ(document("closed_buffers"), R"({"1":["#c[d]"]})");
}

}  // namespace
}  // namespace kivo_core::servers
