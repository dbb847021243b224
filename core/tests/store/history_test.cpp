/*
 * Runs the store's message history through its own calls and checks both the results and the rows
 * left in the messages table. Rows get in through append_received, which applies the rules on
 * time, duplicates and retention, or through insert_message where a test needs an exact
 * created_at. Reads then go through history, history_after and history_from, or through plain SQL.
 * Ids are expected to count up from 1 in insertion order, so moving an insert changes the expected
 * numbers. Time limits are worked out from test_now, the moment the store's clock shows until a
 * test replaces it.
 */
#include "servers/database.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kivo_core::servers {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_text;
using testing::test_now;

// In seconds, like created_at. Server times are passed in milliseconds, hence the "* 1000"
// wherever a test builds one from this.
constexpr std::int64_t day = 86400;

class History : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    add_server(1);
    // The other side of the isolation checks: the same buffer name on this server must not show up
    // in server 1's results.
    add_server(2);
  }

  // Appends "hello" to server 1. With the defaults it is a live line without server time or
  // message id, which the store dates by its own clock.
  Received append(std::string_view buffer, std::optional<std::int64_t> time_ms = std::nullopt,
                  std::optional<std::string_view> msgid = std::nullopt, std::string_view sender = "bob") {
    auto r = store().append_received(1, buffer, sender, "hello", time_ms, msgid);
    EXPECT_TRUE(r) << r.error();
    // The failure is already recorded above; this value only lets the test go on without reading a
    // result that is not there.
    return r ? *r : Received::history_off();
  }

  // Passes the confirmation, without which the store refuses any retention. The ASSERT leaves only
  // this helper: the calling test runs on after a failure.
  void apply_retention(std::uint32_t days) {
    auto r = store().set_retention(days, true);
    ASSERT_TRUE(r) << r.error();
  }

  // The stored time of a row, or none when the row is gone.
  std::optional<std::int64_t> created_at_of(std::int64_t id) {
    // The outer SELECT gives one row in any case. For a deleted message the inner one yields NULL,
    // which is read as none.
    return query_int(db(), "SELECT (SELECT created_at FROM messages WHERE id=" + std::to_string(id) + ")");
  }
};

TEST_F(History, EmptyBufferOrTextIsRefusedButAnEmptySenderIsStored) {
  for (auto [buffer, text] : {std::pair{"", "hi"}, std::pair{"#a", ""}}) {
    auto r = store().append_received(1, buffer, "bob", text, std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError::invalid("Message and buffer must not be empty."));
  }
  // Id 1 shows that the two refused appends left no row behind.
  EXPECT_EQ(append("#a", std::nullopt, std::nullopt, ""), Received::stored(1));
}

TEST_F(History, StoredTimesAreWholeSecondsNeverLaterThanNow) {
  struct Case {
    std::optional<std::int64_t> time_ms;
    std::int64_t created_at;
  };
  // Milliseconds in, whole seconds out. -1001 lies between -2 and -1 seconds and goes down to -2,
  // where truncation would give -1. For the smallest value the division truncates to
  // -9223372036854775, so the expected floor is one less.
  const Case cases[] = {
      {std::nullopt, test_now},
      {(test_now + 3600) * 1000, test_now},  // a future server time is clamped to now
      {-1, -1},                              // floor division, not truncation
      {-1000, -1},
      {-1001, -2},
      {1999, 1},
      {0, 0},
      {test_now * 1000 + 999, test_now},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min() / 1000 - 1},
  };
  for (const Case& c : cases) {
    // All cases share one buffer, sender and text, and some end in the same second. They are still
    // stored, since without a message id or a replay nothing is compared.
    const Received r = append("#a", c.time_ms);
    ASSERT_EQ(r.kind, Received::Kind::stored);
    // -42 only labels the case without a server time in a failure message.
    EXPECT_EQ(created_at_of(r.id), c.created_at) << (c.time_ms ? *c.time_ms : -42);
  }
}

