// What storing did to each message, as its journal event tells it: stored with an id, not kept
// (history off), dropped (a duplicate, or older than the retention), or failed; and the bursts
// that carry them, one transaction each.

#include "recorder_fixture.hpp"

#include <sqlite3.h>

namespace recorder_testing {
namespace {

constexpr std::int64_t day_ms = 86'400'000;

void keep_30_days(RecorderTest& t) { ASSERT_TRUE(t.store().set_retention(30, true)); }
void history_off(RecorderTest& t) { ASSERT_TRUE(t.store().set_history_enabled(false)); }
void stored_m9(RecorderTest& t) {
  ASSERT_TRUE(t.store().append_received(1, "#kivo", "bob", "old", std::nullopt, "m9"));
}

const Case outcomes[] = {
    {"a message id seen in the same conversation is dropped, in another stored", nullptr,
     {msg("bob", "#kivo", "a", "m1"), msg("bob", "#KIVO", "a again", "m1"), msg("bob", "#other", "a there", "m1")},
     // The dropped line used up an id.
     {"message bob>#kivo a #1 monitor", "message bob>#other a there #3 monitor"},
     {"1 #kivo bob a", "3 #other bob a there"}},
    {"a message id stored before the connection is dropped", stored_m9,
     {msg("bob", "#kivo", "replayed", "m9")},
     {},
     {"1 #kivo bob old"}},
    {"a line older than the retention is dropped, a younger one kept", keep_30_days,
     {msg("bob", "#kivo", "ancient", std::nullopt, now_ms - 31 * day_ms),
      msg("bob", "#kivo", "recent", std::nullopt, now_ms - 29 * day_ms)},
     {"message bob>#kivo recent @" + std::to_string(now_ms - 29 * day_ms) + " #1 monitor"},
     {"1 #kivo bob recent"}},
    {"with history off a line is published without an id and nothing is stored", history_off,
     {msg("bob", "#kivo", "hi me", "m1"), msg("bob", "#kivo", "hi me", "m1")},
     {"message bob>#kivo hi me mention monitor", "message bob>#kivo hi me mention monitor"},
     {}},
    {"a line the store refuses fails alone and keeps its flags", nullptr,
     {msg("bob", "#kivo", ""), msg("bob", "#kivo", "next")},
     {"message bob>#kivo  failed monitor", "message bob>#kivo next #1 monitor"},
     {"1 #kivo bob next"}},
};

class Outcomes : public RecorderCases {};
TEST_P(Outcomes, Case) { run_case(); }
INSTANTIATE_TEST_SUITE_P(Messages, Outcomes, ::testing::ValuesIn(outcomes), case_name);

// The history switch changed between bursts, here and through another connection to the file.
TEST_F(Outcomes, ChangedSettingsApplyFromTheNextBurst) {
  feed({msg("bob", "#kivo", "one")});
  ASSERT_TRUE(store().set_history_enabled(false));
  feed({msg("bob", "#kivo", "two")});
  {
    auto other = kivo_core::servers::Connection::open(dir_.path() / "profile.db",
                                                      kivo_core::servers::Connection::Mode::read_write);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute("UPDATE history_settings SET enabled=1"));
  }
  feed({msg("bob", "#kivo", "three")});
  EXPECT_EQ(journal(), (Lines{"message bob>#kivo one #1 monitor", "message bob>#kivo two monitor",
                              "message bob>#kivo three #2 monitor"}));
}

TEST_F(Outcomes, AMessageReopensItsClosedConversation) {
  ASSERT_TRUE(store().append_received(1, "#Kivo", "bob", "old", std::nullopt, std::nullopt));
  ASSERT_TRUE(store().set_buffer_closed(1, "#kivo", true));
  start();  // the closed mark is read before the message arrives
  feed({msg("bob", "#kivo", "hi"), msg("bob", "#KIVO", "again")});
  auto closed = store().closed_buffers(1);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->empty());
  // The display name follows the latest spelling that is not folded.
  EXPECT_EQ(kivo_testing::query_text(db(), "SELECT value FROM settings WHERE name='buffer_names'"),
            R"({"1":{"#kivo":"#KIVO"}})");
}

// Every commit of the profile connection while the recorder runs.
int count_commit(void* commits) {
  ++*static_cast<int*>(commits);
  return 0;
}

TEST_F(Outcomes, QueuedEventsGoToTheStoreInOneTransaction) {
  int commits = 0;
  start();
  sqlite3_commit_hook(db().handle(), count_commit, &commits);
  std::vector<Event> events;
  for (int i = 0; i < 200; ++i) events.push_back(msg("bob", "#kivo", "line " + std::to_string(i)));
  feed(events);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(rows().size(), 200U);

  // Smaller bursts by the limits, still in order.
  commits = 0;
  limits_.events = 50;
  finish();
  journal_.reset();
  received_.clear();
  closed_ = false;
  start();
  sqlite3_commit_hook(db().handle(), count_commit, &commits);
  feed(events);
  EXPECT_EQ(commits, 4);
  const Lines all = rows();
  ASSERT_EQ(all.size(), 400U);
  EXPECT_EQ(all.back(), "400 #kivo bob line 199");
  sqlite3_commit_hook(db().handle(), nullptr, nullptr);
}

// Events that come a few at a time right after a burst began wait for more and go to the store
// together, in order; an event after a quiet spell or after a full burst, and what is queued
// when the queue ends, go at once.
TEST_F(Outcomes, EventsThatComeAFewAtATimeAfterABurstAreGatheredIntoOne) {
  limits_.gather = std::chrono::hours(1);
  limits_.gathered = 3;
  int commits = 0;
  start();
  sqlite3_commit_hook(db().handle(), count_commit, &commits);
  const auto send = [&](const char* text) { ASSERT_FALSE(sender_->try_send(msg("bob", "#kivo", text))); };
  const auto run_until = [&](std::size_t published) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (journal().size() < published && std::chrono::steady_clock::now() < deadline) {
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(10));
    }
  };

  send("a");
  run_until(1);
  EXPECT_EQ(journal(), (Lines{"message bob>#kivo a #1 monitor"}));
  EXPECT_EQ(commits, 1);

  send("b");
  send("c");
  io_.restart();
  io_.run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(journal().size(), 1U) << "two of three are held";
  send("d");
  run_until(4);
  EXPECT_EQ(journal(), (Lines{"message bob>#kivo a #1 monitor", "message bob>#kivo b #2 monitor",
                              "message bob>#kivo c #3 monitor", "message bob>#kivo d #4 monitor"}));
  EXPECT_EQ(commits, 2);

  // After a burst of three, as many as gather one, the next event is not held.
  send("e");
  run_until(5);
  EXPECT_EQ(journal().back(), "message bob>#kivo e #5 monitor");
  EXPECT_EQ(commits, 3);

  send("f");
  finish();
  EXPECT_EQ(journal().at(5), "message bob>#kivo f #6 monitor");
  EXPECT_EQ(journal().back(), "disconnected The connection ended.");
  EXPECT_EQ(commits, 4);
  sqlite3_commit_hook(db().handle(), nullptr, nullptr);
}

