#include "connection/recorder.hpp"

#include "connection/burst.hpp"
#include "runtime/blocking.hpp"
#include "servers/database.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <limits>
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
  WallClock now;
  BurstLimits limits;
};

asio::awaitable<void> record(Recorder r) {
  for (;;) {
    auto first = co_await r.events.receive();
    if (!first) break;
    auto burst = co_await runtime::run_blocking(*r.blocking, [&] {
      return run_burst(r.memory, r.store, *r.journal, std::move(*first), r.events, r.settings, r.now, r.limits);
    });
    if (!burst) continue;  // the pool failed the task; its events are gone with it
    for (journal::JournalEvent& event : *burst) r.journal->publish(std::move(event));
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
