/*
 * Runs the history commands directly against a profile's store and checks both what they answer
 * and what they leave behind. Messages are inserted with ages counted back from a fixed
 * `test_now`, so which of them a retention period deletes is exact. Each command's result is
 * compared as the JSON text its formatter gives, or as the refusal sentence, and the remaining
 * messages are then counted. Refused calls are followed by such a check too, because a refusal
 * must change nothing.
 */
#include "commands/conversation_answers.hpp"
#include "commands/conversations.hpp"
#include "commands/history_commands.hpp"

#include "profile_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kivo_desktop::commands {
namespace {

using testing::refusal;
using testing::test_now;

// In seconds, the unit of `test_now`.
constexpr std::int64_t day = 86400;

class HistoryCommands : public testing::ProfileTest {
 protected:
  // A failed read is recorded as a test failure and gives an empty string, which equals no
  // expected JSON, so the error is never dereferenced.
  std::string settings_json() {
    auto settings = history_settings(store());
    EXPECT_TRUE(settings) << settings.error();
    return settings ? history_settings_json(*settings) : std::string();
  }
};

TEST_F(HistoryCommands, RetentionChecksConfirmationFirstThenRange) {
  // What a new profile starts with; every refused case below must leave exactly this.
  const std::string untouched = R"({"enabled":true,"retentionDays":90,"cleanupConfirmed":false})";
  ASSERT_EQ(settings_json(), untouched);

  struct Case {
    std::optional<std::uint32_t> days;
    bool confirmed;
    std::string sentence;
  };
  // 99999 is both unconfirmed and out of range, so its sentence shows which check comes first. 0
  // and 36501 lie just outside the accepted 1 to 36500, and 4294967295 is the largest value the
  // parameter type holds.
  const Case refused[] = {
      {99999, false, "Confirm the retention policy before applying it."},
      {std::nullopt, false, "Confirm the retention policy before applying it."},
      {30, false, "Confirm the retention policy before applying it."},
      {0, true, "Retention must be between 1 and 36500 days."},
      {36501, true, "Retention must be between 1 and 36500 days."},
      {4294967295u, true, "Retention must be between 1 and 36500 days."},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(refusal(set_retention(store(), c.days, c.confirmed)), c.sentence)
        << (c.days ? std::to_string(*c.days) : "null") << " " << c.confirmed;
    EXPECT_EQ(settings_json(), untouched);
  }

  // The upper limit itself is accepted. The count is 0 because no message was stored.
  auto upper = set_retention(store(), 36500, true);
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(count_json(*upper), "0");
  EXPECT_EQ(settings_json(), R"({"enabled":true,"retentionDays":36500,"cleanupConfirmed":true})");

  // With confirmation, no number of days means keeping messages forever. It is stored as null,
  // unlike 0, which is refused.
  auto forever = set_retention(store(), std::nullopt, true);
  ASSERT_TRUE(forever) << forever.error();
  EXPECT_EQ(count_json(*forever), "0");
  EXPECT_EQ(settings_json(), R"({"enabled":true,"retentionDays":null,"cleanupConfirmed":true})");
}

TEST_F(HistoryCommands, RetentionDeletesWhatTheNewPeriodNoLongerKeeps) {
  insert_messages(seeded_, "#kivo", 4, test_now - 10 * day);  // older than a week
  insert_messages(second_, "bob", 2, test_now - 8 * day);
  insert_messages(seeded_, "#kivo", 3, test_now - 7 * day);  // exactly at the limit: kept
  insert_messages(seeded_, "#kivo", 5, test_now - day);

  // The period applies to the whole profile: 4 messages of one server and 2 of the other go, which
  // makes 6, and 3 + 5 = 8 stay.
  auto deleted = set_retention(store(), 7, true);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(count_json(*deleted), "6");
  EXPECT_EQ(message_count(), 8);
}

TEST_F(HistoryCommands, ClearHistoryReportsTheLastIdEverIssued) {
  // Before any message was stored there is no last id, so `throughId` is null rather than 0.
  auto never = clear_history(store(), true);
  ASSERT_TRUE(never) << never.error();
  EXPECT_EQ(clear_result_json(*never), R"({"count":0,"throughId":null})");

  // Ten messages, the three oldest of them then taken by retention.
  insert_messages(seeded_, "#kivo", 3, test_now - 30 * day);
  insert_messages(seeded_, "#kivo", 7, test_now - day);
  // Taken before retention runs. The count below is then 7, as three are already gone, while
  // `throughId` is still the id of the tenth message.
  const std::int64_t tenth = last_id();
  ASSERT_EQ(*set_retention(store(), 7, true), 3u);

  EXPECT_EQ(refusal(clear_history(store(), false)), "Confirm before clearing local history.");
  EXPECT_EQ(message_count(), 7);

  auto cleared = clear_history(store(), true);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(clear_result_json(*cleared), R"({"count":7,"throughId":)" + std::to_string(tenth) + "}");

  // The id is remembered after everything went.
  auto again = clear_history(store(), true);
  ASSERT_TRUE(again);
  EXPECT_EQ(clear_result_json(*again), R"({"count":0,"throughId":)" + std::to_string(tenth) + "}");
}

// Both conversations are closed and emptied, but only #drafted has a draft. Its mark must survive,
// or the draft would bring the closed conversation back into the list; #kivo has nothing left to
// hide, so its mark goes.
TEST_F(HistoryCommands, ClearHistoryKeepsClosedMarksOnlyWhereADraftRemains) {
  insert_messages(seeded_, "#kivo", 2, test_now);
  insert_messages(seeded_, "#drafted", 2, test_now);
  ASSERT_TRUE(save_draft(store(), seeded_, "#drafted", "still here"));
  ASSERT_TRUE(set_buffer_closed(store(), seeded_, "#kivo", true));
  ASSERT_TRUE(set_buffer_closed(store(), seeded_, "#drafted", true));

  ASSERT_TRUE(clear_history(store(), true));
  EXPECT_EQ(*store().closed_buffers(seeded_), std::vector<std::string>{"#drafted"});
  EXPECT_EQ(texts_json(*list_buffers(store(), seeded_)), "[]");
}

TEST_F(HistoryCommands, ClearBufferTouchesOneConversation) {
  // Refused before the server is even looked at.
  EXPECT_EQ(refusal(clear_buffer(store(), 999, "#kivo", false)), "Confirm before clearing this conversation.");

  insert_messages(seeded_, "#kivo", 4, test_now);
  insert_messages(seeded_, "#other", 2, test_now);
  insert_messages(second_, "#kivo", 3, test_now);
  // The newest message belongs to the other server's #kivo, so the `throughId` expected below is
  // the last id of the whole profile, not of the cleared conversation.
  const std::int64_t newest = last_id();
  ASSERT_TRUE(save_draft(store(), seeded_, "#kivo", "unsent"));
  ASSERT_TRUE(set_buffer_closed(store(), seeded_, "#kivo", true));

  EXPECT_EQ(refusal(clear_buffer(store(), seeded_, "#kivo", false)), "Confirm before clearing this conversation.");
  EXPECT_EQ(message_count(), 9);

  // The name matches whatever its case. Only this server's four messages go: 9 - 4 = 5 stay, among
  // them the three in the other server's #kivo.
  auto cleared = clear_buffer(store(), seeded_, "#KIVO", true);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(clear_result_json(*cleared), R"({"count":4,"throughId":)" + std::to_string(newest) + "}");
  EXPECT_EQ(message_count(), 5);
  // The closed mark went with the messages; the draft keeps the conversation listed.
  EXPECT_EQ(texts_json(*list_buffers(store(), seeded_)), R"(["#kivo","#other"])");
  EXPECT_EQ(draft_json(*load_draft(store(), seeded_, "#kivo")), R"("unsent")");
}

TEST_F(HistoryCommands, HistorySwitchStopsStoring) {
  ASSERT_TRUE(set_history_enabled(store(), false));
  EXPECT_EQ(settings_json(), R"({"enabled":false,"retentionDays":90,"cleanupConfirmed":false})");
  // With history off, storing still succeeds but yields no id, so a caller must tell "not stored"
  // from an error.
  auto appended = store().append_message(seeded_, "#kivo", "me", "not kept");
  ASSERT_TRUE(appended);
  EXPECT_EQ(*appended, std::nullopt);
  EXPECT_EQ(message_count(), 0);

  // Switching off and on again leaves the retention settings as they were.
  ASSERT_TRUE(set_history_enabled(store(), true));
  EXPECT_EQ(settings_json(), R"({"enabled":true,"retentionDays":90,"cleanupConfirmed":false})");
}

}  // namespace
}  // namespace kivo_desktop::commands
