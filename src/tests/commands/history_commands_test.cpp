/*
 * Runs the history commands by name with JSON arguments and checks both the answer and what
 * remains in the database. Rows go in directly through insert_messages with chosen ages, a command
 * then runs, and message_count, settings or a further command shows its effect. Answers are
 * compared as exact JSON text, so a change in key order or spacing fails a test just as a wrong
 * value does.
 */
#include "conversation_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo_desktop::testing {
namespace {

class HistoryCommands : public ConversationTest {
 protected:
  // The raw JSON answer, so one comparison covers the switch, the period and the confirmation mark
  // together.
  std::string settings() { return value_of(call("history_settings")); }
};

TEST_F(HistoryCommands, RetentionChecksConfirmationFirstThenRange) {
  const std::string untouched = R"({"enabled":true,"retentionDays":90,"cleanupConfirmed":false})";
  ASSERT_EQ(settings(), untouched);

  const std::string confirm = "Confirm the retention policy before applying it.";
  const std::string range = "Retention must be between 1 and 36500 days.";
  struct Case {
    std::string args;
    std::string sentence;
  };
  // The first case breaks both rules at once, which is what proves the order: 99999 is out of
  // range, yet the confirmation sentence wins. The last one is the largest unsigned 32-bit number
  // and must get the range sentence, not a conversion error.
  const Case refused[] = {
      {R"({"days":99999,"confirmed":false})", confirm},
      {R"({"days":null,"confirmed":false})", confirm},
      {R"({"confirmed":false})", confirm},
      {R"({"days":0,"confirmed":true})", range},
      {R"({"days":36501,"confirmed":true})", range},
      {R"({"days":4294967295,"confirmed":true})", range},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(error_of(call("set_retention", c.args)), c.sentence) << c.args;
    // A refusal must not save half of the request, so the settings are read again after each case.
    EXPECT_EQ(settings(), untouched) << c.args;
  }

  EXPECT_EQ(value_of(call("set_retention", R"({"days":36500,"confirmed":true})")), "0");
  EXPECT_EQ(settings(), R"({"enabled":true,"retentionDays":36500,"cleanupConfirmed":true})");
  EXPECT_EQ(value_of(call("set_retention", R"({"days":null,"confirmed":true})")), "0");
  EXPECT_EQ(settings(), R"({"enabled":true,"retentionDays":null,"cleanupConfirmed":true})");
  // Sets a real period first; otherwise the null left by the earlier call would hide an absent key
  // that changed nothing.
  EXPECT_EQ(value_of(call("set_retention", R"({"days":1,"confirmed":true})")), "0");
  // An absent key counts as null.
  EXPECT_EQ(value_of(call("set_retention", R"({"confirmed":true})")), "0");
  EXPECT_EQ(settings(), R"({"enabled":true,"retentionDays":null,"cleanupConfirmed":true})");
}

TEST_F(HistoryCommands, RetentionDeletesWhatTheNewPeriodNoLongerKeeps) {
  insert_messages(seeded_, "#kivo", 4, test_now - 10 * day);
  insert_messages(second_, "bob", 2, test_now - 8 * day);
  insert_messages(seeded_, "#kivo", 3, test_now - 7 * day);  // exactly at the limit: kept
  insert_messages(seeded_, "#kivo", 5, test_now - day);

  // Four messages of 10 days and two of 8 days go, across both servers, hence 6. The three at
  // exactly 7 days and the five of one day stay, hence 8.
  EXPECT_EQ(value_of(call("set_retention", R"({"days":7,"confirmed":true})")), "6");
  EXPECT_EQ(message_count(), 8);
  EXPECT_EQ(settings(), R"({"enabled":true,"retentionDays":7,"cleanupConfirmed":true})");
}

TEST_F(HistoryCommands, ClearHistoryReportsTheLastIdEverIssued) {
  // With no id issued yet there is nothing to report, so throughId is null rather than 0.
  EXPECT_EQ(value_of(call("clear_history", R"({"confirmed":true})")), R"({"count":0,"throughId":null})");

  // Ten messages, the three oldest of them then taken by retention.
  insert_messages(seeded_, "#kivo", 3, test_now - 30 * day);
  insert_messages(second_, "bob", 7, test_now - day);
  const std::string tenth = std::to_string(last_id());
  ASSERT_EQ(value_of(call("set_retention", R"({"days":7,"confirmed":true})")), "3");

  // The refused call must leave the seven remaining messages alone, or the count of 7 below would
  // be wrong.
  EXPECT_EQ(error_of(call("clear_history", R"({"confirmed":false})")), "Confirm before clearing local history.");
  EXPECT_EQ(message_count(), 7);

  EXPECT_EQ(value_of(call("clear_history", R"({"confirmed":true})")), R"({"count":7,"throughId":)" + tenth + "}");
  // The id stays known once everything is gone.
  EXPECT_EQ(value_of(call("clear_history", R"({"confirmed":true})")), R"({"count":0,"throughId":)" + tenth + "}");
}

// Both conversations are closed and lose their messages, but only #drafted has a draft. Its closed
// mark must survive, or the draft alone would bring the conversation back into the list; #kivo has
// nothing left to hide.
TEST_F(HistoryCommands, ClearHistoryKeepsClosedMarksOnlyWhereADraftRemains) {
  insert_messages(seeded_, "#kivo", 2, test_now);
  insert_messages(seeded_, "#drafted", 2, test_now);
  ASSERT_EQ(value_of(call("save_draft", on_seeded(R"("buffer":"#drafted","text":"still here")"))), "null");
  ASSERT_EQ(value_of(call("set_buffer_closed", on_seeded(R"("buffer":"#kivo","closed":true)"))), "null");
  ASSERT_EQ(value_of(call("set_buffer_closed", on_seeded(R"("buffer":"#drafted","closed":true)"))), "null");
  const std::string newest = std::to_string(last_id());

  ASSERT_EQ(value_of(call("clear_history", R"({"confirmed":true})")), R"({"count":4,"throughId":)" + newest + "}");
  const auto closed = with_db([&](ServerStore& store) { return *store.closed_buffers(seeded_); });
  EXPECT_EQ(closed, std::vector<std::string>{"#drafted"});
  EXPECT_EQ(value_of(call("list_buffers", on_seeded(""))), "[]");
}

TEST_F(HistoryCommands, ClearBufferTouchesOneConversation) {
  // Refused before the server is even looked at.
  EXPECT_EQ(error_of(call("clear_buffer", R"({"id":999,"buffer":"#kivo","confirmed":false})")),
            "Confirm before clearing this conversation.");

  // Nine rows in all: four to be cleared, two in another conversation and three under the same
  // name on another server.
  insert_messages(seeded_, "#kivo", 4, test_now);
  insert_messages(seeded_, "#other", 2, test_now);
  insert_messages(second_, "#kivo", 3, test_now);
  const std::string newest = std::to_string(last_id());
  ASSERT_EQ(value_of(call("save_draft", on_seeded(R"("buffer":"#kivo","text":"unsent")"))), "null");
  ASSERT_EQ(value_of(call("set_buffer_closed", on_seeded(R"("buffer":"#kivo","closed":true)"))), "null");

  EXPECT_EQ(error_of(call("clear_buffer", on_seeded(R"("buffer":"#kivo","confirmed":false)"))),
            "Confirm before clearing this conversation.");
  EXPECT_EQ(message_count(), 9);

  // The upper-case name must find the rows stored as #kivo. throughId is the newest id of the
  // whole store, which here belongs to the second server, not to the cleared conversation.
  EXPECT_EQ(value_of(call("clear_buffer", on_seeded(R"("buffer":"#KIVO","confirmed":true)"))),
            R"({"count":4,"throughId":)" + newest + "}");
  EXPECT_EQ(message_count(), 5);
  // The closed mark went with the messages; the draft keeps the conversation listed.
  EXPECT_EQ(value_of(call("list_buffers", on_seeded(""))), R"(["#kivo","#other"])");
  EXPECT_EQ(value_of(call("load_draft", on_seeded(R"("buffer":"#kivo")"))), R"("unsent")");
}

TEST_F(HistoryCommands, HistorySwitchStopsStoring) {
  EXPECT_EQ(value_of(call("set_history_enabled", R"({"enabled":false})")), "null");
  EXPECT_EQ(settings(), R"({"enabled":false,"retentionDays":90,"cleanupConfirmed":false})");
  const auto appended = with_db([&](ServerStore& store) { return *store.append_message(seeded_, "#kivo", "me", "x"); });
  // The outer result is a success and the inner value is empty: with history off, appending is not
  // an error, it just yields no id.
  EXPECT_EQ(appended, std::nullopt);
  EXPECT_EQ(message_count(), 0);

  EXPECT_EQ(value_of(call("set_history_enabled", R"({"enabled":true})")), "null");
  // Switching off and on again must not reset the period or the confirmation mark.
  EXPECT_EQ(settings(), R"({"enabled":true,"retentionDays":90,"cleanupConfirmed":false})");
}

}  // namespace
}  // namespace kivo_desktop::testing
