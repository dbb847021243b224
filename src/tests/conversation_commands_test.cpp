#include "commands/conversation_answers.hpp"
#include "commands/conversations.hpp"

#include "profile_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_desktop::commands {
namespace {

using testing::refusal;
using testing::test_now;

class ConversationCommands : public testing::ProfileTest {};

TEST_F(ConversationCommands, HistoryAnswersTheNewestThousandByTimeOldestFirst) {
  // 1500 rows, two per second; then one row with a later id but an older time, which a page
  // chosen by id instead of time would wrongly include.
  insert_messages(seeded_, "#kivo", 1500, test_now - 10000, 2);
  const std::int64_t last_of_1500 = last_id();
  insert_messages(seeded_, "#kivo", 1, test_now - 20000);
  insert_messages(seeded_, "#other", 3, test_now);
  insert_messages(second_, "#kivo", 3, test_now);

  auto page = load_history(store(), seeded_, "#KIVO");  // the name folds like the server's mapping
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->size(), 1000u);
  EXPECT_EQ(page->front().id, last_of_1500 - 999);
  EXPECT_EQ(page->back().id, last_of_1500);
  for (std::size_t i = 1; i < page->size(); ++i) {
    const auto& a = (*page)[i - 1];
    const auto& b = (*page)[i];
    EXPECT_TRUE(a.created_at < b.created_at || (a.created_at == b.created_at && a.id < b.id)) << "at " << i;
  }
  // Row 500 of the 1500 (0-based) is the oldest kept: created at first + 250.
  EXPECT_EQ(history_json(std::span(*page).first(1)),
            "[{\"id\":" + std::to_string(last_of_1500 - 999) +
                ",\"sender\":\"alice\",\"text\":\"line 500\",\"createdAt\":" + std::to_string(test_now - 10000 + 250) +
                "}]");

  auto none = load_history(store(), seeded_, "#quiet");
  ASSERT_TRUE(none);
  EXPECT_EQ(history_json(*none), "[]");
}

TEST_F(ConversationCommands, DraftsKeepTextAndDropCommands) {
  struct Case {
    std::string text;
    std::string answer;  // the draft's JSON after saving it
  };
  const Case cases[] = {
      {" hello there", "\" hello there\""},     // leading space kept
      {"  /join #kivo", "null"},                // a command after white space
      {"\xEF\xBB\xBF /me waves", "null"},       // ... or after a byte-order mark
      {"/", "null"},
      {"", "null"},
      {"a/b", "\"a/b\""},
      {"line one\nline two", "\"line one\\nline two\""},
  };
  for (const Case& c : cases) {
    // A draft is always there first, so a deleting save shows as null.
    ASSERT_TRUE(save_draft(store(), seeded_, "#kivo", "earlier"));
    auto saved = save_draft(store(), seeded_, "#Kivo", c.text);
    ASSERT_TRUE(saved) << saved.error();
    auto draft = load_draft(store(), seeded_, "#KIVO");
    ASSERT_TRUE(draft) << draft.error();
    EXPECT_EQ(draft_json(*draft), c.answer) << "text: " << c.text;
  }

  // A conversation without a draft answers null, never an empty text.
  auto none = load_draft(store(), second_, "#kivo");
  ASSERT_TRUE(none);
  EXPECT_EQ(draft_json(*none), "null");
}

TEST_F(ConversationCommands, DraftRefusalsStoreNothing) {
  ASSERT_TRUE(store().remove(second_, true, true));
  struct Case {
    std::int64_t id;
    std::string buffer;
    std::string sentence;
  };
  const Case cases[] = {
      {seeded_, "", "Buffer must not be empty."},
      {999, "#kivo", "Server not found."},
      {second_, "#kivo", "Server not found."},  // removed, history kept
      {-1, "#kivo", "Server not found."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(save_draft(store(), c.id, c.buffer, "hello")), c.sentence) << c.id << " " << c.buffer;
  }
  EXPECT_EQ(kivo_testing::query_int(db(), "SELECT count(*) FROM drafts"), 0);
}

TEST_F(ConversationCommands, ListedConversationsFollowClosing) {
  ASSERT_TRUE(store().append_received(seeded_, "#Kivo", "alice", "hi", test_now * 1000, std::nullopt));
  ASSERT_TRUE(store().append_received(seeded_, "bob", "bob", "hey", test_now * 1000, std::nullopt));
  ASSERT_TRUE(save_draft(store(), seeded_, "#drafts", "half a thought"));
  ASSERT_TRUE(store().append_received(second_, "#elsewhere", "carol", "yo", test_now * 1000, std::nullopt));

  auto listed = [&] {
    auto names = list_buffers(store(), seeded_);
    EXPECT_TRUE(names) << names.error();
    return names ? texts_json(*names) : std::string();
  };
  EXPECT_EQ(listed(), R"(["#drafts","#Kivo","bob"])");

  ASSERT_TRUE(set_buffer_closed(store(), seeded_, "#KIVO", true));
  EXPECT_EQ(listed(), R"(["#drafts","bob"])");
  ASSERT_TRUE(set_buffer_closed(store(), seeded_, "#kivo", false));
  EXPECT_EQ(listed(), R"(["#drafts","#Kivo","bob"])");

  // Closing a conversation with nothing stored keeps nothing: a later draft lists it.
  ASSERT_TRUE(set_buffer_closed(store(), seeded_, "#later", true));
  ASSERT_TRUE(save_draft(store(), seeded_, "#later", "now"));
  EXPECT_EQ(listed(), R"(["#drafts","#Kivo","#later","bob"])");

  auto empty = list_buffers(store(), 999);
  ASSERT_TRUE(empty);
  EXPECT_EQ(texts_json(*empty), "[]");
}

}  // namespace
}  // namespace kivo_desktop::commands
