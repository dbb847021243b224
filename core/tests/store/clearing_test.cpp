/*
 * Checks the deletion of stored messages, for one conversation or for the whole profile. Both ways
 * need an explicit confirmation and answer with the number of deleted messages and the highest
 * message id given out so far on any server. The tests fill two servers, clear, and then look at
 * what must survive: drafts, display names, the rows of other conversations and the closed marks
 * that still have a purpose. Clearing everything drops the marks of conversations that have no
 * draft, while clearing one conversation drops its mark even if a draft remains.
 */
#include "servers/store/database.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

namespace kivo_core::servers {
namespace {


class Clearing : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    add_server(1);
    add_server(2);
  }

  // Returns the id of the new row, which the tests compare with the through id of a clearing. It
  // is 0 if storing failed, after the failure has been recorded.
  std::int64_t store_message(std::int64_t server_id, std::string_view buffer) {
    auto r = store().append_received(server_id, buffer, "bob", "hi", std::nullopt, std::nullopt);
    EXPECT_TRUE(r && r->kind == Received::Kind::stored);
    return r ? r->id : 0;
  }

  void close(std::int64_t server_id, std::string_view buffer) {
    ASSERT_TRUE(store().set_buffer_closed(server_id, buffer, true));
  }

  // Confirms on behalf of the test; the refusal without confirmation is tested separately, by
  // calling the store directly.
  ClearResult clear_buffer(std::int64_t server_id, std::string_view buffer) {
    auto r = store().clear_buffer(server_id, buffer, true);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : ClearResult{};
  }

  ClearResult clear_history() {
    auto r = store().clear_history(true);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : ClearResult{};
  }
};

TEST_F(Clearing, NothingHappensWithoutConfirmation) {
  store_message(1, "#a");
  auto buffer = store().clear_buffer(1, "#a", false);
  ASSERT_FALSE(buffer);
  EXPECT_EQ(buffer.error(), StoreError::invalid("Confirm before clearing this conversation."));
  auto all = store().clear_history(false);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), StoreError::invalid("Confirm before clearing local history."));
  EXPECT_EQ(message_count(), 1);
}

TEST_F(Clearing, AProfileWithoutAnyMessageAnswersNoThroughId) {
  // Before the first message there is no highest id, and the answer says so with an empty value
  // instead of 0.
  EXPECT_EQ(clear_buffer(1, "#a"), (ClearResult{0, std::nullopt}));
  EXPECT_EQ(clear_history(), (ClearResult{0, std::nullopt}));
}

TEST_F(Clearing, ClearingABufferAnswersTheProfileWideCounter) {
  store_message(1, "#Lobby");
  store_message(1, "#lobby");
  store_message(2, "#lobby");
  // With ids 1 to 4 given out here, clearing "#lobby" on server 1 deletes 1 and 2 but answers 4,
  // the id of the message in "#other".
  const std::int64_t last = store_message(1, "#other");

  EXPECT_EQ(clear_buffer(1, "#LOBBY"), (ClearResult{2, last}));
  EXPECT_EQ(clear_buffer(1, "#lobby"), (ClearResult{0, last})) << "the same through id again";
  EXPECT_EQ(message_count(), 2) << "other buffers and servers keep their rows";
  EXPECT_GT(store_message(1, "#lobby"), last);
}

TEST_F(Clearing, ClearingEverythingReachesArchivedServersAndKeepsDrafts) {
  store_message(1, "#a");
  const std::int64_t last = store_message(2, "#b");
  // Server 2 is archived after its message was stored, so the count of 2 below shows that its rows
  // are cleared as well.
  auto stmt = db().prepare("UPDATE servers SET removed=1 WHERE id=2");
  ASSERT_TRUE(stmt && stmt->run());
  insert_draft(2, "#b", "unsent");

  EXPECT_EQ(clear_history(), (ClearResult{2, last}));
  EXPECT_EQ(message_count(), 0);
  EXPECT_EQ(*store().load_draft(2, "#b"), "unsent");
  // The table is empty at this point, so an id derived from the highest remaining row would start
  // again at 1.
  EXPECT_GT(store_message(1, "#a"), last) << "ids are never reused";
}

TEST_F(Clearing, OnlyADraftKeepsAClearedConversationClosed) {
  store_message(1, "#draft");
  store_message(1, "#bare");
  store_message(2, "#bare");
  ASSERT_TRUE(store().save_draft(1, "#draft", "unsent"));
  // Three conversations are closed and one of them has a draft. After the clearing the two named
  // "#bare" no longer exist, so their marks go, and server 2, left without marks, disappears from
  // the document.
  close(1, "#draft");
  close(1, "#bare");
  close(2, "#bare");

  clear_history();
  EXPECT_EQ(document("closed_buffers"), R"({"1":["#draft"]})");
  // "#draft" still exists through its draft, and its mark keeps it out of the list.
  EXPECT_EQ(*store().buffers(1), std::vector<std::string>{});
}

TEST_F(Clearing, ClearingABufferRemovesItsClosedMarkButNotItsDraftOrName) {
  store_message(1, "#Draft");
  store_message(1, "#other");
  ASSERT_TRUE(store().save_draft(1, "#draft", "unsent"));
  close(1, "#draft");
  close(1, "#other");

  EXPECT_EQ(clear_buffer(1, "#DRAFT").count, 1u);
  // The mark goes although the draft stays, unlike when everything is cleared. The mark of
  // "#other" is not touched.
  EXPECT_EQ(document("closed_buffers"), R"({"1":["#other"]})");
  EXPECT_EQ(*store().load_draft(1, "#draft"), "unsent");
  // The draft keeps the conversation alive and the mark is gone, so it is listed again, under the
  // display name from its first message.
  EXPECT_EQ(*store().buffers(1), std::vector<std::string>{"#Draft"});
}

TEST_F(Clearing, AnUnreadableClosedDocument) {
  store_message(1, "#a");
  set_document("closed_buffers", "[oops");
  clear_buffer(1, "#a");
  EXPECT_EQ(document("closed_buffers"), "[oops") << "clearing a buffer leaves it untouched";
  // Clearing everything writes the closed marks anew; nothing can be read from the broken text, so
  // the new document is empty.
  clear_history();
  EXPECT_EQ(document("closed_buffers"), "{}") << "clearing everything replaces it";
}

TEST_F(Clearing, AFailedClearingChangesNothing) {
  store_message(1, "#a");
  store_message(1, "#b");
  // The closed conversation gives the clearing a mark to check against the drafts, which is the
  // step made to fail below.
  close(1, "#b");
  const auto before = document("closed_buffers");
  // Without a drafts table the check of the closed conversations fails after the delete.
  testing::exec(db(), "ALTER TABLE drafts RENAME TO drafts_away");
  auto r = store().clear_history(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::database);
  EXPECT_FALSE(db().in_transaction());
  testing::exec(db(), "ALTER TABLE drafts_away RENAME TO drafts");
  // Both messages were already deleted when the error came, so finding them again shows that the
  // delete and the check share one transaction.
  EXPECT_EQ(message_count(), 2) << "rolled back";
  EXPECT_EQ(document("closed_buffers"), before);
}

TEST(ClearResultJson, CountAndThroughId) {
  std::string out;
  to_json(out, ClearResult{3, 41});
  EXPECT_EQ(out, R"({"count":3,"throughId":41})");
  // The text is emptied between the two calls so that the second comparison sees the second result
  // alone.
  out.clear();
  to_json(out, ClearResult{0, std::nullopt});
  EXPECT_EQ(out, R"({"count":0,"throughId":null})");
}

}  // namespace
}  // namespace kivo_core::servers
