#include "conversation_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_desktop::testing {
namespace {

class BufferCommands : public ConversationTest {};

TEST_F(BufferCommands, HistoryAnswersTheNewestThousandByTimeOldestFirst) {
  // 1500 rows, two per second; then a row with a later id but an older time, which a page chosen
  // by id instead of by time would wrongly include; and rows of other conversations.
  const std::int64_t first = test_now - 10000;
  insert_messages(seeded_, "#kivo", 1500, first, 2);
  const std::int64_t last_of_1500 = last_id();
  insert_messages(seeded_, "#kivo", 1, test_now - 20000);
  insert_messages(seeded_, "#other", 3, test_now);
  insert_messages(second_, "#kivo", 3, test_now);

  std::string expected = "[";
  for (int i = 500; i < 1500; ++i) {
    if (i > 500) expected += ",";
    expected += "{\"id\":" + std::to_string(last_of_1500 - 1499 + i) + ",\"sender\":\"alice\",\"text\":\"line " +
                std::to_string(i) + "\",\"createdAt\":" + std::to_string(first + i / 2) + "}";
  }
  expected += "]";
  // The name folds under the server's case mapping.
  EXPECT_EQ(value_of(call("load_history", on_seeded(R"("buffer":"#KIVO")"))), expected);

  EXPECT_EQ(value_of(call("load_history", on_seeded(R"("buffer":"#quiet")"))), "[]");
  EXPECT_EQ(value_of(call("load_history", R"({"id":999,"buffer":"#kivo"})")), "[]");
}

TEST_F(BufferCommands, HistoryAfterAMessageAnswersWhatWasStoredSinceAPageAtATime) {
  insert_messages(seeded_, "#kivo", 1200, test_now - 10000);
  const std::int64_t last = last_id();
  const std::int64_t first = last - 1199;
  insert_messages(seeded_, "#other", 2, test_now);

  const auto ids_of = [&](const std::string& args) {
    const std::string page = value_of(call("load_history", on_seeded(args)));
    std::vector<std::int64_t> ids;
    for (auto at = page.find("\"id\":"); at != std::string::npos; at = page.find("\"id\":", at + 1))
      ids.push_back(std::stoll(page.substr(at + 5)));
    return ids;
  };
  const auto full = ids_of(R"("buffer":"#KIVO","after":)" + std::to_string(first));
  ASSERT_EQ(full.size(), 1000U);
  EXPECT_EQ(full.front(), first + 1);
  EXPECT_EQ(full.back(), first + 1000);
  const auto rest = ids_of(R"("buffer":"#kivo","after":)" + std::to_string(full.back()));
  ASSERT_EQ(rest.size(), 199U);
  EXPECT_EQ(rest.back(), last);
  EXPECT_TRUE(ids_of(R"("buffer":"#kivo","after":)" + std::to_string(last)).empty());
  // null is the same as leaving it out: the newest page.
  EXPECT_EQ(ids_of(R"("buffer":"#kivo","after":null)").front(), last - 999);
}

TEST_F(BufferCommands, DraftsKeepTextAndDropCommands) {
  struct Case {
    std::string text;    // as JSON
    std::string answer;  // what load_draft answers after saving it
  };
  const Case cases[] = {
      {R"(" hello there")", R"(" hello there")"},  // leading space kept
      {R"("  /join #kivo")", "null"},              // a command after white space
      {R"("\ufeff /me waves")", "null"},           // ... or after a byte-order mark
      {R"("/")", "null"},
      {R"("")", "null"},
      {R"("a/b")", R"("a/b")"},
      {R"("line one\nline two")", R"("line one\nline two")"},
  };
  for (const Case& c : cases) {
    // A draft is there first, so a deleting save shows as null.
    ASSERT_EQ(value_of(call("save_draft", on_seeded(R"("buffer":"#kivo","text":"earlier")"))), "null");
    EXPECT_EQ(value_of(call("save_draft", on_seeded(R"("buffer":"#Kivo","text":)" + c.text))), "null") << c.text;
    EXPECT_EQ(value_of(call("load_draft", on_seeded(R"("buffer":"#KIVO")"))), c.answer) << c.text;
  }
  // A conversation without a draft answers null, never an empty text.
  EXPECT_EQ(value_of(call("load_draft", on_seeded(R"("buffer":"#never")"))), "null");
}

TEST_F(BufferCommands, DraftRefusalsStoreNothing) {
  ASSERT_TRUE(with_db([&](ServerStore& store) { return store.remove(second_, true, true); }));
  struct Case {
    std::string args;
    std::string sentence;
  };
  const Case cases[] = {
      {on_seeded(R"("buffer":"","text":"hello")"), "Buffer must not be empty."},
      {R"({"id":999,"buffer":"#kivo","text":"hello"})", "Server not found."},
      {R"({"id":-1,"buffer":"#kivo","text":"hello"})", "Server not found."},
      // removed with its history kept
      {"{\"id\":" + std::to_string(second_) + R"(,"buffer":"#kivo","text":"hello"})", "Server not found."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(call("save_draft", c.args)), c.sentence) << c.args;
  EXPECT_EQ(query("SELECT count(*) FROM drafts"), 0);
}

TEST_F(BufferCommands, ListedConversationsFollowClosing) {
  with_db([&](ServerStore& store) {
    EXPECT_TRUE(store.append_received(seeded_, "#Kivo", "alice", "hi", test_now * 1000, std::nullopt));
    EXPECT_TRUE(store.append_received(seeded_, "bob", "bob", "hey", test_now * 1000, std::nullopt));
    EXPECT_TRUE(store.append_received(second_, "#elsewhere", "carol", "yo", test_now * 1000, std::nullopt));
  });
  ASSERT_EQ(value_of(call("save_draft", on_seeded(R"("buffer":"#drafts","text":"half a thought")"))), "null");
  auto listed = [&] { return value_of(call("list_buffers", on_seeded(""))); };

  // In folded order, each in the form it was first seen in.
  EXPECT_EQ(listed(), R"(["#drafts","#Kivo","bob"])");
  EXPECT_EQ(value_of(call("set_buffer_closed", on_seeded(R"("buffer":"#KIVO","closed":true)"))), "null");
  EXPECT_EQ(listed(), R"(["#drafts","bob"])");
  EXPECT_EQ(value_of(call("set_buffer_closed", on_seeded(R"("buffer":"#kivo","closed":false)"))), "null");
  EXPECT_EQ(listed(), R"(["#drafts","#Kivo","bob"])");

  // Closing a conversation with nothing stored keeps no mark: a later draft lists it.
  EXPECT_EQ(value_of(call("set_buffer_closed", on_seeded(R"("buffer":"#later","closed":true)"))), "null");
  ASSERT_EQ(value_of(call("save_draft", on_seeded(R"("buffer":"#later","text":"now")"))), "null");
  EXPECT_EQ(listed(), R"(["#drafts","#Kivo","#later","bob"])");

  EXPECT_EQ(value_of(call("list_buffers", R"({"id":999})")), "[]");
}

}  // namespace
}  // namespace kivo_desktop::testing
