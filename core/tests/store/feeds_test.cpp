/*
 * Tests the mentions feed and the channel monitor feed of ServerStore, and the two live tests that
 * judge a single message or channel by the same rules. The fixture writes servers and messages
 * straight into the database, and its helpers reduce a feed to message ids, so most tests compare
 * lists of ids, newest first. Rules and cleared marks are stored in that same database, so a test
 * saves them before it asks for a feed. The feeds also choose by server state, folded buffer
 * names, marks and limits, which the live tests leave to their caller.
 */
#include "mentions/rules.hpp"
#include "servers/store/database.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo_core::servers {
namespace {

using testing::query_int;
using testing::test_now;

using mentions::MentionRules;
using mentions::MonitorRules;
using Ids = std::vector<std::int64_t>;

// Reading a mark directly and asking for either feed give this same sentence, so the feeds pass
// the failure on unchanged.
const std::string unreadable_mark = "The cleared view could not be read.";

// Four saved servers:
//   1 "Home"  nickname "kivo", rfc1459
//   2 "Work"  nickname "me",   ascii
//   3 "Old"   nickname "kivo", archived
//   4 "Net"   nickname "kivo", a bouncer network entry under 1
class Feeds : public testing::StoreTest {
 protected:
  void SetUp() override {
    // Has to come first, because the inserts below go through the database of the base fixture.
    StoreTest::SetUp();
    server(1, "Home", "kivo", "rfc1459");
    server(2, "Work", "me", "ascii");
    server(3, "Old", "kivo", "rfc1459", /*removed=*/true);
    server(4, "Net", "kivo", "rfc1459", false, /*parent=*/1);
  }

  void server(std::int64_t id, std::string_view name, std::string_view nickname, std::string_view casemapping,
              bool removed = false, std::optional<std::int64_t> parent = std::nullopt) {
    // Writes the row directly so that a test can fix the id, the case mapping, the archived state
    // and the parent, which the feeds depend on.
    auto stmt = db().prepare(
        "INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect, casemapping, removed, parent_id, netid) "
        "VALUES (?1, ?2, 'irc.example.net', 6697, ?3, 1, 0, ?4, ?5, ?6, ?7)",
        id, name, nickname, casemapping, std::int64_t{removed ? 1 : 0}, parent,
        parent ? std::optional<std::string_view>("n" + std::to_string(id)) : std::nullopt);
    // An assertion in a helper leaves only the helper. The test is marked as failed, but the
    // caller runs on.
    ASSERT_TRUE(stmt && stmt->run());
  }

  // A stored row as history holds it: the buffer is already a key.
  std::int64_t message(std::int64_t server_id, std::string_view buffer, std::string_view sender, std::string_view text) {
    // Nothing is folded here, so the caller passes the buffer in its folded form. Rows share one
    // created_at, which means that the order the tests expect can come only from the ids.
    auto stmt = db().prepare(
        "INSERT INTO messages (server_id, buffer, sender, text, created_at) VALUES (?1, ?2, ?3, ?4, ?5)", server_id,
        buffer, sender, text, test_now);
    EXPECT_TRUE(stmt && stmt->run());
    return db().last_insert_id();
  }

  // `count` rows in one statement; answers the id of the last.
  std::int64_t messages(std::int64_t count, std::int64_t server_id, std::string_view buffer, std::string_view sender,
                        std::string_view text) {
    // The recursive part counts from 1 to count. Its first row is produced without looking at the
    // bound, so count has to be at least 1.
    auto stmt = db().prepare(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "INSERT INTO messages (server_id, buffer, sender, text, created_at) SELECT ?2, ?3, ?4, ?5, ?6 FROM n",
        count, server_id, buffer, sender, text, test_now);
    EXPECT_TRUE(stmt && stmt->run());
    // The ids of one call follow each other, so the first row has the returned id minus count plus
    // 1. The limit tests calculate with that.
    return db().last_insert_id();
  }

  // A failed feed is recorded as a test failure and answered as an empty list. A test that expects
  // an error therefore calls the store itself.
  Ids mentions(const LiveNicknames& live = {}, std::uint32_t limit = 200) {
    auto r = store().mentions(live, limit);
    EXPECT_TRUE(r) << r.error();
    return r ? ids(*r) : Ids{};
  }

  Ids monitored(const JoinedChannels& joined, std::uint32_t limit = 2000) {
    auto r = store().monitored(joined, limit);
    EXPECT_TRUE(r) << r.error();
    return r ? ids(*r) : Ids{};
  }

