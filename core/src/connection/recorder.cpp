#include "connection/recorder.hpp"

#include "connection/burst.hpp"
#include "runtime/blocking.hpp"
#include "runtime/notifier.hpp"
#include "servers/database.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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

asio::awaitable<void> record(Recorder r) {
  using namespace asio::experimental::awaitable_operators;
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
    std::vector<irc::Event> burst;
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
    // only makes the next burst larger. `stored` wakes the wait below; `done` is what counts,
    // as a wake can be lost to the race.
    runtime::Notifier stored;
    std::atomic<bool> done{false};
    auto work = [&] { return run_burst(r.memory, r.store, *r.journal, burst, r.settings, r.now, r.limits); };
    std::optional<runtime::BlockingResult<decltype(work)>> result;
    asio::co_spawn(
        executor,
        [&]() -> asio::awaitable<void> {
          result.emplace(co_await runtime::run_blocking(*r.blocking, work));
          done.store(true, std::memory_order_release);
          stored.notify();
        },
        asio::detached);
    if (!committed.empty()) {
      co_await asio::post(executor, asio::use_awaitable);  // lets the burst reach the pool first
      publish(*r.journal, committed);
    }
    while (!done.load(std::memory_order_acquire)) {
      if (ended || waiting.size() >= limit) {
        (void)co_await stored.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      (void)co_await (stored.async_wait(asio::as_tuple(asio::use_awaitable)) || r.events.ready());
      if (r.events.ended()) ended = true;
      take_queued(r.events, waiting, limit);
    }

    if (!result || !*result) continue;  // the pool failed the task; its events are gone with it
    BurstResult& outcome = **result;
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
  Recorder recorder{RecorderMemory{server_id, std::move(nickname), mapping, servers::Recording(server_id)},
                    std::move(store),
                    journal,
                    std::move(events),
                    std::move(settings),
                    runtime.blocking,
                    runtime.now,
                    runtime.limits};
  asio::co_spawn(runtime.executor, record(std::move(recorder)), asio::detached);
  return journal;
}

}  // namespace kivo_core::connection