// Many lines of one burst go to the store together: repeats of a message id, next to their
// first line or in another statement of the burst, are dropped; the other lines, with and
// without an id, are published in order with the ids of their rows.
TEST_F(Outcomes, RepeatsAmongManyLinesAreDroppedAndTheRestKeepTheirOrder) {
  std::vector<Event> events;
  Lines kept;
  for (int i = 0; i < 250; ++i) {
    const std::string text = "line " + std::to_string(i);
    const bool repeat = i % 7 == 6 || i == 128 || i == 200;
    // The line repeated: one that had an id of its own.
    const int id_of = i == 200 ? 3 : (i - 1) % 5 == 4 ? i - 2 : i - 1;
    if (i % 5 == 4 && !repeat) {
      events.push_back(msg("bob", "#kivo", text));
    } else {
      events.push_back(msg("bob", "#kivo", text, "m" + std::to_string(repeat ? id_of : i)));
    }
    if (!repeat) kept.push_back(text);
  }
  feed(events);
  const Lines published = journal();
  const Lines stored = rows();
  ASSERT_EQ(published.size(), kept.size());
  ASSERT_EQ(stored.size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string id = stored[i].substr(0, stored[i].find(' '));
    EXPECT_EQ(stored[i], id + " #kivo bob " + kept[i]);
    EXPECT_EQ(published[i], "message bob>#kivo " + kept[i] + " #" + id + " monitor");
  }
}