  // Keeps the order of the rows, so comparing two lists also checks the sorting.
  static Ids ids(const std::vector<ChannelMessage>& rows) {
    Ids out;
    for (const ChannelMessage& m : rows) out.push_back(m.id);
    return out;
  }
};

// --- Mentions ------------------------------------------------------------------------------

TEST_F(Feeds, MentionsFollowTheConfiguredAndTheLiveNickname) {
  // The nickname counts only as a whole word and without regard to case. "kivo" is found in "hey
  // kivo, look", but not in "KIVO2: ping" or "kivos are nice".
  const auto configured = message(1, "#kivo", "bob", "hey kivo, look");
  const auto live_only = message(1, "#kivo", "bob", "KIVO2: ping");
  const auto other_server = message(2, "#work", "bob", "me too");
  const auto nobody = message(1, "#kivo", "bob", "kivos are nice");
  (void)nobody;

  EXPECT_EQ(mentions(), (Ids{other_server, configured}));
  // The live nickname is tried in addition to the configured one: "kivo2" brings in the second row
  // and the first one stays.
  EXPECT_EQ(mentions({{1, "kivo2"}}), (Ids{other_server, live_only, configured}))
      << "both nicknames are tried";
  // When both nicknames are the same, a message is still listed once.
  EXPECT_EQ(mentions({{1, "kivo"}, {2, "me"}}), (Ids{other_server, configured})) << "equal nicknames";

  auto rows = store().mentions({}, 200);
  ASSERT_TRUE(rows);
  // The last row is the oldest one. It is compared as a whole, so the server, buffer, sender, text
  // and time must come through as stored.
  EXPECT_EQ(rows->back(), (ChannelMessage{configured, 1, "#kivo", "bob", "hey kivo, look", test_now}));
}

TEST_F(Feeds, OwnLinesAndSystemLinesAreLeftOut) {
  message(1, "#kivo", "KIVO", "kivo here");     // own under the configured nickname
  const auto live_own = message(1, "#kivo", "[X]", "kivo");  // own under a live {x}: rfc1459 folds [ to {
  const auto kept = message(2, "#work", "[x]", "me");        // ascii keeps [ and {: not own
  message(2, "#work", "ME", "me");              // own: every mapping folds the letters
  message(1, "#kivo", "*", "kivo joined");      // a system line
  // A line is own if its sender matches either nickname under the mapping of its server. KIVO on
  // server 1 stays out although the live nickname is {x}, so the configured one still counts.
  EXPECT_EQ(mentions({{1, "{x}"}, {2, "{x}"}}), Ids{kept});
  EXPECT_EQ(mentions(), (Ids{kept, live_own})) << "without a live nickname [X] is somebody else";
}

TEST_F(Feeds, OnlyChannelsOfCurrentServersTakePart) {
  message(1, "bob", "bob", "kivo?");        // private conversation
  message(1, "*", "server", "kivo");         // console
  message(1, "!chan", "bob", "kivo");        // another channel prefix
  message(1, "+chan", "bob", "kivo");
  message(3, "#old", "bob", "kivo");         // archived server
  const auto amp = message(1, "&local", "bob", "kivo");
  const auto network = message(4, "#net", "bob", "kivo");  // a bouncer network entry
  // A live nickname for the archived server 3 does not bring its messages back.
  EXPECT_EQ(mentions({{3, "kivo"}}), (Ids{network, amp}));
}

TEST_F(Feeds, RulesSeeTheServersNameTheKeyAndTheSender) {
  MentionRules rules;
  mentions::WordRule deploy;
  deploy.words = {"deploy"};
  // Excluded on all servers, the word counts only where the include restores it: an include wins
  // over an exclude.
  deploy.exclude.servers = {"*"};
  // All parts of one criterion must hold together. The rows below each miss one: alice the sender,
  // #dev the channel, server 1 the name "Work". Sender and channel are compared without regard to
  // case.
  deploy.include.criteria = {mentions::Criterion{{"ci-bot"}, {"#OPS"}, "Work"}};
  rules.word_rules.push_back(deploy);
  rules.nickname.exclude.channels = {"*"};  // the nickname counts nowhere
  ASSERT_TRUE(store().set_mention_rules(rules));

  const auto hit = message(2, "#ops", "CI-BOT", "deploy done");
  message(2, "#ops", "alice", "deploy done");
  message(2, "#dev", "ci-bot", "deploy done");
  message(1, "#ops", "ci-bot", "deploy done");
  message(1, "#ops", "bob", "kivo: deploy?");
  EXPECT_EQ(mentions(), (Ids{hit}));
}

TEST_F(Feeds, TheLimitKeepsTheNewestAndTheScanLooksAt50000ChannelRows) {
  // With the 50000 rows that follow, this is channel row 50001 counted from the newest, just one
  // past the window.
  const auto oldest_mention = message(1, "#kivo", "bob", "kivo: this one is far back");
  messages(50000, 1, "#kivo", "bob", "chatter");
  messages(50, 1, "bob", "bob", "kivo in private: no channel row");
  EXPECT_EQ(mentions(), Ids{}) << "the mention lies beyond the 50000 newest channel rows";

  // These 250 mentions exceed the default limit of 200, so the feed ends at last - 199 and the 50
  // oldest of them are cut off.
  const auto last = messages(250, 2, "#work", "bob", "me");
  const Ids found = mentions();
  ASSERT_EQ(found.size(), 200U);
  EXPECT_EQ(found.front(), last);
  EXPECT_EQ(found.back(), last - 199);
  EXPECT_EQ(mentions({}, 1), Ids{last});
  // A limit of 0 means no rows, not an unlimited feed.
  EXPECT_EQ(mentions({}, 0), Ids{});

  // Deleted rows no longer count against the window.
  testing::exec(db(), "DELETE FROM messages WHERE sender='bob' AND text='chatter'");
  // Now 251 channel rows are left, the old mention and the 250 of server 2. All lie within the
  // window and below the limit of 300, so the old mention comes last.
  EXPECT_EQ(mentions({}, 300).back(), oldest_mention);
}

TEST_F(Feeds, ClearingHidesWhatWasStoredBefore) {
  ASSERT_TRUE(store().clear_mentions());
  // Clearing an empty history still stores a mark, and 0 hides nothing because ids start above it.
  EXPECT_EQ(document("mentions_cleared"), "0") << "no message was ever stored";

  const auto first = message(1, "#kivo", "bob", "kivo");
  ASSERT_TRUE(store().clear_mentions());
  // The mark is the id of the newest message, and that message is hidden too: a feed shows only
  // ids greater than its mark.
  EXPECT_EQ(document("mentions_cleared"), std::to_string(first));
  EXPECT_EQ(mentions(), Ids{});
  EXPECT_EQ(message_count(), 1) << "clearing deletes nothing";

  // The mark is the sequence, not the largest id still stored.
  testing::exec(db(), "DELETE FROM messages");
  ASSERT_TRUE(store().clear_monitor());
  EXPECT_EQ(document("monitor_cleared"), std::to_string(first));
  const auto next = message(1, "#kivo", "bob", "kivo again");
  // An id is not used again after its row is deleted. Otherwise the new message would fall on the
  // mark and stay hidden in both feeds.
  EXPECT_EQ(next, first + 1);
  EXPECT_EQ(mentions(), Ids{next});
  EXPECT_EQ(monitored({{1, {"#kivo"}}}), Ids{next});
}

TEST_F(Feeds, MarksReadAsIntegersOrFailTheirFeed) {
  const auto id = message(1, "#kivo", "bob", "kivo");
  struct Case {
    const char* text;
    std::optional<std::int64_t> mark;
  };
  // A mark is one JSON integer that fits into 64 signed bits, with white space allowed around it.
  // One more than the largest value, a fraction, an exponent, a quoted number and empty text are
  // refused rather than rounded or read as 0.
  const Case cases[] = {
      {"0", 0}, {"-3", -3}, {" 7\n", 7}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}}, {"1.0", {}}, {"1e3", {}}, {"\"1\"", {}}, {"null", {}}, {"1 2", {}}, {"", {}},
      {"[1]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    set_document("mentions_cleared", c.text);
    set_document("monitor_cleared", c.text);
    auto mark = store().cleared("mentions_cleared");
    auto feed = store().mentions({}, 200);
    auto monitor = store().monitored({{1, {"#kivo"}}}, 200);
    if (c.mark) {
      ASSERT_TRUE(mark) << mark.error();
      EXPECT_EQ(*mark, *c.mark);
      ASSERT_TRUE(feed);
      // The message has id 1, so the marks 0, -3 and the smallest integer show it, while 7 and the
      // largest integer hide it.
      EXPECT_EQ(feed->size(), *c.mark < id ? 1U : 0U);
      ASSERT_TRUE(monitor);
    } else {
      for (const StoreError& e : {mark.error(), feed.error(), monitor.error()}) {
        EXPECT_EQ(e, StoreError::invalid(unreadable_mark));
      }
    }
  }
  // Clearing does not need to read the old mark, so it is the way out of a feed that fails on it.
  ASSERT_TRUE(store().clear_mentions()) << "the next clearing replaces an unreadable mark";
  EXPECT_EQ(*store().cleared("mentions_cleared"), id);
  // A mark that was never stored reads as 0. That differs from a stored empty text, which is an
  // error above.
  EXPECT_EQ(*store().cleared("nothing_stored"), 0);
}

