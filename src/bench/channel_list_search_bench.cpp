// The channel-list search through the command: the session lookup, the search of a full cache
// of 100000 entries on the blocking pool, and the answer's JSON (at most 150 entries).

#include "channel_list/channel_list.hpp"
#include "connection/connection.hpp"
#include "bench_checks.hpp"
#include "dispatch/dispatcher.hpp"
#include "irc/session/session.hpp"
#include "state/app.hpp"
#include "state/live_session.hpp"
#include "tasks/runtime.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

namespace kivo_desktop {
namespace {

// A loopback port that takes connections into its backlog and never answers: a session that
// connects there stays registering, which is all a search needs.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address was zeroed, so the port is 0 and the system picks a free one; `getsockname` then
    // reads back which. The steps are joined by && so that each runs only if the one before
    // succeeded.
    must(fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 4) == 0 &&
             ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0,
         "listen");
    port_ = ntohs(address.sin_port);
  }
  // A copy would hold the same descriptor, and it would be closed twice.
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  ~SilentPort() { ::close(fd_); }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

void BM_SearchChannelList_100k(benchmark::State& state) {
  kivo_testing::TempDir dir("kivo-bench-");
  // The runtime outlives the program state: a connection's watchers hold its executors.
  Runtime runtime(2, 2);
  App app(AppInfo{"0.0.0"}, ShellPorts{},
          std::make_unique<Profile>(dir.path() / "profile.db", "xx.kivo.client", kivo_core::SharedGeneral(),
                                    std::nullopt));
  app.runtime = &runtime;
  SilentPort port;

  kivo_core::irc::ConnectionConfig config;
  config.host = "127.0.0.1";
  config.port = port.port();
  config.nickname = config.username = "kivo";
  config.realname = "Kivo";
  kivo_core::irc::Session::Runtime session_runtime{runtime.executor(), &runtime.blocking_pool()};
  // The port never answers, so the limits are set to an hour to keep the session from timing out
  // while the benchmark runs.
  session_runtime.limits.registration = session_runtime.limits.welcome = std::chrono::hours(1);
  auto started = kivo_core::connection::Connection::start_with_setup(runtime.executor(), [session_runtime, config](const kivo_core::connection::Earlier&) {
    return kivo_core::irc::Session::start_with_auth(session_runtime, config, std::nullopt, std::nullopt);
  }, {});
  must(bool(started), "connection");
  auto connection = std::make_shared<kivo_core::connection::Connection>(std::move(started->first));
  (*app.sessions.lock())->emplace(1, SessionEntry{connection, nullptr});

  auto session = live_session(app.sessions, 1);
  must(bool(session), "live session");
  const auto& list = session->channel_list();
  // The list is filled through the same sequence of calls as a real listing: requested, started,
  // the entries, finished. All of it happens before the timed loop.
  list->requested();
  list->started();
  for (int i = 0; i < 100000; ++i)
    list->push("#channel-" + std::to_string(i), static_cast<std::uint32_t>(i % 500),
               "topic about \x02thing\x02 number " + std::to_string(i));
  list->finished();

  Dispatcher dispatcher(app, program_registry());
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The answer comes through a callback, possibly on another thread. The promise turns that into
    // a blocking wait, so each round covers the whole path from dispatch to finished JSON.
    std::promise<Answer> promise;
    auto answer = promise.get_future();
    const bool handled = dispatcher.dispatch("search_channel_list", R"({"id":1,"query":"channel-4"})",
                                             [&promise](Answer a) { promise.set_value(std::move(a)); });
    auto got = answer.get();
    // The total counts the whole list and not the matches. The query occurs in 11111 names (4, 40
    // to 49, and so on up to 40000 to 49999), far more than the 150 entries an answer may hold.
    must(handled && got && got->find(R"("total":100000)") != std::string::npos, "answer");
    std::size_t entries = 0;
    // Counts entries by their opening text, which avoids parsing the JSON; searching on from `at +
    // 1` keeps the same entry from being found again.
    for (auto at = got->find(R"({"channel":)"); at != std::string::npos; at = got->find(R"({"channel":)", at + 1))
      ++entries;
    must(entries == 150, "150 entries");
    bytes = got->size();
    benchmark::DoNotOptimize(got);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  connection->disconnect();
}
// Wall-clock time is what counts here, because the search runs on pool threads and the CPU time of
// the waiting thread would leave it out.
BENCHMARK(BM_SearchChannelList_100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kivo_desktop
