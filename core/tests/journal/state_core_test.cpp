/*
 * Exercises Core, its subscriptions and OnePermitNotifier in small scenarios. Publishing applies
 * an event to the state, gives it the next revision and queues it for the live subscribers;
 * subscribing returns a snapshot together with a queue for what follows it. The tests read that
 * queue through try_batch, wait_batch or next_batch and expect events, a resync after an overflow,
 * or closed. Asynchronous reads advance while the test runs its io_context, which fixes the order
 * of publishing and waking. The death tests expect the process to stop on an impossible request or
 * after an exception under a lock.
 */
#include "lib/core.hpp"
#include "lib/next_batch.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kivo_core::lib {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The state is the list of every event applied, so a snapshot shows exactly which events it holds.
struct Log {
  std::vector<int> applied;
  friend bool operator==(const Log&, const Log&) = default;
};
struct Append {
  // Throws before it appends, so a negative event leaves the log itself unchanged; what the
  // failure leaves behind is the core's lock, abandoned in the middle of a publish.
  void operator()(Log& log, int event) const {
    if (event < 0) throw std::runtime_error("refused");  // lets a test fail half-way under the lock
    log.applied.push_back(event);
  }
};
using TestCore = Core<Log, int, Append>;
using TestBatch = Batch<int>;

std::vector<std::uint64_t> revisions(const TestBatch& batch) {
  std::vector<std::uint64_t> out;
  for (const auto& s : batch.events) out.push_back(s.revision);
  return out;
}

// Both ends are included, so range(5, 5) is one revision. It matches publish_range when the values
// published continue the core's revision count.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> out;
  for (auto r = first; r <= last; ++r) out.push_back(r);
  return out;
}

void publish_range(TestCore& core, int first, int last) {
  for (int e = first; e <= last; ++e) core.publish(e);
}

TEST(StateCore, ANewSubscriptionStartsAtRevisionZeroAndTheFirstEventIsRevisionOne) {
  TestCore core(Log{});
  auto [snapshot, subscription] = core.subscribe(8);
  EXPECT_EQ(snapshot.revision, 0u);
  EXPECT_EQ(snapshot.state, Log{});
  // An empty optional means that nothing is queued and the subscription is still open; closed and
  // resync come back as batches.
  EXPECT_FALSE(subscription.try_batch(8).has_value()) << "nothing to report yet";

  core.publish(10);
  auto batch = subscription.try_batch(8);
  ASSERT_TRUE(batch && batch->is_events());
  ASSERT_EQ(batch->events.size(), 1u);
  // Revision and value are separate: the first event has revision 1 although it carries 10.
  EXPECT_EQ(batch->events[0], (Sequenced<int>{1, 10}));
}

