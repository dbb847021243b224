// The long-poll feed through the dispatcher, as the page drives it: snapshots and view ids,
// backlogs answered in batches, overflow, the end of a connection, replaced and cancelled views,
// many waiting reads on few runtime threads, and poisoned maps.
#include "app_fixture.hpp"

#include "base/json_reader.hpp"
#include "journal/core.hpp"
#include "journal/state.hpp"
#include "tasks/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kivo_desktop::testing {
namespace {

namespace ev = kivo_core::irc::events;
using kivo_core::journal::ConnectionState;
using kivo_core::journal::Core;
using kivo_core::journal::JournalEvent;
using namespace std::chrono_literals;

// A next_events answer in short: its type and the revisions it carried.
struct Reply {
  std::string type;
  std::vector<std::uint64_t> revisions;
  friend bool operator==(const Reply&, const Reply&) = default;
};

void PrintTo(const Reply& r, std::ostream* os) {
  *os << r.type << " [";
  if (!r.revisions.empty()) *os << r.revisions.front() << ".." << r.revisions.back() << " #" << r.revisions.size();
  *os << "]";
}

Reply events(std::uint64_t first, std::uint64_t last) {
  Reply r{"events", {}};
  for (auto i = first; i <= last; ++i) r.revisions.push_back(i);
  return r;
}
const Reply closed{"closed", {}};
const Reply resync{"resync", {}};

Reply reply_of(const Answer& answer) {
  if (!answer) return Reply{"error: " + answer.error().text, {}};
  auto parsed = kivo_core::json::parse(*answer);
  if (!parsed) return Reply{"unreadable: " + *answer, {}};
  const auto* type = parsed->find("type");
  Reply r{type ? type->string : "untyped: " + *answer, {}};
  if (const auto* list = parsed->find("events")) {
    for (const auto& item : list->items) r.revisions.push_back(static_cast<std::uint64_t>(item.find("revision")->integer));
  }
  return r;
}

class FeedTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    use_runtime(1);
  }

  void TearDown() override {
    // Every read still waiting is ended before its runtime goes.
    if (auto table = app().views.lock()) {
      for (auto& [id, view] : (*table)->views) view.subscription.cancel();
    }
    for (auto& pending : pending_) {
      if (pending.valid()) {
        ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
      }
    }
    runtime_.reset();
  }

  void use_runtime(unsigned threads) {
    runtime_.reset();
    runtime_ = std::make_unique<Runtime>(threads, 1);
    app().runtime = runtime_.get();
  }

  // A connection of server `id` in `Sessions`, with its journal.
  std::shared_ptr<Core> connect(std::int64_t id) {
    auto journal = Core::create(ConnectionState::initial("me", {}));
    (*app().sessions.lock())->insert_or_assign(id, SessionEntry{nullptr, journal});
    return journal;
  }

  // The new view id; 0 when the answer was not a subscription.
  std::uint64_t subscribe(std::int64_t id) {
    const Answer answer = call("subscribe_server", R"({"id":)" + std::to_string(id) + "}");
    if (!answer) return 0;
    auto parsed = kivo_core::json::parse(*answer);
    if (!parsed || !parsed->find("subscription")) return 0;
    return static_cast<std::uint64_t>(parsed->find("subscription")->integer);
  }

  static std::string view_args(std::uint64_t view) { return R"({"subscription":)" + std::to_string(view) + "}"; }

  // Starts next_events without waiting for its answer.
  std::shared_future<Answer> start_next(std::uint64_t view) {
    auto answer = std::make_shared<std::promise<Answer>>();
    std::shared_future<Answer> future = answer->get_future().share();
    const bool handled =
        dispatcher_->dispatch("next_events", view_args(view), [answer](Answer a) { answer->set_value(std::move(a)); });
    EXPECT_TRUE(handled);
    pending_.push_back(future);
    return future;
  }

  // The answer of a started call; a call that never answers fails the test instead of hanging it.
  static Reply reply(const std::shared_future<Answer>& future) {
    if (future.wait_for(10s) != std::future_status::ready) return Reply{"no answer", {}};
    return reply_of(future.get());
  }

  Reply next(std::uint64_t view) { return reply(start_next(view)); }

  // A next_events call that has run up to its wait (on a one-thread runtime).
  std::shared_future<Answer> start_waiting(std::uint64_t view) {
    auto waiting = start_next(view);
    settle();
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "answered before anything happened";
    return waiting;
  }

  // Returns once the tasks started so far on a one-thread runtime have run up to their first wait.
  void settle() {
    for (int hop = 0; hop < 8; ++hop) {
      std::promise<void> done;
      boost::asio::post(runtime_->executor(), [&done] { done.set_value(); });
      done.get_future().wait();
    }
  }

  static void publish(Core& journal, int count) {
    for (int i = 0; i < count; ++i) journal.publish(JournalEvent{ev::Topic{"#kivo", "topic " + std::to_string(i)}});
  }

  std::size_t view_count() { return (*app().views.lock())->views.size(); }
  bool has_entry(std::int64_t id) { return (*app().sessions.lock())->contains(id); }

  std::unique_ptr<Runtime> runtime_;
  std::vector<std::shared_future<Answer>> pending_;
};