TEST_F(Feeds, UnreadableRulesFailTheirFeedAndTheLiveTests) {
  // Both documents are valid JSON but have the wrong shape. They must lead to an error and not to
  // the default rules, which would silently show messages the user had excluded.
  set_document("mentions", "null");
  set_document("channel_monitor", "{\"include\":[1]}");
  EXPECT_EQ(store().mentions({}, 1).error().text(), "The saved mention settings are unreadable.");
  EXPECT_EQ(store().is_mention(1, "#kivo", "bob", "kivo", "kivo").error().text(),
            "The saved mention settings are unreadable.");
  EXPECT_EQ(store().monitored({{1, {"#kivo"}}}, 1).error().text(), "The saved channel monitor settings are unreadable.");
  EXPECT_EQ(store().is_monitored(1, "#kivo").error().text(), "The saved channel monitor settings are unreadable.");
}

// --- Channel monitor -----------------------------------------------------------------------

TEST_F(Feeds, EveryJoinedChannelIsMonitoredByDefaultOwnLinesIncluded) {
  const auto a = message(1, "#kivo", "kivo", "my own line");
  message(1, "#kivo", "*", "bob joined");
  const auto b = message(2, "#work", "bob", "hi");
  const auto c = message(1, "#kivo", "bob", "hello");
  message(1, "#other", "bob", "not joined");
  message(2, "#kivo", "bob", "joined on server 1 only");
  message(3, "#old", "bob", "archived");
  const auto d = message(4, "bob", "bob", "a private conversation, when the page passes one");
  // The archived server 3 and the unknown server 7 add nothing and cause no error. The buffer
  // "bob" is accepted although it is no channel: this feed takes the names it is given, while the
  // mentions feed checks the prefix.
  EXPECT_EQ(monitored({{1, {"#kivo"}}, {2, {"#work"}}, {3, {"#old"}}, {4, {"bob"}}, {7, {"#x"}}}),
            (Ids{d, c, b, a}));
  EXPECT_EQ(monitored({}), Ids{});
}

