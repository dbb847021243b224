/*
 * Checks the channel list cache as a state machine: a request makes it pending, the answer's start
 * or first entry makes it receiving, and the end makes it updated. The fixture drives these calls
 * on a clock moved by hand and reads the outcome through info, wants_fetch and to_json. Order
 * matters, because replies count only after a request, and the old list stays until the first new
 * entry or the end of the answer. The last tests share one cache between threads and poison its
 * lock.
 */
#include "channel_list/channel_list.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace kivo_core {

// GoogleTest finds this by argument-dependent lookup, so it stands in kivo_core and not in the
// unnamed namespace below.
void PrintTo(ChannelListStatus s, std::ostream* os) { *os << to_string(s); }

namespace {

using namespace std::chrono_literals;
using Status = ChannelListStatus;

// A cache on a clock the test moves by hand.
class ChannelListTest : public ::testing::Test {
 protected:
  // The clock lambda keeps its own copy of this pointer, so moving *now is seen by list, by copies
  // of list and by other caches built on the same lambda. It has to be declared before list, whose
  // initializer captures it.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 1000h);
  ChannelList list{[clock = now] { return *clock; }};

  void advance(std::chrono::steady_clock::duration d) { *now += d; }
  ChannelListInfo info(std::string_view query = "") const { return list.info(query); }
  Status status() const { return info().status; }
  std::vector<std::string> names(std::string_view query = "") const {
    std::vector<std::string> out;
    for (const ChannelEntry& e : info(query).entries) out.push_back(e.channel);
    return out;
  }
  // Expects an idle list. It goes through requested first, since started and finished do nothing
  // while idle, and it pushes no entry, so the total stays 0. The ASSERT leaves only this helper;
  // the calling test carries on after a failure.
  void reach(Status s) {
    if (s == Status::idle) return;
    list.requested();
    if (s == Status::receiving) list.started();
    if (s == Status::updated) list.finished();
    ASSERT_EQ(status(), s);
  }
  // A finished LIST answer holding `channels`, each with 1 user.
  void load(std::initializer_list<const char*> channels) {
    list.requested();
    for (const char* c : channels) list.push(c, 1, "");
    list.finished();
  }
};

TEST_F(ChannelListTest, FreshCache) {
  const ChannelListInfo i = info();
  EXPECT_EQ(i.status, Status::idle);
  EXPECT_EQ(i.total, 0u);
  EXPECT_FALSE(i.supportsList);
  EXPECT_TRUE(i.connected);
  EXPECT_FALSE(i.stalled);
  EXPECT_FALSE(i.updatedSecondsAgo);
  EXPECT_TRUE(i.entries.empty());
  EXPECT_FALSE(list.wants_fetch());
  list.support(true, std::nullopt);
  EXPECT_TRUE(list.wants_fetch());
  EXPECT_TRUE(info().supportsList);
}

TEST_F(ChannelListTest, EveryTransition) {
  enum class Op { requested, abandon, started, push, finished, support };
  // unseen marks the rows that end in idle: there stalled is false and updatedSecondsAgo is empty
  // whatever the clock says.
  enum class Clock { reset, kept, unseen };
  struct Row {
    Status from;
    Op op;
    Status to;
    Clock clock;  // whether changed_at became now, as far as info shows it
  };
  // Four statuses times six operations give 24 rows, so a new status or operation needs rows of
  // its own here.
  const Row rows[] = {
      {Status::idle, Op::requested, Status::requested, Clock::reset},
      {Status::requested, Op::requested, Status::requested, Clock::reset},
      {Status::receiving, Op::requested, Status::receiving, Clock::reset},
      {Status::updated, Op::requested, Status::requested, Clock::reset},
      {Status::idle, Op::abandon, Status::idle, Clock::unseen},
      {Status::requested, Op::abandon, Status::idle, Clock::unseen},
      {Status::receiving, Op::abandon, Status::receiving, Clock::kept},
      {Status::updated, Op::abandon, Status::updated, Clock::kept},
      {Status::idle, Op::started, Status::idle, Clock::unseen},
      {Status::requested, Op::started, Status::receiving, Clock::reset},
      {Status::receiving, Op::started, Status::receiving, Clock::reset},
      {Status::updated, Op::started, Status::updated, Clock::kept},
      {Status::idle, Op::push, Status::idle, Clock::unseen},
      {Status::requested, Op::push, Status::receiving, Clock::reset},
      {Status::receiving, Op::push, Status::receiving, Clock::reset},
      {Status::updated, Op::push, Status::updated, Clock::kept},
      {Status::idle, Op::finished, Status::idle, Clock::unseen},
      {Status::requested, Op::finished, Status::updated, Clock::reset},
      {Status::receiving, Op::finished, Status::updated, Clock::reset},
      {Status::updated, Op::finished, Status::updated, Clock::kept},
      {Status::idle, Op::support, Status::idle, Clock::unseen},
      {Status::requested, Op::support, Status::requested, Clock::kept},
      {Status::receiving, Op::support, Status::receiving, Clock::kept},
      {Status::updated, Op::support, Status::updated, Clock::kept},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(to_string(row.from)) + " op " + std::to_string(static_cast<int>(row.op)));
    *now += 1h;
    // Copies of a ChannelList share one cache, so a newly built one is assigned to give this row
    // an idle, empty start.
    list = ChannelList([clock = now] { return *clock; });
    reach(row.from);
    // 50 s lies beyond the 10 s stall limit, so a pending row whose clock was kept reads as
    // stalled and a reset one doesn't; an updated row reads 50 or 0 seconds.
    advance(50s);
    switch (row.op) {
      case Op::requested: list.requested(); break;
      case Op::abandon: list.abandon(); break;
      case Op::started: list.started(); break;
      case Op::push: list.push("#new", 3, "t"); break;
      case Op::finished: list.finished(); break;
      case Op::support: list.support(true, "#"); break;
    }
    const ChannelListInfo i = info();
    EXPECT_EQ(i.status, row.to);
    if (row.clock != Clock::unseen) {
      const bool reset = row.clock == Clock::reset;
      if (row.to == Status::updated) EXPECT_EQ(i.updatedSecondsAgo, reset ? 0u : 50u);
      else EXPECT_EQ(i.stalled, !reset);
    }
    // reach stores nothing, so the total is 1 only where the push was accepted.
    EXPECT_EQ(i.total, row.op == Op::push && row.to == Status::receiving ? 1u : 0u);
  }
}