TEST(StateCore, PublishingWithoutSubscribersStillCountsAndApplies) {
  TestCore core(Log{});
  publish_range(core, 1, 3);
  const auto [snapshot, subscription] = core.subscribe(8);
  EXPECT_EQ(snapshot.revision, 3u);
  EXPECT_EQ(snapshot.state.applied, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(core.state().applied, (std::vector<int>{1, 2, 3}));
  // Runs the function on the state and hands back its result, here the length of the log, so the
  // test needs no copy of the whole state.
  EXPECT_EQ(core.read([](const Log& log) { return log.applied.size(); }), 3u);
}

TEST(StateCore, SubscriptionsTakenAtDifferentTimesEachSeeEverythingAfterTheirSnapshot) {
  TestCore core(Log{});
  auto first = core.subscribe(64);
  publish_range(core, 1, 5);
  auto second = core.subscribe(64);
  EXPECT_EQ(second.snapshot.revision, 5u);
  EXPECT_EQ(second.snapshot.state.applied, (std::vector<int>{1, 2, 3, 4, 5}));
  publish_range(core, 6, 9);

  // The first subscriber was there from revision 0 and gets 1 to 9. The second already has 1 to 5
  // in its snapshot and starts at 6, with no gap and no repeat.
  EXPECT_EQ(revisions(*first.subscription.try_batch(100)), range(1, 9));
  auto later = *second.subscription.try_batch(100);
  EXPECT_EQ(revisions(later), range(6, 9));
  EXPECT_EQ(later.events.front().event, 6);
}

TEST(StateCore, BatchesHoldAtMostMaxEventsAndMaxZeroMeansOne) {
  TestCore core(Log{});
  auto [snapshot, subscription] = core.subscribe(1024);
  publish_range(core, 1, 300);
  EXPECT_EQ(revisions(*subscription.try_batch(256)), range(1, 256));
  EXPECT_EQ(revisions(*subscription.try_batch(256)), range(257, 300));
  EXPECT_FALSE(subscription.try_batch(256).has_value());

  publish_range(core, 301, 303);
  // A maximum of 0 is raised to 1; otherwise a read would return an empty batch and a reading loop
  // would make no progress.
  EXPECT_EQ(revisions(*subscription.try_batch(0)), range(301, 301));
  EXPECT_EQ(revisions(*subscription.try_batch(0)), range(302, 302));
}

TEST(StateCore, OverflowAtCapacityPlusOneAnswersResyncForEver) {
  for (const std::size_t capacity : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(capacity);
    TestCore core(Log{});
    auto [snapshot, subscription] = core.subscribe(capacity);
    auto other = core.subscribe(16);
    // Filling the queue exactly is still fine, which is why both subscribers are registered
    // afterwards. The next event is the one that overflows it.
    publish_range(core, 1, static_cast<int>(capacity));
    EXPECT_EQ(core.registered(), 2u);
    core.publish(100);  // finds the queue full
    EXPECT_EQ(core.registered(), 1u) << "the overflowing queue leaves at once";

    EXPECT_TRUE(subscription.try_batch(256)->is_resync());
    core.publish(101);
    EXPECT_TRUE(subscription.try_batch(256)->is_resync()) << "later events are not queued";
    core.close();
    // Resync outranks closed: a reader that lost events must learn so even if the core closes or
    // the subscription is cancelled before it reads.
    EXPECT_TRUE(subscription.try_batch(256)->is_resync()) << "after close";
    subscription.cancel();
    EXPECT_TRUE(subscription.try_batch(256)->is_resync()) << "after cancel";
    EXPECT_TRUE(subscription.wait_batch(256).is_resync()) << "a blocking read does not wait";

    // The other subscriber got everything, the overflowing event included.
    EXPECT_EQ(revisions(*other.subscription.try_batch(256)), range(1, capacity + 2));
  }
}

TEST(StateCore, PublishingSeveralAtOnceIsPublishingEachInOrderWithOneWakeUp) {
  TestCore core(Log{});
  auto small = core.subscribe(4);
  auto large = core.subscribe(16);
  core.publish(1);
  // An empty list uses up no revision, as the range 1 to 5 below shows.
  core.publish_all({});
  // The small queue already holds event 1. Events 2, 3 and 4 fill its four places and 5 finds it
  // full, so it overflows in the middle of the list while the large queue gets everything.
  core.publish_all({2, 3, 4, 5});

  EXPECT_EQ(core.state().applied, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(revisions(*large.subscription.try_batch(256)), range(1, 5));
  // The small queue overflows at the event that finds it full, as with single publishes.
  EXPECT_TRUE(small.subscription.try_batch(256)->is_resync());
  EXPECT_EQ(core.registered(), 1u);

  // A blocking read takes a whole delivery; the next one waits for the next delivery.
  core.publish_all({6, 7});
  auto batch = large.subscription.wait_batch(256);
  EXPECT_EQ(revisions(batch), range(6, 7));
  // The order in which this thread and the read below run does not matter: event 8 is either
  // queued already or wakes the waiting read.
  std::thread later([&] { core.publish_all({8}); });
  EXPECT_EQ(revisions(large.subscription.wait_batch(256)), range(8, 8));
  later.join();
}

TEST(StateCore, SubscribingToAClosedCoreGivesTheFinalStateAndThenClosed) {
  TestCore core(Log{});
  publish_range(core, 1, 4);
  core.close();
  EXPECT_TRUE(core.is_closed());
  auto [snapshot, subscription] = core.subscribe(8);
  EXPECT_EQ(snapshot.revision, 4u);
  EXPECT_EQ(snapshot.state.applied, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(core.registered(), 0u) << "never registered";
  // The snapshot is complete and nothing will follow, so closed is reported at once and a reading
  // loop ends without waiting.
  EXPECT_TRUE(subscription.try_batch(8)->is_closed());

  core.publish(5);  // still counted and applied, delivered to nobody
  EXPECT_TRUE(subscription.try_batch(8)->is_closed());
  EXPECT_EQ(core.subscribe(8).snapshot.revision, 5u);
  EXPECT_EQ(core.state().applied.back(), 5);
}

TEST(StateCore, EventsQueuedBeforeCloseAreReadInBatchesThenClosed) {
  TestCore core(Log{});
  auto [snapshot, subscription] = core.subscribe(16);
  publish_range(core, 1, 5);
  core.close();
  core.close();  // a second close changes nothing
  EXPECT_EQ(core.registered(), 0u);
  // The queue was detached by close, so event 6 does not show up behind the five already queued.
  core.publish(6);
  EXPECT_EQ(revisions(*subscription.try_batch(2)), range(1, 2));
  // With events still queued, a blocking read on a closed core returns them; closed is reported
  // once the queue is empty.
  EXPECT_EQ(revisions(subscription.wait_batch(2)), range(3, 4));
  EXPECT_EQ(revisions(*subscription.try_batch(2)), range(5, 5));
  EXPECT_TRUE(subscription.try_batch(2)->is_closed());
  EXPECT_TRUE(subscription.wait_batch(2).is_closed());
}

TEST(StateCore, CancelDropsWhatIsQueuedAndAnswersClosed) {
  TestCore core(Log{});
  auto [snapshot, subscription] = core.subscribe(16);
  auto kept = core.subscribe(16);
  publish_range(core, 1, 3);
  subscription.cancel();
  EXPECT_TRUE(subscription.try_batch(16)->is_closed());
  // Cancel marks the queue and leaves the core's list alone; the next publish finds the mark and
  // drops the entry. Until then the count still includes it.
  EXPECT_EQ(core.registered(), 2u) << "the core is not touched by cancel";
  core.publish(4);
  EXPECT_EQ(core.registered(), 1u) << "dropped at the next publish";
  EXPECT_TRUE(subscription.try_batch(16)->is_closed());
  EXPECT_EQ(revisions(*kept.subscription.try_batch(16)), range(1, 4));
}

TEST(StateCore, ADroppedHandleIsForgottenAtTheNextPublishAndCopiesShareOneQueue) {
  TestCore core(Log{});
  {
    auto [snapshot, subscription] = core.subscribe(16);
    // The copy refers to the same queue, so the two handles share out the events between them
    // instead of each getting all. The queue is given up when the last handle goes at the end of
    // this block.
    Subscription<int> copy = subscription;
    core.publish(1);
    EXPECT_EQ(revisions(*copy.try_batch(16)), range(1, 1));
    EXPECT_FALSE(subscription.try_batch(16).has_value()) << "the copy took it";
  }
  EXPECT_EQ(core.registered(), 1u);
  core.publish(2);
  EXPECT_EQ(core.registered(), 0u);
}

// Texts long enough to live outside the string itself, so that one moved from is empty.
struct Texts {
  std::vector<std::string> applied;
};
struct AppendText {
  void operator()(Texts& texts, const std::string& event) const { texts.applied.push_back(event); }
};

// The last live queue takes the published events themselves and the others copies: whichever
// queues are gone, before it or after it, every live queue gets each event whole, in order.
TEST(StateCore, EveryLiveQueueGetsEachEventWholeWhileTheLastTakesThem) {
  Core<Texts, std::string, AppendText> core(Texts{});
  const std::string text(64, 't');
  auto first = core.subscribe(16);
  // The optional lets the test drop this handle at a chosen moment while its place in the order of
  // subscribing stays: live, gone, live, gone.
  std::optional<Subscription<std::string>> gone_between(core.subscribe(16).subscription);
  auto last = core.subscribe(16);
  std::optional<Subscription<std::string>> gone_after(core.subscribe(16).subscription);
  gone_between.reset();
  gone_after.reset();
  // This publish is the first to meet the two dead queues, so it has to pick the last live one
  // while it cleans up. The next one delivers several events with only live queues left.
  core.publish(text + "1");
  core.publish_all({text + "2", text + "3"});
  const std::vector<std::string> expected{text + "1", text + "2", text + "3"};
  for (auto* subscription : {&first.subscription, &last.subscription}) {
    const auto batch = subscription->try_batch(16);
    ASSERT_TRUE(batch.has_value());
    std::vector<std::string> got;
    for (const auto& s : batch->events) got.push_back(s.event);
    EXPECT_EQ(got, expected);
  }
  // The state must have read the events before the last queue took them; a moved-from text would
  // show up here as empty.
  EXPECT_EQ(core.state().applied, expected);
  EXPECT_EQ(core.registered(), 2u);
}

TEST(StateCore, BlockingReadsAreWokenByDeliveryCloseAndCancel) {
  enum class Wake { deliver, close, cancel };
  for (const auto wake : {Wake::deliver, Wake::close, Wake::cancel}) {
    SCOPED_TRACE(static_cast<int>(wake));
    TestCore core(Log{});
    auto subscription = core.subscribe(1).subscription;
    // The read runs on a thread of its own because it blocks. The subscription and the core live
    // in this loop pass, so each case has to end the read before leaving it.
    auto reader = std::async(std::launch::async, [&] { return subscription.wait_batch(16); });
    // The pause gives the reader time to enter its wait, so that the action below wakes a waiting
    // read instead of finding the answer ready.
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout) << "the read waits";
    switch (wake) {
      case Wake::deliver:
        core.publish(7);
        EXPECT_EQ(reader.get().events.at(0).event, 7);
        break;
      case Wake::close:
        core.close();
        EXPECT_TRUE(reader.get().is_closed());
        break;
      case Wake::cancel:
        subscription.cancel();
        EXPECT_TRUE(reader.get().is_closed());
        break;
    }
  }
}

// Runs one asynchronous read on `io` until it waits; the answer arrives in `answer`.
void start_read(asio::io_context& io, Subscription<int>& subscription, std::optional<TestBatch>& answer,
                std::size_t max = 256) {
  // The handler keeps a reference to answer, and the read one to the queue, so both must live
  // until the io_context has finished with them. An empty answer after this call means that the
  // read is waiting.
  asio::co_spawn(io, subscription.next_batch(max), [&answer](std::exception_ptr error, TestBatch batch) {
    ASSERT_FALSE(error);
    answer = std::move(batch);
  });
  // Poll runs what is ready and returns without blocking. If the read finished, the context has
  // run out of work and counts as stopped; without the restart a later run would return at once
  // and do nothing.
  io.poll();
  io.restart();
}

TEST(StateCoreAsync, AQueuedEventOrAnEarlierWakeUpAnswersAtOnce) {
  asio::io_context io;
  TestCore core(Log{});
  auto [snapshot, subscription] = core.subscribe(16);
  core.publish(1);
  std::optional<TestBatch> answer;
  start_read(io, subscription, answer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(revisions(*answer), range(1, 1));
}

TEST(StateCoreAsync, AWaitingReadIsWokenByDeliveryOverflowCloseAndCancel) {
  enum class Wake { deliver, overflow, close, cancel };
  for (const auto wake : {Wake::deliver, Wake::overflow, Wake::close, Wake::cancel}) {
    SCOPED_TRACE(static_cast<int>(wake));
    asio::io_context io;
    TestCore core(Log{});
    auto [snapshot, subscription] = core.subscribe(2);
    std::optional<TestBatch> answer;
    start_read(io, subscription, answer);
    ASSERT_FALSE(answer) << "the read waits";
    switch (wake) {
      case Wake::deliver:
        // Publishing wakes the read, but its coroutine goes on only inside io.run. By then both
        // events are queued, so one batch carries revisions 1 and 2.
        core.publish(1);
        core.publish(2);
        io.run();
        ASSERT_TRUE(answer);
        EXPECT_EQ(revisions(*answer), range(1, 2)) << "both queued before the reader ran";
        break;
      case Wake::overflow:
        // The queue holds two, so the third event overflows it while the read is still waiting to
        // be resumed; it then finds resync and not the two events.
        publish_range(core, 1, 3);
        io.run();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->is_resync());
        break;
      case Wake::close:
        core.close();
        io.run();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->is_closed());
        break;
      case Wake::cancel:
        subscription.cancel();
        io.run();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->is_closed());
        break;
    }
  }
}