TEST_F(History, MessageIdsAreUniquePerConversation) {
  using Kind = Received::Kind;
  EXPECT_EQ(append("#a", std::nullopt, "m1").kind, Kind::stored);
  EXPECT_EQ(append("#a", std::nullopt, "m1"), Received::duplicate());
  EXPECT_EQ(append("#A", std::nullopt, "m1"), Received::duplicate()) << "same buffer key";
  EXPECT_EQ(append("#b", std::nullopt, "m1").kind, Kind::stored);
  // Two equal lines without an id do not count as repeats of each other.
  EXPECT_EQ(append("#a").kind, Kind::stored);
  EXPECT_EQ(append("#a").kind, Kind::stored);
  EXPECT_EQ(message_count(), 4);
}

// A server without message ids: the replay after a reconnection brings the newest stored second
// again. Each stored line of it is matched once; what the store did not hold, and every line of
// the live conversation, is stored.
TEST_F(History, AReplayedLineWithoutMessageIdIsKnownByConversationSenderTimeAndText) {
  using Kind = Received::Kind;
  // A minute back, so that "second + 1" below is still in the past and is not clamped to now.
  const std::int64_t second = test_now - 60;
  const auto line = [&](std::string_view buffer, std::string_view sender, std::string_view text, std::int64_t at) {
    // The extra 250 ms must be dropped before comparing: rows hold whole seconds, and a replayed
    // line is matched on that second.
    auto r = store().append_received(1, buffer, sender, text, at * 1000 + 250, std::nullopt);
    EXPECT_TRUE(r) << r.error();
    return r ? r->kind : Kind::history_off;
  };
  // Live, before any replay: a pasted "}" twice in one second is two lines.
  for (const char* text : {"}", "}", "hi"}) EXPECT_EQ(line("#a", "bob", text, second), Kind::stored);
  EXPECT_EQ(line("#b", "bob", "hi", second), Kind::stored);

  // Needed for its effect as well as its answer: before this call equal lines of #a were stored,
  // after it they are matched against the stored rows. Without it the duplicates below would be
  // stored.
  ASSERT_TRUE(store().history_from(1, "#A"));  // the reconnection asks where #a's replay resumes
  // The order counts, because each duplicate uses up one stored row. Two "}" rows exist, so the
  // first two match and the third is stored; "hi" has one row, so its second replay is stored.
  const struct {
    const char* buffer;
    const char* sender;
    const char* text;
    std::int64_t at;
    Kind kind;
  } replay[] = {
      {"#a", "bob", "}", second, Kind::duplicate},
      {"#A", "bob", "}", second, Kind::duplicate},  // the same conversation under its case mapping
      {"#a", "bob", "}", second, Kind::stored},     // a third one the store never had
      {"#a", "carol", "hi", second, Kind::stored},  // another sender
      {"#a", "bob", "hi ", second, Kind::stored},   // another text
      {"#a", "bob", "hi", second + 1, Kind::stored},  // another second
      {"#a", "bob", "hi", second, Kind::duplicate},
      {"#a", "bob", "hi", second, Kind::stored},  // its one stored row is matched already
  };
  for (const auto& r : replay) EXPECT_EQ(line(r.buffer, r.sender, r.text, r.at), r.kind) << r.sender << " " << r.text;
  // #b was not asked for: nothing there is a repeat.
  EXPECT_EQ(line("#b", "bob", "hi", second), Kind::stored);
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM messages WHERE buffer='#a' AND text='}'"), 3);
  // Four live rows, then five of the eight replayed lines (three were duplicates) and the last
  // line of #b.
  EXPECT_EQ(message_count(), 4 + 6);
}

TEST_F(History, NamesDifferingByCaseShareOneBuffer) {
  append("#Lobby");
  append("#LOBBY");
  // The folded name is what is stored. Two different keys would come out here as a comma-separated
  // list.
  EXPECT_EQ(query_text(db(), "SELECT group_concat(DISTINCT buffer) FROM messages"), "#lobby");
  auto page = store().history(1, "#lObBy", 10);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 2u);
}