TEST_F(FeedTest, SubscribingAnswersTheSnapshotAndTheEventsFollowIt) {
  auto journal = connect(1);
  journal->publish(JournalEvent{ev::Connected{}});

  const Answer first = call("subscribe_server", R"({"id":1})");
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->rfind(R"({"subscription":1,"snapshot":{"revision":1,"state":{"status":"connected",)", 0), 0u)
      << *first;

  journal->publish(JournalEvent{ev::Joined{"#kivo"}, 7, false, true, false});
  EXPECT_EQ(value_of(call_with(*dispatcher_, "next_events", view_args(1))),
            R"({"type":"events","events":[{"revision":2,"event":{"type":"joined","channel":"#kivo"},)"
            R"("storedId":7,"storageFailed":false,"mentioned":true,"monitored":false}]})");
  // Ids are never reused: a replaced view's id stays spent.
  EXPECT_EQ(subscribe(1), 2u);
  EXPECT_EQ(subscribe(1), 3u);
  EXPECT_EQ(view_count(), 1u);
}

TEST_F(FeedTest, ServerWithoutAnEntryAnswersNullAndLeavesOtherViewsAlone) {
  auto journal = connect(1);
  const auto view = subscribe(1);
  EXPECT_EQ(value_of(call("subscribe_server", R"({"id":2})")), "null");
  EXPECT_EQ(value_of(call("subscribe_server", R"({"id":-1})")), "null");
  publish(*journal, 1);
  EXPECT_EQ(next(view), events(1, 1));
  EXPECT_EQ(subscribe(1), 2u);  // the null answers issued no id
}

TEST_F(FeedTest, BacklogIsAnsweredInBatchesWithoutWaiting) {
  auto journal = connect(1);
  const auto view = subscribe(1);
  publish(*journal, 300);
  EXPECT_EQ(next(view), events(1, 256));
  EXPECT_EQ(next(view), events(257, 300));
  // Exactly full is still no overflow.
  publish(*journal, 1024);
  EXPECT_EQ(next(view), events(301, 556));
}