TEST_F(Feeds, ChannelsThatFoldTogetherAreListedOnce) {
  const auto a = message(1, "#a{b}~", "bob", "1");
  const auto b = message(1, "#a{b}~", "bob", "2");
  message(2, "#a{b}~", "bob", "ascii does not fold [ to {");
  const auto c = message(2, "#a[b]^", "bob", "3");
  // Under rfc1459 the three spellings for server 1 all become "#a{b}~", so its rows must not
  // appear three times. Under ascii only letters fold, so both spellings for server 2 become
  // "#a[b]^" and miss the row stored as "#a{b}~".
  EXPECT_EQ(monitored({{1, {"#A[B]^", "#a{b}~", "#a[b]~"}}, {2, {"#A[B]^", "#a[B]^"}}}), (Ids{c, b, a}));
}

TEST_F(Feeds, MonitorRulesChooseTheChannels) {
  MonitorRules rules;
  rules.exclude.channels = {"*"};
  rules.include.channels = {"#Keep"};
  // The include lists work side by side: a channel comes back through its own name or through its
  // server. "#drop" is therefore shown on Work but not on Home.
  rules.include.servers = {"Work"};
  ASSERT_TRUE(store().set_monitor_rules(rules));
  const auto kept = message(1, "#keep", "bob", "1");
  message(1, "#drop", "bob", "2");
  const auto work = message(2, "#drop", "bob", "3");
  EXPECT_EQ(monitored({{1, {"#KEEP", "#drop"}}, {2, {"#drop"}}}), (Ids{work, kept}));

  rules.include = {};
  ASSERT_TRUE(store().set_monitor_rules(rules));
  EXPECT_EQ(monitored({{1, {"#keep"}}, {2, {"#drop"}}}), Ids{}) << "an exclude of * with no include";
}

