// Chat history retrieval, line by line: the cursor kept with the four capabilities, the TARGETS
// query at the end of the message of the day and its answer, one queued conversation in flight,
// LATEST against AFTER, paging by message id or time, FAIL, channels on join, and the bounds a
// hostile server runs into.

#include "irc/session/history.hpp"
#include "server_time.hpp"

#include "step_text.hpp"
#include "testing/line_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace irc = kivo_core::irc;
namespace server_time = kivo_core::server_time;
using Strings = std::vector<std::string>;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kStored = 1'699'000'000'000;  // the newest stored message of a conversation

std::string ts(std::int64_t ms) { return server_time::format(ms); }

// A history cursor with fixed answers, recording what it is asked.
struct Cursor {
  std::map<std::string, std::optional<irc::HistoryFrom>> answers;  // by name; others get none
  std::string fails_on;                                            // a name it throws for
  Strings asked;

  std::shared_ptr<const irc::HistoryCallback> callback() {
    return std::make_shared<const irc::HistoryCallback>([this](std::string_view name) -> std::optional<irc::HistoryFrom> {
      asked.emplace_back(name);
      if (name == fails_on) throw std::runtime_error("the store is gone");
      const auto it = answers.find(std::string(name));
      return it == answers.end() ? std::nullopt : it->second;
    });
  }
};

const Strings kHistoryCaps = {"batch", "draft/chathistory", "server-time", "message-tags"};

// A registered session as "me" whose server granted `caps`, with the cursor handed over.
struct Session {
  kivo_testing::LineFixture f;
  Cursor cursor;

  explicit Session(Strings caps = kHistoryCaps) {
    f.state().acknowledged = std::move(caps);
    irc::keep_history_callback(f.state(), cursor.callback());
  }

  irc::SessionState& state() { return f.state(); }

  // The lines written for `line`, in order.
  Strings feed(std::string_view line) {
    irc::LineValues values;
    values.now = irc::Clock::now();
    values.now_ms = kNow;
    f.feed(line, values);
    return f.writes();
  }
  // The chat-history requests written for `line`.
  Strings requests(std::string_view line) {
    Strings got = feed(line);
    std::erase_if(got, [](const std::string& l) { return l.rfind("CHATHISTORY ", 0) != 0; });
    return got;
  }

  // Answers a TARGETS query with `entries` (name, time text or empty), closing with `close`.
  Strings targets(const std::vector<std::pair<std::string, std::string>>& entries) {
    EXPECT_EQ(feed("BATCH +t draft/chathistory-targets"), Strings{});
    for (const auto& [name, time] : entries)
      EXPECT_EQ(feed("@batch=t :irc.test CHATHISTORY TARGETS " + name + (time.empty() ? " *" : " " + time)), Strings{});
    return feed("BATCH -t");
  }

  // One page of `count` messages for `target`, the i-th stamped `first_time` + i with msgid
  // "m{i}" (the last one's msgid is `last_msgid` when given, none when empty); answers the
  // lines written at its close.
  Strings page(const std::string& target, int count, std::int64_t first_time = kStored + 1,
               std::optional<std::string> last_msgid = std::nullopt, bool timed = true) {
    EXPECT_EQ(feed("BATCH +p chathistory " + target), Strings{});
    for (int i = 0; i < count; ++i) {
      std::string tags = "@batch=p";
      if (timed) tags += ";time=" + ts(first_time + i);
      const std::string msgid = i + 1 == count && last_msgid ? *last_msgid : "m" + std::to_string(i);
      if (!msgid.empty()) tags += ";msgid=" + msgid;
      const std::string from = target.front() == '#' ? "bob" : target;
      EXPECT_EQ(feed(tags + " :" + from + "!u@h PRIVMSG " + (target.front() == '#' ? target : "me") + " :line"), Strings{});
    }
    return feed("BATCH -p");
  }

  // Queues the given conversations through a TARGETS answer (each active just now).
  Strings queue(const std::vector<std::pair<std::string, std::optional<std::int64_t>>>& stored) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [name, time] : stored) {
      cursor.answers[name] = irc::HistoryFrom{time};
      entries.emplace_back(name, ts(kNow));
    }
    return targets(entries);
  }
};