TEST_F(History, HistoryOffStoresNothingButReopensTheConversation) {
  append("#a");
  // Closed first, so that the append below has something to reopen.
  ASSERT_TRUE(store().set_buffer_closed(1, "#a", true));
  ASSERT_TRUE(store().set_history_enabled(false));
  // Spelled differently from the closed "#a": reopening goes by the folded name and happens
  // although no row is written.
  EXPECT_EQ(append("#A"), Received::history_off());
  EXPECT_EQ(message_count(), 1);
  EXPECT_TRUE(store().closed_buffers(1)->empty());

  auto own = store().append_message(1, "#a", "me", "mine");
  ASSERT_TRUE(own);
  // With history off, storing one's own line succeeds without an id; it is not an error.
  EXPECT_EQ(*own, std::nullopt);

  ASSERT_TRUE(store().set_history_enabled(true));
  own = store().append_message(1, "#a", "me", "mine");
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, 2);
}

TEST_F(History, AnAppliedRetentionRefusesWhatItWouldDeleteAndPrunesOnAppend) {
  apply_retention(30);
  // The limit itself is kept: with 30 days the oldest accepted second is test_now - 2592000, and
  // one second earlier is refused.
  EXPECT_EQ(append("#a", (test_now - 30 * day - 1) * 1000), Received::expired());
  const Received at_limit = append("#a", (test_now - 30 * day) * 1000);
  EXPECT_EQ(at_limit.kind, Received::Kind::stored);

  // An hour later the message at the limit is too old and goes with the next append.
  store().set_clock(testing::fixed_clock(test_now + 3600));
  // Written to another buffer on purpose: pruning is not confined to the conversation that
  // receives the message.
  append("#b");
  EXPECT_EQ(created_at_of(at_limit.id), std::nullopt);
  EXPECT_EQ(message_count(), 1);
}

TEST_F(History, TheProposedRetentionOfANewProfileIsNotApplied) {
  // A new profile proposes 90 days, yet a message 400 days old is stored, and the next append does
  // not prune it.
  EXPECT_EQ(append("#a", (test_now - 400 * day) * 1000).kind, Received::Kind::stored);
  append("#a");
  EXPECT_EQ(message_count(), 2);
}

TEST_F(History, FailuresOfAnAppend) {
  auto unknown_server = store().append_received(99, "#a", "bob", "hi", std::nullopt, std::nullopt);
  ASSERT_FALSE(unknown_server);
  // An unknown server comes back as a database error, not as the invalid-input kind used for an
  // empty text.
  EXPECT_EQ(unknown_server.error().kind(), StoreError::Kind::database);

  store().set_clock([] { return std::optional<std::int64_t>{}; });
  auto clock = store().append_received(1, "#a", "bob", "hi", std::nullopt, std::nullopt);
  ASSERT_FALSE(clock);
  EXPECT_EQ(clock.error().display(), "System clock is invalid.");
  EXPECT_EQ(message_count(), 0);
}

