#include "connection/recorder.hpp"

#include "connection/burst.hpp"
#include "runtime/notifier.hpp"
#include "servers/store/database.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <vector>
#include <utility>

namespace kivo_core::connection {

namespace {

namespace asio = boost::asio;

constexpr std::string_view ended_reason = "The connection ended.";

struct Recorder {
  RecorderMemory memory;
  SharedStore store;
  std::shared_ptr<journal::Core> journal;
  runtime::Receiver<irc::Event> events;
  SharedGeneral settings;
  asio::thread_pool* blocking;
  MillisecondClock now;
  BurstLimits limits;
};

// One burst on its way through the pool. The recorder and the pool's job each hold it, so
// whichever lets go last frees it: the job may still be inside `stored.notify()` when the
// recorder, woken on another thread, has moved on to the next burst.
struct Handoff {
  std::vector<irc::Event> events;
  std::optional<BurstResult> result;  // empty when the burst failed as a whole
  std::atomic<bool> done{false};  // what counts; a wake can be lost to the race with the queue
  runtime::Notifier stored;       // rung once `done` is set
};

// The job on the blocking pool. It holds the recorder's state and the hand-off for as long as
// it runs; a job the pool drops unrun (the pool stopped) still rings, so nobody waits forever.
class BurstJob {
 public:
  BurstJob(std::shared_ptr<Recorder> recorder, std::shared_ptr<Handoff> handoff)
      : recorder_(std::move(recorder)), handoff_(std::move(handoff)) {}
  BurstJob(BurstJob&&) noexcept = default;
  BurstJob(const BurstJob&) = delete;
  BurstJob& operator=(const BurstJob&) = delete;
  BurstJob& operator=(BurstJob&&) = delete;
  ~BurstJob() { ring(); }

  void operator()() {
    try {
      Recorder& r = *recorder_;
      handoff_->result.emplace(
          run_burst(r.memory, r.store, *r.journal, handoff_->events, r.settings, r.now, r.limits));
    } catch (...) {
      handoff_->result.reset();
    }
    ring();
  }

 private:
  void ring() noexcept {
    recorder_.reset();
    if (auto held = std::exchange(handoff_, nullptr)) {
      held->done.store(true, std::memory_order_release);
      held->stored.notify();
    }
  }

  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<Handoff> handoff_;
};

// Moves what is queued now into `into`, up to `limit` events in all.
void take_queued(runtime::Receiver<irc::Event>& events, std::vector<irc::Event>& into, std::size_t limit) {
  while (into.size() < limit) {
    auto next = events.try_receive();
    if (!next) return;
    into.push_back(std::move(*next));
  }
}

// Publishes what a committed burst produced, if anything.
void publish(journal::Core& journal, std::vector<journal::JournalEvent>& committed) {
  if (!committed.empty()) journal.publish_all(std::exchange(committed, {}));
}

// Runs on a strand of its own: the waits below race two sources, and both must complete on one
// thread at a time.
asio::awaitable<void> record(std::shared_ptr<Recorder> recorder) {
  using namespace asio::experimental::awaitable_operators;
  Recorder& r = *recorder;
  const auto executor = co_await asio::this_coro::executor;
  const std::size_t limit = std::max<std::size_t>(r.limits.events, 1);
  std::vector<irc::Event> waiting;  // taken from the queue, not yet stored
  // The last burst's journal events: committed, published while the next burst is stored.
  std::vector<journal::JournalEvent> committed;
  bool ended = false;
  for (;;) {
    if (waiting.empty()) {
      publish(*r.journal, committed);  // nothing to store meanwhile
      if (ended) break;
      auto first = co_await r.events.receive();
      if (!first) break;
      waiting.push_back(std::move(*first));
    }
    take_queued(r.events, waiting, limit);
    auto handoff = std::make_shared<Handoff>();
    std::vector<irc::Event>& burst = handoff->events;
    if (waiting.size() <= limit) {
      burst = std::exchange(waiting, {});
    } else {  // what an earlier burst left over, and more
      const auto cut = waiting.begin() + static_cast<std::ptrdiff_t>(limit);
      burst.assign(std::make_move_iterator(waiting.begin()), std::make_move_iterator(cut));
      waiting.erase(waiting.begin(), cut);
    }
    // A burst that reads the journal state must find the last burst published.
    if (std::any_of(burst.begin(), burst.end(), reads_journal_state)) publish(*r.journal, committed);

    // The burst is stored on the pool while the last one is published and the queue keeps being
    // emptied into the next one, so the connection never waits for the disk; a slow commit
    // only makes the next burst larger. Nothing of the burst is touched here until `done`.
    asio::post(*r.blocking, BurstJob(recorder, handoff));
    if (!committed.empty()) {
      co_await asio::post(executor, asio::use_awaitable);  // lets the burst reach the pool first
      publish(*r.journal, committed);
    }
    while (!handoff->done.load(std::memory_order_acquire)) {
      if (ended || waiting.size() >= limit) {
        (void)co_await handoff->stored.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      (void)co_await (handoff->stored.async_wait(asio::as_tuple(asio::use_awaitable)) || r.events.ready());
      if (r.events.ended()) ended = true;
      take_queued(r.events, waiting, limit);
    }

    if (!handoff->result) continue;  // the burst failed as a whole; its events are gone with it
    BurstResult& outcome = *handoff->result;
    committed = std::move(outcome.published);
    // Events the burst's limits left over go first into the next one.
    if (outcome.handled < burst.size()) {
      std::vector<irc::Event> rest(std::make_move_iterator(burst.begin() + static_cast<std::ptrdiff_t>(outcome.handled)),
                                   std::make_move_iterator(burst.end()));
      rest.insert(rest.end(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
      waiting = std::move(rest);
    }
  }
  if (r.journal->state().status != journal::ConnectionStatus::disconnected)
    r.journal->publish(journal::JournalEvent{irc::events::Disconnected{std::string(ended_reason)}});
  r.journal->close();
}

}  // namespace

std::int64_t system_now_ms() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  const auto s = duration_cast<seconds>(since_epoch);
  const std::int64_t whole = s.count();
  const std::int64_t ms = duration_cast<nanoseconds>(since_epoch - s).count() / 1'000'000;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  if (whole > (max - ms) / 1000) return max;
  return whole * 1000 + ms;
}

std::shared_ptr<journal::Core> record_events(const RecorderRuntime& runtime, SharedStore store, std::int64_t server_id,
                                             std::string nickname, runtime::Receiver<irc::Event> events,
                                             SharedGeneral settings) {
  Casemapping mapping = Casemapping::rfc1459;
  if (auto guard = store->lock()) {
    if (auto stored = (*guard)->casemapping(server_id)) mapping = *stored;
  }
  auto journal = journal::Core::create(journal::ConnectionState::initial(nickname, mapping));
  auto recorder = std::make_shared<Recorder>(
      Recorder{RecorderMemory{server_id, std::move(nickname), mapping, servers::Recording(server_id)},
               std::move(store), journal, std::move(events), std::move(settings), runtime.blocking, runtime.now,
               runtime.limits});
  asio::co_spawn(asio::make_strand(runtime.executor), record(std::move(recorder)), asio::detached);
  return journal;
}

}  // namespace kivo_core::connection
