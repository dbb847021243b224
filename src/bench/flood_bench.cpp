// The whole back end under a message flood, as the program runs it: the program's runtime, a
// connection to a loopback flood server with its recorder storing into a profile on disk, and a
// long-polling reader of the event feed through the dispatcher, like the page's. The server sends
// N tagged channel messages, then "PING :done"; the time runs from the first message to the
// PONG. Every message must be stored exactly once, or the benchmark stops.
//
// The insert floor (core/bench/insert_floor.hpp) runs right before and right after each flood,
// for as many rows, in a profile of its own on the same storage: "floor_msgs_per_s" is the mean
// of the two and "ratio" the flood's rate over it, so that a disk whose speed swings from one
// minute to the next still gives the ratio of one run.
//
// The default registration floods 20 000 messages. KIVO_FLOOD_MESSAGES=1000000 adds a run of
// that size. The profiles go to the temporary folder, so TMPDIR=/dev/shm measures them on tmpfs.

#include "bench_checks.hpp"
#include "connection/connection.hpp"
#include "core/bench/insert_floor.hpp"
#include "core/bench/loopback_server.hpp"
#include "core/bench/process_memory.hpp"
#include "dispatch/dispatcher.hpp"
#include "flood_recording.hpp"
#include "flood_server.hpp"
#include "irc/session/session.hpp"
#include "profile/profile.hpp"
#include "servers/store/database.hpp"
#include "state/app.hpp"
#include "tasks/runtime.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace kivo_desktop {
namespace {

constexpr std::int64_t kServer = 1;

// The answer of one command call.
Answer call(Dispatcher& dispatcher, const char* name, const std::string& arguments) {
  std::promise<Answer> answer;
  auto future = answer.get_future();
  must(dispatcher.dispatch(name, arguments, [&answer](Answer a) { answer.set_value(std::move(a)); }), name);
  return future.get();
}

// Reads the server's feed like the page: one waiting next_events call at a time, subscribing
// again after a resync, until the feed closes.
class FeedReader {
 public:
  explicit FeedReader(Dispatcher& dispatcher) : dispatcher_(dispatcher) {
    subscribe();
    thread_ = std::thread([this] { read(); });
  }
  ~FeedReader() {
    if (thread_.joinable()) thread_.join();
  }
  FeedReader(const FeedReader&) = delete;
  FeedReader& operator=(const FeedReader&) = delete;

  // Waits for the feed to close; the resyncs seen.
  std::size_t finish() {
    thread_.join();
    return resyncs_;
  }

 private:
  bool subscribe() {
    const Answer answer = call(dispatcher_, "subscribe_server", R"({"id":)" + std::to_string(kServer) + "}");
    if (!answer) return false;
    const auto at = answer->find(R"("subscription":)");
    must(at != std::string::npos, "the subscription answer names its view");
    arguments_ = R"({"subscription":)" + std::to_string(std::strtoull(answer->c_str() + at + 15, nullptr, 10)) + "}";
    return true;
  }

  void read() {
    for (;;) {
      const Answer answer = call(dispatcher_, "next_events", arguments_);
      must(answer.has_value(), "next_events answers");
      if (answer->rfind(R"({"type":"events")", 0) == 0) continue;
      if (answer->rfind(R"({"type":"closed")", 0) == 0) return;
      must(answer->rfind(R"({"type":"resync")", 0) == 0, "next_events answers events, resync or closed");
      ++resyncs_;
      if (!subscribe()) return;  // the connection ended meanwhile
    }
  }