TEST_F(History, PagesHoldTheNewestRowsOldestFirst) {
  insert_message(1, "#a", "bob", 100);  // id 1
  insert_message(1, "#a", "bob", 300);  // id 2
  insert_message(1, "#a", "bob", 200);  // id 3: older than id 2
  insert_message(1, "#a", "bob", 300);  // id 4: same second as id 2
  // This row and the next are newer than all of server 1's #a, so a missing filter on buffer or
  // server would put them on the page.
  insert_message(1, "#b", "bob", 999);
  insert_message(2, "#a", "bob", 999);

  auto ids = [&](std::uint32_t limit) {
    std::vector<std::int64_t> out;
    for (const StoredMessage& m : *store().history(1, "#A", limit)) out.push_back(m.id);
    return out;
  };
  // Ordered by time, then by id: 100, 200, then the two rows at 300 as 2 and 4.
  EXPECT_EQ(ids(10), (std::vector<std::int64_t>{1, 3, 2, 4}));
  // The limit cuts off the oldest rows, and the remaining ones are still given oldest first.
  EXPECT_EQ(ids(2), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(ids(0), (std::vector<std::int64_t>{}));

  auto page = store().history(1, "#a", 1);
  ASSERT_TRUE(page);
  // Both id 2 and id 4 are at 300; the higher id counts as newer.
  EXPECT_EQ(page->front(), (StoredMessage{4, "bob", "hi", 300}));
}

TEST_F(History, PagesAfterAnIdHoldWhatWasStoredSinceInStoredOrder) {
  insert_message(1, "#a", "bob", 100);  // id 1
  insert_message(1, "#a", "bob", 300);  // id 2
  insert_message(1, "#b", "bob", 999);  // id 3: another conversation
  insert_message(1, "#a", "bob", 200);  // id 4: stored later with an older time
  insert_message(2, "#a", "bob", 999);  // id 5: another server
  insert_message(1, "#a", "bob", 300);  // id 6

  auto ids = [&](std::int64_t after, std::uint32_t limit) {
    std::vector<std::int64_t> out;
    for (const StoredMessage& m : *store().history_after(1, "#A", after, limit)) out.push_back(m.id);
    return out;
  };
  // Ordered by id alone, so id 4 follows id 2 although its time is older. A reader that continues
  // from the last id misses no late arrival.
  EXPECT_EQ(ids(0, 10), (std::vector<std::int64_t>{1, 2, 4, 6}));
  // The given id is excluded, and the limit counts matching rows from the lowest id up: id 3 of #b
  // takes no place.
  EXPECT_EQ(ids(1, 2), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(ids(4, 10), (std::vector<std::int64_t>{6}));
  EXPECT_EQ(ids(6, 10), (std::vector<std::int64_t>{}));

  exec(db(), "BEGIN");
  for (int i = 0; i < 1200; ++i) insert_message(1, "#c", "bob", i);
  exec(db(), "COMMIT");
  auto page = store().history_after(1, "#c", 0, 5000);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1000u);
  EXPECT_EQ(page->front().created_at, 0);
  // The cap keeps the first thousand here, times 0 to 999, while history keeps the last thousand.
  EXPECT_EQ(page->back().created_at, 999);
}

TEST_F(History, APageNeverExceedsAThousandRows) {
  exec(db(), "BEGIN");
  for (int i = 0; i < 1200; ++i) insert_message(1, "#a", "bob", i);
  exec(db(), "COMMIT");
  auto page = store().history(1, "#a", 5000);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1000u);
  EXPECT_EQ(page->front().created_at, 200);
  EXPECT_EQ(page->back().created_at, 1199);
}

// The outer optional says whether to replay at all, the inner one from when: empty inside means
// from the latest, a number is a time in milliseconds.
TEST_F(History, ReplayResumesAfterTheNewestMessageThatIsNotASystemLine) {
  using From = std::optional<std::optional<std::int64_t>>;
  EXPECT_EQ(*store().history_from(1, "#a"), From(std::optional<std::int64_t>{})) << "nothing stored: latest";

  insert_message(1, "#a", "*", 500);
  EXPECT_EQ(*store().history_from(1, "#a"), From(std::optional<std::int64_t>{})) << "only system lines";

  insert_message(1, "#a", "me", 300);
  insert_message(1, "#a", "bob", 200);
  // The newest time wins, not the newest id: 300 from "me" beats the later insert at 200, and the
  // "*" line at 500 is passed over. 300 seconds become 300000 ms.
  EXPECT_EQ(*store().history_from(1, "#A"), From(300'000));
  EXPECT_EQ(*store().history_from(2, "#a"), From(std::optional<std::int64_t>{}));

  ASSERT_TRUE(store().set_history_enabled(false));
  EXPECT_EQ(*store().history_from(1, "#a"), From{}) << "history off: no replay at all";
}

TEST_F(History, AnExtremeStoredTimeGivesTheNearestResumeTimeInsteadOfOverflowing) {
  append("#a", std::numeric_limits<std::int64_t>::min());
  using From = std::optional<std::optional<std::int64_t>>;
  // Flooring stored -9223372036854776 seconds; times 1000 that is below the smallest 64-bit value,
  // so the answer stops at that value.
  EXPECT_EQ(*store().history_from(1, "#a"), From(std::numeric_limits<std::int64_t>::min()));
}

TEST_F(History, RedactRewritesTheServersFirstMessageWithThatId) {
  append("#b", 1000, "m1");       // id 1
  append("#a", 2000, "m1");       // id 2, same msgid in another buffer
  ASSERT_TRUE(store().append_received(2, "#a", "bob", "other server", std::nullopt, "m1"));  // id 3

  auto r = store().redact(1, "m1");
  ASSERT_TRUE(r) << r.error();
  // No buffer is given, so of server 1's two "m1" rows the one with the lowest id is taken.
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(query_text(db(), "SELECT text || '|' || sender || '|' || created_at || '|' || msgid FROM messages WHERE id=1"),
            "message deleted|bob|1|m1");
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM messages WHERE text='message deleted'"), 1);

  // Message ids are compared exactly, unlike buffer names, and an unknown one is a success without
  // an id.
  auto missing = store().redact(1, "M1");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(History, SettingTheRetention) {
  struct Case {
    std::optional<std::uint32_t> days;
    bool confirmed;
    const char* refusal;  // nullptr: accepted
  };
  // Zero days without confirmation gets the confirmation sentence, so that check comes before the
  // range. Both ends, 1 and 36500, are accepted, and no number means no limit.
  const Case cases[] = {
      {30, false, "Confirm the retention policy before applying it."},
      {0, false, "Confirm the retention policy before applying it."},
      {std::nullopt, false, "Confirm the retention policy before applying it."},
      {0, true, "Retention must be between 1 and 36500 days."},
      {36501, true, "Retention must be between 1 and 36500 days."},
      {36500, true, nullptr},
      {1, true, nullptr},
      {std::nullopt, true, nullptr},
  };
  for (const Case& c : cases) {
    auto r = store().set_retention(c.days, c.confirmed);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), StoreError::invalid(c.refusal));
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(store().history_settings()->retention_days, c.days);
    }
  }
}