// The first request after a stored time: from a millisecond before it.
std::string after(const std::string& target, std::int64_t stored, int limit = 100) {
  return "CHATHISTORY AFTER " + target + " timestamp=" + ts(stored - 1) + " " + std::to_string(limit);
}
std::string latest(const std::string& target, int limit = 100) {
  return "CHATHISTORY LATEST " + target + " * " + std::to_string(limit);
}

TEST(HistoryRequest, LatestWithoutAStoredTimeAfterWithOne) {
  EXPECT_EQ(irc::history_request("alice", irc::HistoryFrom{}, 100), "CHATHISTORY LATEST alice * 100");
  EXPECT_EQ(irc::history_request("#c", irc::HistoryFrom{kNow}, 7),
            "CHATHISTORY AFTER #c timestamp=2023-11-14T22:13:19.999Z 7");
}

// --- start ------------------------------------------------------------------------------------

TEST(HistoryStart, TheCursorIsKeptOnlyWhenAllFourCapabilitiesWereGranted) {
  for (const auto& missing : kHistoryCaps) {
    Strings caps = {"echo-message"};
    for (const auto& cap : kHistoryCaps)
      if (cap != missing) caps.push_back(cap);
    Session s(caps);
    s.cursor.answers = {{"*", irc::HistoryFrom{}}, {"#c", irc::HistoryFrom{}}};
    EXPECT_FALSE(s.state().history_callback) << missing;
    EXPECT_EQ(s.requests("376 me :End of MOTD"), Strings{}) << missing;
    EXPECT_EQ(s.requests(":me!u@h JOIN #c"), Strings{}) << missing;
    EXPECT_EQ(s.queue({{"alice", std::nullopt}}), Strings{}) << missing;
    EXPECT_EQ(s.cursor.asked, Strings{}) << missing;
  }
  // Capability names are compared exactly.
  Session upper({"BATCH", "draft/chathistory", "server-time", "message-tags"});
  EXPECT_FALSE(upper.state().history_callback);
  Session granted;
  EXPECT_TRUE(granted.state().history_callback);
}

