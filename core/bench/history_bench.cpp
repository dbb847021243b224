// A TARGETS answer of 1000 conversations resolved: the closing BATCH line handled, the history
// cursor (in memory, behind a lock as a store would be) asked for every entry in one task on the
// blocking pool, and the answers queued with the first request written.

#include "general/shared_general.hpp"
#include "irc/session/history.hpp"
#include "irc/session/lines/line_handlers.hpp"
#include "irc/session/session_state.hpp"
#include "runtime/channel.hpp"
#include "runtime/stream.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

namespace asio = boost::asio;
namespace irc = kivo_core::irc;
namespace runtime = kivo_core::runtime;

asio::awaitable<void> answer_all(irc::SessionState& state, irc::LineOutput& out) {
  for (std::size_t i = 0; i < out.steps().size(); ++i) {
    if (auto* query = std::get_if<irc::HistoryQuery>(&out.steps()[i])) {
      irc::LineOutput follow_up;
      co_await irc::answer_on_pool(state, *query, follow_up);
      out.insert_after(i, std::move(follow_up));
    }
  }
}

void BM_HistoryTargets_1000(benchmark::State& bench) {
  constexpr int entries = 1000;
  constexpr std::int64_t stored = 1'700'000'000'000;
  asio::io_context io;
  asio::thread_pool pool(1);
  // The writer and the event queue are never touched: the follow-up records its request.
  runtime::WriteHalf writer{nullptr};
  auto events = runtime::channel<irc::Event>(io.get_executor(), 16);
  irc::SessionLimits limits;
  irc::SessionState state(writer, events.first, kivo_core::SharedGeneral(), limits);
  state.nickname = "me";
  state.registered = true;
  state.acknowledged = {"batch", "draft/chathistory", "server-time", "message-tags"};
  state.blocking = &pool;

  // Every other conversation has something stored before its last activity; the rest have
  // nothing newer than what is stored, so half of the answer is queued.
  std::mutex store_lock;
  std::unordered_map<std::string, irc::HistoryFrom> store;
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> answer;
  for (int i = 0; i < entries; ++i) {
    std::string name = "user" + std::to_string(i);
    store.emplace(name, irc::HistoryFrom{stored + (i % 2 == 0 ? -1000 : 1000)});
    answer.emplace_back(std::move(name), stored);
  }
  irc::keep_history_callback(
      state, std::make_shared<const irc::HistoryCallback>([&](std::string_view name) -> std::optional<irc::HistoryFrom> {
        std::lock_guard lock(store_lock);
        const auto it = store.find(std::string(name));
        if (it == store.end()) return std::nullopt;
        return it->second;
      }));

  auto parsed = irc::Message::parse("BATCH -t");
  if (!parsed) throw std::runtime_error("unparsable benchmark line");
  irc::LineOutput out;
  for (auto _ : bench) {
    bench.PauseTiming();
    state.batches.targets = irc::TargetsBatch{"t", answer};
    state.history_queue.clear();
    state.history_current.reset();
    state.requested_history.clear();
    irc::Message line = *parsed;
    out.clear();
    bench.ResumeTiming();

    irc::LineValues values;
    irc::handle_received(state, line, values, out);
    asio::co_spawn(io, answer_all(state, out), asio::detached);
    io.restart();
    io.run();
    if (state.history_queue.size() != entries / 2 - 1 || !state.history_current)
      throw std::runtime_error("the answer was not queued");
    benchmark::DoNotOptimize(out.steps().data());
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * entries);
}
BENCHMARK(BM_HistoryTargets_1000)->Unit(benchmark::kMillisecond);

}  // namespace