TEST(StateCoreAsync, AStalePermitCostsOnePassAndTheReadWaitsAgain) {
  asio::io_context io;
  TestCore core(Log{});
  auto [snapshot, subscription] = core.subscribe(16);
  core.publish(1);  // leaves a permit
  // A direct read takes the event but not the permit that came with it, which is how a permit can
  // outlive its reason.
  EXPECT_EQ(revisions(*subscription.try_batch(16)), range(1, 1));
  std::optional<TestBatch> answer;
  start_read(io, subscription, answer);
  EXPECT_FALSE(answer) << "the permit woke it, it found nothing and waits again";
  core.publish(2);
  io.run();
  ASSERT_TRUE(answer);
  EXPECT_EQ(revisions(*answer), range(2, 2));
}

TEST(StateCoreAsync, ACancelledWaitAnswersClosedAndLeavesTheQueueAlone) {
  asio::io_context io;
  TestCore core(Log{});
  auto [snapshot, subscription] = core.subscribe(16);
  asio::cancellation_signal stop;
  std::optional<TestBatch> answer;
  // Binding the slot to the completion handler lets the signal reach the coroutine's wait. This
  // stops one read, unlike cancel(), which ends the subscription.
  asio::co_spawn(io, subscription.next_batch(16),
                 asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr error, TestBatch batch) {
                   EXPECT_FALSE(error);
                   answer = std::move(batch);
                 }));
  io.poll();
  ASSERT_FALSE(answer);
  // The emit only requests the cancellation. The coroutine resumes in the run below, turns the
  // interrupted wait into a closed batch and completes without an error.
  stop.emit(asio::cancellation_type::terminal);
  io.restart();
  io.run();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_closed());

  core.publish(1);
  EXPECT_EQ(core.registered(), 1u) << "the subscription itself lives on";
  std::optional<TestBatch> next;
  io.restart();
  start_read(io, subscription, next);
  ASSERT_TRUE(next);
  EXPECT_EQ(revisions(*next), range(1, 1));
}