  Dispatcher& dispatcher_;
  std::string arguments_;
  std::size_t resyncs_ = 0;
  std::thread thread_;
};

std::int64_t stored_rows(App& app) {
  auto store = app.profile->store();
  must(store.has_value(), "the profile's store opens");
  auto guard = (*store)->lock();
  must(guard.has_value(), "the store's lock");
  sqlite3_stmt* count = nullptr;
  must(sqlite3_prepare_v2((*guard)->connection().handle(),
                          "SELECT count(*) FROM messages WHERE server_id = 1 AND buffer = '#flood'", -1, &count,
                          nullptr) == SQLITE_OK &&
           sqlite3_step(count) == SQLITE_ROW,
       "counting the stored rows");
  const std::int64_t rows = sqlite3_column_int64(count, 0);
  sqlite3_finalize(count);
  return rows;
}

// The process's peak resident memory since the last forget_peak_rss(), in MiB.
double peak_rss_mib() { return kivo_bench::status_mib("VmHWM:"); }

// Starts the peak over from the memory resident now, after handing back what the allocator
// keeps from earlier work.
void forget_peak_rss() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Connects server 1 to `port` the way the connect command does, with its recorder storing into
// the profile, and enters it in the application's sessions.
std::shared_ptr<kivo_core::connection::Connection> connect(App& app, Runtime& runtime, std::uint16_t port) {
  namespace asio = boost::asio;
  using kivo_core::connection::Connection;
  auto config = kivo_bench::loopback_config(port);
  config.settings = app.profile->live_settings();
  const kivo_core::irc::Session::Runtime session_runtime{runtime.executor(), &runtime.blocking_pool(), {}, nullptr, {}};
  Connection::Options options;
  options.policy = {{2, 0}, {300, 0}};
  Connection::Timing timing;
  timing.sleep = [](std::chrono::steady_clock::duration) -> asio::awaitable<void> {  // a lost flood is not retried
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  };
  auto started = Connection::start_with_setup(
      runtime.executor(),
      [session_runtime, config](const kivo_core::connection::Earlier&) {
        return kivo_core::irc::Session::start_with_auth(session_runtime, config, std::nullopt, std::nullopt);
      },
      std::move(options), std::move(timing));
  must(started.has_value(), "the connection starts");
  auto store = app.profile->store();
  must(store.has_value(), "the profile's store opens");
  auto journal = record_flood(runtime, *store, kServer, std::move(started->second), app.profile->live_settings());
  auto connection = std::make_shared<Connection>(std::move(started->first));
  (*app.sessions.lock())->insert_or_assign(kServer, SessionEntry{connection, journal});
  return connection;
}

struct Flood {
  double seconds = 0;  // from the first message to the PONG
  std::size_t resyncs = 0;
  double peak_rss_mib = 0;
};

// One flood of `lines` messages through a fresh profile, removed before it answers; stops the
// benchmark unless every message was stored once.
Flood flood(std::size_t lines) {
  Flood outcome;
  kivo_testing::TempDir dir("kivo-flood-");
  auto runtime = Runtime::for_program();
  auto opened = kivo_core::servers::ServerStore::open_seeded(dir.path() / "profile.db", "tester");
  must(opened.has_value(), "the seeded profile opens");
  App app(AppInfo{"0.0.0", "xx.kivo.client", true}, ShellPorts{},
          std::make_unique<Profile>(dir.path() / "profile.db", "xx.kivo.client", kivo_core::SharedGeneral(),
                                    share_store(std::move(*opened))));
  app.runtime = runtime.get();
  auto dispatcher = std::make_unique<Dispatcher>(app, program_registry());

  {
    FloodServer server(lines);
    auto answered = server.answered();
    auto connection = connect(app, *runtime, server.port());
    FeedReader reader(*dispatcher);
    must(answered.wait_for(std::chrono::minutes(30)) == std::future_status::ready, "the flood ends within 30 min");
    std::pair<FloodServer::Clock::time_point, FloodServer::Clock::time_point> times;
    try {
      times = answered.get();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "flood: %s before the PONG\n", e.what());
      std::abort();
    }
    const auto [start, pong] = times;
    outcome.seconds = std::chrono::duration<double>(pong - start).count();
    // The PONG can leave before the lines read ahead of the PING have reached the recorder (a
    // slow build lags there); a disconnect drops what the session has not handed on yet.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (stored_rows(app) < static_cast<std::int64_t>(lines) && std::chrono::steady_clock::now() < patience)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    connection->disconnect();
    outcome.resyncs = reader.finish();  // the feed closes once the recorder has stored the rest
    (*app.sessions.lock())->erase(kServer);
  }

  const std::int64_t rows = stored_rows(app);
  if (rows != static_cast<std::int64_t>(lines)) {
    std::fprintf(stderr, "flood: %lld of %zu messages stored\n", static_cast<long long>(rows), lines);
    std::abort();
  }
  outcome.peak_rss_mib = peak_rss_mib();
  return outcome;
}

void BM_BackEndFlood(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const double floor_before = kivo_bench::measure_insert_floor(static_cast<std::int64_t>(lines));
    forget_peak_rss();  // the floor's own is not the flood's
    const Flood outcome = flood(lines);
    const double floor_after = kivo_bench::measure_insert_floor(static_cast<std::int64_t>(lines));
    state.SetIterationTime(outcome.seconds);
    const double msgs_per_s = static_cast<double>(lines) / outcome.seconds;
    const double floor = (floor_before + floor_after) / 2;
    state.counters["msgs_per_s"] = msgs_per_s;
    state.counters["floor_before"] = floor_before;
    state.counters["floor_after"] = floor_after;
    state.counters["floor_msgs_per_s"] = floor;
    state.counters["ratio"] = msgs_per_s / floor;
    state.counters["stored"] = static_cast<double>(lines);
    state.counters["resyncs"] = static_cast<double>(outcome.resyncs);
    state.counters["peak_rss_mib"] = outcome.peak_rss_mib;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BackEndFlood)->Arg(20'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A larger flood when KIVO_FLOOD_MESSAGES asks for it (1000000 for the published figure).
const bool large_flood_registered = [] {
  const char* asked = std::getenv("KIVO_FLOOD_MESSAGES");
  if (asked == nullptr || *asked == '\0') return false;
  const long long lines = std::atoll(asked);
  must(lines > 0, "KIVO_FLOOD_MESSAGES is a positive count");
  benchmark::RegisterBenchmark("BM_BackEndFlood", BM_BackEndFlood)
      ->Arg(lines)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
}  // namespace kivo_desktop