TEST_F(Feeds, TheMonitorLimitKeepsTheNewestOfAllChannels) {
  // Interleaved so that the newest 2000 come from all three channels.
  for (int round = 0; round < 3; ++round) {
    // Each round adds 1500 rows, 4500 in all. The newest 2000 are the whole last round and the 500
    // rows of "#c" from the round before.
    messages(500, 1, "#a", "bob", "x");
    messages(500, 1, "#b", "bob", "x");
    messages(500, 2, "#c", "bob", "x");
  }
  const auto last = *query_int(db(), "SELECT max(id) FROM messages");
  const Ids found = monitored({{1, {"#a", "#b"}}, {2, {"#c"}}});
  ASSERT_EQ(found.size(), 2000U);
  // Read from the back the ids rise, so from the front they fall: newest first across all
  // channels, not channel by channel.
  EXPECT_TRUE(std::is_sorted(found.rbegin(), found.rend()));
  EXPECT_EQ(found.front(), last);
  EXPECT_EQ(found.back(), last - 1999) << "the 2000 newest of the 4500";
  EXPECT_EQ(monitored({{1, {"#a"}}}, 3).size(), 3U);
  EXPECT_EQ(monitored({{1, {"#a"}}}, 0), Ids{});
}

// --- Live tests ----------------------------------------------------------------------------

TEST_F(Feeds, TheLiveMentionTestAppliesTheRulesAlone) {
  MentionRules rules;
  mentions::WordRule home;
  home.words = {"lunch"};
  home.exclude.servers = {"*"};
  // The word counts again on Home and on a server with an empty name. The second entry is there
  // for server 99 below, which has no row to take a name from.
  home.include.servers = {"Home", ""};
  rules.word_rules.push_back(home);
  ASSERT_TRUE(store().set_mention_rules(rules));

  struct Case {
    std::int64_t server;
    const char* buffer;
    const char* sender;
    const char* nickname;
    const char* text;
    bool mention;
  };
  // Unlike the feed, this test does not ask whether the buffer is a channel: "lunch?" in the
  // private buffer "bob" is a mention. On Work the same text is none, because the include does not
  // name that server.
  const Case cases[] = {
      {1, "#kivo", "bob", "kivo", "KIVO: hi", true},
      {1, "#kivo", "kivo", "kivo", "kivo", true},  // own lines are the caller's business
      {1, "#kivo", "*", "kivo", "kivo joined", true},
      {1, "#kivo", "bob", "", "kivo", false},  // no own nickname: no nickname rule
      {1, "bob", "bob", "kivo", "lunch?", true},
      {2, "#work", "bob", "me", "lunch?", false},
      {3, "#old", "bob", "kivo", "kivo", true},  // archived servers are evaluated too
      {99, "#x", "bob", "kivo", "lunch", true},  // no row: an empty server name
  };
  for (const Case& c : cases) {
    auto r = store().is_mention(c.server, c.buffer, c.sender, c.nickname, c.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.mention) << c.server << " " << c.text;
  }
}

TEST_F(Feeds, TheLiveMonitorTestUsesTheServersNameAndMapping) {
  MonitorRules rules;
  // Patterns and channel names are folded by the mapping of the server asked about, so this one
  // exclude covers "#A{B}" under rfc1459 but not under ascii.
  rules.exclude.channels = {"#a[b]"};
  rules.include.criteria = {mentions::Criterion{{}, {"#a[b]"}, "Work"}};
  ASSERT_TRUE(store().set_monitor_rules(rules));
  EXPECT_FALSE(*store().is_monitored(99, "#A{B}")) << "no row: rfc1459 folds { and [ together";
  EXPECT_TRUE(*store().is_monitored(99, "#c"));
  EXPECT_FALSE(*store().is_monitored(1, "#A{B}")) << "Home is not restored";
  // Here the exclude matches and the criterion for Work lifts it again. In the next check "#a{b}"
  // does not match the exclude in the first place.
  EXPECT_TRUE(*store().is_monitored(2, "#A[B]")) << "Work is";
  EXPECT_TRUE(*store().is_monitored(2, "#a{b}")) << "ascii keeps [ and { apart";

  rules = {};
  rules.exclude.channels = {"*"};
  rules.include.servers = {""};
  ASSERT_TRUE(store().set_monitor_rules(rules));
  EXPECT_TRUE(*store().is_monitored(99, "#x")) << "no row: an empty server name";
  EXPECT_FALSE(*store().is_monitored(1, "#x"));

  ASSERT_TRUE(store().set_monitor_rules(MonitorRules{}));
  // Without rules everything is monitored, even a name without a channel prefix on the archived
  // server 3. Whether the server is current is for the caller to check.
  EXPECT_TRUE(*store().is_monitored(3, "anything"));
}

}  // namespace
}  // namespace kivo_core::servers