TEST_F(ChannelListTest, AnEndWithoutEntriesEmptiesTheListAndCountsAsAFetch) {
  load({"#a", "#b"});
  EXPECT_EQ(info().total, 2u);
  list.requested();
  EXPECT_EQ(info().total, 2u);  // kept until the answer starts
  list.started();
  EXPECT_EQ(info().total, 2u);
  // With no entry to replace the old list, the end itself must clear it; otherwise the two earlier
  // channels would pass for the new answer.
  list.finished();
  EXPECT_EQ(status(), Status::updated);
  EXPECT_EQ(info().total, 0u);
  EXPECT_TRUE(info().entries.empty());
  // fetched_once: a request pending for over 120 s is worth repeating even without SAFELIST.
  list.requested();
  advance(121s);
  EXPECT_TRUE(list.wants_fetch());
}

TEST_F(ChannelListTest, TheFirstEntryAfterARequestReplacesTheOldList) {
  load({"#old1", "#old2"});
  list.requested();
  // Drops #old1 and #old2 before it stores #new. #more is later added beside it, because a request
  // during reception doesn't arm the clearing again.
  list.push("#new", 5, "topic");
  EXPECT_EQ(names(), std::vector<std::string>{"#new"});
  list.requested();  // while receiving: the reception goes on with what it has
  EXPECT_EQ(status(), Status::receiving);
  list.push("#more", 4, "");
  list.finished();
  EXPECT_EQ(names(), (std::vector<std::string>{"#new", "#more"}));
}