TEST_F(History, ApplyingARetentionPrunesAtOnce) {
  EXPECT_EQ(*store().history_settings(), (HistorySettings{true, 90, false}));
  insert_message(1, "#a", "bob", test_now - 10 * day);
  insert_message(1, "#a", "bob", test_now - 5 * day);

  auto forever = store().set_retention(std::nullopt, true);
  ASSERT_TRUE(forever);
  // Keeping everything deletes nothing, but still marks the policy as confirmed.
  EXPECT_EQ(*forever, 0u);
  EXPECT_EQ(*store().history_settings(), (HistorySettings{true, std::nullopt, true}));

  auto week = store().set_retention(7, true);
  ASSERT_TRUE(week);
  // The result is the number of deleted rows: the one from 10 days ago goes, the one from 5 days
  // ago stays.
  EXPECT_EQ(*week, 1u);
  EXPECT_EQ(message_count(), 1);

  ASSERT_TRUE(store().set_history_enabled(false));
  EXPECT_EQ(*store().history_settings(), (HistorySettings{false, 7, true}));
}

TEST_F(History, AFailedRetentionChangeChangesNothing) {
  insert_message(1, "#a", "bob", test_now - 10 * day);
  store().set_clock([] { return std::optional<std::int64_t>{}; });
  auto r = store().set_retention(7, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "System clock is invalid.");
  // The setting and the pruning stand or fall together: when the clock gives no time to prune by,
  // the old policy stays too.
  EXPECT_EQ(*store().history_settings(), (HistorySettings{true, 90, false}));
  EXPECT_EQ(message_count(), 1);
}

TEST(HistoryJson, RecordsAreWrittenCompactlyInDeclaredOrder) {
  std::string out;
  to_json(out, StoredMessage{7, "bob", "say \"hi\"", -1});
  EXPECT_EQ(out, R"({"id":7,"sender":"bob","text":"say \"hi\"","createdAt":-1})");
  // to_json appends to the string, so it is emptied between records.
  out.clear();
  to_json(out, ChannelMessage{7, 3, "#a", "bob", "hé", 100});
  EXPECT_EQ(out, R"({"id":7,"serverId":3,"buffer":"#a","sender":"bob","text":"hé","createdAt":100})");
  out.clear();
  to_json(out, HistorySettings{true, std::nullopt, false});
  EXPECT_EQ(out, R"({"enabled":true,"retentionDays":null,"cleanupConfirmed":false})");
  out.clear();
  to_json(out, HistorySettings{false, 36500, true});
  EXPECT_EQ(out, R"({"enabled":false,"retentionDays":36500,"cleanupConfirmed":true})");
}

}  // namespace
}  // namespace kivo_core::servers