// One read at a time is the rule, but two waiting reads of one subscription both get served.
TEST(StateCoreAsync, TwoWaitingReadsOfOneSubscriptionAreBothServed) {
  asio::io_context io;
  TestCore core(Log{});
  auto [snapshot, subscription] = core.subscribe(16);
  std::optional<TestBatch> first;
  std::optional<TestBatch> second;
  // With a maximum of 1 neither read can take both events. With the default, the first would empty
  // the queue and the second would go on waiting.
  start_read(io, subscription, first, 1);
  start_read(io, subscription, second, 1);
  ASSERT_FALSE(first || second);
  core.publish(1);
  core.publish(2);  // finds the queue holding event 1: no wake-up of its own
  // The single wake-up reaches one read, which leaves event 2 queued, so the other is served only
  // if the wake-up is passed on. The time limit turns a failure into a failed check instead of a
  // hang.
  io.run_for(5s);  // returns at once when both reads are answered
  ASSERT_TRUE(first && second);
  EXPECT_EQ(revisions(*first), range(1, 1));
  EXPECT_EQ(revisions(*second), range(2, 2));
}

// The core offers what the desktop needs to let a newer subscription of a server replace an older
// one: cancelling the older wakes its waiting read with closed, and the newer one continues from
// its own snapshot.
TEST(StateCoreAsync, CancellingAnOlderSubscriptionForANewerOne) {
  asio::io_context io;
  TestCore core(Log{});
  auto older = core.subscribe(16);
  core.publish(1);
  std::optional<TestBatch> first;
  start_read(io, older.subscription, first);
  ASSERT_TRUE(first);
  std::optional<TestBatch> waiting;
  start_read(io, older.subscription, waiting);
  ASSERT_FALSE(waiting);

  // Subscribing before the cancel leaves no gap: event 1 is in the new snapshot, and event 2
  // arrives through the new queue.
  auto newer = core.subscribe(16);
  older.subscription.cancel();
  io.run();
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->is_closed());
  EXPECT_EQ(newer.snapshot.revision, 1u);
  core.publish(2);
  // Two queues were registered; the publish drops the cancelled one.
  EXPECT_EQ(core.registered(), 1u);
  EXPECT_EQ(revisions(*newer.subscription.try_batch(16)), range(2, 2));
}