TEST_F(FeedTest, OverflowAnswersResyncOnceAndTheViewIsGone) {
  auto journal = connect(1);
  const auto view = subscribe(1);
  publish(*journal, 1025);
  EXPECT_EQ(next(view), resync);
  EXPECT_EQ(next(view), closed);
  EXPECT_EQ(view_count(), 0u);
  // Subscribing again gives the state after everything published and follows from there.
  const Answer again = call("subscribe_server", R"({"id":1})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->rfind(R"({"subscription":2,"snapshot":{"revision":1025,)", 0), 0u) << *again;
  publish(*journal, 1);
  EXPECT_EQ(next(2), events(1026, 1026));
}

TEST_F(FeedTest, ClosedJournalStillAnswersQueuedEventsThenClosed) {
  auto journal = connect(1);
  const auto view = subscribe(1);
  publish(*journal, 300);
  journal->close();
  EXPECT_EQ(next(view), events(1, 256));
  EXPECT_EQ(next(view), events(257, 300));
  EXPECT_EQ(next(view), closed);
  EXPECT_EQ(view_count(), 0u);
  EXPECT_EQ(next(view), closed);
}

TEST_F(FeedTest, WaitingReadIsWokenByThePublish) {
  auto journal = connect(1);
  const auto view = subscribe(1);
  auto waiting = start_waiting(view);
  publish(*journal, 2);
  const Reply got = reply(waiting);
  // The first event wakes the read; the second may or may not make the same answer.
  ASSERT_EQ(got.type, "events");
  if (got.revisions.size() == 1) EXPECT_EQ(next(view), events(2, 2));
  else EXPECT_EQ(got, events(1, 2));
}

TEST_F(FeedTest, NewerSubscriptionClosesTheWaitingRead) {
  auto journal = connect(1);
  const auto older = subscribe(1);
  auto waiting = start_waiting(older);

  const auto newer = subscribe(1);
  EXPECT_EQ(newer, older + 1);
  EXPECT_EQ(reply(waiting), closed);
  EXPECT_EQ(next(older), closed);
  publish(*journal, 1);
  EXPECT_EQ(next(newer), events(1, 1));
}

TEST_F(FeedTest, UnsubscribeClosesTheWaitingReadAndIgnoresUnknownIds) {
  auto journal = connect(1);
  const auto view = subscribe(1);
  auto waiting = start_waiting(view);
  EXPECT_EQ(value_of(call("unsubscribe", view_args(view))), "null");
  EXPECT_EQ(reply(waiting), closed);
  EXPECT_EQ(view_count(), 0u);
  publish(*journal, 1);
  EXPECT_EQ(next(view), closed);
  for (const std::uint64_t unknown : {std::uint64_t{view}, std::uint64_t{99}, std::uint64_t{0}}) {
    EXPECT_EQ(value_of(call("unsubscribe", view_args(unknown))), "null") << unknown;
    EXPECT_EQ(next(unknown), closed) << unknown;
  }
  EXPECT_TRUE(has_entry(1));  // views never touch the connection
}

// A page that asks twice on one view gets both answers when the view ends, however it ends.
TEST_F(FeedTest, EveryReadWaitingOnAnEndedViewAnswersClosed) {
  const std::vector<std::pair<std::string, std::function<void(Core&, std::uint64_t)>>> endings = {
      {"unsubscribed", [this](Core&, std::uint64_t view) { (void)call("unsubscribe", view_args(view)); }},
      {"journal closed", [](Core& journal, std::uint64_t) { journal.close(); }},
      {"subscribed again", [this](Core&, std::uint64_t) { (void)subscribe(1); }},
  };
  for (const auto& [name, end] : endings) {
    auto journal = connect(1);
    const auto view = subscribe(1);
    auto first = start_waiting(view);
    auto second = start_waiting(view);
    end(*journal, view);
    EXPECT_EQ(reply(first), closed) << name;
    EXPECT_EQ(reply(second), closed) << name;
  }
}

TEST_F(FeedTest, EndedConnectionAnswersItsFinalSnapshotOnceThenNull) {
  auto journal = connect(1);
  const auto live_view = subscribe(1);
  journal->publish(JournalEvent{ev::Connected{}});
  journal->publish(JournalEvent{ev::Disconnected{"Disconnected."}});
  journal->close();

  const Answer last = call("subscribe_server", R"({"id":1})");
  ASSERT_TRUE(last) << last.error().text;
  EXPECT_EQ(last->rfind(R"({"subscription":2,"snapshot":{"revision":2,"state":{"status":"disconnected",)", 0), 0u)
      << *last;
  EXPECT_FALSE(has_entry(1));
  EXPECT_EQ(next(2), closed);
  EXPECT_EQ(next(live_view), closed);  // replaced by the final subscription, its events dropped
  EXPECT_EQ(value_of(call("subscribe_server", R"({"id":1})")), "null");
}

// A waiting read holds no runtime thread: far more reads than threads wait at once while other
// commands, synchronous and asynchronous, keep answering.
TEST_F(FeedTest, ManyWaitingReadsLeaveTheRuntimeFree) {
  use_runtime(4);
  constexpr int waiting_views = 64;
  std::vector<std::shared_ptr<Core>> journals;
  std::vector<std::shared_future<Answer>> waiting;
  for (int id = 1; id <= waiting_views; ++id) {
    journals.push_back(connect(id));
    waiting.push_back(start_next(subscribe(id)));
  }
  auto busy = connect(waiting_views + 1);
  const auto busy_view = subscribe(waiting_views + 1);

  EXPECT_EQ(value_of(call("about")).rfind(R"({"version":"1.4.2")", 0), 0u);
  publish(*busy, 3);
  EXPECT_EQ(next(busy_view), events(1, 3));
  for (int i = 0; i < waiting_views; ++i) {
    EXPECT_EQ(waiting[i].wait_for(0s), std::future_status::timeout) << "view " << i + 1 << " answered early";
  }

  for (auto& journal : journals) publish(*journal, 1);
  for (int i = 0; i < waiting_views; ++i) EXPECT_EQ(reply(waiting[i]), events(1, 1)) << "view " << i + 1;
}

TEST_F(FeedTest, PoisonedMapsAnswerTheirSentenceAndKeepTheProcess) {
  auto journal = connect(1);
  const auto view = subscribe(1);
  journal->close();

  app().views.poison_for_test();
  EXPECT_EQ(error_of(call("subscribe_server", R"({"id":1})")), "Connections are unavailable.");
  EXPECT_FALSE(has_entry(1));  // the ended connection was taken out before `Views` failed
  EXPECT_EQ(error_of(call_with(*dispatcher_, "next_events", view_args(view))), "Connections are unavailable.");
  EXPECT_EQ(value_of(call("unsubscribe", view_args(view))), "null");
  EXPECT_EQ(value_of(call("subscribe_server", R"({"id":1})")), "null");  // `Sessions` is read first

  connect(2);
  app().sessions.poison_for_test();
  EXPECT_EQ(error_of(call("subscribe_server", R"({"id":2})")), "Connections are unavailable.");
  EXPECT_EQ(error_of(call("subscribe_server", R"({"id":3})")), "Connections are unavailable.");
}

}  // namespace
}  // namespace kivo_desktop::testing