TEST(HistoryStart, TheEndOfTheMotdAsksForEverythingOnce) {
  for (const std::string end : {"376 me :End of MOTD", "422 me :MOTD File is missing"}) {
    Session s;
    s.cursor.answers["*"] = irc::HistoryFrom{};
    EXPECT_EQ(s.requests(end), (Strings{"CHATHISTORY TARGETS timestamp=" + ts(kNow - 2'592'000'000) +
                                        " timestamp=" + ts(kNow) + " 100"}))
        << end;
    EXPECT_EQ(s.cursor.asked, Strings{"*"});
    EXPECT_EQ(s.requests("376 me :End of MOTD"), Strings{});
    EXPECT_EQ(s.requests("422 me :MOTD File is missing"), Strings{});
    EXPECT_EQ(s.cursor.asked, Strings{"*"});
  }
  // Any answer means yes, and the page size follows the server's limit.
  Session limited;
  limited.cursor.answers["*"] = irc::HistoryFrom{kStored};
  limited.feed(":irc.test 005 me CHATHISTORY=50 :are supported");
  EXPECT_EQ(limited.requests("376 me :End"), (Strings{"CHATHISTORY TARGETS timestamp=" + ts(kNow - 2'592'000'000) +
                                                       " timestamp=" + ts(kNow) + " 50"}));
}

TEST(HistoryStart, NoAnswerForEverythingStillRequestsChannelsOnJoin) {
  Session s;
  s.cursor.answers["#c"] = irc::HistoryFrom{kStored};
  EXPECT_EQ(s.requests("376 me :End"), Strings{});
  EXPECT_TRUE(s.state().history_started);
  EXPECT_EQ(s.requests(":me!u@h JOIN #c"), Strings{after("#c", kStored)});
  EXPECT_EQ(s.cursor.asked, (Strings{"*", "#c"}));

  // A cursor that fails counts as none, and later ends of the MOTD do not ask again.
  Session failing;
  failing.cursor.answers["*"] = irc::HistoryFrom{};
  failing.cursor.fails_on = "*";
  EXPECT_EQ(failing.requests("376 me :End"), Strings{});
  EXPECT_EQ(failing.requests("376 me :End"), Strings{});
  EXPECT_EQ(failing.cursor.asked, Strings{"*"});
}

TEST(HistoryStart, WithoutTimestampReferencesNothingIsRequested) {
  Session s;
  s.cursor.answers = {{"*", irc::HistoryFrom{}}, {"#c", irc::HistoryFrom{}}};
  s.feed(":irc.test 005 me MSGREFTYPES=msgid :are supported");
  EXPECT_EQ(s.requests("376 me :End"), Strings{});
  EXPECT_EQ(s.requests(":me!u@h JOIN #c"), Strings{});
  EXPECT_EQ(s.cursor.asked, Strings{});
}

TEST(HistoryStart, TheRequestFollowsTheJoinedEvent) {
  Session s;
  s.cursor.answers["#c"] = irc::HistoryFrom{};
  s.feed(":me!u@h JOIN #c");
  const Strings steps = kivo_testing::step_texts(s.f.output());
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(Strings(steps.end() - 3, steps.end()),
            (Strings{R"({"type":"joined","channel":"#c"})", "ask #c", "write " + latest("#c")}));
}

// --- TARGETS ----------------------------------------------------------------------------------

TEST(HistoryTargets, OnlyOtherUsersWithUnstoredActivityAreQueued) {
  Session s;
  s.cursor.answers = {{"alice", irc::HistoryFrom{kStored}}, {"bob", irc::HistoryFrom{kStored}},
                      {"carol", irc::HistoryFrom{}},        {"eve", irc::HistoryFrom{kStored}},
                      {"#chan", irc::HistoryFrom{}},        {"me", irc::HistoryFrom{}}};
  const Strings written = s.targets({
      {"#chan", ts(kNow)},         // channels come on join
      {"ME", ts(kNow)},            // the user's own nickname
      {"alice", ts(kStored + 1)},  // 1 ms after the stored time
      {"bob", ts(kStored)},        // exactly the stored time: nothing new
      {"carol", ts(kStored - 5)},  // nothing stored: fetched whatever the time
      {"dave", ts(kNow)},          // the cursor answers none
      {"eve", ""},                 // no usable time in the answer
      {"bad,nick", ts(kNow)},
  });
  EXPECT_EQ(s.cursor.asked, (Strings{"alice", "bob", "carol", "dave", "eve"}));
  EXPECT_EQ(written, Strings{after("alice", kStored)});
  EXPECT_EQ(s.state().history_current, "alice");
  ASSERT_EQ(s.state().history_queue.size(), 2u);
  EXPECT_EQ(s.state().history_queue[0], (std::pair<std::string, irc::HistoryFrom>{"carol", irc::HistoryFrom{}}));
  EXPECT_EQ(s.state().history_queue[1], (std::pair<std::string, irc::HistoryFrom>{"eve", irc::HistoryFrom{kStored}}));
  EXPECT_FALSE(s.state().batches.targets);
}

TEST(HistoryTargets, AFailingCursorQueuesNothingAndANewBatchReplacesAnOpenOne) {
  Session s;
  s.cursor.answers = {{"alice", irc::HistoryFrom{}}, {"bob", irc::HistoryFrom{}}};
  s.cursor.fails_on = "bob";
  EXPECT_EQ(s.targets({{"alice", ts(kNow)}, {"bob", ts(kNow)}}), Strings{});
  EXPECT_TRUE(s.state().history_queue.empty());
  EXPECT_FALSE(s.state().history_current);

  s.cursor.fails_on.clear();
  s.feed("BATCH +t draft/chathistory-targets");
  s.feed("@batch=t CHATHISTORY TARGETS alice *");
  s.feed("BATCH +u DRAFT/CHATHISTORY-TARGETS");  // the type in any case
  s.feed("@batch=u CHATHISTORY TARGETS bob *");
  EXPECT_EQ(s.feed("BATCH -t"), Strings{});  // no longer the open batch
  EXPECT_EQ(s.feed("BATCH -u"), Strings{latest("bob")});
}

// --- queue and pages --------------------------------------------------------------------------

TEST(HistoryPages, OneQueuedConversationInFlightUntilItsLastPage) {
  Session s;
  EXPECT_EQ(s.queue({{"alice", kStored}, {"carol", std::nullopt}, {"eve", kStored}}), Strings{after("alice", kStored)});
  // A page of someone else, or of a channel, does not move the queue.
  EXPECT_EQ(s.page("zed", 3), Strings{});
  EXPECT_EQ(s.page("#chan", 3), Strings{});
  // A page of fewer messages than the limit finishes the conversation.
  EXPECT_EQ(s.page("ALICE", 99), Strings{latest("carol")});
  EXPECT_FALSE(s.state().requested_history.contains("alice"));
  EXPECT_EQ(s.state().history_current, "carol");
  // A LATEST request is never continued, however full its page.
  EXPECT_EQ(s.page("carol", 100), Strings{after("eve", kStored)});
  // Nor is a full page without times.
  EXPECT_EQ(s.page("eve", 100, kStored, std::nullopt, /*timed=*/false), Strings{});
  EXPECT_FALSE(s.state().history_current);
  EXPECT_TRUE(s.state().requested_history.empty());
}

TEST(HistoryPages, AFullPageContinuesFromItsLastMessageIdOrNewestTime) {
  const std::int64_t first = kStored + 10;
  struct Case {
    std::string types;                      // MSGREFTYPES
    std::optional<std::string> last_msgid;  // of the page's last message ("" for none)
    std::string reference;
  };
  // By time, from a millisecond before the newest message when it has an id to drop it by.
  const std::string overlapping = "timestamp=" + ts(first + 98);
  const std::vector<Case> cases = {
      {"timestamp", std::nullopt, overlapping},  // message ids not announced
      {"timestamp,msgid", std::nullopt, "msgid=m99"},
      {"timestamp,msgid", "", "timestamp=" + ts(first + 99)},  // the last message has none
      {"timestamp,msgid", ":odd", overlapping},                // would read as a trailing parameter
      {"timestamp,msgid", "a\\sb", overlapping},               // a space once unescaped
  };
  for (const auto& c : cases) {
    Session s;
    s.feed(":irc.test 005 me MSGREFTYPES=" + c.types + " :are supported");
    s.queue({{"alice", kStored}});
    EXPECT_EQ(s.page("alice", 100, first, c.last_msgid), Strings{"CHATHISTORY AFTER alice " + c.reference + " 100"})
        << c.types << " " << c.last_msgid.value_or("(m99)");
  }

  // With a limit of 50, a page of 50 is full; the newest time wins over the order of lines.
  Session s;
  s.feed(":irc.test 005 me CHATHISTORY=50 MSGREFTYPES=msgid,timestamp :are supported");
  s.queue({{"alice", kStored}});
  EXPECT_EQ(s.feed("BATCH +p chathistory alice"), Strings{});
  for (int i = 0; i < 50; ++i) {
    const std::int64_t time = i == 10 ? first + 500 : first + i;
    const std::string msgid = i == 49 ? "" : ";msgid=x" + std::to_string(i);
    s.feed("@batch=p;time=" + ts(time) + msgid + " :alice!u@h PRIVMSG me :hi");
  }
  EXPECT_EQ(s.feed("BATCH -p"), Strings{"CHATHISTORY AFTER alice timestamp=" + ts(first + 499) + " 50"});
}

// A server that keeps finer times than milliseconds may skip the rest of a millisecond after a
// time: the next page starts a millisecond before the newest message, and what comes again is
// dropped by its message id.
TEST(HistoryPages, MessagesSharingAMillisecondAreNeitherLostNorRepeated) {
  Session s;
  s.queue({{"alice", kStored}});
  const std::int64_t t = kStored + 500;
  EXPECT_EQ(s.feed("BATCH +p chathistory alice"), Strings{});
  for (int i = 0; i < 100; ++i)
    s.feed("@batch=p;time=" + ts(i < 97 ? kStored + i : t) + ";msgid=a" + std::to_string(i) +
           " :alice!u@h PRIVMSG me :a" + std::to_string(i));
  EXPECT_EQ(s.feed("BATCH -p"), Strings{"CHATHISTORY AFTER alice timestamp=" + ts(t - 1) + " 100"});

  s.feed("BATCH +q chathistory alice");
  Strings texts;
  const std::vector<std::pair<std::string, std::int64_t>> next = {{"a97", t}, {"a98", t}, {"a99", t},
                                                                   {"b0", t},  {"b1", t},  {"b2", t + 1}};
  for (const auto& [id, time] : next) {
    s.feed("@batch=q;time=" + ts(time) + ";msgid=" + id + " :alice!u@h PRIVMSG me :" + id);
    for (const auto& e : s.f.events())
      if (const auto* m = e.get_if<irc::events::Message>()) texts.push_back(m->text);
  }
  EXPECT_EQ(texts, (Strings{"b0", "b1", "b2"}));
  EXPECT_EQ(s.feed("BATCH -q"), Strings{});  // fewer than the limit: finished
  EXPECT_FALSE(s.state().history_current);
}

TEST(HistoryPages, APageMadeOnlyOfRepeatsEndsTheConversation) {
  // More messages in one millisecond than a page holds: asked again by time, the server brings
  // the same page, and the session moves on instead of asking once more.
  Session s;
  s.queue({{"alice", kStored}, {"carol", std::nullopt}});
  const std::int64_t t = kStored + 5;
  const auto full_page = [&](const std::string& ref) {
    s.feed("BATCH +" + ref + " chathistory alice");
    for (int i = 0; i < 100; ++i)
      s.feed("@batch=" + ref + ";time=" + ts(t) + ";msgid=a" + std::to_string(i) + " :alice!u@h PRIVMSG me :x");
    return s.feed("BATCH -" + ref);
  };
  EXPECT_EQ(full_page("p"), Strings{"CHATHISTORY AFTER alice timestamp=" + ts(t - 1) + " 100"});
  EXPECT_EQ(full_page("q"), Strings{latest("carol")});
  EXPECT_FALSE(s.state().requested_history.contains("alice"));
}

TEST(HistoryPages, TheTenthRequestIsTheLast) {
  Session s;
  s.feed(":irc.test 005 me MSGREFTYPES=timestamp,msgid :are supported");
  s.queue({{"alice", kStored}, {"carol", std::nullopt}});
  for (int page = 1; page <= 9; ++page) {
    EXPECT_EQ(s.page("alice", 100), Strings{"CHATHISTORY AFTER alice msgid=m99 100"}) << page;
    EXPECT_EQ(s.state().requested_history.at("alice").pages, page + 1);
  }
  EXPECT_EQ(s.page("alice", 100), Strings{latest("carol")});
  EXPECT_FALSE(s.state().requested_history.contains("alice"));
}

TEST(HistoryPages, FailMovesOnToTheNextQueuedConversation) {
  Session s;
  // Nothing in flight: nothing changes.
  EXPECT_EQ(s.requests("FAIL CHATHISTORY INVALID_TARGET alice :No such target"), Strings{});
  s.queue({{"alice", kStored}, {"carol", std::nullopt}});
  EXPECT_EQ(s.requests("FAIL BATCH TIMEOUT :Batch timed out"), Strings{});  // not a chat-history failure
  // The FAIL does not have to name the conversation.
  EXPECT_EQ(s.requests("FAIL chathistory MESSAGE_ERROR LATEST zed :Messages could not be retrieved"),
            Strings{latest("carol")});
  EXPECT_FALSE(s.state().requested_history.contains("alice"));
  EXPECT_EQ(s.requests("FAIL CHATHISTORY INVALID_TARGET carol :No such target"), Strings{});
  EXPECT_FALSE(s.state().history_current);
}

TEST(HistoryPages, ChannelsAreRequestedBesideTheQueue) {
  Session s;
  s.queue({{"alice", kStored}, {"carol", std::nullopt}});
  s.cursor.answers["#a"] = irc::HistoryFrom{kStored};
  s.cursor.answers["#b"] = irc::HistoryFrom{};
  EXPECT_EQ(s.requests(":me!u@h JOIN #a"), Strings{after("#a", kStored)});
  EXPECT_EQ(s.requests(":me!u@h JOIN #b"), Strings{latest("#b")});
  EXPECT_EQ(s.requests(":me!u@h JOIN #none"), Strings{});  // the cursor answers none
  EXPECT_EQ(s.state().history_current, "alice");
  // A full page of a channel asked for after a stored time continues; its end never advances
  // the queue.
  EXPECT_EQ(s.page("#a", 100), Strings{"CHATHISTORY AFTER #a timestamp=" + ts(kStored + 99) + " 100"});
  EXPECT_EQ(s.page("#A", 1), Strings{});
  EXPECT_EQ(s.page("#b", 100), Strings{});
  EXPECT_EQ(s.state().history_current, "alice");
  EXPECT_EQ(s.state().history_queue.size(), 1u);
  EXPECT_EQ(s.page("alice", 0), Strings{latest("carol")});
}

// --- bounds -----------------------------------------------------------------------------------

TEST(HistoryBounds, PagesThatNeverCloseStopAtOneHundred) {
  Session s;
  for (int i = 0; i < 200; ++i) s.feed("BATCH +p" + std::to_string(i) + " chathistory alice");
  EXPECT_EQ(s.state().batches.history_pages.size(), 100u);
  // Beyond them a page is not tracked: its lines are live.
  s.feed("@batch=p150 :alice!u@h PRIVMSG me :hi");
  const auto events = s.f.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].get_if<irc::events::Message>()->replayed);
  // An open reference may still be reopened, for another target.
  s.feed("BATCH +p5 chathistory bob");
  EXPECT_EQ(s.state().batches.history_pages.at("p5").target, "bob");
  EXPECT_EQ(s.state().batches.history_pages.size(), 100u);
}

TEST(HistoryBounds, TenThousandTargetsAndRepeatedAnswersStayWithinAThousand) {
  Session s;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "n" + std::to_string(i);
    s.cursor.answers[name] = irc::HistoryFrom{};
    entries.emplace_back(name, ts(kNow));
  }
  EXPECT_EQ(s.targets(entries), Strings{latest("n0")});
  EXPECT_EQ(s.cursor.asked.size(), 1000u);
  EXPECT_EQ(s.state().history_queue.size(), 999u);
  // A server that answers again and again without being asked fills the queue no further.
  s.targets(std::vector(entries.begin() + 5000, entries.begin() + 6000));
  EXPECT_EQ(s.state().history_queue.size(), 1000u);
  EXPECT_EQ(s.state().history_queue.back().first, "n5000");
}

TEST(HistoryBounds, ChannelsNeverAnsweredStopBeingAskedForAtOneHundredThousand) {
  Session s;
  s.cursor.answers["#new"] = irc::HistoryFrom{};
  s.cursor.answers["#old"] = irc::HistoryFrom{};
  s.cursor.answers["#OLD"] = irc::HistoryFrom{};
  for (int i = 0; i < 99999; ++i) s.state().requested_history["#c" + std::to_string(i)] = irc::RequestedHistory{1, false};
  EXPECT_EQ(s.requests(":me!u@h JOIN #old"), Strings{latest("#old")});
  s.feed(":me!u@h PART #old");
  EXPECT_EQ(s.requests(":me!u@h JOIN #new"), Strings{});
  // A channel still awaiting its pages is asked for again when joined again.
  EXPECT_EQ(s.requests(":me!u@h JOIN #OLD"), Strings{latest("#OLD")});
  EXPECT_EQ(s.state().requested_history.size(), 100000u);
}

}  // namespace