TEST(OnePermitNotifier, NotificationsWithNobodyWaitingLeaveOnePermit) {
  OnePermitNotifier notifier;
  notifier.notify();
  notifier.notify();
  notifier.wait();  // takes the one permit at once
  auto second = std::async(std::launch::async, [&] { notifier.wait(); });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "no second permit";
  // Frees the waiting thread. Without it get() would block for good, and so would the future's
  // destructor, since it comes from std::async.
  notifier.notify();
  second.get();
}

TEST(OnePermitNotifier, APermitLeftBeforeTheFirstAsynchronousWaitIsKept) {
  asio::io_context io;
  OnePermitNotifier notifier;
  notifier.notify();
  notifier.notify();
  int woken = 0;
  auto waiter = [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await notifier.async_wait());
    ++woken;
    EXPECT_TRUE(co_await notifier.async_wait());
    ++woken;
  };
  asio::co_spawn(io, waiter(), [](std::exception_ptr error) { EXPECT_FALSE(error); });
  io.poll();
  // Two notifications left a single permit, so the first wait passes and the second one suspends.
  // The next notify then has to reach a waiter instead of leaving a permit.
  EXPECT_EQ(woken, 1);
  notifier.notify();
  io.restart();
  io.run();
  EXPECT_EQ(woken, 2);
  notifier.notify();
  // Would hang if notify had left its permit where only asynchronous waits look for it.
  notifier.wait();  // a blocking wait after asynchronous ones takes the permit from the channel
}