// A burst that reaches its publishing limit leaves the rest of its events to the next, in order.
TEST_F(Outcomes, EventsLeftOverByABurstFollowInOrder) {
  limits_.published = 3;
  std::vector<Event> events = {ev::Joined{"#a"}, ev::MemberJoined{"#a", member("bob")}};
  for (int i = 0; i < 6; ++i) events.push_back(msg("bob", "#a", std::to_string(i)));
  feed(events);
  EXPECT_EQ(journal(), (Lines{"joined", "memberJoined bob #a", "message *>#a \u2192 bob has joined #a #1",
                              "message bob>#a 0 #2 monitor", "message bob>#a 1 #3 monitor", "message bob>#a 2 #4 monitor",
                              "message bob>#a 3 #5 monitor", "message bob>#a 4 #6 monitor",
                              "message bob>#a 5 #7 monitor"}));
}

// A transaction that fails takes every row of it along; the journal says so for each message.
TEST_F(Outcomes, AFailedCommitFailsEveryMessageOfTheBurst) {
  ASSERT_TRUE(db().execute(
      "CREATE TABLE doom_parent(id INTEGER PRIMARY KEY);"
      "CREATE TABLE doom_child(p INTEGER REFERENCES doom_parent(id) DEFERRABLE INITIALLY DEFERRED);"
      "CREATE TRIGGER doom AFTER INSERT ON messages WHEN NEW.text='doom' BEGIN INSERT INTO doom_child VALUES (42); END;"));
  feed({msg("bob", "#kivo", "a"), msg("bob", "#kivo", "doom"), msg("bob", "#kivo", "c")});
  feed({msg("bob", "#kivo", "d")});
  EXPECT_EQ(journal(), (Lines{"message bob>#kivo a failed monitor", "message bob>#kivo doom failed monitor",
                              "message bob>#kivo c failed monitor", "message bob>#kivo d #1 monitor"}));
  EXPECT_EQ(rows(), Lines{"1 #kivo bob d"});
}

TEST_F(Outcomes, ARollbackInsideABurstFailsWhatCameBeforeAndTheRestIsStored) {
  ASSERT_TRUE(db().execute(
      "CREATE TRIGGER undo BEFORE INSERT ON messages WHEN NEW.text='undo' BEGIN SELECT RAISE(ROLLBACK, 'no'); END;"));
  feed({msg("bob", "#kivo", "a"), msg("bob", "#kivo", "undo"), msg("bob", "#kivo", "c")});
  EXPECT_EQ(journal(), (Lines{"message bob>#kivo a failed monitor", "message bob>#kivo undo failed monitor",
                              "message bob>#kivo c #1 monitor"}));
  EXPECT_EQ(rows(), Lines{"1 #kivo bob c"});
}

// Handling an event can throw (an allocation that fails, say): the event is still published, as
// not stored; what the burst stored before it is committed and published with its ids; the
// events after it are stored by the next burst; and the recorder's own nickname follows what
// the journal was told.
TEST_F(Outcomes, AnEventWhoseHandlingThrowsIsPublishedAsFailedAndNothingElseIsLost) {
  int asked = 0;
  clock_ = [&asked]() -> std::int64_t {
    if (++asked == 1) throw std::bad_alloc();
    return now_ms;
  };
  feed({msg("bob", "#kivo", "a"), ev::NicknameChanged{"me2"}, msg("bob", "#kivo", "thrown", std::nullopt, std::nullopt),
        msg("bob", "#kivo", "c me2"), msg("bob", "#kivo", "d", std::nullopt, std::nullopt)});
  feed({msg("bob", "me2", "private")});
  EXPECT_EQ(journal(), (Lines{"message bob>#kivo a #1 monitor", "nicknameChanged me2",
                              "message bob>#kivo thrown @none failed", "message bob>#kivo c me2 #2 mention monitor",
                              "message bob>#kivo d #3 monitor", "message bob>me2 private #4"}));
  EXPECT_EQ(rows(), (Lines{"1 #kivo bob a", "2 #kivo bob c me2", "3 #kivo bob d", "4 bob bob private"}));
}

TEST_F(Outcomes, APoisonedStoreFailsEveryStoreStepAndPublishesAll) {
  start();
  store_->poison_for_test();
  feed({ev::Notice{"bob", "hi", now_ms, std::nullopt, false}, msg("bob", "#kivo", "hello me"), ev::Joined{"#kivo"},
        ev::MemberJoined{"#kivo", member("bob")}});
  EXPECT_EQ(journal(), (Lines{"message bob>* hi failed", "message bob>#kivo hello me failed", "joined",
                              "memberJoined bob #kivo", "message *>#kivo \u2192 bob has joined #kivo failed"}));
}

}  // namespace
}  // namespace recorder_testing