TEST_F(ChannelListTest, RepliesNobodyAskedForChangeNothing) {
  load({"#a"});
  list.push("#stray", 9, "");
  list.started();
  list.finished();
  EXPECT_EQ(names(), std::vector<std::string>{"#a"});
  EXPECT_EQ(status(), Status::updated);

  ChannelList fresh;
  fresh.started();
  fresh.push("#stray", 9, "");
  fresh.finished();
  EXPECT_EQ(fresh.info("").status, Status::idle);
  EXPECT_EQ(fresh.info("").total, 0u);
}

TEST_F(ChannelListTest, AbandonOnlyUndoesARequestNotYetAnswered) {
  load({"#a"});
  list.requested();
  // Falls back to idle, not to the earlier updated, while #a stays stored.
  list.abandon();
  EXPECT_EQ(status(), Status::idle);
  list.push("#b", 1, "");  // pending_clear went off with the request
  EXPECT_EQ(names(), std::vector<std::string>{"#a"});

  list.requested();
  list.started();
  // Too late to undo: the answer has begun, so the first push still replaces #a with #c.
  list.abandon();
  EXPECT_EQ(status(), Status::receiving);
  list.push("#c", 1, "");
  EXPECT_EQ(names(), std::vector<std::string>{"#c"});
}

TEST_F(ChannelListTest, NamesAreKeptExactlyAndUpdatedInPlace) {
  list.requested();
  list.push("#Kivo", 1, "one");
  list.push("#kivo", 2, "two");
  EXPECT_EQ(info().entries, (std::vector<ChannelEntry>{{"#kivo", 2, "two"}, {"#Kivo", 1, "one"}}));
  list.push("#Kivo", 3, "three");  // a search in between must not keep the old entry alive
  list.finished();
  const ChannelListInfo i = info();
  EXPECT_EQ(i.total, 2u);
  EXPECT_EQ(i.entries, (std::vector<ChannelEntry>{{"#Kivo", 3, "three"}, {"#kivo", 2, "two"}}));
}

TEST_F(ChannelListTest, AtTheCapNewChannelsAreDroppedAndKnownOnesUpdated) {
  list.requested();
  for (std::size_t i = 0; i < ChannelList::max_entries; ++i) list.push("#c" + std::to_string(i), 1, "");
  // With 1000 users #new would lead the results had it been stored; #c7 with 999 at the front
  // shows that it wasn't.
  list.push("#new", 1000, "");
  list.push("#c7", 999, "updated");
  list.finished();
  const ChannelListInfo i = info();
  EXPECT_EQ(i.total, ChannelList::max_entries);
  EXPECT_EQ(i.entries.size(), ChannelList::max_results);
  EXPECT_EQ(i.entries.front(), (ChannelEntry{"#c7", 999, "updated"}));
}

TEST_F(ChannelListTest, WhenAFetchIsWanted) {
  // updated: only after 300 s, SAFELIST or not
  load({"#a"});
  // The limit is exclusive: at exactly 300 s the list still counts as fresh, one nanosecond later
  // it doesn't.
  advance(300s);
  EXPECT_FALSE(list.wants_fetch());
  advance(1ns);
  EXPECT_TRUE(list.wants_fetch());

  // pending without SAFELIST and never fetched: never
  ChannelList other([clock = now] { return *clock; });
  other.requested();
  advance(1h);
  EXPECT_FALSE(other.wants_fetch());

  // pending with SAFELIST: after 120 s
  list.support(true, std::nullopt);
  list.requested();
  advance(120s);
  EXPECT_FALSE(list.wants_fetch());
  advance(1s);
  EXPECT_TRUE(list.wants_fetch());
  list.started();  // a reply resets the clock
  EXPECT_FALSE(list.wants_fetch());
  list.support(false, std::nullopt);  // SAFELIST is never withdrawn
  advance(121s);
  EXPECT_TRUE(list.wants_fetch());
}