TEST(StateCoreDeathTest, FatalStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TestCore core(Log{});
        (void)core.subscribe(0);
      },
      "queue capacity must be positive");
  // Starting one below the maximum, the first publish reaches the last revision and is accepted.
  // The second has no number left, and wrapping to 0 would break the rising order that readers
  // rely on.
  EXPECT_DEATH(
      {
        TestCore core(Log{});
        core.set_revision_for_test(std::numeric_limits<std::uint64_t>::max() - 1);
        core.publish(1);  // the last revision there is
        core.publish(2);
      },
      "revision exhausted");
}

TEST(StateCoreDeathTest, AFailureUnderTheCoreLockPoisonsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TestCore core(Log{});
        try {
          // The exception is caught so that the process survives the publish itself; the death
          // must come from the later state(), which finds the lock given up half-way.
          core.publish(-1);
        } catch (const std::runtime_error&) {
        }
        (void)core.state();
      },
      "core lock poisoned");
}

// An event whose copy can fail, to fail inside a queue's lock.
struct Fragile {
  bool breaks = false;
  Fragile() = default;
  explicit Fragile(bool b) : breaks(b) {}
  // Copying the flag alone does no harm; with breaks set, making a copy throws. Moving stays
  // possible, so such an event can be built and published, and fails where a queue needs its own
  // copy.
  Fragile(const Fragile& other) : breaks(other.breaks) {
    if (breaks) throw std::runtime_error("copy failed");
  }
  Fragile(Fragile&&) = default;
  // No move assignment is declared, so assigning from a temporary also comes here. It copies the
  // flag and does not throw, unlike the copy constructor.
  Fragile& operator=(const Fragile&) = default;
};
struct Ignore {
  // Takes the event by reference and copies nothing, so the failure cannot come from the state and
  // the core's own lock is not the one poisoned.
  void operator()(int&, const Fragile&) const {}
};
using FragileCore = Core<int, Fragile, Ignore>;

TEST(StateCoreDeathTest, AFailureUnderAQueueLockPoisonsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FragileCore core(0);
        auto subscribed = core.subscribe(4);
        auto last = core.subscribe(4);  // takes the event itself; the first queue gets a copy
        try {
          core.publish(Fragile(true));
        } catch (const std::runtime_error&) {
        }
        (void)subscribed.subscription.try_batch(4);
      },
      "subscription lock poisoned");
}

}  // namespace
}  // namespace kivo_core::lib
