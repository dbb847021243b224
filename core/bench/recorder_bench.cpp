// The recorder under a flood: a million channel lines over loopback through a session into the
// recorder, every one stored and published; and the floor it is held against (insert_floor.hpp).

#include "bench_profile.hpp"
#include "insert_floor.hpp"
#include "connection/recorder.hpp"
#include "irc/session/session.hpp"
#include "loopback_server.hpp"
#include "process_memory.hpp"
#include "servers/store/database.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using namespace kivo_core;
using Clock = std::chrono::steady_clock;

void BM_StoreInsertFloor(benchmark::State& state) {
  kivo_bench::Profile profile;
  kivo_bench::InsertFloor floor(profile);
  for (auto _ : state) {
    if (!floor.transaction()) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(floor.rows());
}
// A million rows, as the flood below stores.
BENCHMARK(BM_StoreInsertFloor)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reads the journal as a page would, from its own thread, counting what was published with an
// id; a reader that falls behind subscribes again.
struct JournalReader {
  std::shared_ptr<journal::Core> journal;
  std::size_t stored = 0;
  std::size_t resyncs = 0;
  std::thread thread;

  explicit JournalReader(std::shared_ptr<journal::Core> core) : journal(std::move(core)) {
    thread = std::thread([this] {
      auto subscription = journal->subscribe(1024).subscription;
      for (;;) {
        auto batch = subscription.wait_batch(256);
        if (batch.is_closed()) return;
        if (batch.is_resync()) {
          ++resyncs;
          subscription = journal->subscribe(1024).subscription;
          continue;
        }
        for (const auto& s : batch.events) stored += s.event.stored_id ? 1 : 0;
      }
    });
  }
  ~JournalReader() { thread.join(); }
};

// The largest size the profile's write-ahead log reached while it lived, looked at every
// millisecond from a thread of its own.
class LogWatch {
 public:
  explicit LogWatch(std::string path)
      : thread_([this, path = std::move(path)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            std::error_code error;
            const auto size = std::filesystem::file_size(path, error);
            if (!error) largest_ = std::max<std::uintmax_t>(largest_, size);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  [[nodiscard]] double largest_mib() {
    thread_.request_stop();
    thread_.join();
    return static_cast<double>(largest_.load()) / (1024 * 1024);
  }

 private:
  std::atomic<std::uintmax_t> largest_{0};
  std::jthread thread_;
};

void BM_RecorderFlood(benchmark::State& state) {
  for (auto _ : state) {
    kivo_bench::Profile profile;
    auto store = std::make_shared<Guarded<servers::ServerStore>>(std::in_place, std::move(profile.store()));
    kivo_bench::LoopbackServer server(kivo_bench::flood);
    asio::io_context io;
    asio::thread_pool pool(1);
    irc::ConnectionConfig config;
    config.host = "127.0.0.1";
    config.port = server.port();
    config.nickname = "kivo";
    config.username = "kivo";
    config.realname = "Kivo";
    auto started = irc::Session::start_with_auth(irc::Session::Runtime{io.get_executor(), &pool, irc::SessionLimits{}},
                                                 std::move(config), std::nullopt, std::nullopt);
    if (!started) {
      state.SkipWithError("the session did not start");
      return;
    }
    auto journal = connection::record_events({io.get_executor(), &pool}, store, 1, "kivo", std::move(started->second),
                                             SharedGeneral());
    std::optional<JournalReader> reader(std::in_place, journal);
    LogWatch log(profile.database().native() + "-wal");
    const auto start = Clock::now();
    io.run();  // until the flood's ERROR ends the session and the recorder closes the journal
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double log_mib = log.largest_mib();
    const std::size_t published = reader->stored;
    const std::size_t resyncs = reader->resyncs;
    reader.reset();
    state.SetIterationTime(seconds);

    auto guard = store->lock();
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2((*guard)->connection().handle(), "SELECT count(*) FROM messages", -1, &count, nullptr);
    sqlite3_step(count);
    const std::int64_t rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    if (rows != static_cast<std::int64_t>(kivo_bench::kFloodLines)) state.SkipWithError("not every line was stored");
    state.counters["rss_mib"] = kivo_bench::status_mib("VmRSS:");
    state.counters["wal_max_mib"] = log_mib;
    state.counters["seen_stored"] = static_cast<double>(published);
    state.counters["resyncs"] = static_cast<double>(resyncs);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kivo_bench::kFloodLines));
}
BENCHMARK(BM_RecorderFlood)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