TEST_F(ChannelListTest, StalledAfterTenSecondsWithoutProgress) {
  list.requested();
  // Stalled needs more than 10 s without progress: 10 s is not enough, 10.001 s is. The push
  // starts the count again, and once the list is updated the flag stays off even an hour later.
  advance(10s);
  EXPECT_FALSE(info().stalled);
  advance(1ms);
  EXPECT_TRUE(info().stalled);
  list.push("#a", 1, "");
  EXPECT_FALSE(info().stalled);
  advance(11s);
  EXPECT_TRUE(info().stalled);
  list.finished();
  advance(1h);
  EXPECT_FALSE(info().stalled);
}

TEST_F(ChannelListTest, UpdatedSecondsAgoOnlyWhileUpdatedRoundedDown) {
  list.requested();
  advance(20s);
  EXPECT_FALSE(info().updatedSecondsAgo);
  list.finished();
  advance(2999ms);
  EXPECT_EQ(info().updatedSecondsAgo, 2u);
  list.requested();
  EXPECT_FALSE(info().updatedSecondsAgo);
  list.abandon();
  EXPECT_FALSE(info().updatedSecondsAgo);
}

TEST_F(ChannelListTest, ChannelTypesComeFromTheServer) {
  list.requested();
  list.push("#lin", 1, "");
  list.push("!lin", 2, "");
  list.finished();
  // "#&": only #lin is exact on its bare name
  EXPECT_EQ(names("lin"), (std::vector<std::string>{"#lin", "!lin"}));
  list.support(false, std::string("!"));
  EXPECT_EQ(names("lin"), (std::vector<std::string>{"!lin", "#lin"}));
  list.support(false, std::string());
  EXPECT_EQ(names("lin"), (std::vector<std::string>{"!lin", "#lin"}));  // neither exact: by users
  EXPECT_FALSE(info().supportsList);
}

TEST_F(ChannelListTest, InfoJson) {
  list.support(true, std::nullopt);
  list.requested();
  list.push("#a\"b", 42, "\x02hi\x02");
  list.push("#c", 7, "");
  list.finished();
  advance(5s);
  EXPECT_EQ(to_json(info()),
            R"({"status":"updated","total":2,"supportsList":true,"connected":true,"stalled":false,)"
            R"("updatedSecondsAgo":5,"entries":[{"channel":"#a\"b","users":42,"topic":"\u0002hi\u0002"},)"
            R"({"channel":"#c","users":7,"topic":""}]})");
  // The old list is still held after a new request, so total stays 2 although nothing matches zzz:
  // it counts the cache, not the matches.
  list.requested();
  EXPECT_EQ(to_json(info("zzz")),
            R"({"status":"requested","total":2,"supportsList":true,"connected":true,"stalled":false,)"
            R"("updatedSecondsAgo":null,"entries":[]})");
}

TEST_F(ChannelListTest, WritersAndSearchersOnManyThreads) {
  list.requested();
  // The copy shares its cache with list, so the searches below read while the writer clears and
  // refills it.
  std::thread writer([copy = list]() mutable {
    for (int round = 0; round < 3; ++round) {
      copy.requested();
      for (int i = 0; i < 2000; ++i) copy.push("#c" + std::to_string(i), static_cast<std::uint32_t>(i), "topic");
      copy.finished();
    }
  });
  for (int i = 0; i < 50; ++i) {
    const ChannelListInfo found = info("c1");
    EXPECT_LE(found.entries.size(), ChannelList::max_results);
    (void)list.wants_fetch();
  }
  // The join must come before the count. Each round replaces the last one with the same 2000
  // names, which gives 2000 and not 6000.
  writer.join();
  EXPECT_EQ(info().total, 2000u);
}

TEST(ChannelListDeathTest, APoisonedLockEndsTheProcess) {
  ChannelList list;
  // EXPECT_DEATH runs its statement in a child process, so this process survives and one poisoned
  // list serves all four checks.
  list.poison_for_test();
  EXPECT_DEATH(list.requested(), "channel list lock poisoned");
  EXPECT_DEATH(list.push("#a", 1, ""), "channel list lock poisoned");
  EXPECT_DEATH((void)list.info(""), "channel list lock poisoned");
  EXPECT_DEATH((void)list.wants_fetch(), "channel list lock poisoned");
}

}  // namespace
}  // namespace kivo_core
